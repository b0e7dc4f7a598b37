// The web leaderboard in a real browser, and moderation seen everywhere a score shows. Scores go
// in through the Xtra's protocol to a running service; headless Chromium (Debian's, one browser
// for every page here) loads /boards/Demo and its DOM is read back: the rows, their order, the
// category links, and a hostile name shown as text; and its layout is measured at a phone's
// width and a desktop's. Then `hiscore-server admin remove` takes a score off, and it is gone
// from the page, the JSON API and the score list the Xtra reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "chromium_session.h"
#include "hiscore/hiscore_manager.h"
#include "loopback_client.h"
#include "service_process.h"
#include "support/test_env.h"
#include "xtra_request.h"

namespace hiscore {
namespace test {
namespace {

const char kHostile[] = "<script>alert(1)</script>";

std::string Quote(const std::string& text) { return "'" + text + "'"; }  // paths of our own making

std::string Between(const std::string& text, const std::string& open, const std::string& close, size_t* at) {
  size_t a = text.find(open, *at);
  if (a == std::string::npos) return "";
  a += open.size();
  size_t b = text.find(close, a);
  if (b == std::string::npos) return "";
  *at = b + close.size();
  return text.substr(a, b - a);
}

// The rows of a section's table as the browser serialised them: the text of each cell.
std::vector<std::vector<std::string>> SectionRows(const std::string& dom, const std::string& id) {
  size_t at = 0;
  std::string section = Between(dom, "<section id=\"" + id + "\">", "</section>", &at);
  std::vector<std::vector<std::string>> rows;
  size_t rowAt = 0;
  std::string body = Between(section, "<tbody>", "</tbody>", &rowAt);
  size_t r = 0;
  for (std::string row; !(row = Between(body, "<tr", "</tr>", &r)).empty();) {
    std::vector<std::string> cells;
    size_t c = 0;
    for (std::string cell; (cell = Between(row, "<td", "</td>", &c), !cell.empty());) {
      cells.push_back(cell.substr(cell.find('>') + 1));
    }
    rows.push_back(cells);
  }
  return rows;
}

// The name in a name cell, without the marks beside it.
std::string NameText(const std::string& cell) {
  size_t at = cell.find("class=\"text\"");
  return at == std::string::npos ? "" : Between(cell, "\">", "</span>", &at);
}

bool IsAccepted(const Response& r) {
  return r.answered && r.status == 200 && r.body.find("<message>") == std::string::npos;
}

// The layout of the board's table as the browser drew it, read by a script in the page.
const char kMeasure[] = R"js((() => {
  const box = (e) => { const r = e.getBoundingClientRect(); return {left: r.left, right: r.right, top: r.top, bottom: r.bottom}; };
  // The box of an element's text alone, without its cell's padding.
  const ink = (e) => { const range = document.createRange(); range.selectNodeContents(e); return box(range); };
  const lines = (e) => {
    const range = document.createRange();
    range.selectNodeContents(e);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
  };
  let rightmost = 0;
  for (const e of document.querySelectorAll("body *")) rightmost = Math.max(rightmost, e.getBoundingClientRect().right);
  return {
    innerWidth: window.innerWidth,
    scrollWidth: document.documentElement.scrollWidth,
    rightmost: rightmost,
    table: box(document.querySelector("table")),
    headers: [...document.querySelectorAll("thead th")].map((th) => ({text: th.textContent, box: ink(th)})),
    badges: [...document.querySelectorAll("td.name .anonymous")].map((b) => {
      const cell = b.closest("td");
      return {name: cell.querySelector(".text").textContent, name_box: box(cell.querySelector(".text")),
              badge: box(b), cell: box(cell)};
    }),
    dates: [...document.querySelectorAll("td.date")].map((td) => ({text: td.textContent, lines: lines(td)})),
  };
})())js";

double Middle(const nlohmann::json& box) { return (box["top"].get<double>() + box["bottom"].get<double>()) / 2; }

