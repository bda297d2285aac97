// libcurl, loaded when the first short-code client is built rather than at process start: only that
// client uses it, and the library with its own dependencies (TLS, Kerberos, LDAP, SSH ...) is a large
// part of what a process would otherwise map and relocate before main.
#pragma once

#include <curl/curl.h>

#include "base/result.h"

namespace brv {

// The libcurl functions this program calls, resolved from the loaded library.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The system's libcurl, loaded, resolved and globally initialised once (the first caller does it on
// its thread, others wait); later calls return the same table or the same error, which names the
// library and what failed.
Result<const CurlLibrary*> curl_library();

// Loads `file` and resolves the table without keeping or initialising anything: how curl_library
// starts, open for tests of the failures.
Result<CurlLibrary> load_curl_library(const char* file);

}  // namespace brv
