// The platform seam: everything that differs between Windows and Linux, in the product's terms.
// One implementation per platform lives in win32/ and posix/; CMake compiles exactly one.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

namespace platform {

// The separator between folders in a path: '\' on Windows, '/' on Linux.
char PathSeparator();

// Paths. Every path the seam takes or gives is UTF-8 on Windows and reaches the system through
// its wide-character calls, so that a folder the ANSI code page cannot spell (a user named
// Łukasz on code page 1252, or 李) still works; a path too long for the plain calls is given to
// them in its "\\?\" form. On Linux a path is the bytes the system takes.

// A text the host handed over (a game name, a movie's path; the ANSI code page on Windows) as a
// part of a path: converted to UTF-8 on Windows, unchanged on Linux.
std::string PathFromHostText(const char* text);
// A path as text for the log, which holds the host's texts: in the ANSI code page on Windows
// (a character the code page lacks comes out as "?"), unchanged on Linux.
std::string PathForLog(const char* path);

// Writes the full path of the diagnostics log file, with its terminator, into out[size]:
// "c:\fenwold.log" on Windows; "fenwold.log" in $XDG_STATE_HOME (default ~/.local/state) on
// Linux, whose folder is created when missing. False, writing nothing, when no path can be had
// or it does not fit. Allocates nothing: the log runs when memory has run out.
bool LogFilePath(char* out, size_t size);
// The same path as a string, for those who may allocate (tools, tests); "" when none.
std::string LogFilePath();

// Opens a file as std::fopen does. Allocates nothing of its own (the C library may give the
// stream a buffer).
std::FILE* OpenFile(const char* path, const char* mode);
// Deletes a file. False when it is not there or cannot be deleted.
bool RemoveFile(const char* path);

// The local time now, from a 64-bit count of seconds on both platforms: the 32-bit Windows
// build's time_t runs out in January 2038, so neither std::time nor time_t is used there.
void LocalTimeNow(std::tm* out);
// The local time of `secondsSince1970` (seconds since 1970-01-01 00:00 UTC), as 64 bits. False
// when the system cannot convert it (before 1970 or after 3000 on Windows).
bool LocalTimeAt(int64_t secondsSince1970, std::tm* out);

// Stores the application data folder (all users' when `allUsers`, else the current user's) in
// *out, creating it when missing. On failure returns false and leaves *out unchanged.
bool AppDataFolder(bool allUsers, std::string* out);

// Creates one folder. True when a folder is there afterwards (made now, or there before).
bool MakeDirectory(const char* path);

// Puts the file `from` in the place of `to` in one step, replacing any file there. On failure
// returns false and leaves both as they were.
bool MoveFileOver(const char* from, const char* to);

// Writes what the stream buffers to the disk itself. False when that fails.
bool FlushToDisk(std::FILE* file);

// Fills 16 bytes of a new GUID. Returns false when the system gives none.
bool NewGuid(uint8_t out[16]);

}  // namespace platform

// ---- Windows, input and the display (Windows: user32 and DirectDraw; Linux: the desktop the
// program installed, posix/desktop.h, and with none: no window, no button down, no display) ----
namespace platform {

using WindowHandle = void*;
using ModuleHandle = void*;

// The window in front, or null when there is none.
WindowHandle ForegroundWindow();

// The module instance handle a window belongs to (GetWindowLongA with GWL_HINSTANCE); null for
// a null window. For a window of another process it is an address in that process, which says
// nothing about this one: ask WindowOfThisProcess first.
ModuleHandle WindowModule(WindowHandle window);

// Whether the window belongs to this process (GetWindowThreadProcessId against the current
// process). False for a null window.
bool WindowOfThisProcess(WindowHandle window);

enum class MouseButton { Left, Right };

// Whether that mouse button is down at this moment (GetAsyncKeyState, most significant bit).
bool MouseButtonDown(MouseButton button);

// The bits per pixel of the primary display's current setting. False when it cannot be read.
bool CurrentBitsPerPixel(int* bitsPerPixel);

// The DirectDraw 7 object through which the display mode is changed. Owned by its creator.
class DirectDisplay {
 public:
  // Null when the system gives none (Linux: when no desktop is installed).
  static DirectDisplay* Create();
  ~DirectDisplay();
  DirectDisplay(const DirectDisplay&) = delete;
  DirectDisplay& operator=(const DirectDisplay&) = delete;

