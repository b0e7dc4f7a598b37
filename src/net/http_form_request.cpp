// HttpFormRequest and the transfer worker.
#include "net/http_form_request.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "net/url_encode.h"
#include "platform/platform.h"

namespace tw {
namespace {

constexpr int kChunkSize = 32768;

// The process-wide internet session, opened by the first Begin that can open it, never closed.
void* gInternet = nullptr;

void FreeTransfer(HttpTransfer* t) {
  std::free(t->mReply);
  std::free(t->mUrl);
  delete t;
}

// Makes room for n more bytes and a zero after them, doubling the buffer as needed. False when
// memory runs out.
bool ReserveReply(HttpTransfer* t, uint32_t n) {
  uint64_t needed = uint64_t{t->mReplyLength} + n + 1;
  if (needed > UINT32_MAX) return false;
  if (needed > t->mCapacity) {
    uint64_t capacity = t->mCapacity ? t->mCapacity : 1;
    while (capacity < needed) capacity *= 2;
    if (capacity > UINT32_MAX) capacity = needed;
    // realloc: the same as a new buffer with the old bytes copied, without the copy where the
    // allocator can grow in place (large blocks are remapped, not copied).
    char* grown = static_cast<char*>(std::realloc(t->mReply, static_cast<size_t>(capacity)));
    if (grown == nullptr) return false;
    t->mReply = grown;
    t->mCapacity = static_cast<uint32_t>(capacity);
  }
  return true;
}

void Finish(HttpTransfer* t, TransferStatus status) {
  // Release: the reply is in place before the owner can see Complete.
  t->mStatus.store(static_cast<int32_t>(status), std::memory_order_release);
}

// Reads the reply into the record until it is whole, the transfer breaks, or the owner gives the
// transfer up. May throw std::bad_alloc where the platform allocates.
TransferStatus ReadReply(platform::HttpReader* reader, HttpTransfer* t) {
  t->mReply = static_cast<char*>(std::malloc(1));
  if (t->mReply == nullptr) return TransferStatus::Failed;
  t->mReply[0] = '\0';
  t->mCapacity = 1;
  t->mReplyLength = 0;
  bool readLastPass = false;
  while (t->mReleased.load(std::memory_order_acquire) == 0) {
    // A pass starts with a wait of up to 1 ms, except right after a pass that read bytes:
    // more may be waiting already, and the wait only paces a transfer that has nothing to give.
    if (!readLastPass) reader->WaitForData(1);
    readLastPass = false;
    int available = reader->Available();
    if (available == platform::HttpReader::kNothingYet) continue;
    if (available < 0) return TransferStatus::Failed;
    if (available == 0) return TransferStatus::Complete;
    while (available > 0) {
      // Each chunk is read straight into the reply, behind the bytes already there.
      int wanted = available < kChunkSize ? available : kChunkSize;
      int read = ReserveReply(t, static_cast<uint32_t>(wanted))
                     ? reader->Read(t->mReply + t->mReplyLength, wanted)
                     : platform::HttpReader::kFailed;
      if (read < 0) return TransferStatus::Failed;
      t->mReplyLength += static_cast<uint32_t>(read);
      t->mReply[t->mReplyLength] = '\0';
      if (read == 0) break;  // nothing more in this pass
      readLastPass = true;
      available -= read;
    }
  }
  return TransferStatus::Running;  // given up: nobody looks at the status any more
}

void Transfer(HttpTransfer* t) {
  std::unique_ptr<platform::HttpReader> reader(platform::HttpReader::Open(t->mInternet, t->mUrl));
  if (reader == nullptr) {
    Finish(t, TransferStatus::Failed);
    return;
  }
  TransferStatus status = ReadReply(reader.get(), t);
  // The request is closed before its end is told, so that its connection is back in the
  // session's keeping when the owner starts the next request to the same server.
  reader.reset();
  if (status != TransferStatus::Running) Finish(t, status);
}

void RunTransfer(void* argument) {
  auto* t = static_cast<HttpTransfer*>(argument);
  try {
    Transfer(t);
  } catch (...) {
    // Nothing may leave the worker's thread: an exception there ends the host's whole process.
    // A worker that could not allocate (a 32-bit host near its limit) fails its transfer instead.
    if (t->mStatus.load(std::memory_order_relaxed) == static_cast<int32_t>(TransferStatus::Running))
      Finish(t, TransferStatus::Failed);
  }
  // Finished: the record stays until the owner gives it up, looked at every 100 ms (sooner where
  // the platform wakes the wait on release).
  while (t->mReleased.load(std::memory_order_acquire) == 0) platform::WaitWhileZero(&t->mReleased, 100);
  FreeTransfer(t);
}

}  // namespace

HttpFormRequest::~HttpFormRequest() { Release(); }

void HttpFormRequest::Release() {
  if (mTransfer == nullptr) return;
  if (mTransfer->mHasWorker) {
    mTransfer->mReleased.store(1, std::memory_order_release);
    // From here on the worker may free the record at any moment: only its address is passed on.
    platform::WakeFlagWaiter(&mTransfer->mReleased);
  } else {
    FreeTransfer(mTransfer);  // no worker ever ran on it
  }
  mTransfer = nullptr;
}

void HttpFormRequest::Begin(const Str& url) {
  if (gInternet == nullptr) gInternet = platform::OpenInternetSession();
  mUrl = url.CStr();  // a record of its own
  mFirstField = true;
  Release();
}

void HttpFormRequest::AddField(const char* name, const char* value) {
  mUrl += Str(mFirstField ? "?" : "&");
  mUrl += Str(name);
  mUrl += Str("=");
  mUrl += UrlEncode(value);
  mFirstField = false;
}

void HttpFormRequest::AddField(const char* name, int32_t value) {
  Str text;
  text.Format("%d", value);
  AddField(name, text.CStr());
}

void HttpFormRequest::Start() {
  Release();
  auto* t = new (std::nothrow) HttpTransfer();
  if (t == nullptr) return;
  size_t length = std::strlen(mUrl.CStr());
  t->mUrl = static_cast<char*>(std::malloc(length + 1));
  if (t->mUrl == nullptr) {
    delete t;
    return;
  }
  std::memcpy(t->mUrl, mUrl.CStr(), length + 1);
  t->mInternet = gInternet;
  t->mHasWorker = true;
  if (!platform::StartWorker(RunTransfer, t)) {
    // No thread: the transfer fails now instead of staying Running for good.
    t->mHasWorker = false;
    t->mStatus.store(static_cast<int32_t>(TransferStatus::Failed), std::memory_order_relaxed);
  }
  mTransfer = t;
}

TransferStatus HttpFormRequest::GetStatus() const {
  if (mTransfer == nullptr) return TransferStatus::Failed;
  return static_cast<TransferStatus>(mTransfer->mStatus.load(std::memory_order_acquire));
}

const char* HttpFormRequest::GetReply() const {
  if (GetStatus() != TransferStatus::Complete) return nullptr;
  return mTransfer->mReply;
}

}  // namespace tw
