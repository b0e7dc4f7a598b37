// The Lingo handlers: reading arguments, doing the work, building results.
#include "xtra/handlers.h"

#include "display/flash_player.h"
#include "display/fullscreen.h"
#include "xtra/hiscore_handlers.h"
#include "xtra/message_table.h"
#include "xtra/xtra_instance.h"

namespace tw {

host::HResult RunHandler(XtraInstance* self, int index, host::CallRecord* call) {
  if (RunHiscoreHandler(self, index, call)) return host::kOk;
  switch (index) {
    case kTwInit:
      break;
    case kTwSetFullscreen:
      SetFullscreen(self, self->IntegerArgument(call, 0));
      break;
    case kTwPlaySwf:
      self->SetIntegerResult(call, PlaySwf(self, self->WholeStringArgument(call, 0)));
      break;
    default:
      break;
  }
  return host::kOk;
}

}  // namespace tw
