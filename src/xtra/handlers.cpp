// The Lingo handlers: reading arguments, doing the work, building results.
#include "xtra/handlers.h"

#include "display/fullscreen.h"
#include "xtra/message_table.h"
#include "xtra/xtra_instance.h"

namespace tw {
namespace {

void RememberedUserDefaults(XtraInstance* self, host::CallRecord* call) {
  self->BeginPropertyList(call);
  self->AddStringProperty(&call->result, "username", "");
  self->AddStringProperty(&call->result, "password", "");
}

void RequestStatusDefaults(XtraInstance* self, host::CallRecord* call) {
  self->BeginPropertyList(call);
  self->AddSymbolProperty(&call->result, "status", "eError");
  self->AddStringProperty(&call->result, "errorMessage", "");
  self->AddIntegerProperty(&call->result, "qualified", 0);
}

void ScoreDefaults(XtraInstance* self, host::CallRecord* call) {
  self->BeginPropertyList(call);
  self->AddIntegerProperty(&call->result, "rank", 0);
  self->AddStringProperty(&call->result, "name", "");
  self->AddIntegerProperty(&call->result, "annonymous", 1);
  self->AddIntegerProperty(&call->result, "score", 0);
  self->AddStringProperty(&call->result, "gameData", "");
}

void BestScoreDefaults(XtraInstance* self, host::CallRecord* call) {
  self->BeginPropertyList(call);
  self->AddIntegerProperty(&call->result, "rank", 0);
  self->AddIntegerProperty(&call->result, "score", 0);
  self->AddStringProperty(&call->result, "gameData", "");
}

}  // namespace

host::HResult RunHandler(XtraInstance* self, int index, host::CallRecord* call) {
  switch (index) {
    case kTwInit:
      break;
    case kTwSetFullscreen:
      SetFullscreen(self, self->IntegerArgument(call, 0));
      break;
    case kTwGetRememberedUserInfo:
      RememberedUserDefaults(self, call);
      break;
    case kTwGetServerRequestStatus:
      RequestStatusDefaults(self, call);
      break;
    case kTwGetCategoryCount:
    case kTwGetScoreCount:
      self->SetIntegerResult(call, 0);
      break;
    case kTwGetCategoryName:
      self->SetStringResult(call, "");
      break;
    case kTwGetScore:
      ScoreDefaults(self, call);
      break;
    case kTwGetUserBestScore:
      BestScoreDefaults(self, call);
      break;
    case kTwPlaySwf:
      self->SetIntegerResult(call, self->mSwfStatus);
      break;
    default:
      // No manager yet: the high-score handlers and the encryption handlers do nothing.
      break;
  }
  return host::kOk;
}

}  // namespace tw