// What a reader sees of the page loaded `width` px wide: every anonymous badge whole, beside its
// name; each date on one line; headers apart; at a phone's width nothing to scroll sideways, at a
// desktop's a table as wide as the page allows.
void ExpectTheTableFits(ChromiumSession& browser, int width, const std::string& page) {
  std::string why;
  nlohmann::json m = browser.Evaluate(kMeasure, &why);
  ASSERT_TRUE(m.is_object()) << why;
  SCOPED_TRACE(page + " at " + std::to_string(width) + " px");
  ASSERT_EQ(m["innerWidth"], width);
  ASSERT_FALSE(m["badges"].empty()) << "the page shows anonymous scores";
  for (const nlohmann::json& b : m["badges"]) {
    std::string name = b["name"].get<std::string>().substr(0, 20);
    EXPECT_LT(std::abs(Middle(b["badge"]) - Middle(b["name_box"])), 4) << name << ": the badge is on a line of its own " << b;
    EXPECT_GE(b["badge"]["left"].get<double>(), b["name_box"]["right"].get<double>() - 0.5) << name << ": over the name " << b;
    EXPECT_LE(b["badge"]["right"].get<double>(), b["cell"]["right"].get<double>() + 0.5) << name << ": the badge is cut " << b;
  }
  for (const nlohmann::json& d : m["dates"]) EXPECT_EQ(d["lines"], 1) << d["text"];
  const nlohmann::json& headers = m["headers"];
  ASSERT_EQ(headers.size(), 4u);
  for (size_t i = 1; i < headers.size(); ++i) {
    EXPECT_GE(headers[i]["box"]["left"].get<double>() - headers[i - 1]["box"]["right"].get<double>(), 4)
        << headers[i - 1] << " and " << headers[i] << " touch";
  }
  if (width <= 480) {
    EXPECT_LE(m["scrollWidth"].get<double>(), width) << "the page scrolls sideways";
    EXPECT_LE(m["rightmost"].get<double>(), width + 0.5) << "something reaches past the screen";
  } else {
    EXPECT_GE(m["table"]["right"].get<double>() - m["table"]["left"].get<double>(), 0.8 * width)
        << "the table is a column in the middle of a desktop's screen: " << m["table"];
  }
}

// One browser for every test here, started with the first.
class BoardBrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ChromiumSession::Installed()) {
      sWhyNot = "chromium is not installed (scripts/bootstrap installs it)";
      return;
    }
    sFolder = new Folder;
    sBrowser = new ChromiumSession;
    if (!sBrowser->Start(sFolder->path, &sWhyNot)) {
      delete sBrowser;
      sBrowser = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete sBrowser;
    delete sFolder;
    sBrowser = nullptr;
    sFolder = nullptr;
  }
  void SetUp() override {
    if (sBrowser == nullptr) GTEST_SKIP() << sWhyNot;
  }
  // The DOM of `url` loaded `width` px wide; "" with the failure reported.
  static std::string Page(const std::string& url, int width = 1200) {
    std::string why, dom;
    if (sBrowser->Load(url, width, &why)) dom = sBrowser->Dom(&why);
    EXPECT_FALSE(dom.empty()) << url << ": " << why;
    return dom;
  }
  // A screenshot of the page loaded last, left in the working folder (the build tree's, under
  // ctest) for a person to look at.
  static void Screenshot(int width, const std::string& png) {
    std::string why;
    std::pair<int, int> size = sBrowser->Screenshot(png, &why);
    EXPECT_EQ(size.first, width) << png << ": " << why;
    EXPECT_GT(size.second, 0) << png;
    std::printf("screenshot %s: %d x %d\n", png.c_str(), size.first, size.second);
  }

  static ChromiumSession* sBrowser;
  static Folder* sFolder;
  static std::string sWhyNot;
};

ChromiumSession* BoardBrowserTest::sBrowser = nullptr;
Folder* BoardBrowserTest::sFolder = nullptr;
std::string BoardBrowserTest::sWhyNot;


