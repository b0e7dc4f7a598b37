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
#include "hiscore/score_file_reader.h"
#include "hiscore/score_types.h"
#include "net/http_form_request.h"

namespace tw {

enum class HiscoreProperty { Language = 0, PlayerName = 1, GameMode = 2 };

// A server request as the movie sees it.
enum class RequestStatus { Success = 0, Pending = 1, Error = 2 };

// The kinds of request, kept in mRequestKind.
constexpr int32_t kSubmitRequest = 0;
constexpr int32_t kScoreListRequest = 1;
constexpr int32_t kCategoryRequest = 2;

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
  // Reads the score file into the empty maps. A file that does not open is logged and moved
  // aside (KeepUnreadableScoreFile), so that no later save writes over the player's scores.
  void LoadScoreFile();
  Str ScoreFilePath() const;
  // Where a score file that did not open is kept: age 1 is the newest ("hiscore.dat.unreadable"),
  // age N the one moved aside N - 1 times before it ("hiscore.dat.unreadable.N").
  Str UnreadableScoreFilePath(int age) const;
  // The plaintext the score file holds, and the checksum of encrypted bytes.
  Str ScoreFilePlaintext() const;
  static uint32_t Checksum(const uint8_t* bytes, size_t count);
  // Whether the trailer of a score file's `size` bytes holds the checksum of the encrypted body.
  static bool ChecksumHolds(const uint8_t* bytes, size_t size, const DataCipher& cipher);

  // ---- Requests and the poll (server_requests.cpp) ----
  void RequestCategoryInformation();
  void RequestScores(int32_t n);
  // False, and nothing else happens, when the player has no unsubmitted score in this mode.
  bool SubmitScore(const Str& name, const Str& password, bool remember);
  // Polls the request; an error text goes into the buffer, cut to its size. The caller presets
  // *qualified to false and the buffer to "".
  RequestStatus GetRequestStatus(char* buffer, int size, bool* qualified);
  bool GetCategoryName(int32_t n, char* buffer, int size);

  // ---- Reply documents (server_replies.cpp) ----
  bool CheckReply(const Str& text);
  bool ReadCategoryReply(const Str& text);
  bool ReadScoreListReply(const Str& text);
  static bool ReplyHasScore(const Str& text);

  // ---- Queries (score_queries.cpp) ----
  // The player's own entry in the online table, or null.
  const ScoreRow* FindGlobalBest();

  Str mGameName;
  Str mEncryptionKey;
  Str mLanguage;
  Str mGameVersion;
  Str mPlayerName;
  Str mGameMode;
  // Before any request a category request is assumed, so that a local server module reporting
  // a completed transfer first has its reply read as what it most likely is.
  int32_t mRequestKind = kCategoryRequest;
  std::unique_ptr<HttpFormRequest> mRequest;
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
  uint64_t mSubmitTableSerial = 0;  // the table of the submission in progress

 private:
  void BeginRequest();
  ScoreTable* NewTable(const Str& name);
  // Moves the score file that did not open (for the reason given) to the newest kept place,
  // keeping the older kept files, and logs where. When it cannot be moved, no save writes over it.
  void KeepUnreadableScoreFile(ScoreFileVerdict why);
  bool mScoreFileHeld = false;  // an unreadable score file that could not be moved aside is still there
  uint64_t mNextTableSerial = 1;
  size_t mScoreFileSize = 0;  // of the score file last read or written: what the next save reserves
  HiscoreManager() = default;
  // Sets mDataFolder (empty when there is none, the score file then being kept in the current
  // folder) and points the log's fallback at the folder of the score file.
  void FindDataFolder();
  void ReadConfigurationFile();
  void ReadServerOverrideFile();
};

}  // namespace tw
