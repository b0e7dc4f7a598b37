// The process-wide libcurl session of the Linux build: what transfers on different workers share
// (DNS answers and TLS sessions, in a libcurl share) and the open connections they hand on to
// one another (each kept in an idle multi handle).
#pragma once

#include <curl/curl.h>

#include <mutex>

#include "platform/posix/curl_library.h"

namespace platform {

// libcurl documents its shared connection cache (CURL_LOCK_DATA_CONNECT) as unsupported between
// concurrent threads, and workers run concurrently. So the connections are not shared: each
// stays in the connection cache of the multi handle that opened it, and a multi handle is used
// by one worker at a time, taken from the idle ones and given back when its transfer ends. A
// transfer takes the handle last given back by a transfer to the same origin (scheme, host and
// port as the URL writes them), which holds the connection to it; else the one given back last.
//
// Never destroyed (see OpenInternetSession): a released worker may still hold a multi handle or
// an easy handle using the share when the host lets the Xtra go, and the share must outlive
// every easy handle that uses it.
class CurlSession {
 public:
  // Null when libcurl cannot make the share. `curl` is libcurl, opened; it outlives the session.
  static CurlSession* Create(const CurlLibrary* curl);
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  // The libcurl calls.
  const CurlLibrary& curl() const { return *mCurl; }
  // The share every easy handle of a transfer is given (CURLOPT_SHARE).
  CURLSH* share() const { return mShare; }
  // An idle multi handle for a request to `url`, or a new one; null when none can be made. The
  // caller owns it until it gives it back.
  CURLM* TakeMulti(const char* url);
  // Keeps `multi` (with no easy handle left in it) for the next transfer, with the origin of
  // `url` when its transfer ended whole (its connection stays open), else with none. Beyond
  // kIdleMultis the handle given back longest ago is cleaned up, closing its connections. Never
  // allocates.
  void GiveBack(CURLM* multi, const char* url, bool connectionKept);

  static constexpr int kIdleMultis = 8;
  static constexpr size_t kOriginBytes = 128;  // longer origins are not remembered

 private:
  CurlSession() = default;
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  const CurlLibrary* mCurl = nullptr;
  CURLSH* mShare = nullptr;
  std::mutex mShareLocks[CURL_LOCK_DATA_LAST];  // one per kind of shared data, as libcurl asks
  struct Idle {
    CURLM* multi;
    char origin[kOriginBytes];  // "" when no connection is known to be open
  };
  std::mutex mIdleLock;
  Idle mIdle[kIdleMultis] = {};  // the last given back last
  int mIdleCount = 0;
};

}  // namespace platform
