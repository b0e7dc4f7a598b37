// Writing the board and index pages.
#include "board_page.h"

#include <cstdio>
#include <ctime>

#include "base/latin1.h"

namespace hiscore {
namespace {

const char kHead[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
const char kStyle[] =
    "<style>\n"
    "body{font-family:system-ui,sans-serif;margin:0 auto;max-width:44em;padding:0 .75em;line-height:1.4}\n"
    "nav a,nav strong{display:inline-block;margin:.2em .6em .2em 0}\n"
    ".label{font-weight:600;margin-right:.4em}\n"
    "form.find{margin:.6em 0}form.find input{max-width:60%}\n"
    // A fixed layout gives the name what the rank, score and date leave; a long name wraps within
    // two lines and is cut there (its whole text is the cell's title), so no row grows tall.
    "table{border-collapse:collapse;width:100%;table-layout:fixed}\n"
    "th,td{padding:.3em .4em;text-align:left;border-bottom:1px solid #ddd;vertical-align:top}\n"
    "th.rank,td.rank{width:3.2em;text-align:right}\n"
    "th.score,td.score{width:7.5em;text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}\n"
    "th.date,td.date{width:6.5em}\n"
    "td.date time{display:block;font-size:.85em;line-height:1.25}\n"
    ".name .text{overflow-wrap:anywhere;display:-webkit-box;-webkit-box-orient:vertical;"
    "-webkit-line-clamp:2;overflow:hidden}\n"
    ".anonymous{font-size:.75em;color:#555;border:1px solid #bbb;border-radius:.3em;padding:0 .25em}\n"
    "tr.me{background:#fff3c4}\n"
    "nav.pages{margin:.4em 0 1em}\n"
    // On a phone the date's column narrows to its date, and the score's to a 2,147,483,647.
    "@media (max-width:30em){body{padding:0 .4em}th,td{padding:.3em .25em}th.rank,td.rank{width:2.3em}"
    "th.score,td.score{width:6.9em;font-size:.9em}th.date,td.date{width:5.6em}}\n"
    "</style>\n</head>\n<body>\n";

// The board's address with these query values ("" values left out).
std::string BoardLink(const Board& board, const std::string& category, int64_t offset) {
  std::string query = "?mode=" + UrlPart(board.mode);
  if (!category.empty()) query += "&category=" + UrlPart(category);
  if (offset > 0) query += "&offset=" + std::to_string(offset);
  if (!board.around.empty()) query += "&around=" + UrlPart(board.around);
  return HtmlText(query);
}

std::string Row(const Board& board, const StoredScore& s, int64_t rank) {
  bool mine = !board.around.empty() && s.account == board.around;
  std::string name = HtmlText(s.name);
  std::string row = std::string(mine ? "<tr class=\"me\">" : "<tr>") + "<td class=\"rank\">" +
                    GroupedDigits(rank) + "</td><td class=\"name\"><span class=\"text\" title=\"" + name + "\">" +
                    name + "</span>";
  if (s.account.empty()) row += " <span class=\"anonymous\" title=\"Sent without an account\">anonymous</span>";
  std::string day = UtcTime(s.created, true);
  std::string time = UtcTime(s.created).substr(11, 5);
  row += "</td><td class=\"score\">" + GroupedDigits(s.score) + "</td><td class=\"date\"><time datetime=\"" +
         UtcTime(s.created) + "\">" + day + " " + time + " UTC</time></td></tr>\n";
  return row;
}

}  // namespace

std::string HtmlText(const std::string& bytes) {
  std::string text;
  for (char c : Latin1ToUtf8(bytes)) {
    switch (c) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      case '"': text += "&quot;"; break;
      case '\'': text += "&#39;"; break;
      // Control characters have no place in a page (a mode asked for in the address can hold any).
      case '\t': case '\n': case '\r': text += c; break;
      default: text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    }
  }
  return text;
}

std::string UrlPart(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string part;
  for (unsigned char c : bytes) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      part += static_cast<char>(c);
    } else {
      part += '%';
      part += kDigits[c >> 4];
      part += kDigits[c & 15];
    }
  }
  return part;
}

std::string UtcTime(int64_t seconds, bool dateOnly) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, dateOnly ? "%Y-%m-%d" : "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string GroupedDigits(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return (n < 0 ? "-" : "") + digits;
}

