// The Windows side of HTTP transfers: WinInet, and worker threads that hold a reference on this
// module until they end.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wininet.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace platform {
namespace {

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

constexpr DWORD kHttpsFlags = INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;

// An https request, to the port the URL names or 443. Certificates are checked in full: a server whose certificate no
// trusted authority issued is refused.
bool OpenSecure(HINTERNET session, const char* url, WinInetRequest* out) {
  URL_COMPONENTSA parts;
  std::memset(&parts, 0, sizeof parts);
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = 1;  // ask for the pieces' places and lengths, no copies
  parts.dwUrlPathLength = 1;
  if (!InternetCrackUrlA(url, static_cast<DWORD>(std::strlen(url)), 0, &parts)) return false;
  // The host and the path with its query are taken whole, however long: a score submission's
  // query alone runs to hundreds of characters.
  if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) return false;
  std::string host(parts.lpszHostName, parts.dwHostNameLength);
  std::string path = parts.lpszUrlPath ? std::string(parts.lpszUrlPath, parts.dwUrlPathLength) : std::string();

  // The port the URL names; the split gives 443 for https when none is written.
  INTERNET_PORT port = parts.nPort != 0 ? parts.nPort : INTERNET_DEFAULT_HTTPS_PORT;
  out->connection = InternetConnectA(session, host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  if (out->connection == nullptr) return false;
  out->request = HttpOpenRequestA(out->connection, "GET", path.c_str(), nullptr, nullptr, nullptr, kHttpsFlags, 0);
  if (out->request == nullptr) return false;
  if (!HttpSendRequestA(out->request, nullptr, 0, nullptr, 0)) {
    InternetCloseHandle(out->request);
    out->request = nullptr;
    return false;
  }
  return true;
}

}  // namespace

// The session handle is never closed, and nothing this module runs when it is detached touches
// WinInet: when the host exits with a worker inside a WinInet call, Windows ends that thread before
// any module's detach code runs, so no clean-up of ours can pull state from under it. A host that
// unloads the module while a worker lives cannot unmap it either: each worker holds a reference on
// the module until its last instruction (StartWorker below).
void* OpenInternetSession() {
  if (InternetSessionFails()) return nullptr;
  return InternetOpenA("twlib", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
}

HttpReader* HttpReader::Open(void* session, const char* url) {
  if (session == nullptr) return nullptr;
  auto* r = new WinInetRequest();
  if (std::strncmp(url, "https:", 6) == 0) {
    if (!OpenSecure(static_cast<HINTERNET>(session), url, r)) {
      HttpReader doomed(r);
      return nullptr;
    }
  } else {
    r->request = InternetOpenUrlA(static_cast<HINTERNET>(session), url, nullptr, 0, INTERNET_FLAG_NO_CACHE_WRITE, 0);
    if (r->request == nullptr) {
      HttpReader doomed(r);
      return nullptr;
    }
  }
  NoteAnnouncedLength(r);
  return new HttpReader(r);
}

HttpReader::~HttpReader() {
  auto* r = static_cast<WinInetRequest*>(mState);
  if (r->request != nullptr) InternetCloseHandle(r->request);
  if (r->connection != nullptr) InternetCloseHandle(r->connection);
  delete r;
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
  auto* start = new WorkerStart{work, argument, module};
  HANDLE thread = CreateThread(nullptr, 0, RunWorker, start, 0, nullptr);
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
