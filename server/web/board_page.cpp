// Writing the board and index pages.
#include "board_page.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/categories.h"
#include "base/windows1252.h"

namespace hiscore {
namespace {

const char kHead[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
const char kStyle[] =
    "<style>\n"
    "body{font-family:system-ui,sans-serif;margin:0 auto;max-width:72em;padding:0 1em;line-height:1.4}\n"
    "nav a,nav strong{display:inline-block;margin:.2em .6em .2em 0}\n"
    ".label{font-weight:600;margin-right:.4em}\n"
    "form.find{margin:.6em 0}form.find input{max-width:60%}.find-note{font-size:.85em;color:#555;margin:.2em 0}\n"
    "nav.tabs{display:flex;flex-wrap:wrap;border-bottom:2px solid #888;margin:.8em 0 .4em}\n"
    "nav.tabs a,nav.tabs strong{margin:0 .2em 0 0;padding:.35em .8em;border:1px solid #bbb;border-bottom:none;"
    "border-radius:.4em .4em 0 0;text-decoration:none}\n"
    "nav.tabs strong{background:#333;color:#fff;border-color:#333}\n"
    "nav.views{font-size:.9em}\n"
    // A fixed layout: rank, score and date take the widths set here and the name what is left,
    // so no name, however long, pushes the score or the date off a phone's screen.
    "table{border-collapse:collapse;width:100%;table-layout:fixed}\n"
    "th,td{padding:.3em .5em;text-align:left;border-bottom:1px solid #ddd;vertical-align:baseline}\n"
    "th.rank,td.rank{width:3.5em;text-align:right;padding-right:1em}\n"
    "th.score,td.score{width:7.5em;text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}\n"
    "th.date,td.date{width:11em;white-space:nowrap;text-align:right;overflow:hidden;text-overflow:ellipsis}\n"
    // The name on one line: a long one is cut (its whole text is the title), and the anonymous
    // badge stays whole beside it, whatever the font makes of either's width: the line is a flex
    // row in which the name alone gives way.
    "td.name{overflow:hidden}\n"
    ".name .line{display:flex;align-items:baseline;gap:.35em;white-space:nowrap}\n"
    ".name .text{min-width:0;overflow:hidden;text-overflow:ellipsis}\n"
    ".anonymous{flex:none;font-size:.75em;color:#555;border:1px solid #bbb;border-radius:.3em;padding:0 .25em}\n"
    "tr.top td{font-weight:600}tr.top .anonymous{font-weight:normal}tr.top td.rank{font-size:1.1em}\n"
    "tr.top1{background:#fff4cc}tr.top2{background:#f0f0f0}tr.top3{background:#f8e8da}\n"
    "tr.me{background:#d8f0ff}\n"
    "nav.pages{margin:.5em 0}nav.pages .count{margin-right:.8em;color:#444}\n"
    // On a phone every pixel goes to the name: narrower padding and a smaller score and date.
    "@media (max-width:30em){body{padding:0 .4em}th,td{padding:.3em .2em}th.rank,td.rank{width:2.2em;"
    "padding-right:.5em}td.score,td.date{font-size:.85em}th.score,td.score{width:5.6em}th.date,td.date{width:5.2em}"
    "th.name,td.name,th.date,td.date{padding-left:.5em}.hm{display:none}.anonymous{font-size:.6em}"
    "nav.tabs a,nav.tabs strong{padding:.3em .5em}}\n"
    "</style>\n";

// The board's address with these query values (defaults left out).
std::string BoardLink(const Board& board, const std::string& category, bool everyScore, int64_t offset) {
  // Mode always comes first, even when empty; the whole query is then HTML-escaped, so its "&"
  // separators go into an href attribute as "&amp;".
  std::string query = "?mode=" + UrlPart(board.mode);
  if (!category.empty()) query += "&category=" + UrlPart(category);
  if (everyScore) query += "&view=all";
  // Offset 0 is the default and is left out, so the first page's link carries only the mode and
  // the filters.
  if (offset > 0) query += "&offset=" + std::to_string(offset);
  // The typed search is carried into every link, so paging keeps the same "find me" request.
  if (!board.aroundAsked.empty()) query += "&around=" + UrlPart(board.aroundAsked);
  return HtmlEscape(query);
}

std::string Row(const Board& board, const StoredScore& s, int64_t rank) {
  // The searched account's rows are marked "me"; anonymous scores have an empty account and never
  // match, since around must be non-empty.
  bool mine = !board.around.empty() && s.account == board.around;
  std::string classes = mine ? "me" : "";
  // Ranks 1 to 3 also get "top" and a class of their own, so the searched account at rank 2 gives
  // class "me top top2".
  if (rank <= 3) classes += std::string(classes.empty() ? "" : " ") + "top top" + std::to_string(rank);
  // The name is converted from Windows-1252 and escaped once, then used both as the title, so a
  // name cut off on screen can be read whole, and as the visible text.
  std::string name = HtmlText(s.name);
  std::string row = (classes.empty() ? std::string("<tr>") : "<tr class=\"" + classes + "\">") +
                    "<td class=\"rank\">" + GroupedDigits(rank) + "</td><td class=\"name\"><span class=\"line\">" +
                    "<span class=\"text\" title=\"" + name + "\">" + name + "</span>";
  if (s.account.empty()) row += " <span class=\"anonymous\" title=\"Sent without an account\">anonymous</span>";
  // The full UTC time goes into datetime and title; the cell shows the date, then characters 11 to
  // 15 of the "YYYY-MM-DDTHH:MM:SSZ" form, the hours and minutes, in a span the phone layout
  // hides.
  std::string utc = UtcTime(s.created);
  row += "</span></td><td class=\"score\">" + GroupedDigits(s.score) + "</td><td class=\"date\"><time datetime=\"" + utc +
         "\" title=\"" + utc + "\">" + UtcTime(s.created, true) + "<span class=\"hm\"> " + utc.substr(11, 5) +
         " UTC</span></time></td></tr>\n";
  return row;
}

// "Page 2 of 5" and links to the pages near this one, the first and the last, and Previous and Next.
std::string PageLinks(const Board& board, const std::string& where) {
  const BoardTable& t = board.table;
  int64_t rows = board.pageRows;
  // Worked numbers: with 25 rows a page, offset 50, 1,000 rows and deepest 10,000, page is 3 and
  // pages is (min(1000, 10025) + 24) / 25 = 40.
  int64_t page = t.offset / rows + 1;
  // Rows beyond deepest plus one page are not counted, so a long list shows a capped page count
  // followed by "+".
  int64_t pages = std::max<int64_t>(1, (std::min(t.rows, board.deepest + rows) + rows - 1) / rows);
  // An offset that is not a multiple of the page size, a window centred on a searched row, falls
  // between pages, so at least one page must follow it when more rows exist.
  if (t.offset % rows != 0) pages = std::max(pages, page + (t.more ? 1 : 0));  // a window centred on a row
  // A single page with nothing before or after it gets no navigation at all.
  if (pages <= 1 && t.offset == 0 && !t.more) return "";
  std::string links = "<nav class=\"pages\" aria-label=\"Pages, " + where + "\"><span class=\"count\">Page " +
                      GroupedDigits(page) + " of " + GroupedDigits(pages) + (t.rows > board.deepest + rows ? "+" : "") +
                      "</span>";
  if (t.offset > 0) {
    // Previous never goes below 0, so offset 10 with 25 rows a page links to offset 0.
    int64_t previous = t.offset > rows ? t.offset - rows : 0;
    links += "<a rel=\"prev\" href=\"" + BoardLink(board, board.category, board.everyScore, previous) + "\">Previous</a> ";
  }
  int64_t last = -1;
  for (int64_t p = 1; p <= pages; ++p) {
    // Shows page 1, the last page and the pages within two of this one: for page 3 of 40 that
    // gives 1 2 3 4 5 … 40.
    if (p != 1 && p != pages && (p < page - 2 || p > page + 2)) continue;
    // An ellipsis marks each gap between the numbers shown.
    if (last >= 0 && p > last + 1) links += "… ";
    last = p;
    // The current page is bold only when the offset starts a page; in a centred window every
    // number stays a link.
    if (p == page && t.offset % rows == 0) {
      links += "<strong aria-current=\"page\">" + GroupedDigits(p) + "</strong> ";
    } else if ((p - 1) * rows <= board.deepest) {
      links += "<a href=\"" + BoardLink(board, board.category, board.everyScore, (p - 1) * rows) + "\">" +
               GroupedDigits(p) + "</a> ";
    }
  }
  // Next uses the table's own nextOffset rather than the offset plus one page, and is left out
  // when that value is negative.
  if (t.more && t.nextOffset >= 0) {
    links += "<a rel=\"next\" href=\"" + BoardLink(board, board.category, board.everyScore, t.nextOffset) + "\">Next</a>";
  }
  return links + "</nav>\n";
}

}  // namespace

// Escapes the five characters that matter in HTML text and attributes; bytes from 0x80 up pass
// through, so multi-byte UTF-8 stays whole.
std::string HtmlEscape(const std::string& utf8) {
  std::string text;
  for (char c : utf8) {
    switch (c) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      case '"': text += "&quot;"; break;
      case '\'': text += "&#39;"; break;
      // Control characters have no place in a page (a mode asked for in the address can hold any).
      case '\t': case '\n': case '\r': text += c; break;
      // Any other control byte, and DEL (0x7f), becomes "?".
      default: text += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    }
  }
  return text;
}

// Converts stored bytes from Windows-1252 to UTF-8 before escaping, since the page declares itself
// utf-8.
std::string HtmlText(const std::string& bytes) { return HtmlEscape(Windows1252ToUtf8(bytes)); }

// Percent-encodes every byte except letters, digits and "-._~", using upper-case hex: a space
// gives "%20", and the single byte 0xE9 gives "%E9".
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
  // gmtime_r rather than gmtime, so concurrent callers do not share gmtime's static result.
  gmtime_r(&t, &utc);
  char text[32];
  // dateOnly gives "YYYY-MM-DD"; otherwise the result is the fixed-width form ending in Z, whose
  // layout Row relies on when it cuts out the hours and minutes.
  std::strftime(text, sizeof text, dateOnly ? "%Y-%m-%d" : "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string GroupedDigits(int64_t n) {
  // Groups the digits of the absolute value and puts the sign back afterwards.
  std::string digits = std::to_string(n < 0 ? -n : n);
  // Inserts commas from the right every three digits: 1234567 gets one at 4, then at 1, giving
  // "1,234,567"; three digits or fewer get none.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return (n < 0 ? "-" : "") + digits;
}

std::string BoardPage(const Board& board) {
  std::string game = HtmlText(board.game);
  // What "find me" was given, shown only as a name the game could have sent.
  std::string typedBytes;
  // False when the typed text holds a character Windows-1252 cannot encode; such a name is then
  // neither echoed back in the box nor named in the message.
  bool typedName = Utf8ToWindows1252(board.aroundAsked, &typedBytes);
  std::string page = kHead;
  page += "<title>" + game + " high scores</title>\n";
  page += kStyle;
  page += "<script src=\"/board.js\" defer></script>\n</head>\n<body>\n";
  page += "<h1>" + game + "</h1>\n";
  // A mode menu appears only when there is more than one mode, with the empty mode listed as "-".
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
  // "Find me": the rows around an account's best score.
  page += "<form class=\"find\" method=\"get\"><input type=\"hidden\" name=\"mode\" value=\"" + HtmlText(board.mode) +
          "\"><input type=\"hidden\" name=\"category\" value=\"" + HtmlEscape(board.category) + "\">" +
          (board.everyScore ? "<input type=\"hidden\" name=\"view\" value=\"all\">" : "") +
          "<label class=\"label\" for=\"around\">Find me</label><input id=\"around\" name=\"around\" "
          "placeholder=\"your account name\" maxlength=\"1023\" value=\"" +
          (typedName ? HtmlText(typedBytes) : "") + "\"> <button type=\"submit\">Show</button>"
          "<p class=\"find-note\">Finds an account's best score by the account's name, in capitals or not. "
          "Scores sent without an account cannot be found.</p></form>\n";
  page += "<nav class=\"tabs\" aria-label=\"Categories\">";
  // One tab per category; switching category resets the offset to 0 but keeps the current view.
  for (const Category& c : kCategories) {
    if (board.category == c.id) {
      page += std::string("<strong aria-current=\"page\">") + c.name + "</strong>";
    } else {
      page += "<a href=\"" + BoardLink(board, c.id, board.everyScore, 0) + "\">" + c.name + "</a>";
    }
  }
  page += "</nav>\n";
  // The link offers the other view, always starting from the first page.
  page += board.everyScore
              ? "<nav class=\"views\">Every score. <a href=\"" + BoardLink(board, board.category, false, 0) +
                    "\">Show each player's best only</a></nav>\n"
              : "<nav class=\"views\">Each player's best; scores without an account each count. <a href=\"" +
                    BoardLink(board, board.category, true, 0) + "\">Show every score</a></nav>\n";
  const BoardTable& table = board.table;
  page += std::string("<section id=\"") + table.id + "\">\n<h2>" + table.name + "</h2>\n";
  // A search that matched no account: the typed text is set but no account was resolved.
  if (!board.aroundAsked.empty() && board.around.empty()) {
    page += typedName ? "<p class=\"empty\">No account is named " + HtmlText(typedBytes) + ".</p>\n"
                      : "<p class=\"empty\">No account is named so: the name holds a character no player's name can.</p>\n";
  } else if (table.scores.empty()) {
    // An empty table means an empty board when nothing was searched; otherwise the account that
    // was found has no score within the limit stated.
    page += board.aroundAsked.empty() ? "<p class=\"empty\">No scores yet.</p>\n"
                                      : "<p class=\"empty\">" + HtmlText(board.around) +
                                            " has no score here, or none within the first 10,000.</p>\n";
  } else {
    page += PageLinks(board, "top");
    page += "<table>\n<thead><tr><th class=\"rank\">Rank</th><th class=\"name\">Name</th><th class=\"score\">Score</th>"
            "<th class=\"date\">When</th></tr></thead>\n<tbody>\n";
    // ranks must hold an entry for every score, since it is read at the same index.
    for (size_t i = 0; i < table.scores.size(); ++i) page += Row(board, table.scores[i], table.ranks[i]);
    page += "</tbody>\n</table>\n";
    page += PageLinks(board, "bottom");
  }
  page += "</section>\n";
  if (!board.aroundAsked.empty()) {
    // From the top keeps only the mode, dropping the category, view, offset and search.
    page += "<p><a href=\"" + HtmlEscape("?mode=" + UrlPart(board.mode)) + "\">From the top</a></p>\n";
  }
  page += "<p><a href=\"/\">All games</a></p>\n</body>\n</html>\n";
  return page;
}

std::string IndexPage(const std::vector<std::string>& games) {
  std::string page = kHead;
  page += "<title>High scores</title>\n";
  page += kStyle;
  page += "</head>\n<body>\n<h1>High scores</h1>\n<ul class=\"games\">\n";
  for (const std::string& game : games) {
    // Each game links to /boards/ followed by its URL-encoded name; the visible name is converted
    // from Windows-1252 and escaped.
    page += "<li><a href=\"/boards/" + UrlPart(game) + "\">" + HtmlText(game) + "</a></li>\n";
  }
  page += "</ul>\n</body>\n</html>\n";
  return page;
}

std::string NotFoundPage(const std::string& what) {
  std::string page = kHead;
  page += "<title>Not found</title>\n";
  page += kStyle;
  // The message goes through HtmlText, so it is read as Windows-1252 bytes and escaped.
  page += "</head>\n<body>\n<h1>Not found</h1>\n<p>" + HtmlText(what) + "</p>\n<p><a href=\"/\">All games</a></p>\n</body>\n</html>\n";
  return page;
}

}  // namespace hiscore
