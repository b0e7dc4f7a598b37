// The readers of the high-score service's reply documents. Each parses the whole reply and works
// on its first top-level "hiscore" element; what they find fills the category list, the online
// table and the server message.
#include <cstring>

#include "core/lenient_number.h"
#include "core/log.h"
#include "core/xml_node.h"
#include "hiscore/hiscore_manager.h"

namespace tw {
namespace {

bool IsNamed(const Str& name, const char* wanted) { return std::strcmp(name.CStr(), wanted) == 0; }

}  // namespace

// Returns true only when the reply has a top-level "hiscore" element with neither a "message" nor
// a "protocolError" child. The message is checked first, so a reply with both logs and keeps only
// the message. mServerMessage is emptied before any check, so an earlier reply's message never
// outlives this one.
bool HiscoreManager::CheckReply(const Str& text) {
  XmlNode document;
  document.ParseText(text.CStr());
  mServerMessage = Str();
  XmlNode* hiscore = document.FindChild("hiscore");
  if (hiscore == nullptr) {
    LogWrite("HiScore XML parsing error!\n");
    return false;
  }
  if (XmlNode* message = hiscore->FindChild("message")) {
    mServerMessage = message->GetText();
    LogWrite("HiScore User Message: %s\n", mServerMessage.CStr());
    return false;
  }
  if (XmlNode* error = hiscore->FindChild("protocolError")) {
    LogWrite("HiScore Protocol Error: %s\n", error->GetText().CStr());
    return false;
  }
  return true;
}

// The list is emptied before the reply is checked, so a failed reply leaves no categories rather
// than the previous ones. Children not named "table" are skipped.
bool HiscoreManager::ReadCategoryReply(const Str& text) {
  XmlNode document;
  document.ParseText(text.CStr());
  mCategories.clear();
  mCategoryCount = 0;
  if (!CheckReply(text)) return false;
  // "hiscore" exists here, since CheckReply found it in the same text.
  XmlNode* tables = FindChild(document.FindChild("hiscore"), "tables");
  if (tables == nullptr) return false;
  tables->BeginChildren();
  Str name;
  XmlNode* child = nullptr;
  while (tables->NextChild(&name, &child)) {
    if (!IsNamed(name, "table")) continue;
    mCategories.push_back({child->GetAttribute("table"), child->GetAttribute("name")});
  }
  mCategoryCount = static_cast<int32_t>(mCategories.size());
  return true;
}

// mOnlineBestIndex is reset with the rows, so FindGlobalBest never reads an index left over from
// an earlier list.
bool HiscoreManager::ReadScoreListReply(const Str& text) {
  XmlNode document;
  document.ParseText(text.CStr());
  mOnlineScores.rows.clear();
  mOnlineBestIndex = -1;
  if (!CheckReply(text)) return false;
  XmlNode* scores = FindChild(document.FindChild("hiscore"), "scores");
  if (scores == nullptr) {
    LogWrite("HiScores parsed incorrectly\n");
    return false;
  }
  scores->BeginChildren();
  Str name;
  XmlNode* child = nullptr;
  while (scores->NextChild(&name, &child)) {
    if (!IsNamed(name, "score")) continue;
    ScoreRow row;
    row.rank = ParseLenientInt(child->GetAttribute("rank").CStr());
    row.score = ParseLenientInt(child->GetAttribute("score").CStr());
    row.name = child->GetAttribute("name");
    row.gameData = child->GetAttribute("data");
    row.version = child->GetAttribute("ver");
    row.guid = child->GetAttribute("guid");
    row.anonymous = IsNamed(child->GetAttribute("anonymous"), "true");
    row.submitted = false;
    // count() before the push is the new row's index. For example, a third row marked
    // account="true" sets the index to 2; later marked rows leave it unchanged.
    if (mOnlineBestIndex < 0 && IsNamed(child->GetAttribute("account"), "true"))
      mOnlineBestIndex = mOnlineScores.count();
    mOnlineScores.rows.push_back(row);
  }
  return true;
}

// No CheckReply here: a reply that also carries a message still counts when it has a "score"
// child.
bool HiscoreManager::ReplyHasScore(const Str& text) {
  XmlNode document;
  document.ParseText(text.CStr());
  return FindChild(document.FindChild("hiscore"), "score") != nullptr;
}

}  // namespace tw
