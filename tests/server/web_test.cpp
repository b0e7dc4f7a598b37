// The web views over a store: the JSON read API, read back with a JSON parser, the board page's
// escaping, and caching.
#include "web/web_views.h"
#include "test_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hiscore {
namespace {

using test::TestStore;

// Every view's clock returns this value, so the category boundaries and printed times in the
// expected output never move.
const int64_t kNow = 1700000000;  // Tuesday 2023-11-14 22:13:20 UTC

std::string Guid(int n) {
  // The number is printed as 32 lowercase hex digits, zero-padded, plus the terminator; for
  // example, 26 gives thirty zeros followed by "1a".
  char text[33];
  std::snprintf(text, sizeof text, "%032x", n);
  return text;
}

class WebViewsTest : public ::testing::Test {
 protected:
  WebViewsTest() {
    std::string why;
    // The store is opened at ":memory:" per fixture. The mode test reopens it for each case so
    // every case counts only its own scores.
    store = TestStore::Open(":memory:", &why);
    // Two games are configured. The second name holds a non-ASCII byte, which the games API and
    // index tests use to check UTF-8 output and percent-encoding.
    web.reset(new WebViews(store.get(), {"Demo", "Caf\xe9 Game"}));
    // This pins the clock that both the categories and the cache ages are judged by.
    web->now = [] { return kNow; };
  }
  void Add(int n, int score, const std::string& name, int64_t created, const std::string& account = "",
           const std::string& type = "Easy") {
    StoredScore s;
    s.guid = Guid(n);
    s.score = score;
    s.name = name;
    s.account = account;
    s.created = created;
    std::string error;
    // ASSERT in a void helper returns only from Add, not from the test. The account add that
    // follows is made once per name, and later calls for the same name conflict and are ignored.
    ASSERT_EQ(store->AddScore("Demo", type, s, &error), AddResult::kStored) << error;
    // A score is sent with an account the service made first (made once: later ones conflict).
    if (!account.empty()) store->AddAccount("Demo", account, "salt", "hash", 1);
  }
  HttpResponse Get(const std::string& path, std::multimap<std::string, std::string> query = {},
                   const std::string& ifNoneMatch = "") {
    HttpRequest request;
    request.path = path;
    request.query = std::move(query);
    request.ifNoneMatch = ifNoneMatch;
    // This first checks the path is one the views claim to serve, so a typo in a test path shows
    // up as a failure rather than a 404.
    EXPECT_TRUE(WebViews::Serves(path)) << path;
    return web->Answer(request);
  }
  static std::string Header(const HttpResponse& r, const std::string& name) {
    for (const auto& h : r.headers) {
      // Header names match exactly, case included; the first match wins, and a missing header
      // gives "".
      if (h.first == name) return h.second;
    }
    return "";
  }

