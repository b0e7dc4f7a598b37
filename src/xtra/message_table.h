// The Lingo message table the Xtra registers, and the handler indexes the host calls it by; both
// made from the handler list.
#pragma once

#include "xtra/handler_list.h"

namespace tw {

extern const char kMessageTable[];

// Handler indexes as the host gives them: 0 is `new`, then the handlers in the table's order
// (handler::twInit is 1); handler::kCount is one past the last.
namespace handler {
#define TW_HANDLER_INDEX(name, arguments, run, onFault) name,
enum Index : int { kNew = 0, TW_HANDLERS(TW_HANDLER_INDEX) kCount };
#undef TW_HANDLER_INDEX
}  // namespace handler

// The handler's name as the message table gives it ("new" for 0); "" outside the table.
const char* HandlerName(int index);

}  // namespace tw
