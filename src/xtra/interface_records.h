// The interface records through which the host calls the Xtra: each is made on request in the
// owning instance's host memory, counts its own references, and holds two on its instance.
#pragma once

#include <cstdint>

#include "xtra/host_api.h"

namespace tw {

// Each gives kOk and a record holding one reference, or kOutOfMemory and null.
host::HResult MakeRegisterInterface(host::ObjectHeader* owner, host::RegisterInterface** out);
host::HResult MakeScriptInterface(host::ObjectHeader* owner, host::ScriptInterface** out);
host::HResult MakeNotificationClient(host::ObjectHeader* owner, host::NotificationClient** out);

// Interface records alive in this module; DllCanUnloadNow reports on it.
int32_t LiveRecordCount();

}  // namespace tw
