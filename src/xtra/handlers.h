// Running the Lingo handlers of the handler list, by their index in the message table.
#pragma once

#include "xtra/host_api.h"

namespace tw {

struct XtraInstance;

// What a handler gives when an exception stopped it, once the result it left half made is
// dropped: the onFault column of the handler list.
enum class OnFault {
  Keep,            // the result as the host made it (twInitHiscores: run without a manager it
                   // would make one)
  FlashStatus,     // the Flash status as it stands: a start that did not finish has failed
  WithoutManager,  // its default result: it runs again with the manager hidden, and so changes
                   // nothing
};

// Runs handler `index` (1 to handler::kCount - 1). Every handler returns 0 to the host, whatever
// happened: a C++ exception stops here, is logged, and the handler gives its OnFault result.
host::HResult RunHandler(XtraInstance* instance, int index, host::CallRecord* call) noexcept;

}  // namespace tw
