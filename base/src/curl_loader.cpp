// The libcurl functions that the program uses, loaded from libcurl.so.4 on their first call
// rather than linked (see r42/base/curl_loader.hpp). A caller that needs another libcurl
// function adds it to Curl, binds it in curl() and defines it below.
#define CURL_DISABLE_TYPECHECK  // curl_easy_setopt is defined here, not called through the macro
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

#include "r42/base/curl_loader.hpp"

namespace {

struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_socket_action) multi_socket_action = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
  bool loaded = false;
  std::string error;  // why it is not loaded
};

template <class F>
bool bind(void* library, const char* name, F& f) {
  f = reinterpret_cast<F>(::dlsym(library, name));
  return f != nullptr;
}

// Loaded once, on first use; the library stays loaded until the process ends.
const Curl& curl() {
  static const Curl functions = [] {
    Curl c;
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      c.error = std::string("libcurl.so.4 cannot be loaded: ") + (why ? why : "unknown reason");
      return c;
    }
    c.loaded = bind(library, "curl_global_init", c.global_init) && bind(library, "curl_easy_init", c.easy_init) &&
               bind(library, "curl_easy_setopt", c.easy_setopt) && bind(library, "curl_easy_perform", c.easy_perform) &&
               bind(library, "curl_easy_getinfo", c.easy_getinfo) && bind(library, "curl_easy_reset", c.easy_reset) &&
               bind(library, "curl_easy_cleanup", c.easy_cleanup) &&
               bind(library, "curl_easy_strerror", c.easy_strerror) && bind(library, "curl_url", c.url) &&
               bind(library, "curl_url_set", c.url_set) && bind(library, "curl_url_get", c.url_get) &&
               bind(library, "curl_url_cleanup", c.url_cleanup) && bind(library, "curl_free", c.free) &&
               bind(library, "curl_multi_init", c.multi_init) && bind(library, "curl_multi_setopt", c.multi_setopt) &&
               bind(library, "curl_multi_add_handle", c.multi_add_handle) &&
               bind(library, "curl_multi_remove_handle", c.multi_remove_handle) &&
               bind(library, "curl_multi_socket_action", c.multi_socket_action) &&
               bind(library, "curl_multi_info_read", c.multi_info_read) &&
               bind(library, "curl_multi_cleanup", c.multi_cleanup) &&
               bind(library, "curl_multi_strerror", c.multi_strerror);
    if (!c.loaded) c.error = "libcurl.so.4 cannot be loaded: a function is missing";
    return c;
  }();
  return functions;
}

}  // namespace

namespace r42::base::curl {

bool available() { return ::curl().loaded; }

const std::string& load_error() { return ::curl().error; }

bool initialise() {
  static const bool ok = ::curl().loaded && ::curl().global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace r42::base::curl

extern "C" {

CURLcode curl_global_init(long flags) { return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT; }

// Handles exist only once the library is loaded: every function below that takes one may use it.
CURL* curl_easy_init() { return curl().loaded ? curl().easy_init() : nullptr; }

// The one argument after the option has the type that the option's number range stands for.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = curl().easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = curl().easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = curl().easy_setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = curl().easy_setopt(handle, option, va_arg(args, struct curl_blob*));
  }
  va_end(args);
  return rc;
}

CURLcode curl_easy_perform(CURL* handle) { return curl().easy_perform(handle); }

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  CURLcode rc = curl().easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return rc;
}

void curl_easy_reset(CURL* handle) { curl().easy_reset(handle); }

void curl_easy_cleanup(CURL* handle) {
  if (curl().loaded) curl().easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().loaded ? curl().easy_strerror(code) : "libcurl.so.4 cannot be loaded";
}

CURLU* curl_url() { return curl().loaded ? curl().url() : nullptr; }

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  return curl().url_set(url, part, content, flags);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  return curl().url_get(url, part, content, flags);
}

void curl_url_cleanup(CURLU* url) {
  if (curl().loaded) curl().url_cleanup(url);
}

void curl_free(void* p) {
  if (curl().loaded) curl().free(p);
}

// Multi handles, like easy handles, exist only once the library is loaded.
CURLM* curl_multi_init() { return curl().loaded ? curl().multi_init() : nullptr; }

// The one argument after the option has the type that the option's number range stands for.
CURLMcode curl_multi_setopt(CURLM* handle, CURLMoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLMcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = curl().multi_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = curl().multi_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = curl().multi_setopt(handle, option, va_arg(args, void (*)()));
  } else {
    rc = curl().multi_setopt(handle, option, va_arg(args, curl_off_t));
  }
  va_end(args);
  return rc;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) { return curl().multi_add_handle(multi, easy); }

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) { return curl().multi_remove_handle(multi, easy); }

CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int events, int* running) {
  return curl().multi_socket_action(multi, socket, events, running);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) { return curl().multi_info_read(multi, left); }

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return curl().loaded ? curl().multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

const char* curl_multi_strerror(CURLMcode code) {
  return curl().loaded ? curl().multi_strerror(code) : "libcurl.so.4 cannot be loaded";
}

}  // extern "C"
