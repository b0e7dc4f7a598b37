// The handlers that work on the high-score manager, and the two encryption handlers: the run
// functions of their rows in the handler list. Without a manager each gives its default result and
// changes nothing.
#pragma once

#include "xtra/host_api.h"

namespace tw {

struct XtraInstance;

void InitHiscores(XtraInstance* instance, host::CallRecord* call);
void SetProperty(XtraInstance* instance, host::CallRecord* call);
void LogScore(XtraInstance* instance, host::CallRecord* call);
void RememberedUserInfo(XtraInstance* instance, host::CallRecord* call);
void RequestCategoryInformation(XtraInstance* instance, host::CallRecord* call);
void ServerRequestStatus(XtraInstance* instance, host::CallRecord* call);
void CategoryCount(XtraInstance* instance, host::CallRecord* call);
void CategoryName(XtraInstance* instance, host::CallRecord* call);
void RequestScores(XtraInstance* instance, host::CallRecord* call);
void ScoreCount(XtraInstance* instance, host::CallRecord* call);
void ScoreAt(XtraInstance* instance, host::CallRecord* call);
void UserBestScore(XtraInstance* instance, host::CallRecord* call);
void SubmitScore(XtraInstance* instance, host::CallRecord* call);
void ClearScores(XtraInstance* instance, host::CallRecord* call);
void EncryptData(XtraInstance* instance, host::CallRecord* call);
void DecryptData(XtraInstance* instance, host::CallRecord* call);

// Destroys the manager the instance holds, if any.
void DestroyHiscores(XtraInstance* instance);

}  // namespace tw
