// Files only their owner may read, for what holds password hashes (a SQLite database, a backup),
// and putting a finished file in place without ever writing over another.
#pragma once

#include <string>

namespace hiscore {

// Makes `path` an empty file of mode 0600 (less what the umask takes) unless something is there
// already, which is left as it is. False with *why when it can be neither made nor found.
bool CreatePrivateFile(const std::string& path, std::string* why);

// A new, empty file of mode 0600 beside `path`, named `path` + ".partial-" and six characters,
// open for writing: its descriptor, which the caller closes, and its name in *made. -1 with *why.
int CreatePartialFile(const std::string& path, std::string* made, std::string* why);

// Gives the file `from` the name `to`, unless `to` exists (then *existed is set and nothing moves),
// and syncs the folder so the new name survives a crash. False with *why otherwise.
bool MoveIntoPlace(const std::string& from, const std::string& to, bool* existed, std::string* why);

// True when anything (a file, a folder, a dangling link) has the name `path`.
bool NameTaken(const std::string& path);

}  // namespace hiscore
