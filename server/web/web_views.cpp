// Answering the web paths.
#include "web_views.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "board_page.h"
#include "base/categories.h"
#include "base/latin1.h"

namespace hiscore {
namespace {

// True when the store answered; else false, with why in *error.
bool Answered(const StoreStatus& status, std::string* error) {
  if (!status.ok()) *error = status.why();
  return status.ok();
}

const char kBoards[] = "/boards/";
const char kApi[] = "/api/v1/games/";
const char kApiTail[] = "/scores";
const char kGames[] = "/api/v1/games";
// The rows shown around an account's best score on the board ("find me").
const int kAroundRows = 11;
const int64_t kModeSizesSeconds = 10;
const int kBoardRows = 100;
const int kDefaultLimit = 100;
const int kMaxLimit = 500;
// How deep the API pages. Each page below this walks the scores above it in the index; the
// board shows the first hundred, and a deeper page is no one's reading.
const long kMaxOffset = 10000;

const char kHtml[] = "text/html; charset=utf-8";
const char kJson[] = "application/json";

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& text, const char* tail) {
  std::string t = tail;
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

std::string Query(const HttpRequest& request, const char* name, bool* present = nullptr) {
  auto found = request.query.find(name);
  if (present != nullptr) *present = found != request.query.end();
  return found == request.query.end() ? "" : found->second;
}

// A whole number from `low` to `high`, or false.
bool Whole(const std::string& text, long low, long high, long* out) {
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || n < low || n > high) return false;
  *out = n;
  return true;
}

HttpResponse Answer(int status, const char* type, std::string body, std::string note) {
  HttpResponse r;
  r.status = status;
  r.contentType = type;
  r.body = std::move(body);
  r.note = std::move(note);
  r.headers.push_back({"X-Content-Type-Options", "nosniff"});
  if (std::string(type) == kHtml) {
    // The pages need no script, and take none: a name that slipped through could not run.
    r.headers.push_back({"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"});
  }
  return r;
}

HttpResponse JsonError(int status, const std::string& message, const std::string& note) {
  nlohmann::ordered_json body = {{"error", Latin1ToUtf8(message)}};
  return Answer(status, kJson, body.dump() + "\n", note);
}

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

WebViews::WebViews(Store* store, std::vector<std::string> games) : mStore(store), mGames(std::move(games)) {}

bool WebViews::Serves(const std::string& path) {
  return path == "/" || path == kGames || (StartsWith(path, kBoards) && path.size() > sizeof kBoards - 1) ||
         (StartsWith(path, kApi) && EndsWith(path, kApiTail) && path.size() > sizeof kApi + sizeof kApiTail - 2);
}

bool WebViews::NeedsStore(const std::string& path) { return Serves(path) && path != "/"; }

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

bool WebViews::Known(const std::string& game) const {
  for (const std::string& g : mGames) {
    if (g == game) return true;
  }
  return false;
}

HttpResponse WebViews::Answer(const HttpRequest& request) {
  const std::string& path = request.path;
  if (path == "/") return Index(request);
  if (path == kGames) return GamesJson(request);
  if (StartsWith(path, kBoards)) return BoardPage(path.substr(sizeof kBoards - 1), request);
  if (StartsWith(path, kApi) && EndsWith(path, kApiTail)) {
    size_t start = sizeof kApi - 1;
    return ScoresJson(path.substr(start, path.size() - start - (sizeof kApiTail - 1)), request);
  }
  return hiscore::Answer(404, kHtml, NotFoundPage("No such page."), "no such path");
}

HttpResponse WebViews::Cacheable(HttpResponse response, const HttpRequest& request) const {
  std::string tag = Etag(response.body);
  response.headers.push_back({"Cache-Control", "public, max-age=" + std::to_string(maxAgeSeconds)});
  response.headers.push_back({"ETag", tag});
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
  auto declared = rules.find(game);
  if (declared != rules.end() && !declared->second.modes.empty()) {
    *modes = declared->second.modes;
    if (!asked) *mode = modes->front();
    return true;
  }
  std::vector<ModeSize> sizes;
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
      largest = &size;
    }
  }
  if (!asked && largest != nullptr) *mode = largest->mode;
  // A mode asked for that holds no scores shows an empty board, not another mode's; it joins
  // the game's modes only once it holds a score, so an address cannot add names to the page.
  return true;
}

bool WebViews::Window(const std::string& game, const std::string& mode, int64_t since, const std::string& around,
                      long limit, long* offset, bool* found, std::string* error) {
  *found = true;
  if (around.empty()) return true;
  int64_t place = 0;
  if (!mStore->PlaceOf(game, mode, since, around, kMaxOffset + limit, &place).ok()) {
    *error = "cannot find the account's place";
    return false;
  }
  *found = place > 0;
  // Centred on it, or from the top when it is near there.
  *offset = place > limit / 2 ? static_cast<long>(place - 1 - limit / 2) : 0;
  return true;
}

bool WebViews::ModeSizes(const std::string& game, std::vector<ModeSize>* sizes, std::string* error) {
  int64_t t = now();
  {
    std::lock_guard<std::mutex> lock(mModeSizesMutex);
    auto kept = mModeSizes.find(game);
    if (kept != mModeSizes.end() && t >= kept->second.first && t - kept->second.first < kModeSizesSeconds) {
      *sizes = kept->second.second;
      return true;
    }
  }
  if (!Answered(mStore->ModeSizes(game, sizes), error)) return false;
  std::lock_guard<std::mutex> lock(mModeSizesMutex);
  mModeSizes[game] = {t, *sizes};
  return true;
}