  std::unique_ptr<TestStore> store;
  std::unique_ptr<WebViews> web;
};

TEST_F(WebViewsTest, TheScoresApiPagesThroughEachCategory) {
  Add(1, 500, "old", kNow - 40 * 86400, "old");  // before this month
  Add(2, 300, "Jos\xe9", kNow - 3 * 86400);      // this month, before this week (Monday)
  Add(3, 300, "later", kNow - 3600);             // today; equal to Jos\xe9, stored after
  Add(4, 100, "low", kNow - 60);
  Add(5, 999, "hard", kNow, "", "Hard");         // another mode
  // total counts the whole category, not the page. Ranks come from the whole list, so a page
  // starting at offset 2 still shows rank 2 for "later". The stored single-byte name comes back
  // UTF-8 encoded.
  struct Case {
    std::multimap<std::string, std::string> query;
    int total;
    std::vector<std::string> names;
    std::vector<int> ranks;  // equal scores share one
  } cases[] = {
      {{}, 4, {"old", "Jos\xc3\xa9", "later", "low"}, {1, 2, 2, 4}},
      {{{"category", "alltime"}, {"limit", "2"}, {"offset", "1"}}, 4, {"Jos\xc3\xa9", "later"}, {2, 2}},
      {{{"category", "alltime"}, {"limit", "2"}, {"offset", "2"}}, 4, {"later", "low"}, {2, 4}},
      {{{"category", "month"}}, 3, {"Jos\xc3\xa9", "later", "low"}, {1, 1, 3}},
      {{{"category", "week"}}, 2, {"later", "low"}, {1, 2}},
      {{{"category", "today"}, {"limit", "500"}}, 2, {"later", "low"}, {1, 2}},
      {{{"category", "alltime"}, {"offset", "10"}}, 4, {}, {}},
      {{{"mode", "Hard"}}, 1, {"hard"}, {1}},
      {{{"mode", "Nightmare"}}, 0, {}, {}},  // no scores yet: none of another mode's
  };
  // Each case asserts status and content type, then checks the rows in order by name and rank.
  for (const Case& c : cases) {
    HttpResponse r = Get("/api/v1/games/Demo/scores", c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.contentType, "application/json");
    nlohmann::json body = nlohmann::json::parse(r.body);
    EXPECT_EQ(body["game"], "Demo");
    EXPECT_EQ(body["total"], c.total) << r.body;
    ASSERT_EQ(body["scores"].size(), c.names.size()) << r.body;
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(body["scores"][i]["name"], c.names[i]);
      EXPECT_EQ(body["scores"][i]["rank"], c.ranks[i]);
    }
  }
  nlohmann::json all = nlohmann::json::parse(Get("/api/v1/games/Demo/scores").body);
  // With no query, the category defaults to alltime.
  EXPECT_EQ(all["category"], "alltime");
  EXPECT_EQ(all["mode"], "Easy") << "the mode with the most scores sent with an account";
  EXPECT_EQ(all["modes"], nlohmann::json({"Easy", "Hard"}));
  // A mode asked for in the address never joins the game's modes by being asked for.
  nlohmann::json asked = nlohmann::json::parse(Get("/api/v1/games/Demo/scores", {{"mode", "Nightmare"}}).body);
  // The asked mode is echoed back but never added to the modes list, and the board renders no link
  // for it.
  EXPECT_EQ(asked["mode"], "Nightmare");
  EXPECT_EQ(asked["modes"], nlohmann::json({"Easy", "Hard"}));
  EXPECT_EQ(Get("/boards/Demo", {{"mode", "Nightmare"}}).body.find("Nightmare</a>"), std::string::npos);
  EXPECT_EQ(all["scores"][0]["score"], 500);
  // anonymous is true for a score stored without an account. "old" has one; "Jos\xe9" does not.
  EXPECT_EQ(all["scores"][0]["anonymous"], false);
  EXPECT_EQ(all["scores"][1]["anonymous"], true);
  // 1700000000 - 40 * 86400 = 1696544000, which prints 40 days before kNow at the same time of
  // day, in UTC with a Z suffix.
  EXPECT_EQ(all["scores"][0]["when"], "2023-10-05T22:13:20Z");
}

TEST_F(WebViewsTest, TheDefaultModeIsTheGamesOwnNeverANewcomers) {
  struct Score {
    const char* type;
    const char* account;
    int64_t created;
  };
  struct Case {
    const char* what;
    std::vector<Score> scores;
    const char* declared;  // the game's modes setting, or null
    const char* mode;
  } cases[] = {
      {"one anonymous score in a new mode, beside one in the game's", {{"Easy", "", 10}, {"!", "", 20}}, nullptr, "Easy"},
      {"anonymous scores outnumbering the account ones",
       {{"Easy", "ann", 10}, {"!", "", 20}, {"!", "", 21}, {"!", "", 22}}, nullptr, "Easy"},
      {"the mode with the most scores, not the first by name",
       {{"Alpha", "", 10}, {"Zulu", "", 11}, {"Zulu", "", 12}}, nullptr, "Zulu"},
      {"the most account scores", {{"Alpha", "", 10}, {"Alpha", "", 11}, {"Beta", "bob", 12}}, nullptr, "Beta"},
      {"a declared mode first, even with fewer scores", {{"Easy", "ann", 10}, {"Easy", "bob", 11}, {"Hard", "", 12}},
       "modes=Hard,Easy", "Hard"},
  };
  // n keeps rising across cases so every guid is new, even though each case gets its own store.
  int n = 0;
  for (const Case& c : cases) {
    std::string why;
    // The views hold a raw pointer to the store, so they are destroyed before the store they point
    // at is replaced.
    web.reset();
    store = TestStore::Open(":memory:", &why);
    ASSERT_NE(store, nullptr) << why;
    web.reset(new WebViews(store.get(), {"Demo"}));
    web->now = [] { return kNow; };
    if (c.declared != nullptr) {
      // The rules text is parsed into the game's rules. Its modes list puts Hard first, which
      // outranks Easy's two account scores.
      ASSERT_TRUE(ReadGameRules(c.declared, &web->rules["Demo"], &why)) << why;
    }
    for (const Score& score : c.scores) Add(++n, 100, "player", score.created, score.account, score.type);
    nlohmann::json body = nlohmann::json::parse(Get("/api/v1/games/Demo/scores").body);
    EXPECT_EQ(body["mode"], c.mode) << c.what;
    std::string board = Get("/boards/Demo").body;
    // The board must mark the same mode the API chose, as the current tab.
    EXPECT_NE(board.find(std::string("<strong aria-current=\"page\">") + c.mode + "</strong>"), std::string::npos) << c.what << "\n" << board;
  }
}

