// The armed faults (file steps, the internet session, GUIDs), shared by both platforms.
#include "platform/platform.h"

namespace platform {
namespace {

int gCountdown[3] = {0, 0, 0};  // host's thread only: the score file is saved there
int gSessionCountdown = 0;      // host's thread only: sessions are opened by Begin
bool gNewGuidFails = false;     // host's thread only: scores are logged there

}  // namespace

void FailFileStepForTesting(FileStep step, int n) { gCountdown[static_cast<int>(step)] = n; }

bool FileStepFails(FileStep step) {
  int& countdown = gCountdown[static_cast<int>(step)];
  if (countdown <= 0) return false;
  return --countdown == 0;
}

void FailInternetSessionForTesting(int n) { gSessionCountdown = n; }

bool InternetSessionFails() {
  if (gSessionCountdown <= 0) return false;
  return --gSessionCountdown == 0;
}

void FailNewGuidForTesting(bool fail) { gNewGuidFails = fail; }
bool NewGuidFails() { return gNewGuidFails; }

bool WriteAll(std::FILE* file, const void* bytes, size_t count) {
  if (FileStepFails(FileStep::Write)) return false;
  return std::fwrite(bytes, 1, count, file) == count;
}

}  // namespace platform
