// libcurl is loaded when the first HTTP transfer starts, not when the
// program starts: most commands never talk HTTP, and the library with its
// own dependencies costs more start-up time than the rest of the program.
// The functions below are the part of libcurl's API the client uses; each
// forwards to the library opened with dlopen on first use. When it cannot
// be opened, every call fails the way libcurl itself reports failures
// (null handles, CURLE_FAILED_INIT), so a transfer ends with a transport
// error and nothing else changes.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

#undef curl_easy_setopt
#undef curl_easy_getinfo

namespace {

constexpr const char* kLibraries[] = {"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so"};

struct Api {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd[], unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
  const char* (*multi_strerror)(CURLMcode);
  struct curl_slist* (*slist_append)(struct curl_slist*, const char*);
  void (*slist_free_all)(struct curl_slist*);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  CURLSHcode (*share_cleanup)(CURLSH*);
};

template <typename F>
bool Load(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// The loaded API, or null when libcurl is not there.
const Api* Curl() {
  static const Api* api = [] () -> const Api* {
    void* lib = nullptr;
    for (const char* name : kLibraries) {
      lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (lib) break;
    }
    if (!lib) return nullptr;
    static Api a;
    bool ok = Load(lib, "curl_global_init", a.global_init) &&
              Load(lib, "curl_easy_init", a.easy_init) &&
              Load(lib, "curl_easy_setopt", a.easy_setopt) &&
              Load(lib, "curl_easy_getinfo", a.easy_getinfo) &&
              Load(lib, "curl_easy_cleanup", a.easy_cleanup) &&
              Load(lib, "curl_easy_strerror", a.easy_strerror) &&
              Load(lib, "curl_multi_init", a.multi_init) &&
              Load(lib, "curl_multi_add_handle", a.multi_add_handle) &&
              Load(lib, "curl_multi_remove_handle", a.multi_remove_handle) &&
              Load(lib, "curl_multi_perform", a.multi_perform) &&
              Load(lib, "curl_multi_poll", a.multi_poll) &&
              Load(lib, "curl_multi_info_read", a.multi_info_read) &&
              Load(lib, "curl_multi_cleanup", a.multi_cleanup) &&
              Load(lib, "curl_multi_strerror", a.multi_strerror) &&
              Load(lib, "curl_slist_append", a.slist_append) &&
              Load(lib, "curl_slist_free_all", a.slist_free_all) &&
              Load(lib, "curl_share_init", a.share_init) &&
              Load(lib, "curl_share_setopt", a.share_setopt) &&
              Load(lib, "curl_share_cleanup", a.share_cleanup);
    return ok ? &a : nullptr;
  }();
  return api;
}

constexpr const char* kMissing = "libcurl could not be loaded";

}  // namespace

// The last named parameters below are libcurl's enumerations, whose values
// are passed as int: va_start is well defined on them, which clang cannot
// tell from the declaration.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) {
  const Api* c = Curl();
  return c ? c->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const Api* c = Curl();
  return c ? c->easy_init() : nullptr;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const Api* c = Curl();
  if (!c) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    long v = va_arg(ap, long);
    rc = c->easy_setopt(handle, option, v);
  } else if (option < CURLOPTTYPE_OFF_T) {
    void* v = va_arg(ap, void*);
    rc = c->easy_setopt(handle, option, v);
  } else if (option < CURLOPTTYPE_BLOB) {
    curl_off_t v = va_arg(ap, curl_off_t);
    rc = c->easy_setopt(handle, option, v);
  } else {
    void* v = va_arg(ap, void*);
    rc = c->easy_setopt(handle, option, v);
  }
  va_end(ap);
  return rc;
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const Api* c = Curl();
  if (!c) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);
  va_end(ap);
  return c->easy_getinfo(handle, info, out);
}

void curl_easy_cleanup(CURL* handle) {
  if (const Api* c = Curl()) c->easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const Api* c = Curl();
  return c ? c->easy_strerror(code) : kMissing;
}

CURLM* curl_multi_init(void) {
  const Api* c = Curl();
  return c ? c->multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  const Api* c = Curl();
  return c ? c->multi_add_handle(m, h) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  const Api* c = Curl();
  return c ? c->multi_remove_handle(m, h) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
  const Api* c = Curl();
  return c ? c->multi_perform(m, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* m, struct curl_waitfd extra[], unsigned int n, int timeout_ms,
                          int* ret) {
  const Api* c = Curl();
  return c ? c->multi_poll(m, extra, n, timeout_ms, ret) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  const Api* c = Curl();
  return c ? c->multi_info_read(m, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* m) {
  const Api* c = Curl();
  return c ? c->multi_cleanup(m) : CURLM_INTERNAL_ERROR;
}

const char* curl_multi_strerror(CURLMcode code) {
  const Api* c = Curl();
  return c ? c->multi_strerror(code) : kMissing;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* s) {
  const Api* c = Curl();
  return c ? c->slist_append(list, s) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (const Api* c = Curl()) c->slist_free_all(list);
}

CURLSH* curl_share_init(void) {
  const Api* c = Curl();
  return c ? c->share_init() : nullptr;
}

// CURLSHOPT_SHARE and CURLSHOPT_UNSHARE take an int-sized value; the lock
// functions and user data are pointers.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  const Api* c = Curl();
  if (!c) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, option);
  CURLSHcode rc;
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) {
    long v = va_arg(ap, long);
    rc = c->share_setopt(share, option, v);
  } else {
    void* v = va_arg(ap, void*);
    rc = c->share_setopt(share, option, v);
  }
  va_end(ap);
  return rc;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  const Api* c = Curl();
  return c ? c->share_cleanup(share) : CURLSHE_NOT_BUILT_IN;
}

}  // extern "C"