TEST_F(WebViewsTest, ModeSizesAreReadAgainAfterTenSeconds) {
  Add(1, 10, "a", kNow, "", "Easy");
  auto mode = [this] { return nlohmann::json::parse(Get("/api/v1/games/Demo/scores").body)["mode"]; };
  EXPECT_EQ(mode(), "Easy");
  // The new Hard score carries an account while Easy has none, so a fresh count would pick Hard;
  // the answer only changes once the cached sizes expire.
  Add(2, 10, "b", kNow, "b", "Hard");
  EXPECT_EQ(mode(), "Easy") << "kept for a few seconds";
  // Ten seconds past the first read, the sizes are read again.
  web->now = [] { return kNow + 10; };
  EXPECT_EQ(mode(), "Hard");
}

TEST_F(WebViewsTest, TheBoardMarksAnonymousScoresGroupsDigitsAndGivesTimeWithZone) {
  // 2147483647 is the largest int, so digit grouping is checked at its widest: 2,147,483,647.
  Add(1, 2147483647, "alice", kNow - 60, "alice");
  Add(2, 99999, "alice", kNow - 120);  // anonymous, under the same name
  Add(3, 5, "bob", kNow, "bob", "Hard");
  // The default mode here is Easy; bob's Hard score is not on this page. The time element is kNow
  // - 60, i.e. 22:12:20.
  std::string page = Get("/boards/Demo").body;
  struct Part {
    const char* text;
    bool present;
  } parts[] = {
      {"<td class=\"score\">2,147,483,647</td>", true},
      {"<td class=\"score\">99,999</td>", true},
      {"<time datetime=\"2023-11-14T22:12:20Z\" title=\"2023-11-14T22:12:20Z\">2023-11-14<span class=\"hm\"> 22:12 UTC</span></time>", true},
      {"<span class=\"label\" id=\"modes-label\">Mode:</span>", true},
      {"aria-labelledby=\"modes-label\"", true},
      {"<label class=\"label\" for=\"around\">Find me</label>", true},
      {"rel=\"next\"", false},  // two rows: no next page
  };
  for (const Part& p : parts) EXPECT_EQ(page.find(p.text) != std::string::npos, p.present) << p.text << "\n" << page;
  // The anonymous mark follows the anonymous row only.
  size_t first = page.find("<td class=\"rank\">1</td>");
  size_t second = page.find("<td class=\"rank\">2</td>");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  std::string firstRow = page.substr(first, page.find("</tr>", first) - first);
  std::string secondRow = page.substr(second, page.find("</tr>", second) - second);
  EXPECT_EQ(firstRow.find("class=\"anonymous\""), std::string::npos) << firstRow;
  EXPECT_NE(secondRow.find("class=\"anonymous\""), std::string::npos) << secondRow;
  nlohmann::json api = nlohmann::json::parse(Get("/api/v1/games/Demo/scores").body);
  EXPECT_EQ(api["scores"][1]["anonymous"], true);
}

