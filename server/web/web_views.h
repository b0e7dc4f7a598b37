// What the service shows on the web beside the Xtra's protocol: GET / (the games), GET
// /boards/GAME (a game's leaderboard page), GET /api/v1/games (the games and their modes) and
// GET /api/v1/games/GAME/scores (the lists as JSON, paged, or centred on an account; the full list, or
// with view=best each player's best) and GET /board.js (the board's script). Every answer carries Cache-Control and an ETag, and a matching If-None-Match gets 304,
// so a page, a proxy or a CDN can keep it for a little while.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "base/game_rules.h"
#include "http/http_server.h"
#include "store/store.h"

namespace hiscore {

class WebViews {
 public:
  // `games`: the names of the games the service serves. The store outlives it.
  WebViews(Store* store, std::vector<std::string> games);

  // True for the paths answered here.
  static bool Serves(const std::string& path);
  // True for the paths whose answer reads the store (the boards and the API): those are
  // answered on the store pool.
  static bool NeedsStore(const std::string& path);
  // The 503 a path gets when the store cannot answer in time; `note` for the log.
  static HttpResponse Unavailable(const std::string& path, const std::string& note);
  HttpResponse Answer(const HttpRequest& request);

  // The clock, for the category windows; tests set their own.
  std::function<int64_t()> now = [] { return static_cast<int64_t>(std::time(nullptr)); };
  // How long a client or a cache may keep an answer.
  int maxAgeSeconds = 30;
  // The modes games declared: the first is shown unless another is asked for.
  std::map<std::string, GameRules> rules;

 private:
  HttpResponse Index(const HttpRequest& request);
  HttpResponse BoardPage(const std::string& game, const HttpRequest& request);
  HttpResponse ScoresJson(const std::string& game, const HttpRequest& request);
  HttpResponse GamesJson(const HttpRequest& request);
  // With an account to centre on (`around` not empty), *offset becomes that of `limit` rows
  // centred on its best score in the list, and *found whether it has one within the first
  // 10,000; else both are left. False on a read error.
  bool Window(const std::string& game, const std::string& mode, int64_t since, bool perPlayer, const std::string& around,
              long limit, long* offset, bool* found, std::string* error);
  // The account a typed name (UTF-8, as a browser sends it) is, without regard to case, in
  // *account: the account of that name, or the one a rename keeps it for (a player whose game
  // still sends the old name finds the row under the new); "" when none is. False on a read error.
  bool FindAccount(const std::string& game, const std::string& typed, std::string* account, std::string* error);
  // The rows of the full list (`perPlayer` false) or of each player's best.
  bool Rows(const std::string& game, const std::string& mode, int64_t since, bool perPlayer, long offset, long limit,
            std::vector<StoredScore>* scores, std::string* error);
  // The rank of each of `scores`, read from `offset`: equal scores share one (1, 2, 2, 4).
  bool Ranks(const std::string& game, const std::string& mode, int64_t since, bool perPlayer, int64_t offset,
             const std::vector<StoredScore>& scores, std::vector<int64_t>* ranks, std::string* error);
  bool Known(const std::string& game) const;
  // The mode asked for, else the game's first declared mode, else the mode with the most scores
  // sent with an account (an address alone cannot open a mode that outranks the game's), then
  // with the most scores, then the oldest. *modes: those to switch between. False on a read error.
  bool PickMode(const std::string& game, const HttpRequest& request, std::string* mode,
                std::vector<std::string>* modes, std::string* error);
  HttpResponse Cacheable(HttpResponse response, const HttpRequest& request) const;

  // The sizes of a game's modes, read again once they are `kModeSizesSeconds` old: counting
  // them walks an index of every score, too much for each request on a large game.
  bool ModeSizes(const std::string& game, std::vector<ModeSize>* sizes, std::string* error);

  Store* mStore;
  std::vector<std::string> mGames;
  std::mutex mModeSizesMutex;
  std::map<std::string, std::pair<int64_t, std::vector<ModeSize>>> mModeSizes;  // game: when read, sizes
};

}  // namespace hiscore
