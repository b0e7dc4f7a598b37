// The process-wide libcurl session: the share and the idle multi handles.
#include "platform/posix/curl_session.h"

#include <cstring>
#include <new>

namespace platform {
namespace {

// The length of "scheme://host:port" at the start of `url`, or 0 when it does not fit in
// `limit` bytes with its terminating zero or has no "://".
size_t OriginLength(const char* url, size_t limit) {
  const char* separator = std::strstr(url, "://");
  if (separator == nullptr) return 0;
  size_t length = static_cast<size_t>(separator - url) + 3 + std::strcspn(separator + 3, "/?#");
  return length < limit ? length : 0;
}

}  // namespace

CurlSession* CurlSession::Create(const CurlLibrary* curl) {
  auto* session = new (std::nothrow) CurlSession();
  if (session == nullptr) return nullptr;
  session->mCurl = curl;
  session->mShare = curl->share_init();
  if (session->mShare == nullptr ||
      curl->share_setopt(session->mShare, CURLSHOPT_LOCKFUNC, &CurlSession::Lock) != CURLSHE_OK ||
      curl->share_setopt(session->mShare, CURLSHOPT_UNLOCKFUNC, &CurlSession::Unlock) != CURLSHE_OK ||
      curl->share_setopt(session->mShare, CURLSHOPT_USERDATA, session) != CURLSHE_OK ||
      curl->share_setopt(session->mShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl->share_setopt(session->mShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    if (session->mShare != nullptr) curl->share_cleanup(session->mShare);
    delete session;
    return nullptr;
  }
  return session;
}

void CurlSession::Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<CurlSession*>(self)->mShareLocks[data].lock();
}

void CurlSession::Unlock(CURL*, curl_lock_data data, void* self) {
  if (data >= 0 && data < CURL_LOCK_DATA_LAST) static_cast<CurlSession*>(self)->mShareLocks[data].unlock();
}

CURLM* CurlSession::TakeMulti(const char* url) {
  size_t length = OriginLength(url, kOriginBytes);
  {
    std::lock_guard<std::mutex> hold(mIdleLock);
    if (mIdleCount > 0) {
      int chosen = mIdleCount - 1;
      for (int i = mIdleCount - 1; i >= 0 && length > 0; --i) {
        if (std::strncmp(mIdle[i].origin, url, length) == 0 && mIdle[i].origin[length] == '\0') {
          chosen = i;
          break;
        }
      }
      CURLM* multi = mIdle[chosen].multi;
      std::memmove(&mIdle[chosen], &mIdle[chosen + 1], sizeof(Idle) * static_cast<size_t>(mIdleCount - chosen - 1));
      --mIdleCount;
      return multi;
    }
  }
  CURLM* multi = mCurl->multi_init();
  // A few connections per handle: the one a player's requests use, and room for a redirect to
  // another host without dropping it.
  if (multi != nullptr) mCurl->multi_setopt(multi, CURLMOPT_MAXCONNECTS, 4L);
  return multi;
}

void CurlSession::GiveBack(CURLM* multi, const char* url, bool connectionKept) {
  size_t length = connectionKept ? OriginLength(url, kOriginBytes) : 0;
  CURLM* dropped = nullptr;
  {
    std::lock_guard<std::mutex> hold(mIdleLock);
    if (mIdleCount == kIdleMultis) {
      dropped = mIdle[0].multi;
      std::memmove(&mIdle[0], &mIdle[1], sizeof(Idle) * static_cast<size_t>(kIdleMultis - 1));
      --mIdleCount;
    }
    Idle& kept = mIdle[mIdleCount++];
    kept.multi = multi;
    std::memcpy(kept.origin, url, length);
    kept.origin[length] = '\0';
  }
  if (dropped != nullptr) mCurl->multi_cleanup(dropped);
}

}  // namespace platform