TEST_F(WebViewsTest, TheBoardPagesAndFindsAnAccount) {
  // The 250 scores run 999 down to 750, so place equals i; only the score at place 180 belongs to
  // the account "me".
  for (int i = 1; i <= 250; ++i) Add(i, 1000 - i, "p" + std::to_string(i), kNow - 60, i == 180 ? "me" : "");
  struct Case {
    std::multimap<std::string, std::string> query;
    int firstRank, rows;
    bool previous, next;
  } cases[] = {
      {{}, 1, 100, false, true},
      {{{"category", "alltime"}, {"offset", "100"}}, 101, 100, true, true},
      {{{"category", "alltime"}, {"offset", "200"}}, 201, 50, true, false},
      {{{"around", "me"}}, 175, 11, true, true},  // centred on place 180
  };
  for (const Case& c : cases) {
    HttpResponse r = Get("/boards/Demo", c.query);
    ASSERT_EQ(r.status, 200) << r.body;
    size_t at = r.body.find("<section id=\"alltime\">");
    // Only the alltime section is checked; rows are counted by their rank cells.
    std::string section = r.body.substr(at, r.body.find("</section>", at) - at);
    EXPECT_NE(section.find("<td class=\"rank\">" + std::to_string(c.firstRank) + "</td>"), std::string::npos)
        << section;
    size_t rows = 0;
    for (size_t p = section.find("<td class=\"rank\">"); p != std::string::npos; p = section.find("<td class=\"rank\">", p + 1)) {
      ++rows;
    }
    EXPECT_EQ(rows, static_cast<size_t>(c.rows)) << section;
    EXPECT_EQ(section.find("rel=\"prev\"") != std::string::npos, c.previous) << section;
    EXPECT_EQ(section.find("rel=\"next\"") != std::string::npos, c.next) << section;
  }
  std::string next = Get("/boards/Demo").body;
  // The link to the next page carries the mode and category, with ampersands escaped for HTML.
  EXPECT_NE(next.find("href=\"?mode=Easy&amp;category=alltime&amp;offset=100\""), std::string::npos);
  std::string found = Get("/boards/Demo", {{"around", "me"}}).body;
  EXPECT_NE(found.find("<tr class=\"me\"><td class=\"rank\">180</td>"), std::string::npos) << found;
  EXPECT_NE(Get("/boards/Demo", {{"around", "nobody"}}).body.find("No account is named nobody."), std::string::npos);
  // An offset beyond the accepted range is refused on the board as well as on the API.
  EXPECT_EQ(Get("/boards/Demo", {{"offset", "10001"}}).status, 400);

  // The API centres `limit` rows on the account's best and says its place.
  nlohmann::json around = nlohmann::json::parse(Get("/api/v1/games/Demo/scores", {{"around", "me"}, {"limit", "5"}}).body);
  EXPECT_EQ(around["around"]["rank"], 180);
  // The offset is zero-based: place 180 is index 179, and two rows go before it in a five-row
  // page, so 179 - 2 = 177, and p180 is the third row.
  EXPECT_EQ(around["offset"], 177);
  ASSERT_EQ(around["scores"].size(), 5u);
  EXPECT_EQ(around["scores"][2]["name"], "p180");
  nlohmann::json missing = nlohmann::json::parse(Get("/api/v1/games/Demo/scores", {{"around", "nobody"}}).body);
  EXPECT_TRUE(missing["around"]["rank"].is_null());
  EXPECT_TRUE(missing["scores"].empty());
}

