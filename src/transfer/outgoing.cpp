/*
 * Gathers the files and folders the user chose and offers them to the phone.
 * collect_outgoing_files runs on the blocking pool: a Collector walks each path and opens every
 * regular file once. From that open file it takes the stamp, the size and, within a per-file limit
 * and a total budget, the hash with its marks. send_files_to_phone gives each file fresh ids,
 * stores its offer and history row in state, then sends the protocol entries in batches of
 * kFilesPerOffer. send_files_task runs it, reports a failure as a "transfer-error" event, and
 * hides the drop zone after a delay when the send started there.
 */
#include "transfer/outgoing.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/blocking.h"
#include "base/clock.h"
#include "base/path_text.h"
#include "base/peer_text.h"
#include "base/uuid.h"
#include "json/writer.h"
#include "state/routing.h"
#include "state/transfers.h"
#include "transfer/file_hash.h"
#include "transfer/logger.h"

namespace hv::transfer {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Clamps to the maximum instead of wrapping, so a huge size cannot make the running total small
  // again and pass the budget; for example, max − 5 plus 10 gives max.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// A path as a log line shows it: its own bytes, those that are not UTF-8 and controls escaped.
std::string logged(const fs::path& path) {
  const std::u8string text = path.u8string();
  return base::log_text(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

// The last component of a path as given, a trailing separator ignored; empty for a root.
std::string last_component(const fs::path& path) {
  fs::path name = path.filename();
  // For example, "/home/a/Photos/" has an empty filename, so the name comes from "/home/a/Photos"
  // and is "Photos". "/" has no relative path and gives an empty name.
  if (name.empty() && path.has_relative_path()) name = path.parent_path().filename();
  return base::path_to_utf8(name);
}

class Collector {
 public:
  explicit Collector(const platform::Files& disk) : disk_(disk) {}

  std::vector<CollectedFile> files;

  void add_path(const std::string& text) {
    const fs::path path = base::path_from_utf8(text);
    std::error_code ec;
    // fs::status follows links, so a link given directly is taken as its target, unlike links met
    // inside a folder. A path that cannot be examined is dropped without a log line.
    const fs::file_status status = fs::status(path, ec);
    if (ec) return;
    if (fs::is_regular_file(status)) {
      std::string name = last_component(path);
      if (name.empty()) name = "file";
      take(path, name, name, false);
    } else if (fs::is_directory(status)) {
      std::string folder = last_component(path);
      if (folder.empty()) folder = "Folder";
      walk(path, path, folder);
    }
  }

 private:
  // Depth first, each folder in the order it lists its entries; links are never entered nor taken. An entry
  // that cannot be examined, or a subfolder that cannot be listed, is left out with a WARN line and the rest
  // of its folder goes on. Only a listing that fails itself ends early, at the point of failure: the folder's
  // stream of entries has ended then, and nothing after that point can be read from it.
  void walk(const fs::path& root, const fs::path& folder, const std::string& folder_name) {
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) {
      logger()->warn("Skipping unreadable folder {}: {}", logged(folder), ec.message());
      return;
    }
    // The loop stops at the first increment error, so the warning after it is logged once for the
    // folder.
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
      const fs::directory_entry& entry = *entries;
      std::error_code entry_ec;
      const fs::file_status status = entry.symlink_status(entry_ec);
      if (entry_ec) {
        logger()->warn("Skipping unreadable folder entry {}: {}", logged(entry.path()), entry_ec.message());
        continue;
      }
      if (fs::is_symlink(status)) continue;
      if (fs::is_directory(status)) {
        walk(root, entry.path(), folder_name);
        continue;
      }
      if (!fs::is_regular_file(status)) continue;
      std::string below = base::path_to_utf8(entry.path().lexically_relative(root));
      // For example, with folder name "Photos" and an entry at "trip\a.jpg" below the root, the
      // relative path offered is "Photos/trip/a.jpg", with "/" on every platform.
      std::replace(below.begin(), below.end(), '\\', '/');
      std::string name = base::path_to_utf8(entry.path().filename());
      if (name.empty()) name = "file";
      take(entry.path(), name, folder_name + "/" + below, true);
    }
    if (ec) logger()->warn("Listing of folder {} failed part way: {}", logged(folder), ec.message());
  }

  // The file as it is now: its stamp and size from one open file, and its hash, when it is within the limit
  // and the budget, read from that same file.
  void take(const fs::path& path, std::string name, std::string relative, bool in_folder) {
    const char* what = in_folder ? "folder entry" : "file";
    auto file = disk_.open_source_file(path);
    if (!file) {
      logger()->warn("Skipping locked/unreadable {} {}: {}", what, logged(path), file.error().message());
      return;
    }
    auto stamp = disk_.stamp(file->get());
    if (!stamp) {
      logger()->warn("Skipping unreadable {} {}: {}", what, logged(path), stamp.error().message());
      return;
    }
    const std::uint64_t size = stamp->size;
    MarkedHash hash;
    // A file over the limit, or one that would pass the budget, is still offered, with an empty
    // hash and no marks.
    const std::uint64_t total_after = saturating_add(hashed_, size);
    if (size <= kHashedFileLimit && total_after <= kHashBudget) {
      auto hashed = sha256_file_marked(file->get());
      if (!hashed) {
        logger()->warn("Skipping locked/unreadable {} {}: {}", what, logged(path), hashed.error());
        return;
      }
      hash = std::move(*hashed);
      // The total advances only after a successful hash, so an unhashed file spends none of the
      // budget.
      hashed_ = total_after;
    }
    files.push_back({path, std::move(name), std::move(relative), size, std::move(hash.hex),
                     std::move(hash.marks), *stamp});
  }

  const platform::Files& disk_;
  // Bytes hashed so far in this collection, counted across all given paths.
  std::uint64_t hashed_ = 0;
};

}  // namespace

