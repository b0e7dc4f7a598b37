// HttpFormRequest: one HTTP GET at a time, form fields in the URL's query, run on a worker thread
// and polled; the host's thread never waits on the network.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/str.h"

namespace tw {

enum class TransferStatus : int32_t { Running = 0, Complete = 1, Failed = 2 };

// One transfer, made by Start and handed to its worker, which frees it once the owner has
// released it. The owner and the worker share two fields only, each written by one side.
struct HttpTransfer {
  char* mUrl = nullptr;  // the URL as it was at Start, a plain copy: Str stays on its own thread
  void* mInternet = nullptr;
  uint32_t mReplyLength = 0;
  uint32_t mCapacity = 0;
  char* mReply = nullptr;                // the reply so far, always zero-terminated
  std::atomic<int32_t> mReleased{0};     // 1 once the owner gave it up; written by the owner only
  std::atomic<int32_t> mStatus{static_cast<int32_t>(TransferStatus::Running)};  // by the worker only
  bool mHasWorker = false;               // false when no thread could be started for it
};

class HttpFormRequest {
 public:
  HttpFormRequest() = default;
  // Releases the current transfer without waiting for its worker.
  ~HttpFormRequest();
  HttpFormRequest(const HttpFormRequest&) = delete;
  HttpFormRequest& operator=(const HttpFormRequest&) = delete;

  // Starts a new request for `url`; any current transfer is given up.
  void Begin(const Str& url);
  // Appends "?" or "&", the name as it is, "=" and the encoded value.
  void AddField(const char* name, const char* value);
  void AddField(const char* name, int32_t value);
  // Starts a worker on a copy of the URL as it stands.
  void Start();
  // Failed when there is no transfer.
  TransferStatus GetStatus() const;
  // The reply once the transfer is complete, else null. Valid until Begin, Start or destruction.
  const char* GetReply() const;

  const Str& url() const { return mUrl; }

 private:
  void Release();

  Str mUrl;
  bool mFirstField = true;
  HttpTransfer* mTransfer = nullptr;
};

}  // namespace tw
