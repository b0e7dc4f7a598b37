// The handlers that work on the high-score manager, and the two encryption handlers.
#pragma once

#include "xtra/host_api.h"

namespace tw {

struct XtraInstance;

// Runs the handler `index` when it is one of these; false for any other index.
bool RunHiscoreHandler(XtraInstance* instance, int index, host::CallRecord* call);

// Destroys the manager the instance holds, if any.
void DestroyHiscores(XtraInstance* instance);

}  // namespace tw
