// The display code's view of an XtraInstance: its own fields, and the host services it holds.
#include "xtra/instance_display_host.h"

#include "xtra/xtra_instance.h"

namespace tw {

// Each accessor returns a reference into the instance's own field, so writes by the display code
// land in the XtraInstance record itself and outlast this short-lived host object.
int32_t& InstanceDisplayHost::ActiveTicks() { return mInstance->mActiveTicks; }
bool& InstanceDisplayHost::FullscreenWanted() { return mInstance->mFullscreenWanted; }
bool& InstanceDisplayHost::WindowApplied() { return mInstance->mWindowApplied; }
bool& InstanceDisplayHost::DisplayModeApplied() { return mInstance->mDisplayModeApplied; }
int32_t& InstanceDisplayHost::SwfStatus() { return mInstance->mSwfStatus; }
FlashPlayer*& InstanceDisplayHost::Player() { return mInstance->mFlashPlayer; }
platform::DirectDisplay* InstanceDisplayHost::DirectDisplay() { return mInstance->mDirectDraw; }
platform::ModuleHandle InstanceDisplayHost::StageModule() { return mInstance->mStageModule; }

// True only when MakeParts obtained the display object and the values, player and utilities
// services; notifications and lists are not required here.
bool InstanceDisplayHost::CanRunWindowSettings() {
  return mInstance->mDirectDraw != nullptr && mInstance->mValues != nullptr && mInstance->mPlayer != nullptr &&
         mInstance->mUtilities != nullptr;
}

void InstanceDisplayHost::EvaluateLingo(const char* text) { mInstance->EvaluateLingo(text); }

void InstanceDisplayHost::GetAppAndStage(void** applicationInstance, void** stageWindow) {
  // Without the utilities service both outputs are left as the caller set them, so callers
  // initialise them first.
  if (mInstance->mUtilities != nullptr) mInstance->mUtilities->GetAppAndStage(applicationInstance, stageWindow);
}

}  // namespace tw
