// Answering the web paths.
#include "web_views.h"

#include <openssl/sha.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "board_page.h"
#include "base/categories.h"
#include "base/windows1252.h"
#include "board_script.h"

namespace hiscore {
namespace {

// True when the store answered; else false, with why in *error.
bool Answered(const StoreStatus& status, std::string* error) {
  // The error is written only on failure, so a caller's earlier text stays when the store
  // answered.
  if (!status.ok()) *error = status.why();
  return status.ok();
}

// The trailing slash is part of the prefix: sizeof kBoards - 1 is its length without the
// terminator, and what follows it is the game's name.
const char kBoards[] = "/boards/";
const char kApi[] = "/api/v1/games/";
const char kApiTail[] = "/scores";
// This is kApi without its slash, so Unavailable's StartsWith(path, kGames) catches both API
// paths.
const char kGames[] = "/api/v1/games";
// The rows shown around an account's best score on the board ("find me").
const int kAroundRows = 11;
// How long, in seconds, ModeSizes reuses a game's counts before reading the store again.
const int64_t kModeSizesSeconds = 10;
const int kBoardRows = 100;
const int kDefaultLimit = 100;
// The API's largest page; the board instead uses kBoardRows, or kAroundRows around an account.
const int kMaxLimit = 500;
// How deep the API pages. Each page below this walks the scores above it in the index; the
// board shows the first hundred, and a deeper page is no one's reading.
const long kMaxOffset = 10000;

// Answer compares the content type with this exact string to decide whether to add the page
// policy.
const char kHtml[] = "text/html; charset=utf-8";
const char kJson[] = "application/json";

// rfind from position 0 can only match at the start, so this tests the prefix without searching
// further.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& text, const char* tail) {
  std::string t = tail;
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

// An absent parameter and an empty one both give ""; only *present tells them apart.
std::string Query(const HttpRequest& request, const char* name, bool* present = nullptr) {
  auto found = request.query.find(name);
  if (present != nullptr) *present = found != request.query.end();
  return found == request.query.end() ? "" : found->second;
}

// A whole number from `low` to `high`, or false.
bool Whole(const std::string& text, long low, long high, long* out) {
  // strtol accepts leading white space and a sign, so " 7" and "+7" pass. Empty text, trailing
  // characters and an out-of-range value (errno) do not.
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || n < low || n > high) return false;
  *out = n;
  return true;
}

// Every answer gets nosniff. Only kHtml answers get the policy below.
HttpResponse Answer(int status, const char* type, std::string body, std::string note) {
  HttpResponse r;
  r.status = status;
  r.contentType = type;
  r.body = std::move(body);
  r.note = std::move(note);
  r.headers.push_back({"X-Content-Type-Options", "nosniff"});
  if (std::string(type) == kHtml) {
    // The pages need no script, and take none: a name that slipped through could not run.
    // Scripts only from the service's own files, none inline: a name that slipped through could
    // not run.
    r.headers.push_back({"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; script-src 'self'"});
  }
  return r;
}

// The message is converted from windows-1252 like the store's names, and the body ends in a
// newline like every JSON answer here.
HttpResponse JsonError(int status, const std::string& message, const std::string& note) {
  nlohmann::ordered_json body = {{"error", Windows1252ToUtf8(message)}};
  return Answer(status, kJson, body.dump() + "\n", note);
}

// The tag is the first 12 bytes of the body's SHA-256 as 24 lowercase hex digits in quotes. It
// depends only on the body, so equal bodies share a tag whatever their headers.
std::string Etag(const std::string& body) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest);
  static const char kDigits[] = "0123456789abcdef";
  std::string tag = "\"";
  for (int i = 0; i < 12; ++i) {
    tag += kDigits[digest[i] >> 4];
    tag += kDigits[digest[i] & 15];
  }
  return tag + "\"";
}

