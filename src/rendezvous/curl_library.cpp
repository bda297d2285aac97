#include "rendezvous/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace brv {
namespace {

// The soname of the libcurl ABI this program is built against.
constexpr const char* kCurlFile = "libcurl.so.4";

template <typename Fn>
bool resolve(void* library, const char* name, Fn& out, std::string& missing) {
  out = reinterpret_cast<Fn>(::dlsym(library, name));
  if (out == nullptr && missing.empty()) missing = name;
  return out != nullptr;
}

}  // namespace

Result<CurlLibrary> load_curl_library(const char* file) {
  // Kept loaded for the rest of the process: handles may live until exit.
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return Error(std::string("cannot load ") + file + ": " + (why != nullptr ? why : "unknown reason"),
                 ErrorKind::kUnsupported);
  }
  CurlLibrary curl{};
  std::string missing;
  resolve(library, "curl_global_init", curl.global_init, missing);
  resolve(library, "curl_easy_init", curl.easy_init, missing);
  resolve(library, "curl_easy_setopt", curl.easy_setopt, missing);
  resolve(library, "curl_easy_perform", curl.easy_perform, missing);
  resolve(library, "curl_easy_getinfo", curl.easy_getinfo, missing);
  resolve(library, "curl_easy_cleanup", curl.easy_cleanup, missing);
  resolve(library, "curl_easy_strerror", curl.easy_strerror, missing);
  resolve(library, "curl_slist_append", curl.slist_append, missing);
  resolve(library, "curl_slist_free_all", curl.slist_free_all, missing);
  if (!missing.empty()) {
    ::dlclose(library);
    return Error(std::string(file) + " has no " + missing, ErrorKind::kUnsupported);
  }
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
