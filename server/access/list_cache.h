// The score lists the service has written, kept as their reply text so that the next request for
// the same list is answered from memory. A submission this process stores drops the lists of its
// game and mode before it is answered, so a player who sent a score sees it on the next list. A
// change made elsewhere (another service process on the same database, an admin command) is not
// seen here: a list is answered as kept for at most `maxAge`, which bounds how long it can be
// stale. A list kept with its store's version of it (Store::ListVersion) can be answered for
// longer, up to `maxVersionedAge`, by whoever has checked that the version still holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace hiscore {

class ListCache {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps lists whose texts add up to at most `maxBytes` (the least recently used go first), each
  // for at most `maxAge`, or `maxVersionedAge` when it has a version and that is longer.
  ListCache(size_t maxBytes, std::chrono::milliseconds maxAge,
            std::chrono::milliseconds maxVersionedAge = std::chrono::milliseconds(0));
  ListCache(const ListCache&) = delete;
  ListCache& operator=(const ListCache&) = delete;

  // Which list: a game's mode, the window's start and the number of rows asked for.
  struct Key {
    std::string game, type;
    int64_t since = 0;
    int limit = 0;
  };

  // The kept text of the list, or null when there is none younger than the age limit. Null too
  // when `account` is not empty and holds a score on the list: that reply marks the account's
  // rows, and is written for it alone.
  std::shared_ptr<const std::string> Find(const Key& key, const std::string& account);
  // Find, for a list kept with a version (in *version) younger than `maxVersionedAge`: the caller
  // answers it only once the store says its version still holds.
  std::shared_ptr<const std::string> FindVersioned(const Key& key, const std::string& account, std::string* version);

  // Taken before a list is read from the store, and handed to Put with what was read. A list
  // read while a write to it was being dropped is not kept, as it may predate that write; and a
  // list's age counts from before its read, so none is kept longer than `maxAge` after a write
  // made elsewhere has committed.
  struct Ticket {
    uint64_t generation = 0;
    Clock::time_point taken;
  };
  Ticket BeforeRead() const;

  // Keeps `text`, the list as read after BeforeRead() gave `ticket`. `accounts` are the
  // accounts that hold a score on it.
  // `version` is the store's version of the list, read before it, or empty.
  void Put(const Key& key, const Ticket& ticket, std::shared_ptr<const std::string> text,
           std::vector<std::string> accounts, std::string version = std::string());

  // Drops every kept list of a game's mode: called once a write that changes them has committed.
  void Drop(const std::string& game, const std::string& type);

  size_t bytes() const;
  size_t size() const;

  // The clock the ages are read from; tests set their own.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

 private:
  struct Entry {
    std::string id;  // the key as one text
    std::string game, type;
    std::shared_ptr<const std::string> text;
    std::vector<std::string> accounts;  // sorted
    std::string version;                // empty when the store keeps none
    Clock::time_point made;  // before the read it holds
    size_t bytes = 0;
  };
  void Erase(std::list<Entry>::iterator entry);
  // The entry for `key` that can be answered to `account` and is younger than `maxAge` (and, with
  // `versioned`, has a version and is younger than mMaxVersionedAge), moved to the front; entries
  // too old for either use are dropped. Null when there is none. The mutex is held.
  const Entry* Lookup(const Key& key, const std::string& account, bool versioned);

  const size_t mMaxBytes;
  const std::chrono::milliseconds mMaxAge;
  const std::chrono::milliseconds mMaxVersionedAge;
  mutable std::mutex mMutex;
  std::list<Entry> mEntries;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> mById;
  size_t mBytes = 0;
  uint64_t mGeneration = 0;
};

}  // namespace hiscore
