// The module's five exports: how the host finds the Xtra's classes, makes their instances and
// reaches their interfaces.
#include "xtra/registration.h"

#include <cstdint>

#include "core/thread_preparation.h"

#include "xtra/entry_guard.h"
#include "xtra/interface_records.h"
#include "xtra/xtra_instance.h"

namespace tw {
namespace {

// Run as the module loads, on the host's thread that loads it (the one that then calls it):
// its runtime state for an out-of-memory is made while memory can still be had.
const bool gLoadingThreadPrepared = (PrepareThisThreadForLowMemory(), true);

struct ClassDescription {
  const host::Guid* classId;
  uint32_t instanceSize;
  host::CreateRoutine create;
  host::DestroyRoutine destroy;
  const host::Guid* interfaces[2];
  int interfaceCount;
};

host::HResult TW_HOSTCALL CreateRegistrar(void*) { return host::kOk; }
void TW_HOSTCALL DestroyRegistrar(void*) {}

const ClassDescription kClasses[] = {
    {&kXtraRegistrarClassId, sizeof(host::ObjectHeader), CreateRegistrar, DestroyRegistrar,
     {&host::kRegisterInterfaceId, nullptr}, 1},
    {&kXtraInstanceClassId, sizeof(XtraInstance), XtraInstance::Create, XtraInstance::Destroy,
     {&host::kScriptInterfaceId, &host::kNotificationClientId}, 2},
};

const ClassDescription* FindClass(const host::Guid* classId) {
  if (classId == nullptr) return &kClasses[0];
  for (const ClassDescription& c : kClasses) {
    if (*c.classId == *classId) return &c;
  }
  return nullptr;
}

bool Provides(const ClassDescription& c, const host::Guid& interfaceId) {
  for (int i = 0; i < c.interfaceCount; ++i) {
    if (*c.interfaces[i] == interfaceId) return true;
  }
  return false;
}

// Fills the table when `rows` is given; returns the number of rows, the closing one excluded.
int ClassInfoRows(host::ClassInfoRow* rows) {
  int n = 0;
  for (const ClassDescription& c : kClasses) {
    if (rows != nullptr) rows[n] = {*c.classId, host::kVersion, host::kClassRowInterface, 1};
    ++n;
    for (int i = 0; i < c.interfaceCount; ++i) {
      if (rows != nullptr) rows[n] = {*c.classId, host::kVersion, *c.interfaces[i], host::kVersion};
      ++n;
    }
  }
  if (rows != nullptr) rows[n] = {host::kNullGuid, 0, host::kNullGuid, 0};
  return n;
}

// The interface record `interfaceId` of `instance` (of class `classId`, or of any class when
// none is given) in *out.
host::HResult MakeInterface(void* instance, const host::Guid* classId, const host::Guid* interfaceId, void** out) {
  const ClassDescription* c = nullptr;
  if (classId != nullptr) {
    c = FindClass(classId);
    if (c != nullptr && !Provides(*c, *interfaceId)) c = nullptr;
  } else {
    for (const ClassDescription& candidate : kClasses) {
      if (Provides(candidate, *interfaceId)) c = &candidate;
    }
  }
  if (c == nullptr) return host::kNoSuchInterface;
  auto* owner = static_cast<host::ObjectHeader*>(instance);
  const host::Guid& id = *interfaceId;
  if (id == host::kRegisterInterfaceId) return MakeRegisterInterface(owner, reinterpret_cast<host::RegisterInterface**>(out));
  if (id == host::kScriptInterfaceId) return MakeScriptInterface(owner, reinterpret_cast<host::ScriptInterface**>(out));
  return MakeNotificationClient(owner, reinterpret_cast<host::NotificationClient**>(out));
}

}  // namespace

}  // namespace tw

// Each export is an entry from the host: its work runs guarded, so that no C++ exception crosses
// into the host (none is expected from these; the host's own allocator is the one that might).
TW_EXPORT host::HResult TW_HOSTCALL DllGetClassForm(const host::Guid* classId, uint32_t* instanceSize,
                                                    host::CreateRoutine* create, host::DestroyRoutine* destroy) {
  return tw::Guarded("DllGetClassForm", host::kOutOfMemory, [&] {
    const tw::ClassDescription* c = tw::FindClass(classId);
    if (c == nullptr) return host::kNoSuchClass;
    if (instanceSize != nullptr) *instanceSize = c->instanceSize;
    if (create != nullptr) *create = c->create;
    if (destroy != nullptr) *destroy = c->destroy;
    return host::kOk;
  });
}

TW_EXPORT host::HResult TW_HOSTCALL DllGetClassInfo(host::Allocator* allocator, host::ClassInfoRow** table) {
  *table = nullptr;
  return tw::Guarded("DllGetClassInfo", host::kOutOfMemory, [&] {
    int rows = tw::ClassInfoRows(nullptr);
    void* memory =
        allocator != nullptr ? allocator->Allocate(static_cast<uint32_t>((rows + 1) * sizeof(host::ClassInfoRow))) : nullptr;
    if (memory == nullptr) return host::kOutOfMemory;
    *table = static_cast<host::ClassInfoRow*>(memory);
    tw::ClassInfoRows(*table);
    return host::kOk;
  });
}

TW_EXPORT host::HResult TW_HOSTCALL DllGetInterface(void* instance, const host::Guid* classId,
                                                    const host::Guid* interfaceId, void** out) {
  *out = nullptr;
  return tw::Guarded("DllGetInterface", host::kOutOfMemory,
                     [&] { return tw::MakeInterface(instance, classId, interfaceId, out); });
}

TW_EXPORT host::HResult TW_HOSTCALL DllGetClassObject(const void*, const void*, void**) {
  return tw::Guarded("DllGetClassObject", host::kNoSuchClass, [] { return host::kNoSuchClass; });
}

TW_EXPORT host::HResult TW_HOSTCALL DllCanUnloadNow() {
  return tw::Guarded("DllCanUnloadNow", host::kHandlesStillAlive,
                     [] { return tw::LiveRecordCount() == 0 ? host::kOk : host::kHandlesStillAlive; });
}
