// libcurl and OpenSSL opened with dlopen, their calls looked up once.
#include "platform/posix/curl_library.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>

#define TW_STRINGIFY2(x) #x
#define TW_STRINGIFY(x) TW_STRINGIFY2(x)

namespace platform {
namespace {

// The sonames this build was compiled against: libcurl's has been 4 since 2006; OpenSSL's is the
// major version of the headers, so a library of another ABI is never picked up.
constexpr char kCurlName[] = "libcurl.so.4";
constexpr char kSslName[] = "libssl.so." TW_STRINGIFY(OPENSSL_SHLIB_VERSION);

// Never closed, and kept loaded even if something else closes it: workers released by the host
// may still be inside libcurl when the process ends.
void* OpenForGood(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }

template <typename Call>
bool Find(void* library, const char* name, Call* call) {
  *call = reinterpret_cast<Call>(dlsym(library, name));
  return *call != nullptr;
}

bool FindAll(void* curl, CurlLibrary* c) {
  return Find(curl, "curl_global_init", &c->global_init) && Find(curl, "curl_easy_init", &c->easy_init) &&
         Find(curl, "curl_easy_setopt", &c->easy_setopt) && Find(curl, "curl_easy_cleanup", &c->easy_cleanup) &&
         Find(curl, "curl_multi_init", &c->multi_init) && Find(curl, "curl_multi_setopt", &c->multi_setopt) &&
         Find(curl, "curl_multi_add_handle", &c->multi_add_handle) &&
         Find(curl, "curl_multi_remove_handle", &c->multi_remove_handle) &&
         Find(curl, "curl_multi_perform", &c->multi_perform) && Find(curl, "curl_multi_poll", &c->multi_poll) &&
         Find(curl, "curl_multi_info_read", &c->multi_info_read) &&
         Find(curl, "curl_multi_cleanup", &c->multi_cleanup) && Find(curl, "curl_share_init", &c->share_init) &&
         Find(curl, "curl_share_setopt", &c->share_setopt) && Find(curl, "curl_share_cleanup", &c->share_cleanup);
}

}  // namespace

const CurlLibrary* OpenCurlLibrary() {
  static CurlLibrary calls;
  static bool ready = false;
  if (ready) return &calls;
  // OpenSSL first, without its exit-time clean-up: it would free its locks under a worker still
  // in a handshake. Its initialisation happens once per process, so libcurl's own later call
  // cannot undo this.
  void* ssl = OpenForGood(kSslName);
  int (*initSsl)(uint64_t, const OPENSSL_INIT_SETTINGS*) = nullptr;
  if (ssl == nullptr || !Find(ssl, "OPENSSL_init_ssl", &initSsl) ||
      initSsl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr) != 1)
    return nullptr;
  void* curl = OpenForGood(kCurlName);
  CurlLibrary found{};
  if (curl == nullptr || !FindAll(curl, &found) || found.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  calls = found;
  ready = true;
  return &calls;
}

}  // namespace platform
