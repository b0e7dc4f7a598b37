// The Lingo handlers, by their index in the message table.
#pragma once

#include "xtra/host_api.h"

namespace tw {

struct XtraInstance;

// Runs handler `index` (1 to 19). Every handler returns 0 to the host, whatever happened: a C++
// exception stops here, is logged, and the handler gives its default result instead.
host::HResult RunHandler(XtraInstance* instance, int index, host::CallRecord* call) noexcept;

}  // namespace tw
