// libcurl, opened on first use: it pulls in some thirty shared libraries of its own (Kerberos, LDAP, SSH,
// GnuTLS …) that only the sign-in needs, so a program that never signs in neither loads nor maps them.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace hv::google_auth {

// The runtime library's file, as the dynamic linker finds it.
inline constexpr const char* kCurlLibraryFile = "libcurl.so.4";

// The entry points the HTTP client calls.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  const char* (*easy_strerror)(CURLcode code);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  CURLSH* (*share_init)();
  CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...);
  const char* (*share_strerror)(CURLSHcode code);
  CURLSHcode (*share_cleanup)(CURLSH* share);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// Opens `file` and finds every entry point in it; the library stays open for the life of the process. The
// error names the file and what was missing.
std::expected<CurlLibrary, std::string> open_curl_library(const char* file);

// libcurl opened from kCurlLibraryFile and globally set up (which also initialises its TLS library), once per
// process and never undone. A failure is tried again at the next call.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace hv::google_auth