// Whether an If-None-Match header names `tag` (or is "*"), weak forms included.
bool Matches(const std::string& header, const std::string& tag) {
  // The header is split on commas, each item is trimmed of spaces and tabs, and a W/ prefix is
  // dropped. For example, W/"ab", "cd" matches the tag "cd" on its second item.
  if (header.empty()) return false;
  size_t at = 0;
  while (at < header.size()) {
    size_t comma = header.find(',', at);
    std::string item = header.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    size_t a = item.find_first_not_of(" \t");
    size_t b = item.find_last_not_of(" \t");
    item = a == std::string::npos ? "" : item.substr(a, b - a + 1);
    if (StartsWith(item, "W/")) item = item.substr(2);
    if (item == "*" || item == tag) return true;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return false;
}

}  // namespace

// The store is only pointed to; the caller keeps it alive.
WebViews::WebViews(Store* store, std::vector<std::string> games) : mStore(store), mGames(std::move(games)) {}

bool WebViews::Serves(const std::string& path) {
  // The length checks refuse a bare prefix. "/boards/" is not served, and an API path needs at
  // least one byte between "/api/v1/games/" (14) and "/scores" (7), so it must be longer than 21.
  return path == "/" || path == kBoardScriptPath || path == kGames || (StartsWith(path, kBoards) && path.size() > sizeof kBoards - 1) ||
         (StartsWith(path, kApi) && EndsWith(path, kApiTail) && path.size() > sizeof kApi + sizeof kApiTail - 2);
}

// "/" and the script are built from mGames and a constant, so only the other served paths go to
// the store pool.
bool WebViews::NeedsStore(const std::string& path) { return Serves(path) && path != "/" && path != kBoardScriptPath; }

// API paths get a JSON error, every other path an HTML page; both carry Retry-After: 5.
HttpResponse WebViews::Unavailable(const std::string& path, const std::string& note) {
  if (StartsWith(path, kGames)) {
    HttpResponse r = JsonError(503, "The scores could not be read just now.", note);
    r.headers.push_back({"Retry-After", "5"});
    return r;
  }
  HttpResponse r = hiscore::Answer(503, kHtml, NotFoundPage("The scores could not be read just now."), note);
  r.headers.push_back({"Retry-After", "5"});
  return r;
}

// A linear scan comparing exact bytes, so a name differing only in case is unknown.
bool WebViews::Known(const std::string& game) const {
  for (const std::string& g : mGames) {
    if (g == game) return true;
  }
  return false;
}

HttpResponse WebViews::Answer(const HttpRequest& request) {
  const std::string& path = request.path;
  // The exact paths are tested before the prefixes. kGames has no trailing slash, so kApi's prefix
  // never takes it.
  if (path == "/") return Index(request);
  if (path == kBoardScriptPath) {
    return Cacheable(hiscore::Answer(200, "text/javascript; charset=utf-8", kBoardScript, "board script"), request);
  }
  if (path == kGames) return GamesJson(request);
  if (StartsWith(path, kBoards)) return BoardPage(path.substr(sizeof kBoards - 1), request);
  if (StartsWith(path, kApi) && EndsWith(path, kApiTail)) {
    size_t start = sizeof kApi - 1;
    // The game is what lies between the two parts: "/api/v1/games/x/scores" gives "x".
    return ScoresJson(path.substr(start, path.size() - start - (sizeof kApiTail - 1)), request);
  }
  return hiscore::Answer(404, kHtml, NotFoundPage("No such page."), "no such path");
}

// The tag is taken from the full body before any clearing, so a client sending back the tag from a
// 200 gets a 304. The caching headers stay on the 304 too.
HttpResponse WebViews::Cacheable(HttpResponse response, const HttpRequest& request) const {
  std::string tag = Etag(response.body);
  response.headers.push_back({"Cache-Control", "public, max-age=" + std::to_string(maxAgeSeconds)});
  response.headers.push_back({"ETag", tag});
  // Only a 200 becomes 304.
  if (response.status == 200 && Matches(request.ifNoneMatch, tag)) {
    response.status = 304;
    response.body.clear();
    response.note += ", not modified";
  }
  return response;
}

