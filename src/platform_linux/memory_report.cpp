#include "platform_linux/memory_report.h"

#include <fmt/format.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/close_on_exec.h"
#include "base/memory_account.h"

namespace hv::platform {
namespace {

std::atomic<std::int64_t> g_openssl_bytes{0};
bool g_openssl_counted = false;

void* counted_malloc(std::size_t size, const char*, int) {
  void* p = std::malloc(size);
  if (p != nullptr) g_openssl_bytes += static_cast<std::int64_t>(::malloc_usable_size(p));
  return p;
}

void* counted_realloc(void* old, std::size_t size, const char*, int) {
  const auto before = static_cast<std::int64_t>(old != nullptr ? ::malloc_usable_size(old) : 0);
  void* p = std::realloc(old, size);
  if (p != nullptr) {
    g_openssl_bytes += static_cast<std::int64_t>(::malloc_usable_size(p)) - before;
  } else if (size == 0) {
    g_openssl_bytes -= before;
  }
  return p;
}

void counted_free(void* p, const char*, int) {
  if (p != nullptr) g_openssl_bytes -= static_cast<std::int64_t>(::malloc_usable_size(p));
  std::free(p);
}

// The number of arenas, from the allocator's XML self-description (one <heap nr=...> each).
std::size_t arena_count() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (out == nullptr) return 0;
  ::malloc_info(0, out);
  std::fclose(out);
  std::size_t count = 0;
  for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos;) {
    rest.remove_prefix(rest.find("<heap nr=") + 1);
    ++count;
  }
  std::free(text);
  return count;
}

// A "Key:   N kB" line of /proc/self/status, in bytes.
std::int64_t status_bytes(const std::string& status, std::string_view key) {
  const auto at = status.find(std::string(key) + ":");
  if (at == std::string::npos) return 0;
  return std::strtoll(status.c_str() + at + key.size() + 1, nullptr, 10) * 1024;
}

void write_report(const std::filesystem::path& file) {
  const std::string status = base::read_file("/proc/self/status").value_or("");
  const auto& account = base::memory_account();
  const struct mallinfo2 m = ::mallinfo2();
  std::string text;
  auto line = [&text](std::string_view key, auto value) { text += fmt::format("{} {}\n", key, value); };
  line("rss", status_bytes(status, "VmRSS"));
  line("rss_anon", status_bytes(status, "RssAnon"));
  line("rss_file", status_bytes(status, "RssFile"));
  line("piece_bytes", account.piece_bytes.load());
  line("piece_kept_bytes", account.piece_kept_bytes.load());
  line("video_buffer_bytes", account.video_buffer_bytes.load());
  line("video_sessions", account.video_sessions.load());
  if (g_openssl_counted) line("openssl_bytes", g_openssl_bytes.load());
  line("malloc_arena_bytes", m.arena);  // from the system, outside mapped blocks
  line("malloc_in_use", m.uordblks);    // handed out, outside mapped blocks
  line("malloc_free", m.fordblks);      // free inside the arenas
  line("malloc_top_free", m.keepcost);  // of which at the top of the main heap (trimmable)
  line("malloc_mmapped", m.hblkhd);     // blocks mapped on their own
  line("malloc_arenas", arena_count());
  const std::filesystem::path temporary = file.string() + ".new";
  if (std::FILE* out = base::open_file(temporary, "w")) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }
  std::error_code ignored;
  std::filesystem::rename(temporary, file, ignored);
}

}  // namespace

void start_memory_report(const std::optional<std::filesystem::path>& report_file) {
  if (!report_file || report_file->empty()) return;
  // Before OpenSSL's first allocation, or it refuses (and counts nothing).
  g_openssl_counted = CRYPTO_set_mem_functions(counted_malloc, counted_realloc, counted_free) == 1;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  // Every thread started from here on inherits the mask, so only the report's thread takes the signal.
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([file = *report_file, set] {
    while (true) {
      int signal_number = 0;
      if (::sigwait(&set, &signal_number) == 0) write_report(file);
    }
  }).detach();
}

}  // namespace hv::platform