std::vector<CollectedFile> collect_outgoing_files(const platform::Files& disk,
                                                  const std::vector<std::string>& paths) {
  Collector collector(disk);
  for (const std::string& path : paths) collector.add_path(path);
  return std::move(collector.files);
}

state::OfferCutoffs stale_offer_cutoffs(std::int64_t now_ms) {
  // Each cutoff is now minus a lifetime, in milliseconds: one applies to creation and one to
  // completion.
  return {.created_ms = now_ms - kOfferLifetimeMs, .completed_ms = now_ms - kCompletedOfferResumeMs};
}

void prune_stale_offers(std::unordered_map<std::string, state::OutgoingFile>& offers, std::int64_t now_ms) {
  state::drop_stale_offers(offers, stale_offer_cutoffs(now_ms));
}

asio::awaitable<std::expected<std::size_t, std::string>> send_files_to_phone(const TransferServices& services,
                                                                             std::vector<std::string> paths) {
  if (paths.empty()) co_return 0;
  // This is checked before any disk work, so nothing is opened or hashed when no phone is
  // connected.
  if (services.state.inner->read()->devices.empty())
    co_return std::unexpected(std::string("Chưa có điện thoại nào kết nối"));

  std::vector<CollectedFile> collected;
  try {
    // Collection blocks on the disk, so it runs on the blocking pool. Capturing paths and services
    // by reference holds because this coroutine waits for the result.
    collected = co_await base::run_blocking(
        *services.blocking, [&services, &paths] { return collect_outgoing_files(*services.files, paths); });
  } catch (const std::exception& e) {
    // An exception thrown during collection becomes the error text instead of leaving the
    // coroutine.
    co_return std::unexpected(std::string(e.what()));
  }
  if (collected.empty()) co_return std::unexpected(std::string("Không tìm thấy tệp hợp lệ để gửi"));

  const std::string transfer_id = base::new_uuid_v4();
  const std::int64_t created_at = base::now_millis();
  std::vector<protocol::OfferedFile> offered;
  std::vector<std::pair<std::string, state::OutgoingFile>> offers;
  std::vector<records::FileTransfer> rows;
  // One transfer id and creation time are shared by every file. Each file's own id joins its
  // protocol entry, its history row and its offer.
  for (CollectedFile& file : collected) {
    const std::string file_id = base::new_uuid_v4();
    offered.push_back({file_id, file.file_name, file.relative_path, file.size, file.sha256});
    records::FileTransfer row;
    row.file_id = file_id;
    row.transfer_id = transfer_id;
    row.direction = "send";
    row.file_name = file.file_name;
    row.relative_path = file.relative_path;
    row.local_path = base::path_to_utf8(file.local_path);
    row.total_bytes = file.size;
    row.status = records::TransferStatus::pending;
    row.timestamp = created_at;
    rows.push_back(std::move(row));
    state::OutgoingFile offer;
    offer.transfer_id = transfer_id;
    // Fields are moved out of the collected file only after the protocol entry and the row have
    // copied what they need.
    offer.local_path = std::move(file.local_path);
    offer.file_name = std::move(file.file_name);
    offer.relative_path = std::move(file.relative_path);
    offer.size = file.size;
    offer.sha256 = std::move(file.sha256);
    offer.hash_marks = std::move(file.hash_marks);
    offer.created_at = created_at;
    offer.stamp = file.stamp;
    offers.emplace_back(file_id, std::move(offer));
  }
  // Offers and rows are stored before any message goes out, so each offer is already in state when
  // its message is sent.
  state::add_offers(services.state, std::move(offers), std::move(rows), stale_offer_cutoffs(created_at));
  state::emit_state_updated(services.state);

  // For example, 2·kFilesPerOffer + 1 files make three messages, the last holding one file; all
  // three share the transfer id.
  for (std::size_t first = 0; first < offered.size(); first += kFilesPerOffer) {
    const std::size_t last = std::min(offered.size(), first + kFilesPerOffer);
    protocol::FileOffer message;
    message.transfer_id = transfer_id;
    message.data_port = kDataPort;
    message.files.assign(offered.begin() + static_cast<std::ptrdiff_t>(first),
                         offered.begin() + static_cast<std::ptrdiff_t>(last));
    (void)state::send_to_target_phone(services.state, std::move(message));
  }
  // The count is of files offered; whether each message reached the phone is not checked.
  co_return collected.size();
}

asio::awaitable<void> send_files_task(std::shared_ptr<const TransferServices> services,
                                      std::vector<std::string> paths, bool from_dropzone,
                                      std::function<void()> hide_dropzone, SendFilesTaskSettings settings) {
  auto sent = co_await send_files_to_phone(*services, std::move(paths));
  if (!sent) {
    std::string payload;
    json::Writer(payload).string(sent.error());
    state::emit_event(services->state, "transfer-error", std::move(payload));
  }
  if (!from_dropzone) co_return;
  // The drop zone is hidden after the delay whether or not sending succeeded.
  asio::steady_timer wait(co_await asio::this_coro::executor, settings.dropzone_hide_delay);
  boost::system::error_code ignored;
  // An error from the wait is ignored, and the hide still runs.
  co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  if (hide_dropzone) hide_dropzone();
}

}  // namespace hv::transfer
