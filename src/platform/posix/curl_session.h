// The process-wide libcurl session of the Linux build: what transfers on different workers share
// (DNS answers and TLS sessions, in a libcurl share) and the open connections they hand on to
// one another (each kept in an idle multi handle).
#pragma once

#include <curl/curl.h>

#include <mutex>

namespace platform {

// libcurl documents its shared connection cache (CURL_LOCK_DATA_CONNECT) as unsupported between
// concurrent threads, and workers run concurrently. So the connections are not shared: each
// stays in the connection cache of the multi handle that opened it, and a multi handle is used
// by one worker at a time, taken from the idle ones and given back when its transfer ends. The
// most recently given back is taken first: a player's requests follow one another to one host,
// and that handle holds the connection to it.
//
// Never destroyed (see OpenInternetSession): a released worker may still hold a multi handle or
// an easy handle using the share when the host lets the Xtra go, and the share must outlive
// every easy handle that uses it.
class CurlSession {
 public:
  // Null when libcurl cannot make the share.
  static CurlSession* Create();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  // The share every easy handle of a transfer is given (CURLOPT_SHARE).
  CURLSH* share() const { return mShare; }
  // An idle multi handle, the most recently given back first, or a new one; null when none can
  // be made. The caller owns it until it gives it back.
  CURLM* TakeMulti();
  // Keeps `multi` (with no easy handle left in it) and its open connections for the next
  // transfer; beyond kIdleMultis it is cleaned up, closing its connections. Never allocates.
  void GiveBack(CURLM* multi);

  static constexpr int kIdleMultis = 8;

 private:
  CurlSession() = default;
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void Unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* mShare = nullptr;
  std::mutex mShareLocks[CURL_LOCK_DATA_LAST];  // one per kind of shared data, as libcurl asks
  std::mutex mIdleLock;
  CURLM* mIdle[kIdleMultis] = {};
  int mIdleCount = 0;
};

}  // namespace platform
