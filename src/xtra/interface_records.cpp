// Interface records: QueryInterface forwards to the owning instance, and every reference the host
// takes on a record is also one on the instance.
#include "xtra/interface_records.h"

#include <new>

#include "display/activation.h"
#include "xtra/entry_guard.h"
#include "xtra/handlers.h"
#include "xtra/instance_display_host.h"
#include "xtra/message_table.h"
#include "xtra/registration.h"
#include "xtra/xtra_instance.h"

namespace tw {
namespace {

int32_t gLiveRecords = 0;  // host's thread only, like every entry into the module

template <class Interface>
class InterfaceRecord : public Interface {
 public:
  explicit InterfaceRecord(host::ObjectHeader* owner) : mOwner(owner) {}

  host::HResult TW_HOSTCALL QueryInterface(const host::Guid* id, void** out) override {
    return mOwner->mObject->QueryInterface(id, out);
  }

  uint32_t TW_HOSTCALL AddRef() override {
    ++mRefCount;
    mOwner->mObject->AddRef();
    return mRefCount;
  }

  uint32_t TW_HOSTCALL Release() override {
    uint32_t left = --mRefCount;
    host::Unknown* instance = mOwner->mObject;
    instance->Release();
    if (left == 0) {
      // The record goes first: releasing the existence reference may end the instance.
      host::Allocator* allocator = mOwner->mAllocator;
      allocator->Free(this);
      instance->Release();
      --gLiveRecords;
    }
    return left;
  }

 protected:
  host::ObjectHeader* mOwner;
  uint32_t mRefCount = 1;
};

class RegisterRecord final : public InterfaceRecord<host::RegisterInterface> {
 public:
  using InterfaceRecord::InterfaceRecord;
  host::HResult TW_HOSTCALL Register(host::RegistryCache* cache, host::Dictionary* xtraDictionary) override {
    return Guarded("Register", host::kOutOfMemory, [&] { return RegisterXtra(cache, xtraDictionary); });
  }
};

class NotificationRecord final : public InterfaceRecord<host::NotificationClient> {
 public:
  using InterfaceRecord::InterfaceRecord;
  host::HResult TW_HOSTCALL Notify(const host::Guid* notification, int32_t, void* reference) override {
    if (notification != nullptr && *notification == host::kTickNotificationId && reference != nullptr) {
      Guarded("tick", 0, [reference] {
        InstanceDisplayHost display(static_cast<XtraInstance*>(reference));
        RunTick(&display);
        return 0;
      });
    }
    return host::kOk;
  }
};

class ScriptRecord final : public InterfaceRecord<host::ScriptInterface> {
 public:
  using InterfaceRecord::InterfaceRecord;

  host::HResult TW_HOSTCALL Call(host::CallRecord* call) override {
    int index = call->handlerIndex;
    if (index <= handler::kNew || index >= handler::kCount) return host::kOk;
    return RunHandler(Instance(), index, call);
  }

  // One method per handler of the handler list; the host's ScriptInterface names the same set
  // (in its own order), and the compiler holds the two together: a method without a slot does not
  // override, a slot without a method leaves the record abstract.
#define TW_SCRIPT_METHOD(name, arguments, run, onFault) \
  host::HResult TW_HOSTCALL name(host::CallRecord* call) override { return RunHandler(Instance(), handler::name, call); }
  TW_HANDLERS(TW_SCRIPT_METHOD)
#undef TW_SCRIPT_METHOD

 private:
  XtraInstance* Instance() { return reinterpret_cast<XtraInstance*>(mOwner); }
};

template <class Record, class Interface>
host::HResult Make(host::ObjectHeader* owner, Interface** out) {
  *out = nullptr;
  void* memory = owner->mAllocator != nullptr ? owner->mAllocator->Allocate(sizeof(Record)) : nullptr;
  if (memory == nullptr) return host::kOutOfMemory;
  Record* record = new (memory) Record(owner);
  owner->mObject->AddRef();  // for as long as the record exists
  owner->mObject->AddRef();  // for its first reference
  ++gLiveRecords;
  *out = record;
  return host::kOk;
}

}  // namespace

host::HResult MakeRegisterInterface(host::ObjectHeader* owner, host::RegisterInterface** out) {
  return Make<RegisterRecord>(owner, out);
}

host::HResult MakeScriptInterface(host::ObjectHeader* owner, host::ScriptInterface** out) {
  return Make<ScriptRecord>(owner, out);
}

host::HResult MakeNotificationClient(host::ObjectHeader* owner, host::NotificationClient** out) {
  return Make<NotificationRecord>(owner, out);
}

int32_t LiveRecordCount() { return gLiveRecords; }

}  // namespace tw
