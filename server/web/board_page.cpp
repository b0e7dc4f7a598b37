// Writing the board and index pages.
#include "board_page.h"

#include <cstdio>
#include <ctime>

#include "latin1.h"

namespace hiscore {
namespace {

const char kHead[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
const char kStyle[] =
    "<style>\n"
    "body{font-family:system-ui,sans-serif;margin:0 auto;max-width:40em;padding:0 .75em;line-height:1.4}\n"
    "nav a{display:inline-block;margin:.2em .6em .2em 0}\n"
    "table{border-collapse:collapse;width:100%}\n"
    "th,td{padding:.3em .4em;text-align:left;border-bottom:1px solid #ddd;overflow-wrap:anywhere}\n"
    "td.rank,td.score,th.rank,th.score{text-align:right;white-space:nowrap}\n"
    "td.date{white-space:nowrap}\n"
    "</style>\n</head>\n<body>\n";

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

std::string BoardPage(const Board& board) {
  std::string game = HtmlText(board.game);
  std::string page = kHead;
  page += "<title>" + game + " high scores</title>\n";
  page += kStyle;
  page += "<h1>" + game + "</h1>\n";
  if (board.modes.size() > 1) {
    page += "<nav class=\"modes\" aria-label=\"Game modes\">";
    for (const std::string& mode : board.modes) {
      std::string shown = mode.empty() ? "-" : HtmlText(mode);
      if (mode == board.mode) {
        page += "<strong>" + shown + "</strong> ";
      } else {
        page += "<a href=\"?mode=" + UrlPart(mode) + "\">" + shown + "</a> ";
      }
    }
    page += "</nav>\n";
  } else if (!board.modes.empty() && !board.mode.empty()) {
    page += "<p class=\"mode\">" + HtmlText(board.mode) + "</p>\n";
  }
  page += "<nav class=\"categories\" aria-label=\"Categories\">";
  for (const BoardTable& table : board.tables) {
    page += std::string("<a href=\"#") + table.id + "\">" + table.name + "</a> ";
  }
  page += "</nav>\n";
  for (const BoardTable& table : board.tables) {
    page += std::string("<section id=\"") + table.id + "\">\n<h2>" + table.name + "</h2>\n";
    if (table.scores.empty()) {
      page += "<p class=\"empty\">No scores yet.</p>\n</section>\n";
      continue;
    }
    page += "<table>\n<thead><tr><th class=\"rank\">Rank</th><th>Name</th><th class=\"score\">Score</th>"
            "<th>Date</th></tr></thead>\n<tbody>\n";
    int rank = 0;
    for (const StoredScore& s : table.scores) {
      page += "<tr><td class=\"rank\">" + std::to_string(++rank) + "</td><td class=\"name\">" + HtmlText(s.name) +
              "</td><td class=\"score\">" + std::to_string(s.score) + "</td><td class=\"date\"><time datetime=\"" +
              UtcTime(s.created) + "\">" + UtcTime(s.created, true) + "</time></td></tr>\n";
    }
    page += "</tbody>\n</table>\n</section>\n";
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
