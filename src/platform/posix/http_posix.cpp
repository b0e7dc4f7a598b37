// The Linux side of HTTP transfers: libcurl's multi interface, pumped by the worker, with the
// session's connections handed on from one transfer to the next, and detached POSIX threads.
#include <curl/curl.h>
#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <strings.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/posix/curl_library.h"
#include "platform/posix/curl_session.h"

namespace platform {
namespace {

struct CurlTransfer {
  CurlSession* session = nullptr;
  const CurlLibrary* curl = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;  // taken from the session, given back with its connection at the end
  std::string url;
  std::string pending;  // bytes received and not yet read
  size_t offset = 0;    // how much of `pending` was read
  bool done = false;
  CURLcode result = CURLE_OK;
};

// libcurl's write callback. No exception may cross libcurl's C frames: bytes that cannot be kept
// are refused (any count but the one given), which ends the transfer with a write error.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<CurlTransfer*>(user);
  if (t->offset == t->pending.size()) {
    t->pending.clear();
    t->offset = 0;
  }
  try {
    t->pending.append(data, size * count);
  } catch (...) {
    return 0;
  }
  return size * count;
}

// Bytes received and not yet read.
size_t Pending(const CurlTransfer* t) { return t->pending.size() - t->offset; }

void NoteDone(CurlTransfer* t) {
  int queued = 0;
  while (CURLMsg* message = t->curl->multi_info_read(t->multi, &queued)) {
    if (message->msg == CURLMSG_DONE) {
      t->done = true;
      t->result = message->data.result;
    }
  }
}

// Runs the transfer until it has ended, or has bytes and the socket has nothing more ready now
// (or kEnough bytes are waiting), or `waitMs` passed without any byte. The bytes wait here only
// until the worker copies them into the reply, and few enough of them are kept waiting that they
// are still in the processor's cache when they are copied again.
void Pump(CurlTransfer* t, int waitMs) {
  constexpr size_t kEnough = 256 * 1024;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int running = 0;
    t->curl->multi_perform(t->multi, &running);
    NoteDone(t);
    if (t->done || running == 0 || Pending(t) >= kEnough) return;
    // Rounded up, so that a wait of 1 ms is a wait on the socket, not a look and a return.
    auto rest = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    int left = rest.count() <= 0 ? 0 : static_cast<int>((rest.count() + 999) / 1000);
    if (Pending(t) == 0 && left <= 0) return;
    int ready = 0;
    t->curl->multi_poll(t->multi, nullptr, 0, Pending(t) > 0 ? 0 : left, &ready);
    if (Pending(t) > 0 && ready == 0) return;
  }
}

}  // namespace

// Once ready, libcurl and the session live until the process ends: the session is never
// destroyed, because a released worker may still be inside a transfer, using the session's share,
// when the host exits; the system takes the memory and the idle connections back with the
// process. A failed initialisation is tried again at the next call.
void* OpenInternetSession() {
  static std::mutex lock;
  static std::atomic<CurlSession*> session{nullptr};
  if (session.load(std::memory_order_acquire) == nullptr) {
    std::lock_guard<std::mutex> hold(lock);
    const CurlLibrary* curl = nullptr;
    if (session.load(std::memory_order_relaxed) == nullptr && !InternetSessionFails() &&
        (curl = OpenCurlLibrary()) != nullptr)
      session.store(CurlSession::Create(curl), std::memory_order_release);
  }
  return session.load(std::memory_order_acquire);
}

HttpReader* HttpReader::Open(void* session, const char* url) {
  if (session == nullptr) return nullptr;
  // Owned from the first allocation on, so that one which throws frees what came before it.
  std::unique_ptr<HttpReader> reader(new HttpReader(new CurlTransfer()));
  auto* t = static_cast<CurlTransfer*>(reader->mState);
  t->session = static_cast<CurlSession*>(session);
  t->curl = &t->session->curl();
  t->url = url;
  t->multi = t->session->TakeMulti(url);
  t->easy = t->curl->easy_init();
  if (t->easy == nullptr || t->multi == nullptr) return nullptr;
  t->curl->easy_setopt(t->easy, CURLOPT_SHARE, t->session->share());
  t->curl->easy_setopt(t->easy, CURLOPT_URL, url);
  t->curl->easy_setopt(t->easy, CURLOPT_USERAGENT, "twlib");
  t->curl->easy_setopt(t->easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request that starts over https is never redirected into the clear, as WinInet refuses too.
  bool secure = strncasecmp(url, "https:", 6) == 0;
  t->curl->easy_setopt(t->easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  t->curl->easy_setopt(t->easy, CURLOPT_FOLLOWLOCATION, 1L);
  t->curl->easy_setopt(t->easy, CURLOPT_MAXREDIRS, 10L);
  t->curl->easy_setopt(t->easy, CURLOPT_NOSIGNAL, 1L);
  t->curl->easy_setopt(t->easy, CURLOPT_SSL_VERIFYPEER, 1L);
  t->curl->easy_setopt(t->easy, CURLOPT_SSL_VERIFYHOST, 2L);
  t->curl->easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, Collect);
  t->curl->easy_setopt(t->easy, CURLOPT_WRITEDATA, t);
  t->curl->multi_add_handle(t->multi, t->easy);
  // The request is made by the first Available calls, in short waits, so that a worker whose
  // transfer was given up never stays blocked on a server that does not answer.
  return reader.release();
}

HttpReader::~HttpReader() {
  auto* t = static_cast<CurlTransfer*>(mState);
  if (t->multi != nullptr && t->easy != nullptr) t->curl->multi_remove_handle(t->multi, t->easy);
  if (t->easy != nullptr) t->curl->easy_cleanup(t->easy);
  // Removed from the multi handle, a whole reply leaves its connection open in the handle's
  // cache for the next transfer; one given up half way was closed by the removal.
  if (t->multi != nullptr) t->session->GiveBack(t->multi, t->url.c_str(), t->done && t->result == CURLE_OK);
  delete t;
}

int HttpReader::Available() {
  auto* t = static_cast<CurlTransfer*>(mState);
  if (Pending(t) == 0 && !t->done) Pump(t, 100);
  size_t left = t->pending.size() - t->offset;
  if (left > 0) return left > 0x40000000 ? 0x40000000 : static_cast<int>(left);
  if (!t->done) return kNothingYet;
  return t->result == CURLE_OK ? 0 : kFailed;
}

void HttpReader::WaitForData(int milliseconds) {
  auto* t = static_cast<CurlTransfer*>(mState);
  if (Pending(t) == 0 && !t->done) Pump(t, milliseconds);
}

int HttpReader::Read(void* buffer, int count) {
  auto* t = static_cast<CurlTransfer*>(mState);
  size_t left = t->pending.size() - t->offset;
  size_t n = static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left;
  std::memcpy(buffer, t->pending.data() + t->offset, n);
  t->offset += n;
  return static_cast<int>(n);
}

namespace {

struct WorkerStart {
  void (*work)(void*);
  void* argument;
};

// Pins the module that holds this code: once a worker has run, dlclose never unmaps it, so a
// released worker still finishing, or one waiting for more work, never runs unmapped code. POSIX
// has no FreeLibraryAndExitThread.
void PinThisModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&PinThisModule), &info) != 0 && info.dli_fname != nullptr)
      dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

