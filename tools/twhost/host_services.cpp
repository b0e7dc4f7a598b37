// The host stand-in's services.
#include "host_services.h"

#include <cstdlib>
#include <cstring>

namespace twhost {

// While FailNext has armed failures, each call uses one up and returns null without allocating, so
// the Xtra's out-of-memory path runs exactly that many times. Otherwise the block is zero-filled
// by calloc. A request for 0 bytes asks for 1 byte instead, so a successful call always gives a
// distinct non-null pointer. mLive counts only non-null results, so Live() is the number of blocks
// still outstanding.
void* TW_HOSTCALL HostAllocator::Allocate(uint32_t size) {
  if (mFailures > 0) {
    --mFailures;
    return nullptr;
  }
  void* memory = std::calloc(1, size == 0 ? 1 : size);
  if (memory != nullptr) ++mLive;
  return memory;
}

// A null pointer is ignored and not counted, matching Allocate, which counts only non-null
// results. Live() therefore returns to 0 once every block Allocate handed out has come back here.
void TW_HOSTCALL HostAllocator::Free(void* memory) {
  if (memory == nullptr) return;
  --mLive;
  std::free(memory);
}

// Copies the data under `key` and replaces any earlier entry for the same key, since map
// assignment overwrites. A size of 0 means the data is read as a null-terminated text; any other
// size takes exactly that many bytes, embedded nulls included. For example, data "ab\0c" with size
// 0 stores "ab", and with size 4 it stores all four bytes. A null key or null data reports
// kOutOfMemory and stores nothing.
host::HResult TW_HOSTCALL HostDictionary::Put(int32_t typeCode, const void* data, int32_t size, const char* key) {
  if (key == nullptr || data == nullptr) return host::kOutOfMemory;
  const char* bytes = static_cast<const char*>(data);
  entries[key] = {typeCode, size == 0 ? std::string(bytes) : std::string(bytes, static_cast<size_t>(size))};
  return host::kOk;
}

// Keeps the class and interface ids of the latest call, so a second call overwrites the first. It
// always hands back the same `entry` dictionary, so whatever the Xtra puts into it can be read
// from registry().entry.entries. The Xtra's own dictionary argument is ignored. Both id pointers
// are dereferenced, so they must not be null.
host::HResult TW_HOSTCALL HostRegistryCache::AddRegistryEntry(host::Dictionary*, const host::Guid* cls,
                                                              const host::Guid* iface, host::Dictionary** out) {
  classId = *cls;
  interfaceId = *iface;
  *out = &entry;
  return host::kOk;
}

// The values service: each method forwards to the ValueStore it points to. That store is the same
// one HostLists and the script runner use, so a value made here can be read there.
class HostValues final : public Service<host::Values> {
 public:
  explicit HostValues(ValueStore* store) : mStore(store) {}
  // A null text is interned as the empty string rather than failing.
  host::HResult TW_HOSTCALL StringToSymbol(const char* text, host::Symbol* out) override {
    *out = mStore->Intern(text ? text : "");
    return host::kOk;
  }
  // An unknown symbol reports kNoSuchClass. A known symbol's name is copied with the truncation
  // rule of CopyText.
  host::HResult TW_HOSTCALL SymbolToString(host::Symbol symbol, char* buffer, int32_t size) override {
    const std::string* name = mStore->SymbolName(symbol);
    if (name == nullptr) return host::kNoSuchClass;
    return CopyText(*name, buffer, size);
  }
  host::HResult TW_HOSTCALL Unused5() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused6() override { return host::kOk; }
  host::HResult TW_HOSTCALL ValueRelease(host::Value* value) override {
    mStore->Release(value);
    return host::kOk;
  }
  // Only a value tagged as an integer is converted. Any other type reports kNoSuchClass and leaves
  // *out untouched; the same holds for ValueToSymbol below.
  host::HResult TW_HOSTCALL ValueToInteger(const host::Value* value, int32_t* out) override {
    if (value->type != kInteger) return host::kNoSuchClass;
    *out = value->data;
    return host::kOk;
  }
  host::HResult TW_HOSTCALL ValueToSymbol(const host::Value* value, host::Symbol* out) override {
    if (value->type != kSymbol) return host::kNoSuchClass;
    *out = value->data;
    return host::kOk;
  }
  host::HResult TW_HOSTCALL Unused10() override { return host::kOk; }
  // When the store's claimedLength is zero or more, that number is reported instead of the real
  // length, whatever the text. For example, the text "abc" gives 3 while claimedLength is -1, and
  // gives 10 while it is 10. A value that carries no text reports kNoSuchClass.
  host::HResult TW_HOSTCALL ValueStringLength(const host::Value* value, int32_t* out) override {
    const std::string* text = mStore->Text(*value);
    if (text == nullptr) return host::kNoSuchClass;
    *out = mStore->claimedLength >= 0 ? mStore->claimedLength : static_cast<int32_t>(text->size());
    return host::kOk;
  }
  // The text is copied with CopyText's truncation. For example, "hello" into a buffer of size 4
  // gives "hel" followed by a terminator.
  host::HResult TW_HOSTCALL ValueToString(const host::Value* value, char* buffer, int32_t size) override {
    const std::string* text = mStore->Text(*value);
    if (text == nullptr) return host::kNoSuchClass;
    return CopyText(*text, buffer, size);
  }
  host::HResult TW_HOSTCALL Unused13() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused14() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused15() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused16() override { return host::kOk; }
  host::HResult TW_HOSTCALL IntegerToValue(int32_t integer, host::Value* out) override {
    *out = mStore->MakeInteger(integer);
    return host::kOk;
  }
  // The value is built directly, without asking the store, so the symbol number is passed through
  // as given.
  host::HResult TW_HOSTCALL SymbolToValue(host::Symbol symbol, host::Value* out) override {
    *out = {kSymbol, symbol};
    return host::kOk;
  }
  host::HResult TW_HOSTCALL Unused19() override { return host::kOk; }
  host::HResult TW_HOSTCALL StringToValue(const char* text, host::Value* out) override {
    *out = mStore->MakeString(text ? text : "");
    return host::kOk;
  }

