// The board's one script, served as /board.js (the pages' policy takes scripts from the service
// itself only): each time becomes relative to now ("2 h ago") with the reader's own date and time
// on hover. Without it the page shows the same times in UTC.
#pragma once

namespace hiscore {

extern const char kBoardScriptPath[];
extern const char kBoardScript[];

}  // namespace hiscore
