// The player's own entry in the online table ("global best").
#include "hiscore/hiscore_manager.h"

namespace tw {

const ScoreRow* HiscoreManager::FindGlobalBest() {
  if (mOnlineScores.rows.empty()) return nullptr;
  if (mOnlineBestIndex >= 0 && mOnlineBestIndex < mOnlineScores.count())
    return &mOnlineScores.rows[static_cast<size_t>(mOnlineBestIndex)];

  Str account = mPlayerName;
  if (RememberedUser* remembered = FindRememberedUser(mPlayerName)) {
    account = remembered->name;
  } else if (mAccountName.Length() > 0) {
    account = mAccountName;
  }
  ScoreTable* local = FindTable(mGameMode);
  if (local == nullptr) return nullptr;
  // An online entry of the account is the player's when one of the local rows, walked from the
  // top while they score at least as much, carries its GUID.
  for (const ScoreRow& online : mOnlineScores.rows) {
    if (!(online.name == account)) continue;
    for (const ScoreRow& row : local->rows) {
      if (row.guid == online.guid) return &online;
      if (row.score < online.score) break;
    }
  }
  return nullptr;
}

}  // namespace tw
