// The process-wide libcurl session: the share and the idle multi handles.
#include "platform/posix/curl_session.h"

#include <new>

namespace platform {

CurlSession* CurlSession::Create() {
  auto* session = new (std::nothrow) CurlSession();
  if (session == nullptr) return nullptr;
  session->mShare = curl_share_init();
  if (session->mShare == nullptr ||
      curl_share_setopt(session->mShare, CURLSHOPT_LOCKFUNC, &CurlSession::Lock) != CURLSHE_OK ||
      curl_share_setopt(session->mShare, CURLSHOPT_UNLOCKFUNC, &CurlSession::Unlock) != CURLSHE_OK ||
      curl_share_setopt(session->mShare, CURLSHOPT_USERDATA, session) != CURLSHE_OK ||
      curl_share_setopt(session->mShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
      curl_share_setopt(session->mShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    if (session->mShare != nullptr) curl_share_cleanup(session->mShare);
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

CURLM* CurlSession::TakeMulti() {
  {
    std::lock_guard<std::mutex> hold(mIdleLock);
    if (mIdleCount > 0) return mIdle[--mIdleCount];
  }
  CURLM* multi = curl_multi_init();
  // A few connections per handle: the one a player's requests use, and room for a redirect to
  // another host without dropping it.
  if (multi != nullptr) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 4L);
  return multi;
}

void CurlSession::GiveBack(CURLM* multi) {
  {
    std::lock_guard<std::mutex> hold(mIdleLock);
    if (mIdleCount < kIdleMultis) {
      mIdle[mIdleCount++] = multi;
      return;
    }
  }
  curl_multi_cleanup(multi);
}

}  // namespace platform