 private:
  // Writes at most `size` bytes, terminator included.
  static host::HResult CopyText(const std::string& text, char* buffer, int32_t size) {
    // A null buffer or a size of 0 or less fails with kOutOfMemory, and nothing is written.
    if (buffer == nullptr || size <= 0) return host::kOutOfMemory;
    // n is the smaller of the text length and size-1, which always leaves room for the terminator.
    // For example, "hello" with size 4 gives n=3; with size 1 it gives n=0 and only the
    // terminator.
    size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return host::kOk;
  }
  ValueStore* mStore;
};

// The lists service, working on the same ValueStore as HostValues.
class HostLists final : public Service<host::Lists> {
 public:
  explicit HostLists(ValueStore* store) : mStore(store) {}
  host::HResult TW_HOSTCALL Unused3() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused4() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused5() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused6() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused7() override { return host::kOk; }
  host::HResult TW_HOSTCALL NewPropertyList(host::Value* out) override {
    *out = mStore->MakePropertyList();
    return host::kOk;
  }
  // The list must be a property list the store knows. Otherwise the call reports kNoSuchClass and
  // appends nothing. The new pair holds what the store's Copy returns for the name and for the
  // value.
  host::HResult TW_HOSTCALL AppendProperty(host::Value* list, const host::Value* name, const host::Value* value) override {
    auto* properties = mStore->Properties(*list);
    if (properties == nullptr) return host::kNoSuchClass;
    properties->emplace_back(mStore->Copy(*name), mStore->Copy(*value));
    return host::kOk;
  }

