// The local high-score handlers and the encryption handlers. Without a manager each gives its
// default result and changes nothing.
#include "xtra/hiscore_handlers.h"

#include "hiscore/hiscore_manager.h"
#include "xtra/xtra_instance.h"

namespace tw {
namespace {

// Texts handed back to Lingo are cut to 1023 characters, as the host's buffers hold 1024 bytes.
Str Cut(const Str& text) {
  // Texts of at most 1023 characters go back unchanged; a longer one is copied and cut at position
  // 1023, so a 1500-character name comes back as its first 1023 characters.
  if (text.Length() <= 1023) return text;
  Str cut = text;
  cut.Erase(1023, -1);
  return cut;
}

// Compares without regard to case, folding only A to Z by adding 32, so "EPLAYERNAME" matches
// "ePlayerName". The loop stops at the end of either text, and the final check makes a prefix
// fail: "eGame" against "eGameMode" ends with 'M' against '\0' and gives false.
bool SameWord(const Str& a, const char* b) {
  const char* p = a.CStr();
  for (; *p != '\0' && *b != '\0'; ++p, ++b) {
    char x = (*p >= 'A' && *p <= 'Z') ? static_cast<char>(*p + 32) : *p;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  return *p == *b;
}

// A nonzero `local` picks the manager's table for its current game mode, zero picks the online
// scores; without a manager there is no table.
const ScoreTable* SelectedTable(HiscoreManager* m, int32_t local) {
  if (m == nullptr) return nullptr;
  return local != 0 ? m->FindTable(m->mGameMode) : &m->mOnlineScores;
}

}  // namespace

// All three arguments are read before the old manager is destroyed, so a failure while reading
// them leaves the old manager in place; DestroyHiscores clears the pointer first, so a failing
// Create leaves no manager rather than a dangling one.
void InitHiscores(XtraInstance* self, host::CallRecord* call) {
  Str game = self->StringArgument(call, 0);
  Str key = self->StringArgument(call, 1);
  Str version = self->StringArgument(call, 2);
  DestroyHiscores(self);
  self->mHiscores = HiscoreManager::Create(game, key, version);
}

// The arguments are read even without a manager; a property name matching none of the three words
// is ignored.
void SetProperty(XtraInstance* self, host::CallRecord* call) {
  Str which = self->SymbolArgument(call, 0);
  Str value = self->StringArgument(call, 1);
  HiscoreManager* m = self->mHiscores;
  if (m == nullptr) return;
  if (SameWord(which, "eLanguage")) m->SetProperty(HiscoreProperty::Language, value);
  else if (SameWord(which, "ePlayerName")) m->SetProperty(HiscoreProperty::PlayerName, value);
  else if (SameWord(which, "eGameMode")) m->SetProperty(HiscoreProperty::GameMode, value);
}

// The list always carries both keys: empty texts when there is no manager or no remembered user
// for the current player name.
void RememberedUserInfo(XtraInstance* self, host::CallRecord* call) {
  HiscoreManager* m = self->mHiscores;
  RememberedUser* user = m ? m->FindRememberedUser(m->mPlayerName) : nullptr;
  self->BeginPropertyList(call);
  self->AddStringProperty(&call->result, "username", user ? Cut(user->name).CStr() : "");
  self->AddStringProperty(&call->result, "password", user ? Cut(user->pass).CStr() : "");
}

// Without a manager or a selected table the count is 0.
void ScoreCount(XtraInstance* self, host::CallRecord* call) {
  const ScoreTable* table = SelectedTable(self->mHiscores, self->IntegerArgument(call, 0));
  self->SetIntegerResult(call, table ? table->count() : 0);
}

// `n` is a zero-based row index; a negative or too large `n` gives the default row: rank 0, empty
// name, annonymous 1, score 0 and empty game data.
void ScoreAt(XtraInstance* self, host::CallRecord* call) {
  int32_t local = self->IntegerArgument(call, 0);
  int32_t n = self->IntegerArgument(call, 1);
  const ScoreTable* table = SelectedTable(self->mHiscores, local);
  const ScoreRow* row = table != nullptr && n >= 0 && n < table->count() ? &table->rows[static_cast<size_t>(n)] : nullptr;
  self->BeginPropertyList(call);
  self->AddIntegerProperty(&call->result, "rank", row ? row->rank : 0);
  self->AddStringProperty(&call->result, "name", row ? Cut(row->name).CStr() : "");
  self->AddIntegerProperty(&call->result, "annonymous", row ? (row->anonymous ? 1 : 0) : 1);
  self->AddIntegerProperty(&call->result, "score", row ? row->score : 0);
  self->AddStringProperty(&call->result, "gameData", row ? Cut(row->gameData).CStr() : "");
}

// #eGlobalBest asks the manager for the global best; any other symbol picks the current player's
// best unsubmitted row in the current game mode's table.
void UserBestScore(XtraInstance* self, host::CallRecord* call) {
  Str which = self->SymbolArgument(call, 0);
  HiscoreManager* m = self->mHiscores;
  const ScoreRow* row = nullptr;
  if (m != nullptr) {
    row = SameWord(which, "eGlobalBest") ? m->FindGlobalBest()
                                         : HiscoreManager::FindBestUnsubmittedRow(m->FindTable(m->mGameMode), m->mPlayerName);
  }
  self->BeginPropertyList(call);
  self->AddIntegerProperty(&call->result, "rank", row ? row->rank : 0);
  self->AddIntegerProperty(&call->result, "score", row ? row->score : 0);
  self->AddStringProperty(&call->result, "gameData", row ? Cut(row->gameData).CStr() : "");
}

// Without a manager the text is not even read: reading it whole may need much memory.
void EncryptData(XtraInstance* self, host::CallRecord* call) {
  // Without a manager no property list is made, so the result stays as the host made it.
  if (self->mHiscores == nullptr) return;
  Str text = self->WholeStringArgument(call, 0);
  Str encrypted = self->mHiscores->mCipher->EncryptText(text.CStr(), text.Length());
  self->BeginPropertyList(call);
  self->AddStringProperty(&call->result, "encrypted", encrypted.CStr());
}

void DecryptData(XtraInstance* self, host::CallRecord* call) {
  if (self->mHiscores == nullptr) return;
  Str text = self->WholeStringArgument(call, 0);
  Str decrypted = self->mHiscores->mCipher->DecryptText(text.CStr(), text.Length());
  self->BeginPropertyList(call);
  self->AddStringProperty(&call->result, "decrypted", decrypted.CStr());
}

// Without a manager the answer is #eError with an empty message and qualified 0; the manager's
// text reaches errorMessage only when the status is an error, and is empty for #eSuccess and
// #ePending.
void ServerRequestStatus(XtraInstance* self, host::CallRecord* call) {
  char text[1024] = "";
  bool qualified = false;
  tw::RequestStatus status = tw::RequestStatus::Error;
  if (self->mHiscores != nullptr) status = self->mHiscores->GetRequestStatus(text, sizeof text, &qualified);
  const char* symbol = status == tw::RequestStatus::Success ? "eSuccess"
                       : status == tw::RequestStatus::Pending ? "ePending"
                                                              : "eError";
  self->BeginPropertyList(call);
  self->AddSymbolProperty(&call->result, "status", symbol);
  self->AddStringProperty(&call->result, "errorMessage", status == tw::RequestStatus::Error ? text : "");
  self->AddIntegerProperty(&call->result, "qualified", qualified ? 1 : 0);
}

// The name is filled into a 1024-byte buffer, so it fits the host's texts; without a manager the
// result is an empty text.
void CategoryName(XtraInstance* self, host::CallRecord* call) {
  int32_t n = self->IntegerArgument(call, 0);
  char name[1024] = "";
  if (self->mHiscores != nullptr) self->mHiscores->GetCategoryName(n, name, sizeof name);
  self->SetStringResult(call, name);
}

// Any nonzero bRemember counts as true.
void SubmitScore(XtraInstance* self, host::CallRecord* call) {
  Str name = self->StringArgument(call, 0);
  Str password = self->StringArgument(call, 1);
  int32_t remember = self->IntegerArgument(call, 2);
  if (self->mHiscores != nullptr) self->mHiscores->SubmitScore(name, password, remember != 0);
}

void LogScore(XtraInstance* self, host::CallRecord* call) {
  int32_t score = self->IntegerArgument(call, 0);
  Str gameData = self->StringArgument(call, 1);
  if (self->mHiscores != nullptr) self->mHiscores->LogScore(score, gameData);
}

void RequestCategoryInformation(XtraInstance* self, host::CallRecord*) {
  if (self->mHiscores != nullptr) self->mHiscores->RequestCategoryInformation();
}

void CategoryCount(XtraInstance* self, host::CallRecord* call) {
  self->SetIntegerResult(call, self->mHiscores != nullptr ? self->mHiscores->mCategoryCount : 0);
}

void RequestScores(XtraInstance* self, host::CallRecord* call) {
  int32_t n = self->IntegerArgument(call, 0);
  if (self->mHiscores != nullptr) self->mHiscores->RequestScores(n);
}

void ClearScores(XtraInstance* self, host::CallRecord*) {
  if (self->mHiscores != nullptr) self->mHiscores->ClearScores();
}

// The pointer is cleared after the delete, so later handlers see no manager and a second call
// deletes nothing.
void DestroyHiscores(XtraInstance* self) {
  delete self->mHiscores;
  self->mHiscores = nullptr;
}

}  // namespace tw
