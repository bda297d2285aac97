#include "rendezvous/curl_library.h"

#include <mutex>

#include "base/shared_library.h"

namespace brv {
namespace {

// The soname of the libcurl ABI this program is built against.
constexpr const char* kCurlFile = "libcurl.so.4";

}  // namespace

Result<CurlLibrary> load_curl_library(const char* file) {
  BRV_TRY(SharedLibrary library, SharedLibrary::open(file));
  CurlLibrary curl{};
  library.resolve("curl_global_init", curl.global_init);
  library.resolve("curl_easy_init", curl.easy_init);
  library.resolve("curl_easy_setopt", curl.easy_setopt);
  library.resolve("curl_easy_perform", curl.easy_perform);
  library.resolve("curl_easy_getinfo", curl.easy_getinfo);
  library.resolve("curl_easy_cleanup", curl.easy_cleanup);
  library.resolve("curl_easy_strerror", curl.easy_strerror);
  library.resolve("curl_slist_append", curl.slist_append);
  library.resolve("curl_slist_free_all", curl.slist_free_all);
  BRV_CHECK(library.finish());
  return curl;
}

Result<const CurlLibrary*> curl_library() {
  static std::once_flag once;
  static Result<CurlLibrary> loaded = Error("libcurl not loaded yet");
  std::call_once(once, [] {
    loaded = load_curl_library(kCurlFile);
    if (!loaded.ok()) return;
    // curl_global_init runs once, before the first handle, whatever thread builds it.
    if (const CURLcode code = loaded->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
      loaded = Error(loaded->easy_strerror(code), ErrorKind::kIo);
    }
  });
  if (!loaded.ok()) return loaded.error();
  return &*loaded;
}

}  // namespace brv
