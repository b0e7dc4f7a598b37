// Loading, registering and instantiating the Xtra.
#include "xtra_module.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "platform/platform.h"

namespace twhost {

// The host's object for an instance: counts its references and answers QueryInterface through
// the module's DllGetInterface.
class XtraModule::HostObject final : public host::Unknown {
 public:
  HostObject(XtraModule* module, void* record) : mModule(module), mRecord(record) {}
  // Passes a null class id, leaving DllGetInterface to answer from the instance record alone.
  host::HResult TW_HOSTCALL QueryInterface(const host::Guid* id, void** out) override {
    return mModule->getInterface(mRecord, nullptr, id, out);
  }
  // Only counts; reaching zero frees nothing, since ForgetInstance deletes the object, or it goes
  // out of scope at the end of Register.
  uint32_t TW_HOSTCALL AddRef() override { return ++mReferences; }
  uint32_t TW_HOSTCALL Release() override { return --mReferences; }
  uint32_t references() const { return mReferences; }

 private:
  XtraModule* mModule;
  void* mRecord;
  // Starting at 1 means instanceReferences reports 1 when the Xtra holds no reference of its own.
  uint32_t mReferences = 1;  // the host's own
};

std::string GuidRegistryText(const host::Guid& g) {
  // The braced form is 38 characters, plus the terminating nul.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

XtraModule::~XtraModule() {
  ForgetInstance();
  // Left loaded: released transfer workers of the Xtra may still be finishing.
}

// All five exports are looked up by name, and a missing one makes Load fail.
bool XtraModule::Load(const std::string& path, std::string* why) {
  mModule = platform::LoadModule(path.c_str());
  if (mModule == nullptr) {
    *why = "cannot load the Xtra " + path;
    return false;
  }
  getClassForm = reinterpret_cast<host::DllGetClassFormFn>(platform::ModuleFunction(mModule, "DllGetClassForm"));
  getClassInfo = reinterpret_cast<host::DllGetClassInfoFn>(platform::ModuleFunction(mModule, "DllGetClassInfo"));
  getInterface = reinterpret_cast<host::DllGetInterfaceFn>(platform::ModuleFunction(mModule, "DllGetInterface"));
  getClassObject = reinterpret_cast<host::DllGetClassObjectFn>(platform::ModuleFunction(mModule, "DllGetClassObject"));
  canUnloadNow = reinterpret_cast<host::DllCanUnloadNowFn>(platform::ModuleFunction(mModule, "DllCanUnloadNow"));
  if (!getClassForm || !getClassInfo || !getInterface || !getClassObject || !canUnloadNow) {
    *why = "the Xtra " + path + " lacks one of its five exports";
    return false;
  }
  return true;
}

void XtraModule::Unload() {
  // The instance is ended first because mScript and mDestroy point into the module's code.
  ForgetInstance();
  platform::UnloadModule(mModule);
  mModule = nullptr;
  getClassForm = nullptr;
  getClassInfo = nullptr;
  getInterface = nullptr;
  getClassObject = nullptr;
  canUnloadNow = nullptr;
}

const host::Guid* XtraModule::ClassProviding(const host::Guid& interfaceId) const {
  // The first row in table order whose interface matches wins.
  for (const host::ClassInfoRow& row : mRows) {
    if (row.interfaceId == interfaceId) return &row.classId;
  }
  return nullptr;
}

bool XtraModule::Register(std::string* why) {
  host::ClassInfoRow* table = nullptr;
  // The table is allocated by the Xtra through the host allocator; it is copied into mRows and
  // then freed with that allocator.
  if (getClassInfo(&mServices->allocator(), &table) != host::kOk || table == nullptr) {
    *why = "DllGetClassInfo failed";
    return false;
  }
  mRows.clear();
  for (const host::ClassInfoRow* row = table;; ++row) {
    mRows.push_back(*row);
    // The all-null terminating row is copied too, so mRows always ends with it.
    if (row->classId == host::kNullGuid && row->interfaceId == host::kNullGuid) break;
  }
  mServices->allocator().Free(table);

  const host::Guid* registrar = ClassProviding(host::kRegisterInterfaceId);
  if (registrar == nullptr) {
    *why = "no class provides the register interface";
    return false;
  }
  uint32_t size = 0;
  host::CreateRoutine create = nullptr;
  host::DestroyRoutine destroy = nullptr;
  if (getClassForm(registrar, &size, &create, &destroy) != host::kOk) {
    *why = "DllGetClassForm failed for the registrar";
    return false;
  }
  // The registrar record lives only for this call; its header gets a stack HostObject, the
  // callback and the allocator before create runs.
  void* record = mServices->allocator().Allocate(size);
  HostObject object(this, record);
  auto* header = static_cast<host::ObjectHeader*>(record);
  *header = {&object, mServices->callback(), &mServices->allocator()};
  create(record);
  void* out = nullptr;
  host::HResult result = getInterface(record, registrar, &host::kRegisterInterfaceId, &out);
  if (result == host::kOk) {
    auto* reg = static_cast<host::RegisterInterface*>(out);
    result = reg->Register(&mServices->registry(), &mServices->xtraDictionary());
    // The interface is released before destroy, while the record it belongs to still exists.
    reg->Release();
  }
  destroy(record);
  mServices->allocator().Free(record);
  if (result != host::kOk) {
    *why = "Register failed";
    return false;
  }

  auto entry = mServices->registry().entry.entries.find("msgTable");
  if (entry == mServices->registry().entry.entries.end()) {
    *why = "the Xtra registered no message table";
    return false;
  }
  mMessageTable = entry->second.data;
  // Slot 0 is `new`, so each handler's index follows the order of the "*" lines; a line "*x a, b"
  // adds "x", the first word after the star.
  mHandlers.assign(1, "new");
  std::istringstream lines(mMessageTable);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 2 || line[0] != '*') continue;
    std::istringstream words(line.substr(1));
    std::string name;
    words >> name;
    mHandlers.push_back(name);
  }
  return true;
}