HttpResponse WebViews::Index(const HttpRequest& request) {
  return Cacheable(hiscore::Answer(200, kHtml, IndexPage(mGames), "games"), request);
}

bool WebViews::PickMode(const std::string& game, const HttpRequest& request, std::string* mode,
                        std::vector<std::string>* modes, std::string* error) {
  bool asked = false;
  *mode = Query(request, "mode", &asked);
  // Declared modes win outright, and a mode asked for is kept even when it is not among them.
  auto declared = rules.find(game);
  if (declared != rules.end() && !declared->second.modes.empty()) {
    *modes = declared->second.modes;
    if (!asked) *mode = modes->front();
    return true;
  }
  std::vector<ModeSize> sizes;
  // Without declared modes the choice comes from the counts, which may be up to kModeSizesSeconds
  // old.
  if (!ModeSizes(game, &sizes, error)) return false;
  modes->clear();
  const ModeSize* largest = nullptr;
  for (const ModeSize& size : sizes) {
    modes->push_back(size.mode);
    // Between equals, the older mode: a newcomer never takes over by its name.
    if (largest == nullptr || size.accountScores > largest->accountScores ||
        (size.accountScores == largest->accountScores &&
         (size.scores > largest->scores ||
          (size.scores == largest->scores && size.firstCreated < largest->firstCreated)))) {
      // largest points into sizes, which lives until the end of this call, past its last use
      // below.
      largest = &size;
    }
  }
  // With no sizes, *modes stays empty and *mode keeps what was asked, or "".
  if (!asked && largest != nullptr) *mode = largest->mode;
  // A mode asked for that holds no scores shows an empty board, not another mode's; it joins
  // the game's modes only once it holds a score, so an address cannot add names to the page.
  return true;
}

bool WebViews::Window(const std::string& game, const std::string& mode, int64_t since, bool perPlayer,
                      const std::string& around, long limit, long* offset, bool* found, std::string* error) {
  *found = true;
  // Without an account, *offset keeps the caller's value.
  if (around.empty()) return true;
  int64_t place = 0;
  // The search is bounded at kMaxOffset + limit; a place of 0 means the account has no score
  // within that depth.
  StoreStatus status = perPlayer ? mStore->PlayerPlaceOf(game, mode, since, around, kMaxOffset + limit, &place)
                                 : mStore->PlaceOf(game, mode, since, around, kMaxOffset + limit, &place);
  if (!status.ok()) {
    *error = "cannot find the account's place";
    return false;
  }
  *found = place > 0;
  // Centred on it, or from the top when it is near there.
  *offset = place > limit / 2 ? static_cast<long>(place - 1 - limit / 2) : 0;
  // With limit 11 and place 30, *offset is 30 - 1 - 5 = 24: rows 25 to 35, with the account sixth.
  // With place 4 it is 0.
  return true;
}

bool WebViews::ModeSizes(const std::string& game, std::vector<ModeSize>* sizes, std::string* error) {
  int64_t t = now();
  {
    std::lock_guard<std::mutex> lock(mModeSizesMutex);
    auto kept = mModeSizes.find(game);
    // t >= the stored time refuses an entry stamped later than the clock now reads; one that old
    // or older is read again.
    if (kept != mModeSizes.end() && t >= kept->second.first && t - kept->second.first < kModeSizesSeconds) {
      *sizes = kept->second.second;
      return true;
    }
  }
  // The lock is not held during the read, so two requests may both read the store, and the later
  // write replaces the entry.
  if (!Answered(mStore->ModeSizes(game, sizes), error)) return false;
  std::lock_guard<std::mutex> lock(mModeSizesMutex);
  // The entry is stamped with t, taken before the read.
  mModeSizes[game] = {t, *sizes};
  return true;
}

