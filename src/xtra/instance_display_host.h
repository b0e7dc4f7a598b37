// The Xtra instance as the display code sees it: the DisplayHost of one XtraInstance, made where
// a handler, a tick or the instance's end hands work to the display code. The instance's record
// lives in host memory with the host's header first, so it cannot carry the interface itself.
#pragma once

#include "display/display_host.h"

namespace tw {

struct XtraInstance;

class InstanceDisplayHost final : public DisplayHost {
 public:
  // REQUIRES: `instance` outlives this object.
  explicit InstanceDisplayHost(XtraInstance* instance) : mInstance(instance) {}

  int32_t& ActiveTicks() override;
  bool& FullscreenWanted() override;
  bool& WindowApplied() override;
  bool& DisplayModeApplied() override;
  int32_t& SwfStatus() override;
  FlashPlayer*& Player() override;
  platform::DirectDisplay* DirectDisplay() override;
  platform::ModuleHandle StageModule() override;
  bool CanRunWindowSettings() override;
  void EvaluateLingo(const char* text) override;
  void GetAppAndStage(void** applicationInstance, void** stageWindow) override;

 private:
  XtraInstance* mInstance;
};

}  // namespace tw