  // Cooperative level fullscreen and exclusive (DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE) for `window`.
  bool SetExclusive(WindowHandle window);
  // Cooperative level normal, for no window.
  bool SetNormal();
  // Display mode of that size and depth, default refresh rate, no flags.
  bool SetMode(int width, int height, int bitsPerPixel);
  bool RestoreMode();

 private:
  explicit DirectDisplay(void* object) : mObject(object) {}
  void* mObject;  // the DirectDraw object on Windows; the desktop it was made on on Linux
};

}  // namespace platform

// ---- Modules and the program ----
namespace platform {

// Loads a module by name or path (a path as above; the system's search applies to a bare name).
// Null on failure.
void* LoadModule(const char* name);
// The address of an exported function, or null.
void* ModuleFunction(void* module, const char* name);
void UnloadModule(void* module);
// The file name ending of a loadable module: ".dll" on Windows, ".so" on Linux.
const char* ModuleSuffix();

// The full path of the process's program file (a path as above); "" when it cannot be had
// whole (a path cut short by the buffer counts as none).
std::string ProgramPath();

}  // namespace platform

// ---- HTTP transfers and their worker threads ----
namespace platform {

// The process-wide internet session every transfer uses (WinInet on Windows, libcurl on Linux).
// Called on the host's thread; null when it cannot be opened. Never closed.
void* OpenInternetSession();

// One HTTP GET, read in chunks on a worker thread. Certificates are checked on both platforms:
// a server no trusted authority vouches for is refused. A request that starts over https is
// never redirected to plain http. A reply cut short (fewer bytes than its Content-Length, or a
// chunked reply without its last chunk) is a failed transfer, not a whole one.
// Windows: "https:" and "http:" URLs (exactly those lower-case characters) go through a
// connection and request of their own, to the port the URL names (else 443 or 80), with the host
// and the path with its query taken whole however long, and certificate checks for https; every
// other URL through InternetOpenUrlA. Connect, send and receive timeouts of 30 seconds, on the
// session and on each connection, bound every blocking call. Linux: libcurl, http and https
// only, the system's CA store; the request is made in short waits by Available and WaitForData.
// Both keep a connection open after a whole reply, for the next request to the same server
// (WinInet by itself; on Linux the session hands it to the next transfer with the same scheme,
// host and port, whatever worker makes it), and the Linux session shares DNS answers and TLS
// sessions among all transfers. The reader's destruction gives its connection back.
class HttpReader {
 public:
  static constexpr int kFailed = -1;
  static constexpr int kNothingYet = -2;

