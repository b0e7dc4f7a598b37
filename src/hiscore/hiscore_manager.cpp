// HiscoreManager: creation, settings and the two optional files of the current folder.
#include "hiscore/hiscore_manager.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/data_folder.h"
#include "core/key_text.h"
#include "core/log.h"
#include "core/xml_node.h"

namespace tw {

const char kDefaultServerUrl[] = "http://hiscore.tovella.com/go/hiscore";

HiscoreManager* HiscoreManager::Create(const Str& gameName, const Str& encryptionKey, const Str& gameVersion) {
  // Owned here until it is whole, so that an exception on the way frees it.
  std::unique_ptr<HiscoreManager> m(new HiscoreManager());
  m->mEncryptionKey = encryptionKey;
  m->mRequest.reset(new HttpFormRequest());
  m->mCipher.reset(new DataCipher(encryptionKey));
  // The cipher takes any text; a maker whose key is none learns it here, before scores are kept
  // with it.
  KeyTextProblem problem = CheckKeyText(encryptionKey.CStr(), encryptionKey.Length());
  if (problem != KeyTextProblem::kNone) {
    const char* used = problem == KeyTextProblem::kNotBase64 ? "what decodes before its first fault, perhaps nothing"
                                                             : "no key at all";
    LogWrite("HiScores: the encryption key given to twInitHiscores %s; scores are encrypted with %s",
             KeyTextProblemPhrase(problem), used);
  }
  m->mOnlineBestIndex = -1;
  m->mCategoryCount = 0;
  m->mServerUrl = kDefaultServerUrl;
  m->mGameName = gameName;
  m->mGameVersion = gameVersion;
  m->mLanguage = "en";

  m->FindDataFolder();
  m->LoadScoreFile();
  m->mLocalServer.reset(LocalServerModule::Load());
  m->ReadConfigurationFile();
  m->ReadServerOverrideFile();
  return m.release();
}

void HiscoreManager::FindDataFolder() {
  // Asked for the length first: a long game name keeps its folder too.
  char none[1];
  int length = DataFolderPath(false, mGameName.CStr(), none, 0);
  std::vector<char> folder(length > 0 ? static_cast<size_t>(length) + 1 : 1);
  if (length > 0 && DataFolderPath(false, mGameName.CStr(), folder.data(), length + 1) == 0) mDataFolder = folder.data();
  // Where the log file cannot be written, a maker finds the log beside the score file.
  SetLogFallbackFolder(mDataFolder.CStr());
  if (mDataFolder.Length() > 0) return;
  if (GameNameLeavesItsFolder(mGameName.CStr())) {
    LogWrite("HiScores: the game name \"%s\" cannot name a folder; scores are kept in hiscore.dat in the current folder",
             mGameName.CStr());
  } else {
    LogWrite("HiScores: no folder for the game \"%s\" could be made in the application data folder; scores are kept "
             "in hiscore.dat in the current folder",
             mGameName.CStr());
  }
}

HiscoreManager::~HiscoreManager() {
  // A running transfer is released, not waited for; the server module is freed and unloaded;
  // nothing is written to disk here.
  mRequest.reset();
  mLocalServer.reset();
}

void HiscoreManager::ReadConfigurationFile() {
  mLanguageFixed = false;
  mDefaultError = Str();
  XmlNode document;
  document.ParseFile("hiscore.xml");
  XmlNode* hiscore = document.FindChild("hiscore");
  if (XmlNode* language = FindChild(hiscore, "language")) {
    mLanguage = language->GetText();
    mLanguageFixed = true;
  }
  if (XmlNode* error = FindChild(hiscore, "defaulterror")) mDefaultError = error->GetText();
}

void HiscoreManager::ReadServerOverrideFile() {
  std::FILE* file = std::fopen("hiscoreserver.txt", "r");
  if (file == nullptr) return;
  char line[512];
  if (std::fgets(line, sizeof line, file) != nullptr) {
    // The line break is not part of the URL.
    line[std::strcspn(line, "\r\n")] = '\0';
    if (line[0] != '\0') mServerUrl = line;
  }
  std::fclose(file);
}

void HiscoreManager::SetProperty(HiscoreProperty which, const Str& value) {
  switch (which) {
    case HiscoreProperty::Language:
      if (!mLanguageFixed) mLanguage = value;
      break;
    case HiscoreProperty::PlayerName:
      mPlayerName = value;
      mAccountName = Str();
      break;
    case HiscoreProperty::GameMode:
      mGameMode = value;
      break;
  }
}

}  // namespace tw
