// libcurl, opened when the game first goes online rather than when the process starts.
//
// libcurl brings some thirty libraries with it (TLS, HTTP/2, IDN, Kerberos, LDAP, SSH,
// compression); linked in, the loader maps and relocates every one of them before the game's
// first frame, which doubled a fresh process's start. Opened here on the first request, they
// cost nothing to a game that stays offline, and once to one that does not.
#pragma once

#include <curl/curl.h>

namespace platform {

// The libcurl calls the Linux transfers make, by libcurl's names without the "curl_" prefix.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  void (*easy_cleanup)(CURL* easy);
  CURLM* (*multi_init)();
  CURLMcode (*multi_setopt)(CURLM* multi, CURLMoption option, ...);
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMcode (*multi_poll)(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int milliseconds,
                          int* ready);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
  CURLMcode (*multi_cleanup)(CURLM* multi);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...);
  CURLSHcode (*share_cleanup)(CURLSH* share);
};

// Opens libcurl and its TLS library, and initialises both for a process whose workers may outlive
// the Xtra (OpenSSL without its exit-time clean-up; libcurl's global state never cleaned up).
// Null when either cannot be loaded or initialised; tried again at the next call. Once it
// returns the calls, they stay valid until the process ends: the libraries are never unloaded.
// The caller serialises calls.
const CurlLibrary* OpenCurlLibrary();

}  // namespace platform