// One player at #1, #3 and #5 of the full list, equal scores, and names in the Windows code page.
TEST_F(WebViewsTest, TheBoardShowsEachPlayersBestWithSharedRanksAndWindowsText) {
  Add(1, 500, "ann", kNow - 60, "Ann");
  Add(2, 400, "\x8cuvre", kNow - 60);  // "Œuvre", anonymous
  Add(3, 300, "ann", kNow - 60, "Ann");
  Add(4, 300, "\x80uroGamer", kNow - 50, "\x80uroGamer");
  Add(5, 300, "ann", kNow - 40, "Ann");
  Add(6, 300, "Jos\xe9", kNow - 30, "Jos\xe9");
  Add(7, 200, "\x8cuvre", kNow - 20);  // anonymous rows stay as they are
  // The default board view keeps only each account's best score but keeps every anonymous row.
  // Ann's 300s drop out, giving ranks 1,2,3,3,5. The "all" view keeps all seven, giving
  // 1,2,3,3,3,3,7. Equal scores keep their creation order.
  struct Case {
    const char* view;
    std::vector<std::string> names;
    std::vector<int> ranks;
  } cases[] = {
      {"", {"ann", "\xc5\x92uvre", "\xe2\x82\xac" "uroGamer", "Jos\xc3\xa9", "\xc5\x92uvre"}, {1, 2, 3, 3, 5}},
      {"all", {"ann", "\xc5\x92uvre", "ann", "\xe2\x82\xac" "uroGamer", "ann", "Jos\xc3\xa9", "\xc5\x92uvre"},
       {1, 2, 3, 3, 3, 3, 7}},
  };
  for (const Case& c : cases) {
    std::multimap<std::string, std::string> query;
    if (*c.view != '\0') query.insert({"view", c.view});
    std::string page = Get("/boards/Demo", query).body;
    size_t at = page.find("<tbody>");
    ASSERT_NE(at, std::string::npos) << page;
    for (size_t i = 0; i < c.names.size(); ++i) {
      // Each expected row must follow the previous one, so order and any extra rows in between are
      // caught.
      std::string row = "<td class=\"rank\">" + std::to_string(c.ranks[i]) + "</td><td class=\"name\"><span class=\"line\"><span class=\"text\" title=\"" +
                        c.names[i] + "\">" + c.names[i] + "</span>";
      size_t found = page.find(row, at);
      ASSERT_NE(found, std::string::npos) << c.view << " row " << i << ": " << row << "\n" << page;
      at = found + row.size();
    }
    EXPECT_EQ(page.find("<td class=\"rank\">", at), std::string::npos) << c.view << ": more rows than expected";
    query.insert({"limit", "10"});
    nlohmann::json api = nlohmann::json::parse(Get("/api/v1/games/Demo/scores", query).body);
    // The API, unlike the board, defaults to the full list, so only the row count is checked
    // without a view.
    if (*c.view == '\0') {  // the API's default is the full list
      ASSERT_EQ(api["scores"].size(), 7u);
      continue;
    }
    ASSERT_EQ(api["scores"].size(), c.names.size());
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(api["scores"][i]["name"], c.names[i]);
      EXPECT_EQ(api["scores"][i]["rank"], c.ranks[i]);
    }
  }
  // A page that starts inside a run of equal scores carries their shared rank.
  nlohmann::json deeper = nlohmann::json::parse(Get("/api/v1/games/Demo/scores", {{"offset", "4"}, {"limit", "2"}}).body);
  EXPECT_EQ(deeper["scores"][0]["rank"], 3);
  EXPECT_EQ(deeper["scores"][1]["rank"], 3);
  nlohmann::json best = nlohmann::json::parse(Get("/api/v1/games/Demo/scores", {{"view", "best"}, {"offset", "3"}}).body);
  EXPECT_EQ(best["scores"][0]["rank"], 3);
  // The best view has five rows. Offset 3 lands on the second 300, which shares rank 3, and total
  // counts that view's rows.
  EXPECT_EQ(best["total"], 5);

  // "Find me" takes what a browser sends (UTF-8), in any case, and finds accounts only.
  struct Find {
    const char* typed;
    const char* shownRow;  // the marked row's rank and name, or "" for none
    const char* message;
  } finds[] = {
      {"Jos\xc3\xa9", "<tr class=\"me top top3\"><td class=\"rank\">3</td><td class=\"name\"><span class=\"line\"><span class=\"text\" title=\"Jos\xc3\xa9\"", ""},
      {"JOS\xc3\x89", "<tr class=\"me top top3\"><td class=\"rank\">3</td><td class=\"name\"><span class=\"line\"><span class=\"text\" title=\"Jos\xc3\xa9\"", ""},
      {"ann", "<tr class=\"me top top1\"><td class=\"rank\">1</td>", ""},
      {"\xe2\x82\xacUROGAMER", "<tr class=\"me top top3\"><td class=\"rank\">3</td><td class=\"name\"><span class=\"line\"><span class=\"text\" title=\"\xe2\x82\xacuroGamer\"", ""},
      {"\xc5\x92uvre", "", "No account is named \xc5\x92uvre."},  // anonymous names are not accounts
      {"Jos\xe9", "", "No account is named so"},       // not UTF-8
      {"\xe2\x98\x83", "", "No account is named so"},  // not in the code page
  };
  for (const Find& f : finds) {
    std::string page = Get("/boards/Demo", {{"around", f.typed}}).body;
    if (*f.shownRow != '\0') {
      EXPECT_NE(page.find(f.shownRow), std::string::npos) << f.typed << "\n" << page;
    }
    if (*f.message != '\0') {
      EXPECT_NE(page.find(f.message), std::string::npos) << f.typed << "\n" << page;
    }
    // The "me" mark appears exactly when a row was expected, so failed lookups mark nothing.
    EXPECT_EQ(page.find("class=\"me") != std::string::npos, *f.shownRow != '\0') << f.typed;
  }
  nlohmann::json around = nlohmann::json::parse(Get("/api/v1/games/Demo/scores", {{"around", "jos\xc3\xa9"}}).body);
  // The reply gives the account's stored name in UTF-8, not the case the query used.
  EXPECT_EQ(around["around"]["name"], "Jos\xc3\xa9");
  EXPECT_EQ(around["around"]["rank"], 3);
  // A name a rename keeps finds the account it was: the player's game may still send it.
  std::string error;
  // The rename returns 1. The old name must still find the account, now shown under the new name.
  ASSERT_EQ(store->RenameAccount("Demo", "Jos\xe9", "Pepe", "test", &error), 1) << error;
  std::string renamed = Get("/boards/Demo", {{"around", "jOS\xc3\xa9"}}).body;
  EXPECT_NE(renamed.find("<tr class=\"me top top3\"><td class=\"rank\">3</td><td class=\"name\"><span class=\"line\"><span class=\"text\" title=\"Pepe\""),
            std::string::npos) << renamed;
  nlohmann::json none = nlohmann::json::parse(Get("/api/v1/games/Demo/scores", {{"around", "\xc5\x92uvre"}}).body);
  EXPECT_TRUE(none["around"]["rank"].is_null());
  EXPECT_TRUE(none["scores"].empty());
}

