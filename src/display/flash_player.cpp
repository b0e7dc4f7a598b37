// Flash playback over the stage, and twPlaySwf's status values: -2 nothing started yet, 1 started
// (or playing), -1 the last start failed, 0 the last playback ended and its windows are gone.
#include "display/flash_player.h"

#include <string>

#include "display/display_host.h"

namespace tw {
namespace {

constexpr size_t kMaxPath = 260;  // bytes, the terminating zero included

// Players that have started, and so hold the blocker window class; the last one to go
// unregisters it. The host's thread only.
int gPlayersHoldingClass = 0;

}  // namespace

FlashPlayer::~FlashPlayer() {
  platform::DestroyFlashWindows(&mWindows);
  if (mHoldsClass && --gPlayersHoldingClass == 0) platform::UnregisterBlockerClass();
}

bool FlashPlayer::Start(void* applicationInstance, void* stageWindow, bool loop) {
  if (!mHoldsClass) {
    mHoldsClass = true;
    ++gPlayersHoldingClass;
  }
  if (!platform::LoadFlashHosting(applicationInstance)) return false;
  if (!platform::CreateFlashWindows(stageWindow, applicationInstance, &mWindows)) return false;
  int32_t version = 0;
  if (!platform::FlashCallVersion(mWindows, &version) || ((version >> 16) & 0xFF) < 4 || !LoadMovie(loop)) {
    platform::DestroyFlashWindows(&mWindows);
    return false;
  }
  return true;
}

bool MovieFullPath(const std::string& program, const char* movie, std::string* full) {
  // Without the program's folder the movie is not looked for anywhere else, such as the current
  // folder: that could be another file of the same name.
  size_t cut = program.find_last_of(platform::PathSeparator());
  if (cut == std::string::npos) return false;
  std::string path = program.substr(0, cut + 1) + movie;
  if (path.size() + 1 > kMaxPath) return false;
  *full = path;
  return true;
}

bool FlashPlayer::LoadMovie(bool loop) {
  // The movie's path is the host's text; joined to the program's folder it becomes a path of the
  // platform layer.
  std::string movie = platform::PathFromHostText(mPath.CStr());
  std::string full;
  if (movie.empty() || !MovieFullPath(platform::ProgramPath(), movie.c_str(), &full)) return false;
  if (!platform::PathExists(full.c_str())) return false;
  if (!platform::FlashHostRectReadable(mWindows)) return false;
  if (!platform::FlashPutMovie(mWindows, full.c_str())) return false;
  platform::FlashHostRectReadable(mWindows);
  return platform::FlashPutLoop(mWindows, loop);
}

bool FlashPlayer::IsPlaying() {
  if (platform::FlashBlockerClicked()) return false;
  if (!platform::FlashHostRectReadable(mWindows)) return false;
  bool playing = false;
  return platform::FlashGetPlaying(mWindows, &playing) && playing;
}

void DestroyFlashPlayer(DisplayHost* host) {
  FlashPlayer*& player = host->Player();
  delete player;
  player = nullptr;
}

int32_t PlaySwf(DisplayHost* host, const Str& path) {
  FlashPlayer*& player = host->Player();
  int32_t& status = host->SwfStatus();
  if (path.Length() == 0) {
    if (player != nullptr && !player->IsPlaying()) {
      DestroyFlashPlayer(host);
      status = 0;
    }
    return status;
  }
  DestroyFlashPlayer(host);
  // A click ends only the playback it was made on.
  platform::ClearFlashBlockerClicked();
  void* application = nullptr;
  void* stage = nullptr;
  host->GetAppAndStage(&application, &stage);
  // Failed until it has succeeded, also should it end in an exception.
  status = -1;
  player = new FlashPlayer(path);
  status = player->Start(application, stage, false) ? 1 : -1;
  return status;
}

}  // namespace tw