TEST_F(BoardBrowserTest, ThePageShowsTheBoardAndARemovedScoreIsGoneEverywhere) {
  char made[] = "/tmp/twxtra-board-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  std::string folder = made, db = folder + "/scores.db";
  ServiceProcess service;
  ASSERT_TRUE(service.Start(db, folder + "/service.log")) << FileText(folder + "/service.log");
  struct Sent {
    int guid, score;
    const char* name;
  } sent[] = {{1, 300, "ann"}, {2, 200, kHostile}, {3, 100, "bob"}, {4, 999999, "cheat"}};
  for (const Sent& s : sent) {
    ScoreToSend score;
    score.guid = GuidText(s.guid);
    score.score = s.score;
    score.name = s.name;
    ASSERT_TRUE(IsAccepted(Request(service.port(), SubmitTarget(score), 30))) << s.name;
  }

  std::string url = "http://127.0.0.1:" + std::to_string(service.port()) + "/boards/Demo";
  std::string dom = Page(url);
  EXPECT_EQ(dom.find("<script>"), std::string::npos) << "the hostile name became an element";
  EXPECT_NE(dom.find("<strong aria-current=\"page\">All time</strong>"), std::string::npos);
  for (const char* link : {"category=month\">This month</a>", "category=week\">This week</a>",
                           "category=today\">Today</a>"}) {
    EXPECT_NE(dom.find(link), std::string::npos) << link;
  }
  for (const char* category : {"alltime", "month", "week", "today"}) {
    std::string page = Page(url + "?category=" + category);
    auto rows = SectionRows(page, category);
    ASSERT_EQ(rows.size(), 4u) << category << "\n" << dom;
    const char* names[] = {"cheat", "ann", "&lt;script&gt;alert(1)&lt;/script&gt;", "bob"};
    const char* scores[] = {"999,999", "300", "200", "100"};
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_GE(rows[i].size(), 4u);
      EXPECT_EQ(rows[i][0], std::to_string(i + 1)) << category;
      EXPECT_EQ(NameText(rows[i][1]), names[i]) << category;
      EXPECT_EQ(rows[i][2], scores[i]) << category;
    }
  }

  // The moderator takes the cheat off, with the service running.
  std::string remove = std::string(TW_HISCORE_SERVER_PATH) + " admin --db " + Quote(db) +
                       " remove --game Demo --guid " + GuidText(4) + " --reason cheated >" + Quote(folder + "/admin.out") + " 2>" + Quote(folder + "/admin.log");
  ASSERT_EQ(std::system(remove.c_str()), 0) << FileText(folder + "/admin.log");

  std::string after = Page(url + "?category=today");
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.find("cheat"), std::string::npos);
  EXPECT_EQ(SectionRows(after, "today").size(), 3u);

  Response api = Request(service.port(), "/api/v1/games/Demo/scores?category=week", 30);
  ASSERT_EQ(api.status, 200) << api.body;
  nlohmann::json body = nlohmann::json::parse(api.body);
  EXPECT_EQ(body["total"], 3);
  EXPECT_EQ(body["scores"][0]["name"], "ann");

  Response list = Request(service.port(), ListTarget("alltime"), 30);
  tw::test::IsolateUserFolders();
  std::unique_ptr<tw::HiscoreManager> xtra(
      tw::HiscoreManager::Create(tw::Str("Demo"), tw::Str(kDemoKey), tw::Str("1.0")));
  ASSERT_TRUE(xtra->ReadScoreListReply(tw::Str(list.body.c_str()))) << list.body;
  ASSERT_EQ(xtra->mOnlineScores.count(), 3);
  EXPECT_STREQ(xtra->mOnlineScores.rows[0].name.CStr(), "ann");
  EXPECT_STREQ(xtra->mOnlineScores.rows[1].name.CStr(), kHostile);

  // Sent again as it was (a replayed request), it stays off.
  ScoreToSend replay;
  replay.guid = GuidText(4);
  replay.score = 999999;
  replay.name = "cheat";
  Response again = Request(service.port(), SubmitTarget(replay), 30);
  EXPECT_NE(again.body.find("<message>"), std::string::npos) << again.body;

  EXPECT_EQ(service.Stop(20), 0);
  std::system(("rm -rf " + Quote(folder)).c_str());
}

// A board a player reads: anonymous scores marked, digits grouped, times with their zone, a
// labelled mode switcher, paging and "find me", laid out to fit a phone's width and a desktop's,
// a name too long for the screen among them. The screenshots are left beside the test
// (board-390.png, board-1280.png) for a person to look at.
TEST_F(BoardBrowserTest, MarksPagingAndFindMeAtPhoneAndDesktopWidths) {
  Folder folder;
  ServiceProcess service;
  ASSERT_TRUE(service.Start(folder.path + "/scores.db", folder.path + "/service.log",
                            {"--password-iterations", "10000"}))
      << FileText(folder.path + "/service.log");
  const std::string longName(120, 'W');
  int n = 0;
  for (int i = 0; i < 130; ++i) {
    ScoreToSend score(GuidText(++n), 2147483000 - i * 1000, i == 3 ? longName : "player " + std::to_string(i));
    // Players on four addresses, each within the default limit of submissions a minute.
    std::string source = "127.0.7." + std::to_string(i % 4 + 1);
    ASSERT_TRUE(IsAccepted(Request(service.port(), SubmitTarget(score), 30, source.c_str()))) << i;
  }
  ScoreToSend mine(GuidText(++n), 2147483000 - 120500, "me", "secret");  // place 122
  ASSERT_TRUE(IsAccepted(Request(service.port(), SubmitTarget(mine), 30)));
  ScoreToSend other(GuidText(++n), 7, "me", "secret");
  other.type = "Hard";
  ASSERT_TRUE(IsAccepted(Request(service.port(), SubmitTarget(other), 30)));

  std::string base = "http://127.0.0.1:" + std::to_string(service.port()) + "/boards/Demo";
  for (int width : {390, 1280}) {
    std::string top = Page(base, width);
    ExpectTheTableFits(*sBrowser, width, "the top");
    std::string png = "board-" + std::to_string(width) + ".png";
    Screenshot(width, png);
    auto rows = SectionRows(top, "alltime");
    ASSERT_EQ(rows.size(), 100u) << width;
    EXPECT_EQ(rows[0][2], "2,147,483,000");
    EXPECT_NE(rows[0][1].find("class=\"anonymous\""), std::string::npos) << rows[0][1];
    // The script made the time relative, with the reader's own time on hover.
    EXPECT_EQ(rows[0][3].find("UTC"), std::string::npos) << rows[0][3];
    EXPECT_NE(rows[0][3].find("class=\"local\""), std::string::npos) << rows[0][3];
    EXPECT_NE(top.find("<span class=\"label\" id=\"modes-label\">Mode:</span>"), std::string::npos);
    EXPECT_NE(top.find("rel=\"next\" href=\"?mode=Easy&amp;category=alltime&amp;offset=100\""), std::string::npos);

    std::string next = Page(base + "?mode=Easy&category=alltime&offset=100", width);
    rows = SectionRows(next, "alltime");
    ASSERT_EQ(rows.size(), 31u) << width;
    EXPECT_EQ(rows[0][0], "101");
    EXPECT_NE(next.find("rel=\"prev\" href=\"?mode=Easy&amp;category=alltime\""), std::string::npos);
    EXPECT_EQ(next.find("rel=\"next\""), std::string::npos);

    std::string found = Page(base + "?mode=Easy&around=me", width);
    ExpectTheTableFits(*sBrowser, width, "around me");
    rows = SectionRows(found, "alltime");
    ASSERT_EQ(rows.size(), 11u) << found;  // centred on place 122
    EXPECT_NE(found.find("<tr class=\"me\"><td class=\"rank\">122</td>"), std::string::npos) << found;
    EXPECT_EQ(NameText(rows[5][1]), "me");
    EXPECT_EQ(rows[5][1].find("class=\"anonymous\""), std::string::npos) << "an account's score is not marked";
  }
  EXPECT_EQ(service.Stop(20), 0);
}