TEST_F(WebViewsTest, TheBoardHasCategoryTabsOneTableAndPagesAtTopAndBottom) {
  // All 250 scores are 60 seconds old, so they fall in this week too; pages of 100 make offset 100
  // page 2 of 3.
  for (int i = 1; i <= 250; ++i) Add(i, 1000 - i, "p" + std::to_string(i), kNow - 60);
  std::string page = Get("/boards/Demo", {{"category", "week"}, {"offset", "100"}}).body;
  EXPECT_EQ(page.find("<table"), page.rfind("<table")) << "one table";
  // The current category is plain strong text and the other tabs are links.
  EXPECT_NE(page.find("<strong aria-current=\"page\">This week</strong>"), std::string::npos) << page;
  EXPECT_NE(page.find("<a href=\"?mode=Easy&amp;category=today\">Today</a>"), std::string::npos) << page;
  size_t table = page.find("<table");
  size_t top = page.find("<nav class=\"pages\""), bottom = page.rfind("<nav class=\"pages\"");
  ASSERT_NE(top, std::string::npos);
  EXPECT_LT(top, table);
  EXPECT_GT(bottom, table);
  // The top and bottom page navigation must say the same thing, including the next link and the
  // link to page 3.
  for (size_t at : {top, bottom}) {
    std::string nav = page.substr(at, page.find("</nav>", at) - at);
    EXPECT_NE(nav.find("Page 2 of 3"), std::string::npos) << nav;
    EXPECT_NE(nav.find("rel=\"next\" href=\"?mode=Easy&amp;category=week&amp;offset=200\""), std::string::npos) << nav;
    EXPECT_NE(nav.find("<a href=\"?mode=Easy&amp;category=week&amp;offset=200\">3</a>"), std::string::npos) << nav;
  }
  HttpResponse script = Get("/board.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.body.find("datetime"), std::string::npos);
  // The policy allows only same-origin scripts, which is why the board's code is served from its
  // own file with no inline script.
  EXPECT_NE(Header(Get("/boards/Demo"), "Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos) << "no inline script";
}

TEST_F(WebViewsTest, TheGamesApiListsGamesAndTheirModes) {
  Add(1, 10, "a", kNow, "a", "Hard");
  Add(2, 10, "b", kNow, "", "Easy");
  HttpResponse r = Get("/api/v1/games");
  ASSERT_EQ(r.status, 200) << r.body;
  // NeedsStore tells the server to answer this path on the store pool.
  EXPECT_TRUE(WebViews::NeedsStore("/api/v1/games")) << "it reads the store: answered on the store pool";
  nlohmann::json body = nlohmann::json::parse(r.body);
  ASSERT_EQ(body["games"].size(), 2u);
  EXPECT_EQ(body["games"][0]["name"], "Demo");
  // Modes are listed by name, while the default mode is Hard, the only one with an account score.
  // The second game has no scores yet but is still listed.
  EXPECT_EQ(body["games"][0]["modes"], nlohmann::json({"Easy", "Hard"}));
  EXPECT_EQ(body["games"][0]["mode"], "Hard");
  EXPECT_EQ(body["games"][0]["board"], "/boards/Demo");
  EXPECT_EQ(body["games"][1]["name"], "Caf\xc3\xa9 Game");
  // The scores link percent-encodes the game name's stored bytes, while the name field gives them
  // as UTF-8.
  EXPECT_EQ(body["games"][1]["scores"], "/api/v1/games/Caf%E9%20Game/scores");
}

TEST_F(WebViewsTest, TheApiRefusesWhatItCannotServe) {
  struct Case {
    std::string path;
    std::multimap<std::string, std::string> query;
    int status;
  } cases[] = {
      {"/api/v1/games/Other/scores", {}, 404},
      {"/api/v1/games/Demo/scores", {{"category", "year"}}, 400},
      {"/api/v1/games/Demo/scores", {{"limit", "0"}}, 400},
      {"/api/v1/games/Demo/scores", {{"limit", "501"}}, 400},
      {"/api/v1/games/Demo/scores", {{"limit", "ten"}}, 400},
      {"/api/v1/games/Demo/scores", {{"offset", "-1"}}, 400},
      {"/api/v1/games/Demo/scores", {{"offset", "10001"}}, 400},
      {"/boards/Other", {}, 404},
  };
  for (const Case& c : cases) {
    HttpResponse r = Get(c.path, c.query);
    EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
    // Only JSON refusals are checked for an "error" key; the board's 404 may be HTML.
    if (r.contentType == "application/json") {
      EXPECT_TRUE(nlohmann::json::parse(r.body).contains("error")) << r.body;
    }
  }
  // An empty game name or an unknown path is not served at all, so those never reach Answer.
  EXPECT_FALSE(WebViews::Serves("/api/v1/games//scores"));
  EXPECT_FALSE(WebViews::Serves("/boards/"));
  EXPECT_FALSE(WebViews::Serves("/other"));
}

TEST_F(WebViewsTest, AnswersCarryAnEtagAndAMatchGetsNotModified) {
  Add(1, 10, "ann", kNow);
  for (const char* path : {"/api/v1/games/Demo/scores", "/boards/Demo", "/"}) {
    HttpResponse first = Get(path);
    std::string tag = Header(first, "ETag");
    ASSERT_FALSE(tag.empty()) << path;
    EXPECT_NE(Header(first, "Cache-Control").find("max-age="), std::string::npos);
    // A list of tags that includes the weak form of the current tag counts as a match and gives
    // 304 with no body; a list without it gives 200.
    HttpResponse again = Get(path, {}, "\"other\", W/" + tag);
    EXPECT_EQ(again.status, 304) << path;
    EXPECT_TRUE(again.body.empty());
    EXPECT_EQ(Get(path, {}, "\"other\"").status, 200);
  }
  std::string before = Header(Get("/api/v1/games/Demo/scores"), "ETag");
  Add(2, 20, "bob", kNow);
  // The tag follows the data, so a cached page cannot outlive a new score.
  EXPECT_NE(Header(Get("/api/v1/games/Demo/scores"), "ETag"), before) << "a new score changes the tag";
}

TEST_F(WebViewsTest, EveryTextOnThePagesIsEscaped) {
  Add(1, 10, "<script>alert(1)</script>", kNow);
  // The second score is stored in a mode whose name is markup, so both row names and mode links
  // are checked for escaping.
  Add(2, 5, "\"quoted\" & 'single' caf\xe9", kNow, "", "<b>mode</b>");
  std::string page = Get("/boards/Demo", {{"mode", "Easy"}}).body;
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  // The one script element is the board's own file.
  EXPECT_EQ(page.find("<script"), page.find("<script src=\"/board.js\" defer></script>"));
  EXPECT_EQ(page.find("<script"), page.rfind("<script"));
  EXPECT_NE(page.find("&lt;b&gt;mode&lt;/b&gt;"), std::string::npos) << "mode links";
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  std::string other = Get("/boards/Demo", {{"mode", "<b>mode</b>"}}).body;
  // Quotes, the ampersand and the apostrophe are escaped, and the stored byte comes out as UTF-8.
  EXPECT_NE(other.find("&quot;quoted&quot; &amp; &#39;single&#39; caf\xc3\xa9"), std::string::npos) << other;
  std::string index = Get("/").body;
  // The index links each game by its percent-encoded name and shows the name in UTF-8.
  EXPECT_NE(index.find("href=\"/boards/Caf%E9%20Game\">Caf\xc3\xa9 Game</a>"), std::string::npos) << index;
}

}  // namespace
}  // namespace hiscore