int XtraModule::HandlerIndex(const std::string& name) const {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  std::string wanted = lower(name);
  // Linear search; the first handler whose lower-cased name matches wins.
  for (size_t i = 0; i < mHandlers.size(); ++i) {
    if (lower(mHandlers[i]) == wanted) return static_cast<int>(i);
  }
  return -1;
}

bool XtraModule::NewInstance(std::string* why) {
  ForgetInstance();
  const host::Guid* cls = ClassProviding(host::kScriptInterfaceId);
  if (cls == nullptr) {
    *why = "no class provides the script interface";
    return false;
  }
  uint32_t size = 0;
  host::CreateRoutine create = nullptr;
  // The destroy routine is kept in mDestroy because ForgetInstance needs it later.
  if (getClassForm(cls, &size, &create, &mDestroy) != host::kOk) {
    *why = "DllGetClassForm failed for the instance class";
    return false;
  }
  mInstance = mServices->allocator().Allocate(size);
  if (mInstance == nullptr) {
    *why = "out of memory";
    return false;
  }
  // On the heap because, unlike the registrar's, this host object outlives the call.
  mObject = new HostObject(this, mInstance);
  *static_cast<host::ObjectHeader*>(mInstance) = {mObject, mServices->callback(), &mServices->allocator()};
  create(mInstance);
  void* out = nullptr;
  if (getInterface(mInstance, cls, &host::kScriptInterfaceId, &out) != host::kOk) {
    *why = "no script interface";
    // Destroys the half-made instance so no record or host object is left behind.
    ForgetInstance();
    return false;
  }
  mScript = static_cast<host::ScriptInterface*>(out);
  std::vector<host::Value> arguments(8, kVoidValue);
  // Calls index 0, the slot mHandlers keeps for `new`, with eight VOID arguments; the result is
  // released so no value leaks.
  host::CallRecord call = {0, kVoidValue, 0, arguments.data()};
  mScript->Call(&call);
  mServices->values().Release(&call.result);
  return true;
}

uint32_t XtraModule::instanceReferences() const { return mObject ? mObject->references() : 0; }

// The order is release the interface, destroy and free the record, then delete the host object;
// every step checks for null, so calling it again does nothing.
void XtraModule::ForgetInstance() {
  if (mScript != nullptr) mScript->Release();
  mScript = nullptr;
  if (mInstance != nullptr) {
    mDestroy(mInstance);
    mServices->allocator().Free(mInstance);
  }
  mInstance = nullptr;
  delete mObject;
  mObject = nullptr;
}

}  // namespace twhost
