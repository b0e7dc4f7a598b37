// Reading the blocklist and looking a name up in it.
#include "name_blocklist.h"

#include <fstream>

#include "windows1252.h"

namespace hiscore {

bool NameBlocklist::Read(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot read the names blocklist " + path;
    return false;
  }
  std::vector<std::string> folded;
  std::string line;
  while (std::getline(in, line)) {
    // A line of nothing but blanks gives npos and is passed over. The "#" is tested after the
    // leading blanks, so "  # note" counts as a comment too.
    size_t a = line.find_first_not_of(" \t\r");
    size_t b = line.find_last_not_of(" \t\r");
    if (a == std::string::npos || line[a] == '#') continue;
    line = line.substr(a, b - a + 1);
    std::string bytes;
    // A line that is not valid UTF-8, or that spells a character the code page lacks, is kept as
    // raw bytes.
    if (!Utf8ToWindows1252(line, &bytes)) bytes = line;
    folded.push_back(FoldWindows1252Case(bytes));
  }
  if (in.bad()) {
    *why = "cannot read the names blocklist " + path;
    return false;
  }
  // The list is replaced only after the whole file has been read; a failed read leaves the earlier
  // list in force.
  mFolded = std::move(folded);
  return true;
}

bool NameBlocklist::Blocks(const std::string& name) const {
  if (mFolded.empty()) return false;
  std::string folded = FoldWindows1252Case(name);
  for (const std::string& listed : mFolded) {
    // This is a substring test on folded bytes, so a listed "bob" also blocks "XBobY".
    if (folded.find(listed) != std::string::npos) return true;
  }
  return false;
}

}  // namespace hiscore
