// Requests to the high-score service and the status poll. One request at a time: starting one
// gives up the one before it. Requests go over HTTP, or to the local server module when it is
// installed; the poll processes a completed reply into the manager, again at every poll.
#include <cstring>
#include <vector>

#include "core/xml_node.h"
#include "hiscore/hiscore_manager.h"

namespace tw {
namespace {

const char kCannotConnect[] = "Unable to connect to server. Please try again later.";

// Copies `text` into the caller's buffer, cut to its size minus one character.
void CopyOut(const Str& text, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return;
  int n = text.Length();
  if (n > size - 1) n = size - 1;
  std::memcpy(buffer, text.CStr(), static_cast<size_t>(n));
  buffer[n] = '\0';
}

bool Contains(const Str& text, const char* part) { return std::strstr(text.CStr(), part) != nullptr; }

}  // namespace

void HiscoreManager::BeginRequest() {
  mRequest->Begin(mServerUrl);
  mRequest->AddField("lang", mLanguage.CStr());
  mRequest->AddField("ver", "1.0");
}

void HiscoreManager::RequestCategoryInformation() {
  BeginRequest();
  mRequest->AddField("action", "tables");
  mRequest->AddField("game", mGameName.CStr());
  if (mLocalServer) {
    mLocalServer->RequestCategoryInformation(mGameName.CStr());
  } else {
    mRequest->Start();
  }
  mRequestKind = kCategoryRequest;
}

void HiscoreManager::RequestScores(int32_t n) {
  const ScoreCategory* category = n >= 0 && n < mCategoryCount ? &mCategories[static_cast<size_t>(n)] : nullptr;
  BeginRequest();
  mRequest->AddField("action", "get");
  mRequest->AddField("game", mGameName.CStr());
  mRequest->AddField("type", mGameMode.CStr());
  if (category != nullptr) mRequest->AddField("table", category->table.CStr());
  mRequest->AddField("numScores", 500);
  if (mAccountName.Length() > 0) mRequest->AddField("username", mAccountName.CStr());
  if (mLocalServer) {
    mLocalServer->RequestScores(mGameName.CStr(), mGameMode.CStr(), category ? category->table.CStr() : nullptr,
                                mAccountName.Length() > 0 ? mAccountName.CStr() : nullptr);
  } else {
    mRequest->Start();
  }
  mRequestKind = kScoreListRequest;
}

bool HiscoreManager::SubmitScore(const Str& name, const Str& password, bool remember) {
  ScoreTable* table = FindTable(mGameMode);
  ScoreRow* row = FindBestUnsubmittedRow(table, mPlayerName);
  if (row == nullptr || row->submitted) return false;
  // The table is remembered by its serial number, not its address: the poll must not reach a
  // table that was cleared meanwhile, nor a new table of the same game mode made since. Only a
  // submission that starts sets it: one that found nothing to send leaves the table of the
  // submission in flight, whose rows are still marked when it is accepted, so that the same
  // score is not offered again.
  mSubmitTableSerial = table->serial;

  BeginRequest();
  mRequest->AddField("game", mGameName.CStr());
  mRequest->AddField("action", "submit");

  XmlNode score("score");
  score.SetAttribute("guid", row->guid.CStr());
  score.SetAttribute("name", name.CStr());
  if (password.Length() > 0) score.SetAttribute("password", password.CStr());
  score.SetAttribute("type", mGameMode.CStr());
  if (mGameName.Length() > 0) score.SetAttribute("game", mGameName.CStr());
  score.SetAttribute("score", row->score);
  if (row->gameData.Length() > 0) score.SetAttribute("data", row->gameData.CStr());
  if (row->version.Length() > 0) score.SetAttribute("ver", row->version.CStr());
  Str document = Str("<?xml version=\"1.0\"?>\n") + score.ToText();

  mAccountName = password.Length() > 0 ? name : Str();

  int length = document.Length();
  int needed = mCipher->Encrypt(document.CStr(), length, nullptr, 0, true);
  std::vector<char> encrypted(static_cast<size_t>(needed));
  mCipher->Encrypt(document.CStr(), length, encrypted.data(), needed, true);
  mRequest->AddField("score", encrypted.data());

  if (mLocalServer) {
    mLocalServer->SubmitScore(mGameName.CStr(), mGameMode.CStr(), name.CStr(), password.CStr(), row->guid.CStr(),
                              row->version.CStr(), row->gameData.CStr(), row->score, mEncryptionKey.CStr());
  } else {
    mRequest->Start();
  }
  mRequestKind = kSubmitRequest;
  if (remember) {
    RememberUser(mPlayerName, name, password);
  } else {
    ForgetUser(mPlayerName);
  }
  return true;
}

RequestStatus HiscoreManager::GetRequestStatus(char* buffer, int size, bool* qualified) {
  if (!mRequest) return RequestStatus::Error;
  int32_t transfer = mLocalServer ? mLocalServer->GetStatus() : static_cast<int32_t>(mRequest->GetStatus());
  if (transfer == 0) return RequestStatus::Pending;
  if (transfer != 1) {
    CopyOut(mDefaultError.Length() > 0 ? mDefaultError : Str(kCannotConnect), buffer, size);
    return RequestStatus::Error;
  }

  const char* reply = mLocalServer ? mLocalServer->GetContents() : mRequest->GetReply();
  mReplyText = reply != nullptr ? reply : "";
  bool accepted = true;
  switch (mRequestKind) {
    case kCategoryRequest:
      accepted = ReadCategoryReply(mReplyText);
      break;
    case kScoreListRequest:
      accepted = ReadScoreListReply(mReplyText);
      if (!accepted) {
        if (Contains(mReplyText, "Missing required parameter: type")) {
          mServerMessage = "Score request failed because game mode is not valid";
        } else if (mCategoryCount <= 0) {
          mServerMessage = "Score request failed because no category information has been received yet";
        }
      }
      break;
    case kSubmitRequest:
      accepted = CheckReply(mReplyText);
      if (accepted) {
        // Marks and saves only while the submitted table still exists.
        ScoreTable* table = nullptr;
        for (auto& entry : mLocalTables) {
          if (entry.second->serial == mSubmitTableSerial) table = entry.second.get();
        }
        if (table != nullptr) {
          MarkSubmitted(table, mPlayerName);
          SaveScoreFile();
        }
        *qualified = ReplyHasScore(mReplyText);
      } else if (Contains(mReplyText, "hiscore.error.invalidUsernameOrPassword")) {
        ForgetUser(mPlayerName);
      }
      break;
    default:
      break;
  }
  if (accepted) return RequestStatus::Success;
  if (mServerMessage.Length() > 0) {
    CopyOut(mServerMessage, buffer, size);
  } else {
    CopyOut(mDefaultError.Length() > 0 ? mDefaultError : Str(kCannotConnect), buffer, size);
  }
  return RequestStatus::Error;
}

bool HiscoreManager::GetCategoryName(int32_t n, char* buffer, int size) {
  if (n < 0 || n >= mCategoryCount || mCategories.empty()) return false;
  CopyOut(mCategories[static_cast<size_t>(n)].name, buffer, size);
  return true;
}

}  // namespace tw
