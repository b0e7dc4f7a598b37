// Writing a CSV cell safe to open in a spreadsheet.
#include "csv_cell.h"

namespace hiscore {
namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal number: a sign, digits, a fraction, an exponent ("-12", "+3.5", "-1e6").
bool Number(const std::string& text) {
  size_t i = 0, n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = i;
  while (i < n && Digit(text[i])) ++i;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && Digit(text[i])) ++i;
  }
  // Refuses a sign with no digits and a bare point: - and +. are not numbers, while -.5 and 3.
  // are.
  if (i == digits || (i == digits + 1 && text[digits] == '.')) return false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent = i;
    while (i < n && Digit(text[i])) ++i;
    if (i == exponent) return false;
  }
  return i == n;
}

bool ReadAsFormula(const std::string& text) {
  if (text.empty()) return false;
  switch (text[0]) {
    case '=': case '@': case '\t': case '\r':
      return true;
    case '+': case '-':
      // A leading sign counts as a formula unless the whole text is a number, so -12 stays as it
      // is and -1+2 gets an apostrophe.
      return !Number(text);
    default:
      return false;
  }
}

}  // namespace

std::string CsvCell(const std::string& text) {
  // The apostrophe is added before quoting, so it ends up inside the quotes: =a,b becomes "'=a,b".
  std::string cell = ReadAsFormula(text) ? "'" + text : text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    // Each double quote is doubled inside the quoted cell.
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace hiscore