  // Makes the request. Null when it cannot be made (no session, a URL that cannot be split, a
  // refused connection, a request that could not be sent). Windows: never throws (memory that
  // runs out fails the request); Linux: may throw std::bad_alloc, having closed what it opened.
  static HttpReader* Open(void* session, const char* url);
  ~HttpReader();
  // A reader's own memory comes straight from malloc: the library's nothrow new throws and
  // catches inside, and a worker must not meet its first exception when memory is short.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size); }
  static void* operator new(size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  static void operator delete(void* block) noexcept { std::free(block); }
  HttpReader(const HttpReader&) = delete;
  HttpReader& operator=(const HttpReader&) = delete;

  // Bytes that can be read now; 0 at the end of the reply; kFailed when the transfer broke;
  // kNothingYet when a short wait brought nothing (ask again).
  int Available();
  // Reads up to `count` bytes; the number read, or kFailed.
  int Read(void* buffer, int count);
  // The pause that starts a reading pass which follows one that read nothing: up to
  // `milliseconds`. Windows sleeps that long (the worker's pace). Linux waits on the transfer's
  // socket with libcurl and returns as soon as bytes or the end arrive.
  void WaitForData(int milliseconds);

 private:
  explicit HttpReader(void* state) : mState(state) {}
  void* mState;
};

// Runs `work(argument)` on a thread of its own that is never joined, with a stack of 512 kB:
// Windows starts a new thread; Linux hands it to a worker thread that finished its work within
// the last seconds and waits for more, else starts one. While a worker thread runs (or waits)
// it keeps this module loaded, so a host that unloads the module cannot pull its code from
// under it. REQUIRES: `work` lets no exception out (nothing catches it on the
// thread; the process would end). False when no thread could be started.
bool StartWorker(void (*work)(void*), void* argument);

// Sleeps the calling thread.
void SleepMilliseconds(int milliseconds);

// A finished worker's wait for its owner to give the transfer up: up to `milliseconds` while
// *flag is 0. Linux returns as soon as WakeFlagWaiter is called on the flag, so the worker ends
// and frees its record at once instead of lingering; Windows sleeps the whole wait (the worker's
// pace).
void WaitWhileZero(const std::atomic<int32_t>* flag, int milliseconds);
// Wakes a worker in WaitWhileZero on `flag`, after the owner has set it. The woken worker may
// free the flag's memory at once, so it is not read or written here: the address only finds
// the waiter (a wake that finds another waiter at a reused address is one it tolerates).
void WakeFlagWaiter(const std::atomic<int32_t>* flag);

}  // namespace platform

// ---- The Flash control in child windows of the stage (Windows: ATL.DLL and the Shockwave Flash
// ActiveX control through IDispatch; Linux: the installed desktop's control, none without one) ----
namespace platform {

// The windows and the control's automation interface of one playback; each null until made.
struct FlashWindows {
  void* host = nullptr;     // class "AtlAxWin", holding the control
  void* blocker = nullptr;  // class "TovellaBlockerWindowClass", catching clicks
  void* control = nullptr;  // the control's automation interface
};

// Once per process, until it has succeeded: initialise COM, load ATL.DLL, find AtlAxWinInit and
// AtlAxGetControl (calling the first). A try that cannot load ATL.DLL undoes its COM
// initialisation; once ATL is loaded COM stays initialised on the calling thread. Then registers
// the blocker window class for `applicationInstance` when this module has it not registered
// (again after UnregisterBlockerClass). True when both ATL functions exist.
bool LoadFlashHosting(void* applicationInstance);
// Unregisters the blocker window class, if this module registered it. The class names a window
// procedure inside this module, so it must not outlive the module: call it once no player is
// left, and no blocker window exists.
void UnregisterBlockerClass();

// Makes the blocker and host windows over the stage's client area and takes the control from the
// host window. False when a step fails; what was made is then destroyed again.
bool CreateFlashWindows(void* stageWindow, void* applicationInstance, FlashWindows* windows);
// Releases the control and destroys the host window, then the blocker window.
void DestroyFlashWindows(FlashWindows* windows);

// Whether the host window's rectangle can be read (GetWindowRect).
bool FlashHostRectReadable(const FlashWindows& windows);

// The automation calls, each by name. False when the name cannot be found or the call fails.
bool FlashCallVersion(const FlashWindows& windows, int32_t* version);  // "FlashVersion"
bool FlashPutMovie(const FlashWindows& windows, const char* fullPath);  // "Movie", a path as above
bool FlashPutLoop(const FlashWindows& windows, bool loop);              // "Loop", VT_BOOL 1 or 0
// "Playing": false when the get fails or its value is no boolean.
bool FlashGetPlaying(const FlashWindows& windows, bool* playing);

// The module-wide mark a left click on the blocker window sets.
bool FlashBlockerClicked();
void ClearFlashBlockerClicked();

// Whether a file or folder exists at the path (GetFileAttributesW on Windows).
bool PathExists(const char* path);

}  // namespace platform

// ---- Fault injection: file steps a test can make fail, to check that nothing is lost ----
namespace platform {

enum class FileStep { Write, Flush, Replace };

// Makes the n-th next step of that kind fail (n from 1), once. 0 disarms it.
void FailFileStepForTesting(FileStep step, int n);
// Counts one step of that kind; true when it is the one armed to fail.
bool FileStepFails(FileStep step);

// From now on NewGuid reports that the system gives no GUID, until called again with false.
void FailNewGuidForTesting(bool fail);
bool NewGuidFails();

// Writes all `count` bytes. False when the disk takes fewer.
bool WriteAll(std::FILE* file, const void* bytes, size_t count);

// Makes the n-th next opening of the process-wide internet session fail (n from 1), once.
void FailInternetSessionForTesting(int n);
// Counts one opening of the session; true when it is the one armed to fail.
bool InternetSessionFails();

}  // namespace platform