bool WebViews::FindAccount(const std::string& game, const std::string& typed, std::string* account,
                           std::string* error) {
  // Cleared first so every "none" outcome below leaves "".
  account->clear();
  std::string bytes;
  // A text the code page cannot hold is no name the game sent: it finds nothing.
  if (!Utf8ToWindows1252(typed, &bytes)) return true;
  StoreStatus status = mStore->AccountHoldingForPages(game, bytes, account);
  // An unknown name is not an error: true with *account empty.
  if (status.notFound()) return true;
  return Answered(status, error);
}

bool WebViews::Ranks(const std::string& game, const std::string& mode, int64_t since, bool perPlayer, int64_t offset,
                     const std::vector<StoredScore>& scores, std::vector<int64_t>* ranks, std::string* error) {
  ranks->clear();
  if (scores.empty()) return true;
  // The first row's rank counts the rows above its score, all of them before it on the list.
  int64_t above = 0;
  // Only the first row's rank is read from the store, so a tie that starts on an earlier page
  // gives this page's first row the shared rank.
  if (!Answered(mStore->RowsAbove(game, mode, since, perPlayer, scores[0].score, offset + 1, &above), error)) {
    return false;
  }
  ranks->push_back(above + 1);
  for (size_t i = 1; i < scores.size(); ++i) {
    // A row equal to the one before shares its rank; otherwise the rank is its place in the list.
    // For example, scores 9, 8, 8, 7 at offset 0 rank 1, 2, 2, 4.
    ranks->push_back(scores[i].score == scores[i - 1].score ? ranks->back() : offset + 1 + static_cast<int64_t>(i));
  }
  return true;
}

bool WebViews::Rows(const std::string& game, const std::string& mode, int64_t since, bool perPlayer, long offset,
                    long limit, std::vector<StoredScore>* scores, std::string* error) {
  // The offset and limit are narrowed to int for the store's calls.
  return Answered(perPlayer ? mStore->PlayerBests(game, mode, since, static_cast<int>(offset), static_cast<int>(limit), scores)
                            : mStore->List(game, &mode, since, static_cast<int>(offset), static_cast<int>(limit), scores),
                  error);
}

