// The dispatch: the handler list as a table of run functions, and the guard around each run.
#include "xtra/handlers.h"

#include "xtra/display_handlers.h"
#include "xtra/entry_guard.h"
#include "xtra/hiscore_handlers.h"
#include "xtra/message_table.h"
#include "xtra/xtra_instance.h"

namespace tw {
namespace {

struct HandlerRow {
  void (*run)(XtraInstance* instance, host::CallRecord* call);
  OnFault onFault;
};

// By handler index; `new` is the host's own and has no row of ours to run.
#define TW_HANDLER_ROW(name, arguments, run, onFault) {run, OnFault::onFault},
const HandlerRow kHandlerRows[handler::kCount] = {{nullptr, OnFault::Keep}, TW_HANDLERS(TW_HANDLER_ROW)};
#undef TW_HANDLER_ROW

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
void GiveDefaultResult(XtraInstance* self, const HandlerRow& row, host::CallRecord* call, const host::Value& before) {
  if (call->result.type != before.type || call->result.data != before.data) {
    if (self->mValues != nullptr) self->mValues->ValueRelease(&call->result);
    call->result = before;
  }
  switch (row.onFault) {
    case OnFault::Keep:
      return;
    case OnFault::FlashStatus:
      // PlaySwf says the start failed before it starts.
      self->SetIntegerResult(call, self->mSwfStatus);
      return;
    case OnFault::WithoutManager: {
      // Without a manager the handler gives its default result and changes nothing.
      ManagerHidden hidden(self);
      row.run(self, call);
      return;
    }
  }
}

}  // namespace

host::HResult RunHandler(XtraInstance* self, int index, host::CallRecord* call) noexcept {
  const HandlerRow& row = kHandlerRows[index];
  host::Value before = call->result;
  bool done = Guarded(HandlerName(index), false, [&] {
    row.run(self, call);
    return true;
  });
  if (!done) {
    try {
      GiveDefaultResult(self, row, call, before);
    } catch (...) {
      // Out of memory even for that: the result stays as the host made it. The stopped handler
      // has its log line already.
    }
  }
  return host::kOk;
}

}  // namespace tw