constexpr size_t kWorkerStackBytes = 512 * 1024;

// Worker threads that finished their work and wait a few seconds for the next. Waking one that
// waits is quicker than starting a thread, and far steadier on a busy machine: measured here
// beside a polling host, a new thread began its work after 32-47 us (median; one in ten after
// up to 3.4 ms, behind the threads already queued), a waiting one after 9-12 us (one in ten
// after 16-58 us). A player's requests follow one another, so one thread serves them all.
// Never destroyed: its threads wait on it until the process ends.
class WorkerPool {
 public:
  // Hands the work to a waiting thread, else starts a thread for it. False when neither can be.
  bool Run(WorkerStart work) {
    {
      std::lock_guard<std::mutex> hold(mLock);
      // Every queued start has a waiting thread of its own, so none is ever left behind.
      if (mWaiting > mQueued) {
        mQueue[mQueued++] = work;
        mWake.notify_one();
        return true;
      }
    }
    return StartThread(work);
  }

 private:
  static constexpr int kMostWaiting = 4;
  static constexpr auto kLinger = std::chrono::seconds(5);

  bool StartThread(WorkerStart work) {
    auto* first = new (std::nothrow) WorkerStart(work);
    if (first == nullptr) return false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A transfer needs far less than the default 8 MB of stack; a small one is quicker to set
    // up and, with finished workers lingering until they are released, stays in the C library's
    // cache of stacks instead of being mapped anew for every request.
    pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, &WorkerPool::Main, first);
    pthread_attr_destroy(&attributes);
    if (failed != 0) {
      delete first;
      return false;
    }
    return true;
  }

  // The next work for a thread that finished one; false when it should end (enough threads
  // wait already, or nothing came within kLinger).
  bool Next(WorkerStart* work) {
    std::unique_lock<std::mutex> hold(mLock);
    if (mWaiting == kMostWaiting) return false;
    ++mWaiting;
    mWake.wait_for(hold, kLinger, [this] { return mQueued > 0; });
    --mWaiting;
    if (mQueued == 0) return false;
    *work = mQueue[--mQueued];
    return true;
  }

  static void* Main(void* raw);

  std::mutex mLock;
  std::condition_variable mWake;
  int mWaiting = 0;                   // threads in Next
  WorkerStart mQueue[kMostWaiting];   // handed over and not yet taken; never more than mWaiting
  int mQueued = 0;
};

WorkerPool* Pool() {
  static WorkerPool* pool = new WorkerPool();
  return pool;
}

void* WorkerPool::Main(void* raw) {
  WorkerStart work = *static_cast<WorkerStart*>(raw);
  delete static_cast<WorkerStart*>(raw);
  do {
    work.work(work.argument);
  } while (Pool()->Next(&work));
  return nullptr;
}

}  // namespace

bool StartWorker(void (*work)(void*), void* argument) {
  PinThisModule();
  return Pool()->Run(WorkerStart{work, argument});
}

void SleepMilliseconds(int milliseconds) {
  timespec t = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
              "a flag is a plain 32-bit word the kernel can wait on");

void WaitWhileZero(const std::atomic<int32_t>* flag, int milliseconds) {
  timespec t = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // Returns at once when the flag is no longer 0; a wake, a signal or the time running out also
  // end the wait, and the caller looks at the flag again in every case.
  syscall(SYS_futex, reinterpret_cast<const int32_t*>(flag), FUTEX_WAIT_PRIVATE, 0, &t, nullptr, 0);
}

void WakeFlagWaiter(const std::atomic<int32_t>* flag) {
  syscall(SYS_futex, reinterpret_cast<const int32_t*>(flag), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace platform
