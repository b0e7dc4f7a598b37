// HiscoreManager: the one object behind every high-score handler. It holds the settings, the
// local score tables and remembered accounts (saved in the encrypted score file), the online
// table and categories that server replies fill, the cipher, and the local server module.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "core/data_cipher.h"
#include "core/str.h"
#include "hiscore/local_server_module.h"
#include "hiscore/score_types.h"

namespace tw {

enum class HiscoreProperty { Language = 0, PlayerName = 1, GameMode = 2 };

// The service URL used when "hiscoreserver.txt" names none.
extern const char kDefaultServerUrl[];

class HiscoreManager {
 public:
  // Builds a ready manager; each step that cannot be done keeps its default.
  static HiscoreManager* Create(const Str& gameName, const Str& encryptionKey, const Str& gameVersion);
  ~HiscoreManager();
  HiscoreManager(const HiscoreManager&) = delete;
  HiscoreManager& operator=(const HiscoreManager&) = delete;

  void SetProperty(HiscoreProperty which, const Str& value);

  // ---- The local store (score_store.cpp) ----
  ScoreTable* FindTable(const Str& gameMode);
  // Adds a score for mPlayerName to the table of mGameMode, then saves the score file.
  void LogScore(int32_t score, const Str& gameData);
  // Removes the table of mGameMode, then saves the score file.
  void ClearScores();
  // The first row from the top of `playerName` not yet submitted; null when there is none.
  static ScoreRow* FindBestUnsubmittedRow(ScoreTable* table, const Str& playerName);
  static void MarkSubmitted(ScoreTable* table, const Str& playerName);
  void RememberUser(const Str& player, const Str& name, const Str& pass);
  void ForgetUser(const Str& player);
  RememberedUser* FindRememberedUser(const Str& player);
  // Rewrites the whole score file from the maps. The previous file stays whole until the new
  // one is complete on the disk.
  void SaveScoreFile();
  void LoadScoreFile();
  Str ScoreFilePath() const;
  // The plaintext the score file holds, and the checksum of encrypted bytes.
  Str ScoreFilePlaintext() const;
  static uint32_t Checksum(const uint8_t* bytes, size_t count);

  // ---- Queries (score_queries.cpp) ----
  // The player's own entry in the online table, or null.
  const ScoreRow* FindGlobalBest();

  Str mGameName;
  Str mEncryptionKey;
  Str mLanguage;
  Str mGameVersion;
  Str mPlayerName;
  Str mGameMode;
  int32_t mRequestKind = 2;
  int32_t mCategoryCount = 0;
  std::vector<ScoreCategory> mCategories;
  Str mServerUrl;
  Str mServerMessage;
  Str mReplyText;
  Str mDataFolder;
  Str mAccountName;
  ScoreTable mOnlineScores;
  int32_t mOnlineBestIndex = -1;
  std::map<Str, std::unique_ptr<ScoreTable>, StrLess> mLocalTables;
  std::map<Str, std::unique_ptr<RememberedUser>, StrLess> mRememberedUsers;
  bool mLanguageFixed = false;
  Str mDefaultError;
  std::unique_ptr<DataCipher> mCipher;
  std::unique_ptr<LocalServerModule> mLocalServer;

 private:
  HiscoreManager() = default;
  void ReadConfigurationFile();
  void ReadServerOverrideFile();
};

}  // namespace tw
