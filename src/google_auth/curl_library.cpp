/*
 * Loads libcurl at run time and collects the entry points the HTTP client needs into a table of
 * function pointers. open_curl_library opens the file and looks up each symbol, closing the
 * library again if any is absent. curl_library wraps that call with a mutex and function-local
 * statics. The first successful caller opens and globally initialises the library, and every later
 * caller receives a pointer to the same table.
 */
#include "google_auth/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace hv::google_auth {
namespace {

// Stores the looked-up address even when it is null, but remembers only the first absent name, so
// the error names one symbol.
template <typename Function>
void find_curl_entry(void* library, const char* name, Function& out, std::string& missing) {
  out = reinterpret_cast<Function>(::dlsym(library, name));
  if (out == nullptr && missing.empty()) missing = name;
}

}  // namespace

std::expected<CurlLibrary, std::string> open_curl_library(const char* file) {
  // RTLD_NOW resolves all of libcurl's own symbols at load, so a missing dependency fails here
  // rather than at a later call. RTLD_LOCAL keeps libcurl's symbols out of the global namespace.
  void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    return std::unexpected(std::string("cannot load libcurl: ") + (reason != nullptr ? reason : file));
  }
  CurlLibrary curl{};
  std::string missing;
  find_curl_entry(library, "curl_global_init", curl.global_init, missing);
  find_curl_entry(library, "curl_easy_strerror", curl.easy_strerror, missing);
  find_curl_entry(library, "curl_easy_init", curl.easy_init, missing);
  find_curl_entry(library, "curl_easy_setopt", curl.easy_setopt, missing);
  find_curl_entry(library, "curl_easy_perform", curl.easy_perform, missing);
  find_curl_entry(library, "curl_easy_getinfo", curl.easy_getinfo, missing);
  find_curl_entry(library, "curl_easy_cleanup", curl.easy_cleanup, missing);
  find_curl_entry(library, "curl_share_init", curl.share_init, missing);
  find_curl_entry(library, "curl_share_setopt", curl.share_setopt, missing);
  find_curl_entry(library, "curl_share_strerror", curl.share_strerror, missing);
  find_curl_entry(library, "curl_share_cleanup", curl.share_cleanup, missing);
  find_curl_entry(library, "curl_slist_append", curl.slist_append, missing);
  find_curl_entry(library, "curl_slist_free_all", curl.slist_free_all, missing);
  if (!missing.empty()) {
    ::dlclose(library);
    return std::unexpected(std::string("cannot load libcurl: ") + file + " has no " + missing);
  }
  return curl;
}

std::expected<const CurlLibrary*, std::string> curl_library() {
  static std::mutex mutex;
  static CurlLibrary curl;
  static bool ready = false;
  std::lock_guard lock(mutex);
  if (ready) return &curl;
  auto opened = open_curl_library(kCurlLibraryFile);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The global set-up must precede any handle. A second try after a failed one opens the same library again,
  // which only takes another reference to it.
  if (const CURLcode rc = opened->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return std::unexpected(std::string(opened->easy_strerror(rc)));
  }
  curl = *opened;
  ready = true;
  return &curl;
}

}  // namespace hv::google_auth