HttpResponse WebViews::BoardPage(const std::string& game, const HttpRequest& request) {
  if (!Known(game)) return hiscore::Answer(404, kHtml, NotFoundPage("No game of that name is served here."), "unknown game");
  Board board;
  board.game = game;
  board.pageRows = kBoardRows;
  board.deepest = kMaxOffset;
  board.aroundAsked = Query(request, "around");
  bool present = false;
  std::string category = Query(request, "category", &present);
  // An empty category keeps the default "alltime".
  if (present && !category.empty()) board.category = category;
  std::string view = Query(request, "view");
  board.everyScore = view == "all";
  long offset = 0;
  std::string text = Query(request, "offset", &present);
  const Category* shown = FindCategory(board.category);
  // An unknown category, a bad offset, an around over 1023 bytes or a view other than all or best
  // all give 400.
  if (shown == nullptr || (present && !Whole(text, 0, kMaxOffset, &offset)) || board.aroundAsked.size() > 1023 ||
      (!view.empty() && view != "all" && view != "best")) {
    return hiscore::Answer(400, kHtml, NotFoundPage("That page of the board does not exist."), "refused: board query");
  }
  std::string error;
  // The lambda captures error by reference, so it reports whatever the failing step wrote.
  auto unavailable = [&] {
    return hiscore::Answer(503, kHtml, NotFoundPage("The scores could not be read just now."), "storage error: " + error);
  };
  if (!PickMode(game, request, &board.mode, &board.modes, &error)) return unavailable();
  if (!board.aroundAsked.empty() && !FindAccount(game, board.aroundAsked, &board.around, &error)) return unavailable();
  // The board's default, with no view, is each player's best; view=all gives the full list.
  bool perPlayer = !board.everyScore;
  BoardTable& table = board.table;
  table.id = shown->id;
  table.name = shown->name;
  // since is the start of the chosen category's window at the current clock.
  int64_t since = CategoryStart(shown->id, now());
  long rows = board.aroundAsked.empty() ? kBoardRows : kAroundRows;
  long from = offset;
  // A typed name that matched no account starts not found, and the store is then not read for
  // rows.
  bool found = !board.around.empty() || board.aroundAsked.empty();
  // One row more than shown says whether a next page has any.
  if (!board.modes.empty() && found &&
      (!Window(game, board.mode, since, perPlayer, board.around, rows, &from, &found, &error) ||
       (found && (!Rows(game, board.mode, since, perPlayer, from, rows + 1, &table.scores, &error) ||
                  !Answered(perPlayer ? mStore->RowsAbove(game, board.mode, since, true, INT64_MIN, kMaxOffset + kBoardRows + 1,
                                                          &table.rows)
                                      : mStore->Count(game, &board.mode, since, &table.rows),
                            &error))))) {
    return unavailable();
  }
  if (!found) table.scores.clear();
  table.offset = from;
  // One extra row was asked for: with 100 shown, 101 back means more is true and the extra is
  // dropped.
  table.more = table.scores.size() > static_cast<size_t>(rows);
  if (table.more) table.scores.pop_back();
  // The link stays -1 past the deepest offset: from 9900 it leads to 10000, from 9950 there is
  // none.
  if (from + rows <= kMaxOffset) table.nextOffset = from + rows;
  // The ranks are read after the extra row is dropped, so there is one for each shown row.
  if (!Ranks(game, board.mode, since, perPlayer, from, table.scores, &table.ranks, &error)) return unavailable();
  return Cacheable(hiscore::Answer(200, kHtml, hiscore::BoardPage(board), "board"), request);
}

// Any game whose mode cannot be read fails the whole list with 503.
HttpResponse WebViews::GamesJson(const HttpRequest& request) {
  nlohmann::ordered_json games = nlohmann::ordered_json::array();
  for (const std::string& game : mGames) {
    std::string mode, error;
    std::vector<std::string> modes;
    // An empty request asks for no mode, so each game reports its default.
    HttpRequest none;
    if (!PickMode(game, none, &mode, &modes, &error)) {
      return JsonError(503, "The scores could not be read just now.", "storage error: " + error);
    }
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const std::string& m : modes) names.push_back(Windows1252ToUtf8(m));
    // The links percent-encode the game's bytes, while the name is converted to UTF-8.
    games.push_back({{"name", Windows1252ToUtf8(game)},
                     {"modes", names},
                     {"mode", Windows1252ToUtf8(mode)},
                     {"board", std::string(kBoards) + UrlPart(game)},
                     {"scores", std::string(kApi) + UrlPart(game) + kApiTail}});
  }
  nlohmann::ordered_json body = {{"games", games}};
  return Cacheable(hiscore::Answer(200, kJson, body.dump() + "\n", "games " + std::to_string(mGames.size())), request);
}