 private:
  ValueStore* mStore;
};

class HostPlayer final : public Service<host::Player> {
 public:
  explicit HostPlayer(HostServices* services) : mServices(services) {}
  host::HResult TW_HOSTCALL Unused3() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused4() override { return host::kOk; }
  // Only a handler whose symbol names exactly "do", called with at least one argument the store
  // can give text for, reaches onDo. For example, do("put 1") calls onDo("put 1"). Every other
  // handler, and a "do" whose first argument has no text, is accepted and does nothing. When a
  // result is asked for, it is always void.
  host::HResult TW_HOSTCALL CallGlobalHandler(host::Symbol handler, int32_t count, host::Value* arguments,
                                              host::Value* result) override {
    const std::string* name = mServices->values().SymbolName(handler);
    if (name != nullptr && *name == "do" && count >= 1) {
      const std::string* text = mServices->values().Text(arguments[0]);
      // onDo is tested first because a std::function can be assigned an empty target, and calling
      // an empty one would throw.
      if (text != nullptr && mServices->onDo) mServices->onDo(*text);
    }
    if (result != nullptr) *result = kVoidValue;
    return host::kOk;
  }

 private:
  HostServices* mServices;
};

// The utilities service. Every slot except GetAppAndStage is a stub that answers kOk.
class HostUtilities final : public Service<host::Utilities> {
 public:
  explicit HostUtilities(HostServices* services) : mServices(services) {}
// Token pasting turns TW_UNUSED(3) into an override named Unused3. The #undef after the list keeps
// the macro local to this class.
#define TW_UNUSED(n) \
  host::HResult TW_HOSTCALL Unused##n() override { return host::kOk; }
  TW_UNUSED(3) TW_UNUSED(4) TW_UNUSED(5) TW_UNUSED(6) TW_UNUSED(7) TW_UNUSED(8) TW_UNUSED(9) TW_UNUSED(10)
  TW_UNUSED(11) TW_UNUSED(12) TW_UNUSED(13) TW_UNUSED(14) TW_UNUSED(15) TW_UNUSED(16) TW_UNUSED(17)
  TW_UNUSED(18) TW_UNUSED(19) TW_UNUSED(20) TW_UNUSED(21) TW_UNUSED(22) TW_UNUSED(23) TW_UNUSED(24)
  TW_UNUSED(25) TW_UNUSED(26) TW_UNUSED(27) TW_UNUSED(28) TW_UNUSED(29) TW_UNUSED(30) TW_UNUSED(31)
  TW_UNUSED(32) TW_UNUSED(33) TW_UNUSED(34) TW_UNUSED(35) TW_UNUSED(36) TW_UNUSED(37) TW_UNUSED(38)
  TW_UNUSED(39) TW_UNUSED(40) TW_UNUSED(41)
#undef TW_UNUSED
  host::HResult TW_HOSTCALL GetAppAndStage(void** application, void** stage) override {
    // Either out pointer may be null, which skips that value. The values are read at call time
    // from HostServices, so they must be set before the Xtra asks; main does this through
    // OpenStage.
    if (application != nullptr) *application = mServices->applicationInstance;
    if (stage != nullptr) *stage = mServices->stageWindow;
    return host::kOk;
  }

 private:
  HostServices* mServices;
};

class HostNotifications final : public Service<host::Notifications> {
 public:
  explicit HostNotifications(HostServices* services) : mServices(services) {}
  // Each call appends a new registration and nothing is merged. A client registered twice is
  // notified twice per Tick and needs two unregistrations.
  host::HResult TW_HOSTCALL RegisterClient(host::NotificationClient* client, const host::Guid* notification,
                                           int32_t data, void* reference) override {
    mServices->mRegistrations.push_back({client, *notification, data, reference});
    client->AddRef();  // once stored, so that a registration that fails holds nothing
    return host::kOk;
  }
  // A registration is matched by notification id and reference only; the client argument is not
  // compared. Only the first match is removed. When nothing matches, the call reports
  // kNoSuchInterface.
  host::HResult TW_HOSTCALL UnregisterClient(host::NotificationClient*, const host::Guid* notification,
                                             void* reference) override {
    auto& all = mServices->mRegistrations;
    for (auto it = all.begin(); it != all.end(); ++it) {
      if (it->notification == *notification && it->reference == reference) {
        // The client is taken out before erase, because erase invalidates `it`.
        host::NotificationClient* client = it->client;
        all.erase(it);
        client->Release();
        return host::kOk;
      }
    }
    return host::kNoSuchInterface;
  }

