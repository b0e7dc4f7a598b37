// The score file's contents as text: aligned columns for reading, CSV for spreadsheets.
#include "score_report.h"

#include "base/csv_cell.h"
#include "base/windows1252.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace twscore {
namespace {

std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A text of the file (the game's windows-1252 bytes) as a UTF-8 cell.
std::string CsvField(const std::string& text) { return hiscore::CsvCell(hiscore::Windows1252ToUtf8(text)); }

}  // namespace

std::string Printable(const std::string& text) {
  std::string out;
  // As UTF-8 first: the code page's 0x80-0x9F are letters and signs there, never C1 controls.
  for (unsigned char c : hiscore::Windows1252ToUtf8(text)) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Totals(const tw::ScoreFileContents& contents) {
  size_t rows = 0;
  for (const tw::ScoreTable& t : contents.tables) rows += t.rows.size();
  return Plural(contents.tables.size(), "table", "tables") + ", " + Plural(rows, "score", "scores") + ", " +
         Plural(contents.users.size(), "remembered account", "remembered accounts");
}

void PrintContents(const tw::ScoreFileContents& contents, std::ostream* out) {
  static const char* const kHeadings[] = {"rank", "score", "name", "submitted", "guid", "version", "game data"};
  constexpr size_t kColumns = sizeof kHeadings / sizeof kHeadings[0];
  if (contents.tables.empty()) *out << "no score tables\n";
  for (const tw::ScoreTable& table : contents.tables) {
    *out << "table \"" << Printable(table.name.CStr()) << "\": " << Plural(table.rows.size(), "score", "scores")
         << "\n";
    std::vector<std::vector<std::string>> cells;
    cells.push_back(std::vector<std::string>(kHeadings, kHeadings + kColumns));
    for (const tw::ScoreRow& r : table.rows) {
      cells.push_back({std::to_string(r.rank), std::to_string(r.score), "\"" + Printable(r.name.CStr()) + "\"",
                       r.submitted ? "yes" : "no", r.guid.Length() > 0 ? Printable(r.guid.CStr()) : "-",
                       "\"" + Printable(r.version.CStr()) + "\"", "\"" + Printable(r.gameData.CStr()) + "\""});
    }
    size_t width[kColumns] = {};
    for (const auto& line : cells)
      for (size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], line[c].size());
    for (const auto& line : cells) {
      std::string text = " ";
      for (size_t c = 0; c < kColumns; ++c) {
        // Numbers to the right, texts to the left; the last column is not padded.
        std::string pad(width[c] - line[c].size(), ' ');
        text += " ";
        if (c < 2) {
          text += pad + line[c];
        } else {
          text += line[c];
          if (c + 1 < kColumns) text += pad;
        }
      }
      *out << text << "\n";
    }
  }
  *out << Plural(contents.users.size(), "remembered account", "remembered accounts")
       << (contents.users.empty() ? "\n" : ":\n");
  for (const tw::RememberedUser& u : contents.users) {
    *out << "  player \"" << Printable(u.player.CStr()) << "\" account \"" << Printable(u.name.CStr())
         << "\" (password kept, not shown)\n";
  }
}

void PrintCsv(const tw::ScoreFileContents& contents, std::ostream* out) {
  *out << hiscore::kScoreCsvHeader;
  for (const tw::ScoreTable& table : contents.tables) {
    for (const tw::ScoreRow& r : table.rows) {
      // No account and no time: the service's columns (admin export), which a score file lacks.
      *out << CsvField(table.name.CStr()) << "," << r.rank << "," << CsvField(r.name.CStr()) << ",," << r.score << ","
           << CsvField(r.gameData.CStr()) << "," << CsvField(r.version.CStr()) << "," << (r.submitted ? 1 : 0) << ",,"
           << CsvField(r.guid.CStr()) << "\r\n";
    }
  }
}

}  // namespace twscore
