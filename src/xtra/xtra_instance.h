// XtraInstance: the record the host makes each time a movie creates the Xtra with `new`. It holds
// the host services, the display and activation state, and the objects the handlers own.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "platform/platform.h"
#include "xtra/host_api.h"

namespace tw {

class HiscoreManager;
class FlashPlayer;

// Lives in memory the host allocates; its first fields are the host's object header.
struct XtraInstance {
  host::ObjectHeader mHeader;  // the host object, mCallback and mAllocator, set by the host
  platform::DirectDisplay* mDirectDraw;
  host::Values* mValues;
  host::Player* mPlayer;
  host::Utilities* mUtilities;
  host::Lists* mLists;
  host::Notifications* mNotifications;
  bool mFullscreenWanted;
  bool mDisplayModeApplied;
  bool mWindowApplied;
  int32_t mActiveTicks;
  platform::ModuleHandle mStageModule;
  HiscoreManager* mHiscores;
  FlashPlayer* mFlashPlayer;
  int32_t mSwfStatus;

  // The class's create and destroy routines. Creation never reports failure.
  static host::HResult TW_HOSTCALL Create(void* record);
  static void TW_HOSTCALL Destroy(void* record);

  // The work of Create after the fields are cleared, and of Destroy; either may throw.
  void MakeParts();
  void DestroyParts();

  // Runs Lingo text in the movie through the player's "do"; its outcome is not read.
  void EvaluateLingo(const char* text);

  // Lingo arguments, by position in the call record. Each starts from its default (0, the empty
  // text), so a missing argument or one of another type reads as that default.
  int32_t IntegerArgument(const host::CallRecord* call, int index);
  // At most 1023 characters, as the conversion buffer holds 1024 bytes.
  Str StringArgument(const host::CallRecord* call, int index);
  // The whole text, however long, through a buffer of its own length.
  Str WholeStringArgument(const host::CallRecord* call, int index);
  // A symbol's name, at most 1023 characters.
  Str SymbolArgument(const host::CallRecord* call, int index);

  // Results, made directly in the call's result.
  void SetIntegerResult(host::CallRecord* call, int32_t value);
  void SetStringResult(host::CallRecord* call, const char* text);
  void SetSymbolResult(host::Value* out, const char* name);
  // An empty property list in the call's result; properties are then added in order.
  void BeginPropertyList(host::CallRecord* call);
  // Appends `name` (made a symbol) with `value`, and releases both values.
  void AddProperty(host::Value* list, const char* name, host::Value* value);
  void AddIntegerProperty(host::Value* list, const char* name, int32_t value);
  void AddStringProperty(host::Value* list, const char* name, const char* text);
  void AddSymbolProperty(host::Value* list, const char* name, const char* symbolName);
};

}  // namespace tw
