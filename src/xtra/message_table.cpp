// The Lingo message table: a heading, then one line per handler of the handler list.
#include "xtra/message_table.h"

namespace tw {

#define TW_MESSAGE_LINE(name, arguments, run, onFault) "* " #name arguments "\n"
const char kMessageTable[] =
    "xtra TwXtra\n"
    "new object me\n"
    "-- Template handlers --\n"
    TW_HANDLERS(TW_MESSAGE_LINE);
#undef TW_MESSAGE_LINE

const char* HandlerName(int index) {
#define TW_HANDLER_NAME(name, arguments, run, onFault) #name,
  static const char* const kNames[handler::kCount] = {"new", TW_HANDLERS(TW_HANDLER_NAME)};
#undef TW_HANDLER_NAME
  return index >= 0 && index < handler::kCount ? kNames[index] : "";
}

}  // namespace tw
