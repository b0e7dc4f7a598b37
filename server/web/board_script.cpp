// The board's script.
#include "board_script.h"

namespace hiscore {

// The path that Serves, NeedsStore and Answer compare against. The pages' Content-Security-Policy
// admits scripts from the service's own origin, so the script served at this path can run there.
const char kBoardScriptPath[] = "/board.js";

// Each time element whose datetime attribute parses gets its local date and time as a title. Its
// text becomes relative when it is under thirty days old, else the local date; ago returns null
// from thirty days on. A time in the future is clamped to zero and reads "just now". For example,
// 7200 seconds ago reads "2 h ago".
const char kBoardScript[] = R"js("use strict";
(function () {
  function ago(seconds) {
    if (seconds < 60) return "just now";
    if (seconds < 3600) return Math.floor(seconds / 60) + " min ago";
    if (seconds < 86400) return Math.floor(seconds / 3600) + " h ago";
    if (seconds < 86400 * 30) return Math.floor(seconds / 86400) + " d ago";
    return null;
  }
  var now = Date.now();
  var times = document.querySelectorAll("time[datetime]");
  for (var i = 0; i < times.length; i++) {
    var t = times[i], when = new Date(t.getAttribute("datetime"));
    if (isNaN(when.getTime())) continue;
    var local = when.toLocaleString(undefined, {dateStyle: "medium", timeStyle: "short"});
    var relative = ago(Math.max(0, (now - when.getTime()) / 1000));
    t.title = local;
    t.textContent = relative !== null ? relative : when.toLocaleDateString(undefined, {dateStyle: "medium"});
    t.className = "local";
  }
})();
)js";

}  // namespace hiscore