HttpResponse WebViews::BoardPage(const std::string& game, const HttpRequest& request) {
  if (!Known(game)) return hiscore::Answer(404, kHtml, NotFoundPage("No game of that name is served here."), "unknown game");
  Board board;
  board.game = game;
  board.pageRows = kBoardRows;
  board.around = Query(request, "around");
  board.category = Query(request, "category");
  long offset = 0;
  bool present = false;
  std::string text = Query(request, "offset", &present);
  if ((!board.category.empty() && FindCategory(board.category) == nullptr) ||
      (present && !Whole(text, 0, kMaxOffset, &offset)) || board.around.size() > 1023) {
    return hiscore::Answer(400, kHtml, NotFoundPage("That page of the board does not exist."), "refused: board query");
  }
  std::string error;
  if (!PickMode(game, request, &board.mode, &board.modes, &error)) {
    return hiscore::Answer(503, kHtml, NotFoundPage("The scores could not be read just now."), "storage error: " + error);
  }
  int64_t t = now();
  for (const Category& c : kCategories) {
    if (!board.category.empty() && board.category != c.id) continue;
    BoardTable table{c.id, c.name, {}, offset};
    int64_t since = CategoryStart(c.id, t);
    long rows = board.around.empty() ? kBoardRows : kAroundRows;
    long from = offset;
    bool found = true;
    // One row more than shown says whether a next page has any.
    if (!board.modes.empty() &&
        (!Window(game, board.mode, since, board.around, rows, &from, &found, &error) ||
         (found && !Answered(mStore->List(game, &board.mode, since, static_cast<int>(from),
                                          static_cast<int>(rows + 1), &table.scores),
                             &error)))) {
      return hiscore::Answer(503, kHtml, NotFoundPage("The scores could not be read just now."), "storage error: " + error);
    }
    table.offset = from;
    table.more = table.scores.size() > static_cast<size_t>(rows);
    if (table.more) table.scores.pop_back();
    if (from + rows <= kMaxOffset) table.nextOffset = from + rows;
    board.tables.push_back(std::move(table));
  }
  return Cacheable(hiscore::Answer(200, kHtml, hiscore::BoardPage(board), "board"), request);
}

HttpResponse WebViews::GamesJson(const HttpRequest& request) {
  nlohmann::ordered_json games = nlohmann::ordered_json::array();
  for (const std::string& game : mGames) {
    std::string mode, error;
    std::vector<std::string> modes;
    HttpRequest none;
    if (!PickMode(game, none, &mode, &modes, &error)) {
      return JsonError(503, "The scores could not be read just now.", "storage error: " + error);
    }
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const std::string& m : modes) names.push_back(Latin1ToUtf8(m));
    games.push_back({{"name", Latin1ToUtf8(game)},
                     {"modes", names},
                     {"mode", Latin1ToUtf8(mode)},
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
  std::string around = Query(request, "around", &present);
  if (present && (around.empty() || around.size() > 1023)) {
    return JsonError(400, "around takes an account name", "refused: around");
  }
  std::string mode, error;
  std::vector<std::string> modes;
  std::vector<StoredScore> scores;
  int64_t total = 0;
  int64_t since = CategoryStart(category, now());
  bool found = true;
  if (!PickMode(game, request, &mode, &modes, &error) ||
      (!modes.empty() &&
       (!Answered(mStore->Count(game, &mode, since, &total), &error) ||
        !Window(game, mode, since, around, limit, &offset, &found, &error) ||
        (found && !Answered(mStore->List(game, &mode, since, static_cast<int>(offset), static_cast<int>(limit), &scores),
                            &error))))) {
    return JsonError(503, "The scores could not be read just now.", "storage error: " + error);
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  long rank = offset;
  for (const StoredScore& s : scores) {
    list.push_back({{"rank", ++rank},
                    {"name", Latin1ToUtf8(s.name)},
                    {"score", s.score},
                    {"anonymous", s.account.empty()},
                    {"when", UtcTime(s.created)}});
  }
  nlohmann::ordered_json modeNames = nlohmann::ordered_json::array();
  for (const std::string& m : modes) modeNames.push_back(Latin1ToUtf8(m));
  nlohmann::ordered_json body = {{"game", Latin1ToUtf8(game)}, {"mode", Latin1ToUtf8(mode)}, {"modes", modeNames},
                         {"category", category}, {"total", total}, {"offset", offset}};
  if (!around.empty()) {
    // The account's own place, or null when it has no score in the list's first 10,000.
    nlohmann::ordered_json place = nullptr;
    for (const StoredScore& s : scores) {
      if (found && s.account == around) {
        place = offset + 1 + (&s - scores.data());
        break;
      }
    }
    body["around"] = {{"name", Latin1ToUtf8(around)}, {"rank", place}};
  }
  body["scores"] = list;
  return Cacheable(hiscore::Answer(200, kJson, body.dump() + "\n", "scores " + std::to_string(scores.size())), request);
}

}  // namespace hiscore