HttpResponse WebViews::ScoresJson(const std::string& game, const HttpRequest& request) {
  if (!Known(game)) return JsonError(404, "No game of that name is served here.", "unknown game");
  bool present = false;
  std::string category = Query(request, "category", &present);
  // Absent means "alltime"; a present value, even an empty one, must name a category.
  if (!present) category = "alltime";
  if (FindCategory(category) == nullptr) {
    return JsonError(400, "category is one of alltime, month, week, today", "refused: category");
  }
  long limit = kDefaultLimit, offset = 0;
  std::string text = Query(request, "limit", &present);
  if (present && !Whole(text, 1, kMaxLimit, &limit)) {
    return JsonError(400, "limit is a whole number from 1 to 500", "refused: limit");
  }
  text = Query(request, "offset", &present);
  if (present && !Whole(text, 0, kMaxOffset, &offset)) {
    return JsonError(400, "offset is a whole number from 0 to " + std::to_string(kMaxOffset), "refused: offset");
  }
  std::string view = Query(request, "view", &present);
  if (present && view != "all" && view != "best") return JsonError(400, "view is all or best", "refused: view");
  // Unlike the board, the API defaults to the full list; only view=best gives each player's best.
  bool perPlayer = view == "best";
  std::string asked = Query(request, "around", &present);
  // around is refused when present but empty.
  if (present && (asked.empty() || asked.size() > 1023)) {
    return JsonError(400, "around takes an account name", "refused: around");
  }
  std::string around;
  std::string mode, error;
  std::vector<std::string> modes;
  std::vector<StoredScore> scores;
  int64_t total = 0;
  int64_t since = CategoryStart(category, now());
  bool found = true;
  std::vector<int64_t> ranks;
  if (!asked.empty() && !FindAccount(game, asked, &around, &error)) {
    return JsonError(503, "The scores could not be read just now.", "storage error: " + error);
  }
  // An unmatched name skips Window and Rows below, leaving scores empty; Ranks returns true for no
  // scores.
  if (!asked.empty() && around.empty()) found = false;
  // `total` counts the list's scores, or in the view of each player's best its rows up to the
  // deepest page.
  if (!PickMode(game, request, &mode, &modes, &error) ||
      (!modes.empty() &&
       (!Answered(perPlayer ? mStore->RowsAbove(game, mode, since, true, INT64_MIN, kMaxOffset + kMaxLimit, &total)
                            : mStore->Count(game, &mode, since, &total),
                  &error) ||
        (found && !Window(game, mode, since, perPlayer, around, limit, &offset, &found, &error)) ||
        (found && !Rows(game, mode, since, perPlayer, offset, limit, &scores, &error)) ||
        !Ranks(game, mode, since, perPlayer, offset, scores, &ranks, &error)))) {
    // total is read before Window, so it counts the whole view, not the page.
    return JsonError(503, "The scores could not be read just now.", "storage error: " + error);
  }
  // A score with no account is marked anonymous.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < scores.size(); ++i) {
    const StoredScore& s = scores[i];
    list.push_back({{"rank", ranks[i]},
                    {"name", Windows1252ToUtf8(s.name)},
                    {"score", s.score},
                    {"anonymous", s.account.empty()},
                    {"when", UtcTime(s.created)}});
  }
  nlohmann::ordered_json modeNames = nlohmann::ordered_json::array();
  for (const std::string& m : modes) modeNames.push_back(Windows1252ToUtf8(m));
  // ordered_json keeps the insertion order, and offset reports the one Window chose when centring.
  nlohmann::ordered_json body = {{"game", Windows1252ToUtf8(game)}, {"mode", Windows1252ToUtf8(mode)}, {"modes", modeNames},
                         {"category", category}, {"view", perPlayer ? "best" : "all"}, {"total", total},
                         {"offset", offset}};
  if (!asked.empty()) {
    // The account's own place, or null when it has no score in the list's first 10,000.
    nlohmann::ordered_json place = nullptr;
    // The first of the account's rows on the page is taken, which in the full list is its best.
    for (size_t i = 0; i < scores.size(); ++i) {
      if (found && !around.empty() && scores[i].account == around) {
        place = ranks[i];
        break;
      }
    }
    // The account's own name as it was made, or what was asked for when no account has it.
    body["around"] = {{"name", around.empty() ? asked : Windows1252ToUtf8(around)}, {"rank", place}};
  }
  // scores is set last, so it follows around in the output.
  body["scores"] = list;
  return Cacheable(hiscore::Answer(200, kJson, body.dump() + "\n", "scores " + std::to_string(scores.size())), request);
}

}  // namespace hiscore