 private:
  HostServices* mServices;
};

// The object handed to the Xtra as its entry point. Its QueryInterface hands out the other
// services, while theirs, inherited from Service, always refuse. It is defined after Impl because
// it needs Impl's members.
class HostCallback final : public Service<host::Callback> {
 public:
  explicit HostCallback(HostServices* services) : mServices(services) {}
  host::HResult TW_HOSTCALL QueryInterface(const host::Guid* id, void** out) override;

 private:
  HostServices* mServices;
};

// Holds the six service objects, built once per HostServices with its `this` pointer. The values
// and lists services get only the store; the others reach HostServices' private members as its
// friends.
struct HostServices::Impl {
  explicit Impl(HostServices* s)
      : values(&s->mStore), lists(&s->mStore), player(s), utilities(s), notifications(s), callback(s) {}
  HostValues values;
  HostLists lists;
  HostPlayer player;
  HostUtilities utilities;
  HostNotifications notifications;
  HostCallback callback;
};

// Hands out exactly five services: values, lists, player, utilities and notifications. Any other
// id, including the callback's own, sets *out to null and reports kNoSuchInterface. Each success
// adds a reference, which HeldServiceReferences counts until the Xtra releases it.
host::HResult TW_HOSTCALL HostCallback::QueryInterface(const host::Guid* id, void** out) {
  HostServices::Impl* impl = mServices->mImpl;
  host::Unknown* service = nullptr;
  if (*id == host::kValuesId) service = &impl->values;
  else if (*id == host::kListsId) service = &impl->lists;
  else if (*id == host::kPlayerId) service = &impl->player;
  else if (*id == host::kUtilitiesId) service = &impl->utilities;
  else if (*id == host::kNotificationsId) service = &impl->notifications;
  if (service == nullptr) {
    *out = nullptr;
    return host::kNoSuchInterface;
  }
  // The reference is added before the pointer is handed out, so the count includes every pointer
  // the Xtra holds.
  service->AddRef();
  // Each service derives from exactly one interface, so its address is the interface's.
  *out = service;
  return host::kOk;
}

// onDo starts as a function that does nothing, so CallGlobalHandler always has a target; main
// replaces it with one that prints.
HostServices::HostServices() : mImpl(new Impl(this)) {
  onDo = [](const std::string&) {};
}

// mImpl is a raw owning pointer. Copying is deleted, so only this object ever deletes it.
HostServices::~HostServices() { delete mImpl; }

host::Callback* HostServices::callback() { return &mImpl->callback; }

void HostServices::Tick() {
  // A copy: a tick may run Lingo that makes or ends instances.
  std::vector<NotificationRegistration> now = mRegistrations;
  // Clients are notified in the order they registered. A client registered during this tick is not
  // in the copy, so it is first notified on the next tick.
  for (const NotificationRegistration& r : now) r.client->Notify(&r.notification, r.data, r.reference);
}

// Sums the five services QueryInterface can hand out. The callback, allocator, registry and
// dictionaries are not counted.
int32_t HostServices::HeldServiceReferences() const {
  return mImpl->values.References() + mImpl->lists.References() + mImpl->player.References() +
         mImpl->utilities.References() + mImpl->notifications.References();
}

}  // namespace twhost
