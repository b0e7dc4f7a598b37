// Driving headless Chromium over its DevTools pipe.
#include "chromium_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base64.h"

namespace hiscore {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

const int kAnswerMilliseconds = 60000;  // for any one message; a loaded machine is slow, not silent

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits up to `seconds` for the process to end; true when it did (and was reaped).
bool Reaped(pid_t pid, double seconds) {
  // Measured on the steady clock, so a change of the wall clock neither ends nor stretches the
  // wait; the process is checked every 20 ms.
  for (auto start = Clock::now(); std::chrono::duration<double>(Clock::now() - start).count() < seconds;) {
    // With WNOHANG, waitpid returns 0 while the process still runs and its pid once it has ended,
    // reaping it in the same call.
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

// The shell's `command -v` finds the program on the PATH; std::system gives 0 only when that shell
// exits with status 0.
bool ChromiumSession::Installed() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

ChromiumSession::~ChromiumSession() {
  if (mPid > 0) {
    std::string ignored;
    if (mToBrowser >= 0) {
      // The command takes the next id like any other, but no answer is read: the wait below only
      // watches for the process to end.
      std::string close = nlohmann::json{{"id", mNextId++}, {"method", "Browser.close"}}.dump();
      // Each DevTools message on the pipe ends with a NUL byte, as Next expects of the answers.
      close.push_back('\0');
      (void)!write(mToBrowser, close.data(), close.size());
    }
    // Chromium ends its helpers as it closes; should it hang, its process group (made for it
    // at the start) goes with it.
    if (!Reaped(mPid, 10)) {
      // A negative pid signals the whole process group whose id is mPid, made by setpgid in Start,
      // so Chromium's helper processes die with it.
      kill(-mPid, SIGKILL);
      // A blocking wait reaps the killed child so that no zombie stays behind.
      waitpid(mPid, nullptr, 0);
    }
  }
  // Descriptors are closed after the wait, and also when Start failed after making the pipes,
  // since Start stores them before checking fork.
  if (mToBrowser >= 0) close(mToBrowser);
  if (mFromBrowser >= 0) close(mFromBrowser);
}

// Cut to 2000 characters so that the error texts that end with the log stay readable.
std::string ChromiumSession::Log() const { return Text(mLogPath).substr(0, 2000); }

bool ChromiumSession::Start(const std::string& folder, std::string* why) {
  int commands[2], answers[2];
  // `commands` carries messages to the browser and `answers` carries them back; both must exist
  // before the fork so the child inherits them.
  if (pipe(commands) != 0 || pipe(answers) != 0) {
    *why = "no pipe";
    return false;
  }
  // A browser that ends while a command is written must not end the test with it.
  signal(SIGPIPE, SIG_IGN);
  // Set before the fork because the child opens this path itself.
  mLogPath = folder + "/chromium.log";
  // Everything the child needs is made before the fork: between fork and exec it only moves
  // descriptors.
  std::vector<std::string> args = {"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                   "--disable-dev-shm-usage", "--no-first-run", "--hide-scrollbars",
                                   "--remote-debugging-pipe", "--user-data-dir=" + folder + "/chromium-profile",
                                   "about:blank"};
  // The new HOME comes first and every other variable follows, with any inherited HOME left out.
  std::vector<std::string> env = {"HOME=" + folder};  // its settings and caches in the folder
  for (char** e = environ; *e != nullptr; ++e) {
    // Comparing five characters includes the '=', so a variable such as HOMEDIR=... is kept.
    if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
  }
  std::vector<char*> argv, envp;
  // execvpe needs writable char pointers; they point into `args` and `env`, which stay alive in
  // this frame until the exec.
  for (std::string& a : args) argv.push_back(&a[0]);
  for (std::string& e : env) envp.push_back(&e[0]);
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  mPid = fork();
  if (mPid == 0) {
    // The child makes its own process group, with its pid as the group's id, so the destructor's
    // kill(-mPid) reaches all it starts.
    setpgid(0, 0);
    // Above 4 first, so that moving them to 3 and 4 cannot close one another.
    int in = fcntl(commands[0], F_DUPFD, 10), out = fcntl(answers[1], F_DUPFD, 10);
    // Truncated on each start, so Log shows only this browser's output.
    int log = open(mLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The pipe protocol wants commands on fd 3 and answers on fd 4; the child exits with 127 if
    // any of this fails.
    if (in < 0 || out < 0 || log < 0 || dup2(in, 3) < 0 || dup2(out, 4) < 0) _exit(127);
    // Standard output and error both go to the log, which Log reads back into error texts.
    dup2(log, 1);
    dup2(log, 2);
    // Closes every other inherited descriptor, including the parent's ends of both pipes and the
    // copies at 10 and above; otherwise the browser would hold a write end of its own answer pipe
    // and the parent would never see the end of the file.
    for (int fd = 5; fd < 1024; ++fd) close(fd);
    execvpe(argv[0], argv.data(), envp.data());
    // Reached only when the exec failed.
    _exit(127);
  }
  // The parent makes the same group too, so it exists whichever process runs first.
  if (mPid > 0) setpgid(mPid, mPid);  // either side may make the group first
  // The parent drops the child's ends: once the browser exits, a read of `answers` returns 0 and
  // Next reports that Chromium ended.
  close(commands[0]);
  close(answers[1]);
  // Stored even when the fork failed, so that the destructor closes them.
  mToBrowser = commands[1];
  mFromBrowser = answers[0];
  if (mPid < 0) {
    *why = "cannot fork";
    return false;
  }
  // The first command waits up to kAnswerMilliseconds for the browser to start and answer; it goes
  // to the browser itself, not to a page.
  nlohmann::json target = Call("Target.createTarget", {{"url", "about:blank"}}, false, why);
  if (target.is_null()) return false;
  // With flatten, the page's messages come over the same pipe tagged with a sessionId, which Call
  // adds when toPage is set.
  nlohmann::json attached =
      Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, false, why);
  if (attached.is_null()) return false;
  // The page's session id is used by Call for page commands and to keep only this page's events.
  mSession = attached["sessionId"].get<std::string>();
  // Every load asks the service, as a browser of its own for each page would: the pages say how
  // long they may be kept, and a test reads a page again after changing what it shows.
  return !Call("Page.enable", nlohmann::json::object(), true, why).is_null() &&
         !Call("Network.enable", nlohmann::json::object(), true, why).is_null() &&
         !Call("Network.setCacheDisabled", {{"cacheDisabled", true}}, true, why).is_null();
}

// Messages are split at NUL bytes; mUnread may hold several whole messages and the start of
// another, so a buffered message is returned before any read.
nlohmann::json ChromiumSession::Next(std::string* why) {
  for (;;) {
    size_t end = mUnread.find('\0');
    if (end != std::string::npos) {
      std::string message = mUnread.substr(0, end);
      mUnread.erase(0, end + 1);
      // Without exceptions, text that is not JSON parses to a discarded value, which the callers
      // check.
      return nlohmann::json::parse(message, nullptr, false);
    }
    pollfd ready{mFromBrowser, POLLIN, 0};
    // poll gives 0 after the time limit and -1 on an error; the limit restarts with each read, so
    // bytes from any message keep the wait going.
    int polled = poll(&ready, 1, kAnswerMilliseconds);
    char bytes[65536];
    // A hang-up also makes poll report the descriptor ready; the read then returns 0 and counts as
    // the browser ending.
    ssize_t n = polled > 0 ? read(mFromBrowser, bytes, sizeof bytes) : -1;
    if (n <= 0) {
      *why = std::string(polled == 0 ? "no answer from chromium" : "chromium ended") + ": " + Log();
      return nullptr;
    }
    mUnread.append(bytes, static_cast<size_t>(n));
  }
}

nlohmann::json ChromiumSession::Call(const std::string& method, const nlohmann::json& params, bool toPage,
                                     std::string* why) {
  // Each command has its own increasing id, by which its answer is found among the other messages.
  int id = mNextId++;
  nlohmann::json command = {{"id", id}, {"method", method}, {"params", params}};
  // The sessionId routes the command to the attached page instead of the browser.
  if (toPage) command["sessionId"] = mSession;
  std::string bytes = command.dump();
  bytes.push_back('\0');
  // write may take only part of the bytes, so the rest is sent until all are gone; 0 or an error
  // ends the call.
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = write(mToBrowser, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) {
      *why = "chromium stopped reading: " + Log();
      return nullptr;
    }
    sent += static_cast<size_t>(n);
  }
  for (;;) {
    nlohmann::json message = Next(why);
    // Next fills *why when the pipe failed; a discarded parse leaves it empty, so only then is a
    // text given here.
    if (message.is_discarded() || message.is_null()) {
      if (why->empty()) *why = "chromium sent no JSON";
      return nullptr;
    }
    // Messages without an id are events; only the page's are kept for WaitForEvent, and the
    // browser's own are dropped.
    if (!message.contains("id")) {
      if (message.value("sessionId", "") == mSession) mEvents.push_back(std::move(message));
      continue;
    }
    // An answer to another id is skipped, and only this call's answer ends the loop.
    if (message["id"] != id) continue;
    if (message.contains("error")) {
      *why = method + ": " + message["error"].dump();
      return nullptr;
    }
    return message["result"];
  }
}

bool ChromiumSession::WaitForEvent(const std::string& method, std::string* why) {
  for (;;) {
    for (auto e = mEvents.begin(); e != mEvents.end(); ++e) {
      // The first matching event ends the wait; it and every event before it are erased, so a
      // later wait sees only newer events.
      if ((*e)["method"] == method) {
        mEvents.erase(mEvents.begin(), e + 1);
        return true;
      }
    }
    nlohmann::json message = Next(why);
    if (message.is_null() || message.is_discarded()) return false;
    // Answers that arrive here belong to no pending call and are dropped.
    if (!message.contains("id") && message.value("sessionId", "") == mSession) mEvents.push_back(std::move(message));
  }
}

bool ChromiumSession::Load(const std::string& url, int width, std::string* why) {
  // 480 px or less counts as a phone: 375 turns on mobile metrics and touch, while 481 gets
  // neither.
  bool phone = width <= 480;
  nlohmann::json metrics = {{"width", width}, {"height", 1400}, {"deviceScaleFactor", 1}, {"mobile", phone}};
  if (Call("Emulation.setDeviceMetricsOverride", metrics, true, why).is_null()) return false;
  if (Call("Emulation.setTouchEmulationEnabled", {{"enabled", phone}}, true, why).is_null()) return false;
  // Cleared before the navigation so that a load event of an earlier page cannot end this wait;
  // events that come during the navigate call are stored by Call.
  mEvents.clear();
  nlohmann::json navigated = Call("Page.navigate", {{"url", url}}, true, why);
  if (navigated.is_null()) return false;
  // A navigation that could not be made is answered with errorText rather than a protocol error,
  // so it is checked here.
  if (navigated.contains("errorText")) {
    *why = url + ": " + navigated["errorText"].get<std::string>();
    return false;
  }
  return WaitForEvent("Page.loadEventFired", why);
}

nlohmann::json ChromiumSession::Evaluate(const std::string& expression, std::string* why) {
  nlohmann::json answer =
      Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, true, why);
  if (answer.is_null()) return nullptr;
  // A script that throws still gets a normal answer, with exceptionDetails, so Call does not catch
  // it.
  if (answer.contains("exceptionDetails")) {
    *why = "the script threw: " + answer["exceptionDetails"].dump();
    return nullptr;
  }
  // A result without a value, such as undefined, gives null while *why stays unchanged.
  return answer["result"].value("value", nlohmann::json());
}

std::string ChromiumSession::Dom(std::string* why) {
  nlohmann::json dom = Evaluate("document.documentElement.outerHTML", why);
  // A failure or a value that is not a string gives "".
  return dom.is_string() ? dom.get<std::string>() : "";
}

std::pair<int, int> ChromiumSession::Screenshot(const std::string& png, std::string* why) {
  nlohmann::json shot = Call("Page.captureScreenshot", {{"format", "png"}}, true, why);
  if (shot.is_null()) return {0, 0};
  std::string text = shot["data"].get<std::string>();
  // The buffer is sized by Base64DecodedCapacity for the text's length and cut below to the n
  // bytes that Base64Decode reports.
  std::string bytes(static_cast<size_t>(tw::Base64DecodedCapacity(static_cast<int>(text.size()))), '\0');
  int n = tw::Base64Decode(reinterpret_cast<uint8_t*>(&bytes[0]), text.data(), static_cast<int>(text.size()));
  if (n <= 0) {
    *why = "the screenshot is not Base64";
    return {0, 0};
  }
  bytes.resize(static_cast<size_t>(n));
  // The file is written before the header is checked, so bytes that are no PNG are still saved.
  std::ofstream(png, std::ios::binary) << bytes;
  // The PNG header's IHDR chunk: width and height, big-endian, at bytes 16 and 20.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  // Reads four bytes as a big-endian number: bytes 00 00 03 20 give 800.
  auto number = [&](size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  return {number(16), number(20)};
}

}  // namespace test
}  // namespace hiscore
