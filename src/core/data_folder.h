// The per-user data folder of a game: the application data folder, "Tovella", the game name.
#pragma once

namespace tw {

// Writes the folder path, ending with the path separator, into `out` and creates the two folders
// below the application data folder when they are missing. The game name is the host's text;
// the path is one of the platform layer (UTF-8 on Windows). Returns 0 on success; -1 when the
// game name or the buffer is missing, the system gives no application data folder, the game name
// would leave its folder (a path separator of either kind, a drive colon, "." or ".."), in which
// case nothing is created, or the folders cannot be made; otherwise the path's length without
// terminator, when it does not fit `size` bytes, also creating nothing.
int DataFolderPath(bool allUsers, const char* gameName, char* out, int size);

// Whether DataFolderPath refuses the game name as one that would leave its folder.
bool GameNameLeavesItsFolder(const char* gameName);

}  // namespace tw
