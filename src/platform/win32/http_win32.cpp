// The Windows side of HTTP transfers: WinInet, and worker threads that hold a reference on this
// module until they end.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/platform.h"

namespace platform {
namespace {

// How long a connection, a send or a receive may stay without progress before WinInet gives up.
constexpr DWORD kStallMilliseconds = 30000;

// The stack a worker reserves: a transfer needs little, and released workers still inside a
// blocking call would each hold the host's default reserve (the same size as on Linux).
constexpr SIZE_T kWorkerStackBytes = 512 * 1024;

struct WinInetRequest {
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
  bool lengthKnown = false;
  uint64_t expected = 0;  // the Content-Length the server announced
  uint64_t received = 0;
};

// Notes the length the server announced, so that a reply cut short is not taken for a whole one.
void NoteAnnouncedLength(WinInetRequest* r) {
  DWORD length = 0;
  DWORD size = sizeof length;
  if (HttpQueryInfoA(r->request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr)) {
    r->lengthKnown = true;
    r->expected = length;
  }
}

constexpr DWORD kHttpFlags = INTERNET_FLAG_NO_CACHE_WRITE;
// An https request's redirects are followed by OpenSecure, not by WinInet.
constexpr DWORD kHttpsFlags =
    INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_AUTO_REDIRECT;
constexpr int kMaxRedirects = 10;

// Bounds every blocking call made through `handle` and the handles made from it.
void SetStallTimeouts(HINTERNET handle) {
  DWORD timeout = kStallMilliseconds;
  for (DWORD option : {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
    InternetSetOptionA(handle, option, &timeout, sizeof timeout);
}

// A text of its own on the heap, freed when it goes. Used instead of std::string because a
// worker must never throw: the first exception on a thread makes the C++ runtime set up that
// thread's exception state with an allocation, which ends the process when memory has run out.
class HeapText {
 public:
  HeapText() = default;
  ~HeapText() { std::free(mText); }
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;

  // Room for `length` characters and a terminating zero, the old text gone. False when memory
  // runs out.
  bool Reserve(size_t length) {
    char* text = static_cast<char*>(std::calloc(length + 1, 1));
    if (text == nullptr) return false;
    std::free(mText);
    mText = text;
    mRoom = length + 1;
    return true;
  }
  bool Assign(const char* text, size_t length) {
    if (!Reserve(length)) return false;
    std::memcpy(mText, text, length);
    return true;
  }
  void Swap(HeapText* other) {
    std::swap(mText, other->mText);
    std::swap(mRoom, other->mRoom);
  }
  char* get() const { return mText; }
  size_t room() const { return mRoom; }

 private:
  char* mText = nullptr;
  size_t mRoom = 0;
};

// An http or https request through a connection of its own, to the port the URL names or the
// scheme's default. The connection carries the timeouts itself (not every WinInet passes the
// session's on to the connections InternetOpenUrlA makes). For https, certificates are checked
// in full: a server whose certificate no trusted authority issued is refused.
bool OpenDirect(HINTERNET session, const char* url, bool secure, WinInetRequest* out) {
  URL_COMPONENTSA parts;
  std::memset(&parts, 0, sizeof parts);
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = 1;  // ask for the pieces' places and lengths, no copies
  parts.dwUrlPathLength = 1;
  if (!InternetCrackUrlA(url, static_cast<DWORD>(std::strlen(url)), 0, &parts)) return false;
  // The host and the path with its query are taken whole, however long: a score submission's
  // query alone runs to hundreds of characters.
  if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) return false;
  HeapText host, path;
  if (!host.Assign(parts.lpszHostName, parts.dwHostNameLength)) return false;
  if (!path.Assign(parts.lpszUrlPath ? parts.lpszUrlPath : "", parts.lpszUrlPath ? parts.dwUrlPathLength : 0))
    return false;

  // The port the URL names; the split gives the scheme's own when none is written.
  INTERNET_PORT port =
      parts.nPort != 0 ? parts.nPort : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  out->connection = InternetConnectA(session, host.get(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (out->connection == nullptr) return false;
  SetStallTimeouts(out->connection);
  out->request = HttpOpenRequestA(out->connection, "GET", path.get(), nullptr, nullptr, nullptr,
                                  secure ? kHttpsFlags : kHttpFlags, 0);
  if (out->request == nullptr) return false;
  if (!HttpSendRequestA(out->request, nullptr, 0, nullptr, 0)) {
    InternetCloseHandle(out->request);
    out->request = nullptr;
    return false;
  }
  return true;
}

// The URL a redirect reply sends the request on to, made whole against `current`; false when
// the reply is no redirect (or memory runs out).
bool RedirectTarget(const WinInetRequest& r, const char* current, HeapText* next) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!HttpQueryInfoA(r.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) return false;
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
  HeapText location;
  if (!location.Reserve(256)) return false;
  size = static_cast<DWORD>(location.room());
  if (!HttpQueryInfoA(r.request, HTTP_QUERY_LOCATION, location.get(), &size, nullptr)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || !location.Reserve(size)) return false;
    size = static_cast<DWORD>(location.room());
    if (!HttpQueryInfoA(r.request, HTTP_QUERY_LOCATION, location.get(), &size, nullptr)) return false;
  }
  HeapText combined;
  if (!combined.Reserve(std::strlen(current) + std::strlen(location.get()) + 64)) return false;
  DWORD length = static_cast<DWORD>(combined.room());
  if (!InternetCombineUrlA(current, location.get(), combined.get(), &length, ICU_NO_ENCODE)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || !combined.Reserve(length)) return false;
    length = static_cast<DWORD>(combined.room());
    if (!InternetCombineUrlA(current, location.get(), combined.get(), &length, ICU_NO_ENCODE)) return false;
  }
  next->Swap(&combined);
  return true;
}

// An https request, following its redirects to https URLs only: a request that began over https
// never goes on in the clear, whatever the WinInet (Windows' own refuses that step; not every
// one does). A redirect to anything else, or more than kMaxRedirects, fails the request.
bool OpenSecure(HINTERNET session, const char* url, WinInetRequest* out) {
  HeapText current;
  if (!current.Assign(url, std::strlen(url))) return false;
  for (int redirects = 0;; ++redirects) {
    if (!OpenDirect(session, current.get(), true, out)) return false;
    HeapText next;
    if (!RedirectTarget(*out, current.get(), &next)) return true;
    if (redirects == kMaxRedirects || std::strncmp(next.get(), "https:", 6) != 0) return false;
    InternetCloseHandle(out->request);
    InternetCloseHandle(out->connection);
    out->request = nullptr;
    out->connection = nullptr;
    current.Swap(&next);
  }
}

}  // namespace

// The session handle is never closed, and nothing this module runs when it is detached touches
// WinInet: when the host exits with a worker inside a WinInet call, Windows ends that thread before
// any module's detach code runs, so no clean-up of ours can pull state from under it. A host that
// unloads the module while a worker lives cannot unmap it either: each worker holds a reference on
// the module until its last instruction (StartWorker below).
//
// A worker blocks inside WinInet while the server is slow; a released one ends only when that call
// returns. The session's timeouts bound every such call, so a game polling a server that stalls
// does not pile up workers: each ends within about kStallMilliseconds of the last byte it saw.
void* OpenInternetSession() {
  if (InternetSessionFails()) return nullptr;
  HINTERNET session = InternetOpenA("twlib", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (session == nullptr) return nullptr;
  SetStallTimeouts(session);
  return session;
}

// Runs on a worker, so nothing here throws: memory that runs out fails the request.
HttpReader* HttpReader::Open(void* session, const char* url) {
  if (session == nullptr) return nullptr;
  // From malloc, as the library's nothrow new throws and catches inside (see HttpReader).
  void* memory = std::malloc(sizeof(WinInetRequest));
  if (memory == nullptr) return nullptr;
  auto* state = new (memory) WinInetRequest();
  // Owned from here on, so that a step that fails closes the handles opened before it.
  std::unique_ptr<HttpReader> reader(new (std::nothrow) HttpReader(state));
  if (reader == nullptr) {
    std::free(state);
    return nullptr;
  }
  auto* r = state;
  if (std::strncmp(url, "https:", 6) == 0) {
    if (!OpenSecure(static_cast<HINTERNET>(session), url, r)) return nullptr;
  } else if (std::strncmp(url, "http:", 5) == 0) {
    if (!OpenDirect(static_cast<HINTERNET>(session), url, false, r)) return nullptr;
  } else {
    r->request = InternetOpenUrlA(static_cast<HINTERNET>(session), url, nullptr, 0, INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (r->request == nullptr) return nullptr;
  }
  NoteAnnouncedLength(r);
  return reader.release();
}

HttpReader::~HttpReader() {
  auto* r = static_cast<WinInetRequest*>(mState);
  if (r->request != nullptr) InternetCloseHandle(r->request);
  if (r->connection != nullptr) InternetCloseHandle(r->connection);
  r->~WinInetRequest();
  std::free(r);
}

int HttpReader::Available() {
  auto* r = static_cast<WinInetRequest*>(mState);
  DWORD count = 0;
  if (!InternetQueryDataAvailable(r->request, &count, 0, 0)) return kFailed;
  // The end of the data before the announced length: the connection broke within the body.
  if (count == 0 && r->lengthKnown && r->received < r->expected) return kFailed;
  return count > 0x40000000 ? 0x40000000 : static_cast<int>(count);
}

int HttpReader::Read(void* buffer, int count) {
  auto* r = static_cast<WinInetRequest*>(mState);
  DWORD read = 0;
  if (!InternetReadFile(r->request, buffer, static_cast<DWORD>(count), &read)) return kFailed;
  r->received += read;
  return static_cast<int>(read);
}

void HttpReader::WaitForData(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

namespace {

struct WorkerStart {
  void (*work)(void*);
  void* argument;
  HMODULE module;
};

DWORD WINAPI RunWorker(LPVOID raw) {
  WorkerStart start = *static_cast<WorkerStart*>(raw);
  delete static_cast<WorkerStart*>(raw);
  start.work(start.argument);
  // Drops the worker's reference on the module and ends the thread without returning into it.
  FreeLibraryAndExitThread(start.module, 0);
  return 0;
}

}  // namespace

bool StartWorker(void (*work)(void*), void* argument) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&RunWorker), &module))
    return false;
  auto* start = new (std::nothrow) WorkerStart{work, argument, module};
  if (start == nullptr) {
    FreeLibrary(module);
    return false;
  }
  HANDLE thread = CreateThread(nullptr, kWorkerStackBytes, RunWorker, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    delete start;
    FreeLibrary(module);
    return false;
  }
  CloseHandle(thread);
  return true;
}

void SleepMilliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

void WaitWhileZero(const std::atomic<int32_t>* flag, int milliseconds) {
  if (flag->load(std::memory_order_acquire) == 0) Sleep(static_cast<DWORD>(milliseconds));
}

void WakeFlagWaiter(const std::atomic<int32_t>*) {}

}  // namespace platform
