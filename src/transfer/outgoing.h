#pragma once

// Offering PC files to the phone: collecting them, recording the offers, and the FileOffer messages the
// phone downloads them by.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "state/outgoing_file.h"
#include "state/transfers.h"
#include "transfer/transfer_services.h"

namespace hv::transfer {

// Files up to 16 MiB are hashed before they are offered, up to 64 MiB of them per call; the rest are
// hashed while they are sent.
inline constexpr std::uint64_t kHashedFileLimit = 16'777'216;
inline constexpr std::uint64_t kHashBudget = 67'108'864;
inline constexpr std::int64_t kOfferLifetimeMs = 7'200'000;
// A completed download's offer stays open this long: a phone that lost the file afterwards may ask again.
inline constexpr std::int64_t kCompletedOfferResumeMs = 600'000;
inline constexpr std::size_t kFilesPerOffer = 250;

struct CollectedFile {
  std::filesystem::path local_path;
  std::string file_name;
  std::string relative_path;  // the name, or "{folder}/{path below it}" with "/" between components
  std::uint64_t size = 0;
  std::string sha256;                                           // empty when over the limit or the budget
  std::shared_ptr<const std::vector<base::Sha256>> hash_marks;  // with sha256: see state::OutgoingFile
  platform::FileStamp stamp;

  bool operator==(const CollectedFile&) const = default;
};

// Every regular file of the paths (UTF-8 texts), in the order given and, inside folders, in the order the
// folders list them, each with its stamp as it was read. Symbolic links are neither followed nor taken; what
// cannot be examined or opened is left out (unreadable files with a WARN line). Blocks: run it on the
// blocking pool.
std::vector<CollectedFile> collect_outgoing_files(const platform::Files& disk,
                                                  const std::vector<std::string>& paths);

// The cut-offs of the offers spent at `now_ms`: made two hours before, or completed ten minutes before.
state::OfferCutoffs stale_offer_cutoffs(std::int64_t now_ms);

// Removes the offers spent at `now_ms`. The caller holds the state's write lock.
void prune_stale_offers(std::unordered_map<std::string, state::OutgoingFile>& offers, std::int64_t now_ms);

// Offers the files to the input target phone: one transfer id for the call, a "pending" row and an offer
// per file, and FileOffer messages of at most 250 files. Gives the number of files offered, or
// "Chưa có điện thoại nào kết nối" / "Không tìm thấy tệp hợp lệ để gửi" (no state changes then). An
// empty list gives 0 without looking further.
boost::asio::awaitable<std::expected<std::size_t, std::string>> send_files_to_phone(
    const TransferServices& services, std::vector<std::string> paths);

struct SendFilesTaskSettings {
  std::chrono::milliseconds dropzone_hide_delay = std::chrono::milliseconds(2200);
};

// Files dropped on a window: offers them and shows a failure as the "transfer-error" event. After a drop
// on the drop zone, `hide_dropzone` runs once the delay has passed, whatever the outcome.
boost::asio::awaitable<void> send_files_task(std::shared_ptr<const TransferServices> services,
                                             std::vector<std::string> paths, bool from_dropzone,
                                             std::function<void()> hide_dropzone,
                                             SendFilesTaskSettings settings = {});

}  // namespace hv::transfer
