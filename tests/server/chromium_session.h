// Debian's headless Chromium, started once and driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: JSON messages, each ended by a NUL byte, on the browser's fds 3 and
// 4). One browser serves every page a test loads: each load sets the viewport's width, and the
// page is then read back as its DOM, measured by a script run in it, or photographed.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace hiscore {
namespace test {

class ChromiumSession {
 public:
  ChromiumSession() = default;
  ~ChromiumSession();  // closes the browser, killing it when it does not close
  ChromiumSession(const ChromiumSession&) = delete;
  ChromiumSession& operator=(const ChromiumSession&) = delete;

  // True when `chromium` is on the PATH.
  static bool Installed();

  // Starts the browser, its profile and log in `folder`, and opens one page, which keeps nothing
  // in its cache. False with *why when it did not start or answer.
  bool Start(const std::string& folder, std::string* why);
  // Loads `url` in a viewport `width` px wide and 1400 high (a phone's, touch and all, up to 480
  // px) and waits for its load event, by which the page's deferred script has run.
  bool Load(const std::string& url, int width, std::string* why);
  // The value of the script `expression` run in the page (a promise is waited for); null with
  // *why when it threw or the browser did not answer.
  nlohmann::json Evaluate(const std::string& expression, std::string* why);
  // The page's DOM as the browser serialises it; "" with *why on a failure.
  std::string Dom(std::string* why);
  // A PNG of the viewport, written to `png`; its width and height, (0, 0) on a failure.
  std::pair<int, int> Screenshot(const std::string& png, std::string* why);

 private:
  // Sends a command (to the page when `toPage`) and waits for its answer: its "result", or null
  // with *why when it failed or no answer came within a minute.
  nlohmann::json Call(const std::string& method, const nlohmann::json& params, bool toPage, std::string* why);
  // The next message from the browser; null with *why after a minute of silence or when it ended.
  nlohmann::json Next(std::string* why);
  // Waits for the page's event `method`, including those that came while waiting for answers.
  bool WaitForEvent(const std::string& method, std::string* why);
  std::string Log() const;

  pid_t mPid = -1;
  int mToBrowser = -1;
  int mFromBrowser = -1;
  int mNextId = 1;
  std::string mSession;  // the page's
  std::string mLogPath;
  std::string mUnread;   // bytes read after the last whole message
  std::vector<nlohmann::json> mEvents;  // the page's events not waited for yet
};

}  // namespace test
}  // namespace hiscore
