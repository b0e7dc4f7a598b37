// The Lingo message table.
#include "xtra/message_table.h"

namespace tw {

const char kMessageTable[] =
    "xtra TwXtra\n"
    "new object me\n"
    "-- Template handlers --\n"
    "* twInit\n"
    "* twSetFullscreen integer a\n"
    "* twInitHiscores string gameName, string encryptionKey, string gameVersion\n"
    "* twSetProperty symbol name, string value\n"
    "* twLogScore integer score, string gameData\n"
    "* twGetRememberedUserInfo\n"
    "* twRequestCategoryInformation\n"
    "* twGetServerRequestStatus\n"
    "* twGetCategoryCount\n"
    "* twGetCategoryName integer n\n"
    "* twRequestScores integer n\n"
    "* twGetScoreCount integer local\n"
    "* twGetScore integer local, integer n\n"
    "* twGetUserBestScore symbol userScore\n"
    "* twSubmitScore string name, string password, integer bRemember\n"
    "* twClearScores\n"
    "* twEncryptData string data\n"
    "* twDecryptData string data\n"
    "* twPlaySwf string swf\n";

const char* HandlerName(int index) {
  static const char* const kNames[kHandlerCount] = {
      "new",           "twInit",          "twSetFullscreen",          "twInitHiscores",
      "twSetProperty", "twLogScore",      "twGetRememberedUserInfo",  "twRequestCategoryInformation",
      "twGetServerRequestStatus",         "twGetCategoryCount",       "twGetCategoryName",
      "twRequestScores",                  "twGetScoreCount",          "twGetScore",
      "twGetUserBestScore",               "twSubmitScore",            "twClearScores",
      "twEncryptData", "twDecryptData",   "twPlaySwf"};
  return index >= 0 && index < kHandlerCount ? kNames[index] : "";
}

}  // namespace tw
