// One operation of ours in a process of its own, as a player meets it when the game starts:
// cold_start_bench runs this program many times and times it as a whole process.
//
//   cold_start_ours start   links and starts as for the others, then exits: the process alone
//   cold_start_ours load    twInitHiscores (HiscoreManager::Create), which reads the score file
//   cold_start_ours save    the same, then one score logged into a full table, which saves
//
// load and save print the microseconds the operation took, timed from inside the process: the
// operation as the fresh process meets it, without the process's own start (under Wine, where a
// process takes seconds to start, the only figure that can be had).
// The score file is found where the game finds it ($XDG_DATA_HOME on Linux, the Wine prefix's
// application data folder on Windows). Nothing is freed before the process ends, as in a game.
// Exits 2 when the file did not load whole, so that a timing never stands for a failed load.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "hiscore/hiscore_manager.h"

namespace {

constexpr char kKey[] = "c2VjcmV0a2V5";
constexpr char kGame[] = "Bench Game";
constexpr size_t kTables = 10;

tw::HiscoreManager* Load() {
  return tw::HiscoreManager::Create(tw::Str(kGame), tw::Str(kKey), tw::Str("1.0"));
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (std::strcmp(mode, "start") == 0) return 0;
  bool save = std::strcmp(mode, "save") == 0;
  if (!save && std::strcmp(mode, "load") != 0) {
    std::fprintf(stderr, "usage: cold_start_ours start|load|save\n");
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  tw::HiscoreManager* m = Load();
  if (m->mLocalTables.size() != kTables) return 2;
  if (save) {
    m->SetProperty(tw::HiscoreProperty::PlayerName, tw::Str("Bench Player"));
    m->SetProperty(tw::HiscoreProperty::GameMode, tw::Str("Mode 3"));
    m->LogScore(99999, tw::Str("new"));
  }
  auto took = std::chrono::steady_clock::now() - start;
  std::printf("%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  return 0;
}
