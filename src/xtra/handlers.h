// The Lingo handlers, by their index in the message table.
#pragma once

#include "xtra/host_api.h"

namespace tw {

struct XtraInstance;

// Runs handler `index` (1 to 19). Every handler returns 0 to the host, whatever happened.
host::HResult RunHandler(XtraInstance* instance, int index, host::CallRecord* call);

}  // namespace tw
