// The Lingo message table the Xtra registers: its handler list, one line each.
#pragma once

namespace tw {

extern const char kMessageTable[];

// Handler indexes as the host gives them (0 is `new`).
enum HandlerIndex {
  kNew = 0,
  kTwInit,
  kTwSetFullscreen,
  kTwInitHiscores,
  kTwSetProperty,
  kTwLogScore,
  kTwGetRememberedUserInfo,
  kTwRequestCategoryInformation,
  kTwGetServerRequestStatus,
  kTwGetCategoryCount,
  kTwGetCategoryName,
  kTwRequestScores,
  kTwGetScoreCount,
  kTwGetScore,
  kTwGetUserBestScore,
  kTwSubmitScore,
  kTwClearScores,
  kTwEncryptData,
  kTwDecryptData,
  kTwPlaySwf,
  kHandlerCount
};

// The handler's name as the message table gives it ("new" for 0); "" outside the table.
const char* HandlerName(int index);

}  // namespace tw
