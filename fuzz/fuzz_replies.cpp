// Every reader of the service's replies, on any text.
#include <stdlib.h>

#include <string>

#include "hiscore/hiscore_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The manager is made once, and the data and state folders are set to a new temporary folder
  // before Create runs.
  static tw::HiscoreManager* m = [] {
    char folder[] = "/tmp/twfuzz.XXXXXX";
    setenv("XDG_DATA_HOME", mkdtemp(folder), 1);
    // mkdtemp rewrites `folder` in place, so here it names the folder just made.
    setenv("XDG_STATE_HOME", folder, 1);
    return tw::HiscoreManager::Create(tw::Str("Fuzz"), tw::Str("c2VjcmV0a2V5"), tw::Str("1"));
  }();
  tw::Str reply(std::string(reinterpret_cast<const char*>(data), size).c_str());
  m->CheckReply(reply);
  m->ReadCategoryReply(reply);
  m->ReadScoreListReply(reply);
  tw::HiscoreManager::ReplyHasScore(reply);
  char name[1024];
  // The indices run from -1 to mCategoryCount inclusive, one past each end of the valid range.
  for (int i = -1; i <= m->mCategoryCount; ++i) m->GetCategoryName(i, name, sizeof name);
  m->FindGlobalBest();
  return 0;
}
