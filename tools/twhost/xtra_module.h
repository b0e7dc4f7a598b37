// The Xtra as the host stand-in sees it: the loaded module with its five exports, its
// registration, and at most one instance made as a movie's `new` makes it.
#pragma once

#include <string>
#include <vector>

#include "host_services.h"
#include "xtra/host_api.h"

namespace twhost {

class XtraModule {
 public:
  explicit XtraModule(HostServices* services) : mServices(services) {}
  ~XtraModule();
  XtraModule(const XtraModule&) = delete;
  XtraModule& operator=(const XtraModule&) = delete;

  // Loads the module and finds its exports; false with *why set on failure.
  bool Load(const std::string& path, std::string* why);
  // Ends the instance and unloads the module, as a host does once DllCanUnloadNow allows it.
  void Unload();
  // Reads the class information and has the registrar class Register the Xtra.
  bool Register(std::string* why);

  // Makes the instance (ending any earlier one) and calls its `new`.
  bool NewInstance(std::string* why);
  // Ends the instance: drops the script interface, then destroys it as a movie does.
  void ForgetInstance();
  host::ScriptInterface* script() const { return mScript; }
  // References the host object of the instance holds now (the host's own included).
  uint32_t instanceReferences() const;
  void* instance() const { return mInstance; }

  const std::vector<host::ClassInfoRow>& classRows() const { return mRows; }
  const std::string& messageTable() const { return mMessageTable; }
  // Handler index by name, without regard to case; -1 when the table has no such handler.
  int HandlerIndex(const std::string& name) const;

  // The exports, for tests that call them directly.
  host::DllGetClassFormFn getClassForm = nullptr;
  host::DllGetClassInfoFn getClassInfo = nullptr;
  host::DllGetInterfaceFn getInterface = nullptr;
  host::DllGetClassObjectFn getClassObject = nullptr;
  host::DllCanUnloadNowFn canUnloadNow = nullptr;

 private:
  class HostObject;
  const host::Guid* ClassProviding(const host::Guid& interfaceId) const;

  HostServices* mServices;
  void* mModule = nullptr;
  std::vector<host::ClassInfoRow> mRows;
  std::string mMessageTable;
  std::vector<std::string> mHandlers;  // index 0 is `new`
  HostObject* mObject = nullptr;
  void* mInstance = nullptr;
  host::DestroyRoutine mDestroy = nullptr;
  host::ScriptInterface* mScript = nullptr;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidRegistryText(const host::Guid& guid);

}  // namespace twhost
