// The Lingo handlers: reading arguments, doing the work, building results.
#include "xtra/handlers.h"

#include "display/flash_player.h"
#include "display/fullscreen.h"
#include "xtra/entry_guard.h"
#include "xtra/hiscore_handlers.h"
#include "xtra/message_table.h"
#include "xtra/xtra_instance.h"

namespace tw {
namespace {

void Dispatch(XtraInstance* self, int index, host::CallRecord* call) {
  if (RunHiscoreHandler(self, index, call)) return;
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
}

// Puts the manager back however the handler run without it ends.
class ManagerHidden {
 public:
  explicit ManagerHidden(XtraInstance* self) : mSelf(self), mManager(self->mHiscores) { self->mHiscores = nullptr; }
  ~ManagerHidden() { mSelf->mHiscores = mManager; }
  ManagerHidden(const ManagerHidden&) = delete;
  ManagerHidden& operator=(const ManagerHidden&) = delete;

 private:
  XtraInstance* mSelf;
  HiscoreManager* mManager;
};

// After a handler was stopped by an exception: drops the result it left half made and gives the
// result it gives when it has nothing to work on.
void GiveDefaultResult(XtraInstance* self, int index, host::CallRecord* call, const host::Value& before) {
  if (call->result.type != before.type || call->result.data != before.data) {
    if (self->mValues != nullptr) self->mValues->ValueRelease(&call->result);
    call->result = before;
  }
  switch (index) {
    case kTwInit:
    case kTwSetFullscreen:
    case kTwInitHiscores:  // run without a manager it would make one
      return;
    case kTwPlaySwf:
      // A start that did not finish has failed already (PlaySwf says so before it starts).
      self->SetIntegerResult(call, self->mSwfStatus);
      return;
    default: {
      // Without a manager every other handler gives its default result and changes nothing.
      ManagerHidden hidden(self);
      RunHiscoreHandler(self, index, call);
      return;
    }
  }
}

}  // namespace

host::HResult RunHandler(XtraInstance* self, int index, host::CallRecord* call) noexcept {
  const char* name = HandlerName(index);
  host::Value before = call->result;
  bool done = Guarded(name, false, [&] {
    Dispatch(self, index, call);
    return true;
  });
  if (!done) {
    try {
      GiveDefaultResult(self, index, call, before);
    } catch (...) {
      // Out of memory even for that: the result stays as the host made it. The stopped handler
      // has its log line already.
    }
  }
  return host::kOk;
}

}  // namespace tw