std::string BoardPage(const Board& board) {
  std::string game = HtmlText(board.game);
  std::string page = kHead;
  page += "<title>" + game + " high scores</title>\n";
  page += kStyle;
  page += "<h1>" + game + "</h1>\n";
  if (board.modes.size() > 1) {
    page += "<nav class=\"modes\" aria-labelledby=\"modes-label\"><span class=\"label\" id=\"modes-label\">Mode:</span>";
    for (const std::string& mode : board.modes) {
      std::string shown = mode.empty() ? "-" : HtmlText(mode);
      if (mode == board.mode) {
        page += "<strong aria-current=\"page\">" + shown + "</strong> ";
      } else {
        page += "<a href=\"?mode=" + UrlPart(mode) + "\">" + shown + "</a> ";
      }
    }
    page += "</nav>\n";
  } else if (!board.modes.empty() && !board.mode.empty()) {
    page += "<p class=\"mode\"><span class=\"label\">Mode:</span>" + HtmlText(board.mode) + "</p>\n";
  }
  // "Find me": the rows around an account's best score in each category.
  page += "<form class=\"find\" method=\"get\"><input type=\"hidden\" name=\"mode\" value=\"" + HtmlText(board.mode) +
          "\"><label class=\"label\" for=\"around\">Find me</label><input id=\"around\" name=\"around\" "
          "placeholder=\"your account name\" maxlength=\"1023\" value=\"" +
          HtmlText(board.around) + "\"> <button type=\"submit\">Show</button></form>\n";
  page += "<nav class=\"categories\" aria-label=\"Categories\">";
  for (const BoardTable& table : board.tables) {
    page += std::string("<a href=\"#") + table.id + "\">" + table.name + "</a> ";
  }
  page += "</nav>\n";
  for (const BoardTable& table : board.tables) {
    page += std::string("<section id=\"") + table.id + "\">\n<h2>" + table.name + "</h2>\n";
    if (table.scores.empty()) {
      page += board.around.empty() ? "<p class=\"empty\">No scores yet.</p>\n</section>\n"
                                   : "<p class=\"empty\">" + HtmlText(board.around) +
                                         " has no score here, or none within the first 10,000.</p>\n</section>\n";
      continue;
    }
    page += "<table>\n<thead><tr><th class=\"rank\">Rank</th><th class=\"name\">Name</th><th class=\"score\">Score</th>"
            "<th class=\"date\">Date (UTC)</th></tr></thead>\n<tbody>\n";
    int64_t rank = table.offset;
    for (const StoredScore& s : table.scores) page += Row(board, s, ++rank);
    page += "</tbody>\n</table>\n";
    std::string links;
    if (table.offset > 0) {
      int64_t previous = table.offset > board.pageRows ? table.offset - board.pageRows : 0;
      links += "<a rel=\"prev\" href=\"" + BoardLink(board, table.id, previous) + "\">Previous</a> ";
    }
    if (table.more && table.nextOffset >= 0) {
      links += "<a rel=\"next\" href=\"" + BoardLink(board, table.id, table.nextOffset) + "\">Next</a>";
    }
    if (!links.empty()) page += std::string("<nav class=\"pages\" aria-label=\"Pages of ") + table.name + "\">" + links + "</nav>\n";
    page += "</section>\n";
  }
  if (!board.category.empty() || !board.around.empty()) {
    page += "<p><a href=\"" + HtmlText("?mode=" + UrlPart(board.mode)) + "\">Every category from the top</a></p>\n";
  }
  page += "<p><a href=\"/\">All games</a></p>\n</body>\n</html>\n";
  return page;
}

std::string IndexPage(const std::vector<std::string>& games) {
  std::string page = kHead;
  page += "<title>High scores</title>\n";
  page += kStyle;
  page += "<h1>High scores</h1>\n<ul class=\"games\">\n";
  for (const std::string& game : games) {
    page += "<li><a href=\"/boards/" + UrlPart(game) + "\">" + HtmlText(game) + "</a></li>\n";
  }
  page += "</ul>\n</body>\n</html>\n";
  return page;
}

std::string NotFoundPage(const std::string& what) {
  std::string page = kHead;
  page += "<title>Not found</title>\n";
  page += kStyle;
  page += "<h1>Not found</h1>\n<p>" + HtmlText(what) + "</p>\n<p><a href=\"/\">All games</a></p>\n</body>\n</html>\n";
  return page;
}

}  // namespace hiscore
