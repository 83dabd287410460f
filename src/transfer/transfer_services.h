#pragma once

// What uploads, downloads and offers work with besides the connection. The program makes these once;
// tests pass doubles and short limits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/clipboard_access.h"
#include "platform/files.h"
#include "state/app_state.h"
#include "transfer/data_frame.h"
#include "transfer/folder_warnings.h"
#include "transfer/piece_pool.h"
#include "transfer/upload_claims.h"
#include "transfer/upload_copy.h"

namespace boost::asio {
class thread_pool;
}

namespace hv::transfer {

using namespace std::chrono_literals;

// The raw bytes move in pieces of this size; a connection has at most kPiecesPerConnection of them in
// hand (filled, being hashed or written, or read ahead), made only as they are needed. Sixteen (4 MiB)
// rather than fewer: the hash and the TLS side run at about the same speed, and a shallower ring leaves
// one of them waiting whenever the other, or the disk, falls briefly behind.
inline constexpr std::size_t kPieceBytes = 262'144;
inline constexpr std::size_t kPiecesPerConnection = 16;

// The port phones fetch offered files from; every FileOffer names it.
inline constexpr std::uint16_t kDataPort = 45872;

struct TransferLimits {
  DataFrameLimits frames;                  // request, trailer and reply frames
  std::chrono::milliseconds raw_io = 30s;  // each raw read, each raw piece written
  std::chrono::milliseconds progress_interval = 180ms;
};

struct TransferServices {
  state::AppState state;
  boost::asio::thread_pool* blocking = nullptr;  // files, hashing, the clipboard
  // Copies of received files to another disk, which take as long as that disk does: never the blocking
  // pool, where they would hold up everything else that waits on it.
  boost::asio::thread_pool* copies = nullptr;
  UploadClaims* claims = nullptr;
  clipboard::ClipboardAccess* clipboard = nullptr;
  // A desktop notification (title, body); never waits.
  std::function<void(std::string_view, std::string_view)> show_toast;
  TransferLimits limits;
  const platform::Files* files = nullptr;  // opened, written and moved on the blocking pool
  std::shared_ptr<PiecePool> pieces = std::make_shared<PiecePool>();
  // Receive folders already reported unusable: each is told once per run.
  std::shared_ptr<FolderWarnings> folder_warnings = std::make_shared<FolderWarnings>();
  // The copies to another disk being made, which the process's end removes.
  std::shared_ptr<CopiesInProgress> copies_in_progress = std::make_shared<CopiesInProgress>();
};

// Mebibytes per second over `bytes` moved since `start` (at least a millisecond counted).
float transfer_speed(std::uint64_t bytes, std::chrono::steady_clock::time_point start);

}  // namespace hv::transfer
