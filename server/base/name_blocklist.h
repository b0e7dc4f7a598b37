// The names a game's maker will not have on the boards, listed one a line in a file: a name
// that holds any of them, in any case and also inside a longer name, is refused.
#pragma once

#include <string>
#include <vector>

namespace hiscore {

class NameBlocklist {
 public:
  // Reads the file at `path`: a name a line, ends of lines and blanks around it trimmed; empty
  // lines and lines starting with "#" are passed over. A line that is UTF-8 is taken as the
  // windows-1252 text it spells (as the game would send it), any other as windows-1252 bytes.
  // False with a reason when the file cannot be read.
  bool Read(const std::string& path, std::string* why);

  // Whether `name` (windows-1252 bytes, as the game sent it) holds a listed name.
  bool Blocks(const std::string& name) const;
  bool empty() const { return mFolded.empty(); }

 private:
  std::vector<std::string> mFolded;  // each listed name, its case folded
};

}  // namespace hiscore
