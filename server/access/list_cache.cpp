// The kept score lists: one map from a list's key to its place in a most-recently-used order.
#include "list_cache.h"

#include <algorithm>

namespace hiscore {
namespace {

// The fields are joined with NUL separators, so game "ab" with type "c" and game "a" with type
// "bc" give different ids. For example, game "a", type "bc", since 0 and limit 10 give
// "a\0bc\00\010".
std::string Id(const ListCache::Key& key) {
  std::string id = key.game;
  id += '\0';
  id += key.type;
  id += '\0';
  id += std::to_string(key.since);
  id += '\0';
  id += std::to_string(key.limit);
  return id;
}

}  // namespace

ListCache::ListCache(size_t maxBytes, std::chrono::milliseconds maxAge, std::chrono::milliseconds maxVersionedAge)
    : mMaxBytes(maxBytes), mMaxAge(maxAge), mMaxVersionedAge(maxVersionedAge) {}

const ListCache::Entry* ListCache::Lookup(const Key& key, const std::string& account, bool versioned) {
  auto found = mById.find(Id(key));
  if (found == mById.end()) return nullptr;
  auto entry = found->second;
  auto age = now() - entry->made;
  // A version holds only when one was kept. With the default maxVersionedAge of zero it never
  // holds.
  bool versionHolds = !entry->version.empty() && age < mMaxVersionedAge;
  // An entry is erased only when it is too old for both uses. For example, with maxAge 5s and
  // maxVersionedAge 60s, a versioned entry aged 10s stays: Find returns null for it, and
  // FindVersioned returns it.
  if (age >= mMaxAge && !versionHolds) {
    Erase(entry);
    return nullptr;
  }
  if (versioned ? !versionHolds : age >= mMaxAge) return nullptr;
  // Put sorts and dedupes the accounts, which is what binary_search needs.
  if (!account.empty() && std::binary_search(entry->accounts.begin(), entry->accounts.end(), account)) return nullptr;
  // splice moves the node to the front without invalidating the iterator that mById holds.
  mEntries.splice(mEntries.begin(), mEntries, entry);
  return &*entry;
}

std::shared_ptr<const std::string> ListCache::Find(const Key& key, const std::string& account) {
  std::lock_guard<std::mutex> lock(mMutex);
  const Entry* entry = Lookup(key, account, false);
  return entry != nullptr ? entry->text : nullptr;
}

std::shared_ptr<const std::string> ListCache::FindVersioned(const Key& key, const std::string& account,
                                                            std::string* version) {
  std::lock_guard<std::mutex> lock(mMutex);
  const Entry* entry = Lookup(key, account, true);
  if (entry == nullptr) return nullptr;
  *version = entry->version;
  return entry->text;
}

ListCache::Ticket ListCache::BeforeRead() const {
  Ticket ticket;
  // The age counts from this moment, before the store read begins.
  ticket.taken = now();
  std::lock_guard<std::mutex> lock(mMutex);
  ticket.generation = mGeneration;
  return ticket;
}

void ListCache::Put(const Key& key, const Ticket& ticket, std::shared_ptr<const std::string> text,
                    std::vector<std::string> accounts, std::string version) {
  // The entry is built outside the lock, so only the map and list changes hold the mutex.
  Entry fresh;
  fresh.id = Id(key);
  fresh.game = key.game;
  fresh.type = key.type;
  std::sort(accounts.begin(), accounts.end());
  accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
  fresh.version = std::move(version);
  fresh.bytes = fresh.id.size() + text->size() + fresh.version.size() + sizeof(Entry);
  for (const std::string& a : accounts) fresh.bytes += a.size() + sizeof a;
  fresh.text = std::move(text);
  fresh.accounts = std::move(accounts);
  fresh.made = ticket.taken;
  // An entry larger than the whole limit is never kept. Otherwise the eviction loop would empty
  // the cache for it.
  if (fresh.bytes > mMaxBytes) return;
  std::lock_guard<std::mutex> lock(mMutex);
  // The generation is shared by every game and mode, so any Drop since BeforeRead discards this
  // list.
  if (ticket.generation != mGeneration) return;
  auto old = mById.find(fresh.id);
  // The old entry for the key goes first, so its bytes are not counted twice and mById holds no
  // stale iterator. The least recently used entries at the back are then evicted until the new one
  // fits.
  if (old != mById.end()) Erase(old->second);
  while (!mEntries.empty() && mBytes + fresh.bytes > mMaxBytes) Erase(std::prev(mEntries.end()));
  mBytes += fresh.bytes;
  mEntries.push_front(std::move(fresh));
  mById[mEntries.front().id] = mEntries.begin();
}

void ListCache::Drop(const std::string& game, const std::string& type) {
  std::lock_guard<std::mutex> lock(mMutex);
  ++mGeneration;
  for (auto entry = mEntries.begin(); entry != mEntries.end();) {
    // The next iterator is taken first because Erase invalidates `entry`.
    auto next = std::next(entry);
    if (entry->game == game && entry->type == type) Erase(entry);
    entry = next;
  }
}

void ListCache::Erase(std::list<Entry>::iterator entry) {
  mBytes -= entry->bytes;
  // The map entry is removed before the list node, since the id it is keyed by lives in that node.
  mById.erase(entry->id);
  mEntries.erase(entry);
}

size_t ListCache::bytes() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBytes;
}

size_t ListCache::size() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mEntries.size();
}

}  // namespace hiscore
