#include "rendezvous/curl_library.h"

#include "base/shared_library.h"

namespace brv {
namespace {

// The soname of the libcurl ABI this program is built against.
constexpr const char* kCurlFile = "libcurl.so.4";

}  // namespace

Result<CurlLibrary> load_curl_library(const char* file) {
  return load_function_table<CurlLibrary>(file, [](SharedLibrary& library, CurlLibrary& curl) {
    library.resolve("curl_global_init", curl.global_init);
    library.resolve("curl_easy_init", curl.easy_init);
    library.resolve("curl_easy_setopt", curl.easy_setopt);
    library.resolve("curl_easy_perform", curl.easy_perform);
    library.resolve("curl_easy_getinfo", curl.easy_getinfo);
    library.resolve("curl_easy_cleanup", curl.easy_cleanup);
    library.resolve("curl_easy_strerror", curl.easy_strerror);
    library.resolve("curl_slist_append", curl.slist_append);
    library.resolve("curl_slist_free_all", curl.slist_free_all);
  });
}

Result<const CurlLibrary*> curl_library() {
  // Loaded by the first caller, whatever its thread; the table or the error is kept for the process.
  static const Result<CurlLibrary> loaded = []() -> Result<CurlLibrary> {
    BRV_TRY(CurlLibrary curl, load_curl_library(kCurlFile));
    // curl_global_init runs once, before the first handle, whatever thread builds it.
    if (const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      return Error(curl.easy_strerror(code), ErrorKind::kIo);
    }
    return curl;
  }();
  if (!loaded.ok()) return loaded.error();
  return &*loaded;
}

}  // namespace brv
