// The services the host stand-in gives the Xtra: memory, values and lists, the player (which
// prints every Lingo text it is asked to run), the utilities, the periodic notification, and the
// registry into which the Xtra registers its message table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "value_store.h"
#include "xtra/host_api.h"

namespace twhost {

// A service object of the host: counts references but lives as long as the HostServices.
template <class Interface>
class Service : public Interface {
 public:
  host::HResult TW_HOSTCALL QueryInterface(const host::Guid*, void** out) override {
    *out = nullptr;
    return host::kNoSuchInterface;
  }
  uint32_t TW_HOSTCALL AddRef() override { return ++mReferences; }
  uint32_t TW_HOSTCALL Release() override { return --mReferences; }
  int32_t References() const { return static_cast<int32_t>(mReferences); }

 private:
  uint32_t mReferences = 0;
};

class HostServices;

class HostAllocator final : public Service<host::Allocator> {
 public:
  void* TW_HOSTCALL Allocate(uint32_t size) override;
  void TW_HOSTCALL Free(void* memory) override;
  // Makes the next `n` allocations fail, for tests of the Xtra's out-of-memory paths.
  void FailNext(int n) { mFailures = n; }
  int32_t Live() const { return mLive; }

 private:
  int mFailures = 0;
  int32_t mLive = 0;
};

class HostDictionary final : public Service<host::Dictionary> {
 public:
  host::HResult TW_HOSTCALL Unused3() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused4() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused5() override { return host::kOk; }
  host::HResult TW_HOSTCALL Put(int32_t typeCode, const void* data, int32_t size, const char* key) override;

  struct Entry {
    int32_t typeCode;
    std::string data;
  };
  std::map<std::string, Entry> entries;
};

class HostRegistryCache final : public Service<host::RegistryCache> {
 public:
  host::HResult TW_HOSTCALL Unused3() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused4() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused5() override { return host::kOk; }
  host::HResult TW_HOSTCALL Unused6() override { return host::kOk; }
  host::HResult TW_HOSTCALL AddRegistryEntry(host::Dictionary* xtraDictionary, const host::Guid* classId,
                                             const host::Guid* interfaceId, host::Dictionary** entry) override;

  HostDictionary entry;  // the one Xtra's entry
  host::Guid classId{};
  host::Guid interfaceId{};
};

// One registration of a notification client.
struct NotificationRegistration {
  host::NotificationClient* client;
  host::Guid notification;
  int32_t data;
  void* reference;
};

class HostServices {
 public:
  HostServices();
  ~HostServices();
  HostServices(const HostServices&) = delete;
  HostServices& operator=(const HostServices&) = delete;

  ValueStore& values() { return mStore; }
  HostAllocator& allocator() { return mAllocator; }
  host::Callback* callback();
  HostRegistryCache& registry() { return mRegistry; }
  HostDictionary& xtraDictionary() { return mXtraDictionary; }

  // Where the player's "do" texts go: printed as "do: TEXT" by default.
  std::function<void(const std::string&)> onDo;

  // Delivers one periodic notification to every registered client.
  void Tick();
  const std::vector<NotificationRegistration>& registrations() const { return mRegistrations; }

  // Service references the Xtra holds now, per service; all 0 once every instance is gone.
  int32_t HeldServiceReferences() const;

  // The application instance and stage window the utilities service reports.
  void* applicationInstance = nullptr;
  void* stageWindow = nullptr;

 private:
  friend class HostCallback;
  friend class HostValues;
  friend class HostLists;
  friend class HostPlayer;
  friend class HostUtilities;
  friend class HostNotifications;

  ValueStore mStore;
  HostAllocator mAllocator;
  HostRegistryCache mRegistry;
  HostDictionary mXtraDictionary;
  std::vector<NotificationRegistration> mRegistrations;
  struct Impl;
  Impl* mImpl;
};

}  // namespace twhost
