// The Xtra's Lingo handlers, each named once: the one list from which the message table's text,
// the handler indexes, the dispatch and the script interface record's methods are all made.
#pragma once

// TW_HANDLERS(X) expands X(name, arguments, run, onFault) once per handler, in the message
// table's order (index 1 on; 0 is `new`):
//   name       the Lingo name, as the message table gives it and the script interface (host_api.h)
//              names its method: the compiler holds the two to one set of names
//   arguments  the message table's argument text, each line's after the name: "" for none, else
//              starting with a space
//   run        void run(XtraInstance*, host::CallRecord*): reads the arguments, does the work,
//              sets the result (hiscore_handlers.h, display_handlers.h)
//   onFault    what the handler gives when an exception stopped it (OnFault, handlers.h)
// A new handler is one row here, its run function, and its method in the host's ScriptInterface.
#define TW_HANDLERS(X)                                                                                         \
  X(twInit, "", Init, Keep)                                                                                    \
  X(twSetFullscreen, " integer a", ChooseFullscreen, Keep)                                                     \
  X(twInitHiscores, " string gameName, string encryptionKey, string gameVersion", InitHiscores, Keep)          \
  X(twSetProperty, " symbol name, string value", SetProperty, WithoutManager)                                  \
  X(twLogScore, " integer score, string gameData", LogScore, WithoutManager)                                   \
  X(twGetRememberedUserInfo, "", RememberedUserInfo, WithoutManager)                                           \
  X(twRequestCategoryInformation, "", RequestCategoryInformation, WithoutManager)                              \
  X(twGetServerRequestStatus, "", ServerRequestStatus, WithoutManager)                                         \
  X(twGetCategoryCount, "", CategoryCount, WithoutManager)                                                     \
  X(twGetCategoryName, " integer n", CategoryName, WithoutManager)                                             \
  X(twRequestScores, " integer n", RequestScores, WithoutManager)                                              \
  X(twGetScoreCount, " integer local", ScoreCount, WithoutManager)                                             \
  X(twGetScore, " integer local, integer n", ScoreAt, WithoutManager)                                          \
  X(twGetUserBestScore, " symbol userScore", UserBestScore, WithoutManager)                                    \
  X(twSubmitScore, " string name, string password, integer bRemember", SubmitScore, WithoutManager)            \
  X(twClearScores, "", ClearScores, WithoutManager)                                                            \
  X(twEncryptData, " string data", EncryptData, WithoutManager)                                                \
  X(twDecryptData, " string data", DecryptData, WithoutManager)                                                \
  X(twPlaySwf, " string swf", PlayMovie, FlashStatus)