// Each player's best by default, shared ranks, windows-1252 names and "Find me" as a browser
// sends it, at a phone's width and a desktop's.
TEST_F(BoardBrowserTest, EachPlayersBestWindowsNamesAndFindMe) {
  Folder folder;
  ServiceProcess service;
  ASSERT_TRUE(service.Start(folder.path + "/scores.db", folder.path + "/service.log",
                            {"--password-iterations", "10000"}))
      << FileText(folder.path + "/service.log");
  struct Sent {
    int score;
    const char* name;
    const char* password;
  } sent[] = {{10000, "Ann", "pw"}, {10000, "\x8cuvre", ""}, {9000, "Ann", "pw"}, {10000, "\x80uroGamer", "pw2"},
              {10000, "Jos\xe9", "pw3"}, {500, "Ann", "pw"}};
  int n = 0;
  for (const Sent& s : sent) {
    ScoreToSend score(GuidText(++n), s.score, s.name, s.password);
    ASSERT_TRUE(IsAccepted(Request(service.port(), SubmitTarget(score), 30))) << s.name;
  }
  std::string base = "http://127.0.0.1:" + std::to_string(service.port()) + "/boards/Demo";
  for (int width : {390, 1280}) {
    std::string dom = Page(base, width);
    ExpectTheTableFits(*sBrowser, width, "each player's best");
    Screenshot(width, "board-best-" + std::to_string(width) + ".png");
    auto rows = SectionRows(dom, "alltime");
    ASSERT_EQ(rows.size(), 4u) << "one row per account\n" << dom;
    for (const auto& row : rows) EXPECT_EQ(row[0], "1") << "four scores of 10,000 share the first place";
    EXPECT_EQ(NameText(rows[0][1]), "Ann");
    EXPECT_EQ(NameText(rows[1][1]), "\xc5\x92uvre");
    EXPECT_EQ(NameText(rows[2][1]), "\xe2\x82\xac" "uroGamer");
    EXPECT_EQ(dom.find("<table"), dom.rfind("<table")) << "one table to a page";
    std::string all = Page(base + "?view=all", width);
    rows = SectionRows(all, "alltime");
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[4][0], "5");
    for (const char* typed : {"Jos%C3%A9", "jos%C3%A9", "ann"}) {
      std::string found = Page(base + "?around=" + typed, width);
      EXPECT_NE(found.find("<tr class=\"me top top1\"><td class=\"rank\">1</td>"), std::string::npos) << typed << found;
    }
    std::string guest = Page(base + "?around=%C5%92uvre", width);
    EXPECT_NE(guest.find("No account is named \xc5\x92uvre."), std::string::npos) << guest;
    EXPECT_NE(guest.find("Scores sent without an account cannot be found."), std::string::npos);
  }
  EXPECT_EQ(service.Stop(20), 0);
}

}  // namespace
}  // namespace test
}  // namespace hiscore
