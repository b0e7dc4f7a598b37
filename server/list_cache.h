// The score lists the service has written, kept as their reply text so that the next request for
// the same list is answered from memory. A submission this process stores drops the lists of its
// game and mode before it is answered, so a player who sent a score sees it on the next list. A
// change made elsewhere (another service process on the same database, an admin command) is not
// seen here: a list is kept at most `maxAge`, which bounds how long it can be stale.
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
  // for at most `maxAge`.
  ListCache(size_t maxBytes, std::chrono::milliseconds maxAge);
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
  void Put(const Key& key, const Ticket& ticket, std::shared_ptr<const std::string> text,
           std::vector<std::string> accounts);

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
    Clock::time_point made;  // before the read it holds
    size_t bytes = 0;
  };
  void Erase(std::list<Entry>::iterator entry);

  const size_t mMaxBytes;
  const std::chrono::milliseconds mMaxAge;
  mutable std::mutex mMutex;
  std::list<Entry> mEntries;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> mById;
  size_t mBytes = 0;
  uint64_t mGeneration = 0;
};

}  // namespace hiscore
