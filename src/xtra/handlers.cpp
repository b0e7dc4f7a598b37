// The Lingo handlers: reading arguments, doing the work, building results.
#include "xtra/handlers.h"

#include "display/fullscreen.h"
#include "xtra/hiscore_handlers.h"
#include "xtra/message_table.h"
#include "xtra/xtra_instance.h"

namespace tw {
namespace {

void RequestStatusDefaults(XtraInstance* self, host::CallRecord* call) {
  self->BeginPropertyList(call);
  self->AddSymbolProperty(&call->result, "status", "eError");
  self->AddStringProperty(&call->result, "errorMessage", "");
  self->AddIntegerProperty(&call->result, "qualified", 0);
}

}  // namespace

host::HResult RunHandler(XtraInstance* self, int index, host::CallRecord* call) {
  if (RunHiscoreHandler(self, index, call)) return host::kOk;
  switch (index) {
    case kTwInit:
      break;
    case kTwSetFullscreen:
      SetFullscreen(self, self->IntegerArgument(call, 0));
      break;
    case kTwGetServerRequestStatus:
      RequestStatusDefaults(self, call);
      break;
    case kTwGetCategoryCount:
      self->SetIntegerResult(call, 0);
      break;
    case kTwGetCategoryName:
      self->SetStringResult(call, "");
      break;
    case kTwPlaySwf:
      self->SetIntegerResult(call, self->mSwfStatus);
      break;
    default:
      // The request handlers: nothing yet.
      break;
  }
  return host::kOk;
}

}  // namespace tw
