/*
 * Turns the record of proven addresses into text and back, and keeps that text saved as the record
 * changes. Reading is strict: one malformed line rejects the whole text. Loading also drops each
 * entry whose token mark is no longer one of a trusted token, or whose age has reached the
 * standing's length. The record times proofs on the steady clock and the file on the wall clock;
 * each conversion goes through one moment read on both clocks. ProvenAddressSaves is shared by the
 * change callback, the hourly coroutine and the posted pool jobs: a queued flag folds a burst of
 * changes into one save, a renewed flag defers renewals to the hourly check, and a writing mutex
 * runs saves one at a time.
 */
#include "state/proven_addresses.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <mutex>
#include <optional>
#include <set>
#include <span>

#include "base/close_on_exec.h"
#include "base/uuid.h"
#include "state/logger.h"

namespace hv::state {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using std::chrono::system_clock;

namespace {

constexpr std::string_view kFirstLine = "proven-addresses 1";
constexpr std::size_t kMarkDigits = 64;
// How often renewals are saved: the file may be up to this much behind the record.
constexpr auto kRenewalSaves = std::chrono::hours(1);

// Exactly kMarkDigits digits of lowercase hex; an uppercase digit fails, and with it the whole
// file.
bool is_mark(std::string_view text) {
  return text.size() == kMarkDigits &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::int64_t> seconds_of(std::string_view text) {
  // Digits only: no sign, no blank; 18 of them cover any date to come.
  if (text.empty() || text.size() > 18 ||
      !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // At most 18 digits keeps the value below 10^18, under int64's maximum of about 9.2 * 10^18, so
  // from_chars cannot overflow here.
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Exactly two spaces split the line into three fields; no space, one space or a third space (a
// trailing one too) rejects the line.
std::optional<ProvenAddress> line_of(std::string_view line) {
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
    return std::nullopt;
  // An address written in another form, such as "::FFFF" (read back as "::ffff"), parses but then
  // fails the comparison.
  const std::string address_text(line.substr(0, first));
  boost::system::error_code ec;
  const auto source = boost::asio::ip::make_address(address_text, ec);
  // Only the form this program writes: the address reads back as it was written.
  if (ec || source.to_string() != address_text) return std::nullopt;
  // The mark is the text strictly between the two spaces.
  const auto mark = line.substr(first + 1, second - first - 1);
  const auto proved = seconds_of(line.substr(second + 1));
  if (!is_mark(mark) || !proved) return std::nullopt;
  return ProvenAddress{source, std::string(mark), *proved};
}

}  // namespace

// The format line comes first, then one line per entry in the order given; the reader takes this
// text back as long as each mark is 64 lowercase hex digits.
std::string write_proven_addresses(const std::vector<ProvenAddress>& addresses) {
  std::string text = fmt::format("{}\n", kFirstLine);
  for (const auto& entry : addresses)
    text += fmt::format("{} {} {}\n", entry.source.to_string(), entry.mark, entry.proved_secs);
  return text;
}

std::expected<std::vector<ProvenAddress>, std::string> read_proven_addresses(std::string_view text,
                                                                             std::size_t max_entries) {
  // The size is checked before any parsing, so oversized text is refused without being scanned.
  if (text.size() > kProvenAddressesMaxBytes)
    return std::unexpected(fmt::format("larger than {} bytes", kProvenAddressesMaxBytes));
  std::vector<ProvenAddress> addresses;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const auto end = text.find('\n');
    // A last line without its newline fails the whole text, so a cut-off file is never half read.
    if (end == std::string_view::npos) return std::unexpected(fmt::format("line {} has no end", number));
    const auto line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (number == 1) {
      if (line != kFirstLine) return std::unexpected("not a file of proven addresses");
      continue;
    }
    // The cap is checked before the next line is parsed: with max_entries 2, a third address line
    // is refused even when it is well formed.
    if (addresses.size() == max_entries)
      return std::unexpected(fmt::format("more than {} addresses", max_entries));
    auto entry = line_of(line);
    if (!entry) return std::unexpected(fmt::format("line {} is not an address, a mark and a time", number));
    addresses.push_back(std::move(*entry));
  }
  // Only empty text reaches here with number 0; a format line alone gives an empty list.
  if (number == 0) return std::unexpected("empty");
  return addresses;
}

std::vector<ProvenAddress> on_wall_clock(const std::vector<base::ProvenSources::Kept>& kept,
                                         steady_clock::time_point steady_now,
                                         system_clock::time_point wall_now) {
  std::vector<ProvenAddress> out;
  out.reserve(kept.size());
  for (const auto& entry : kept) {
    // The steady age is subtracted from the wall moment: proved 90 s before steady_now, with
    // wall_now at 1,000,000 s, gives proved_secs 999,910.
    const auto proved =
        wall_now - std::chrono::duration_cast<system_clock::duration>(steady_now - entry.proved);
    out.push_back({entry.source, entry.mark,
                   std::chrono::duration_cast<std::chrono::seconds>(proved.time_since_epoch()).count()});
  }
  return out;
}

void load_proven_addresses(const fs::path& data_dir, const std::map<std::string, std::string>& trusted_tokens,
                           base::ProvenSources& proven, steady_clock::time_point steady_now,
                           system_clock::time_point wall_now) {
  auto bytes = base::read_file(data_dir / kProvenAddressesFileName, kProvenAddressesMaxBytes);
  if (!bytes) {
    // A missing file returns silently; any other read error is logged, and the record is left as
    // it was.
    if (bytes.error() == std::errc::no_such_file_or_directory) return;
    logger()->warn("{} ignored: {}", kProvenAddressesFileName, bytes.error().message());
    return;
  }
  // Capped at the record's capacity, so a file listing more addresses than the table holds is
  // refused whole.
  auto read = read_proven_addresses(*bytes, proven.rules().capacity);
  if (!read) {
    logger()->warn("{} ignored: {}", kProvenAddressesFileName, read.error());
    return;
  }
  std::set<std::string> marks;
  // These are the marks of the tokens trusted now; an entry is kept only if its mark is among
  // them.
  for (const auto& [device_id, token] : trusted_tokens) marks.insert(base::ProvenSources::token_mark(token));
  const auto now_secs = std::chrono::duration_cast<std::chrono::seconds>(wall_now.time_since_epoch()).count();
  std::vector<base::ProvenSources::Kept> kept;
  for (auto& entry : *read) {
    if (!marks.contains(entry.mark)) continue;  // its phone's token is no longer trusted
    // A proof dated after now clamps to age 0: proved_secs 2,000 with now_secs 1,000 counts as
    // proved now.
    const auto age = std::chrono::seconds(std::max<std::int64_t>(0, now_secs - entry.proved_secs));
    // Past its day here already: none of the arithmetic below may overflow on a date far off.
    if (age >= proven.rules().lasts) continue;
    // The proof is rebased onto the steady clock, `age` before steady_now.
    kept.push_back({entry.source, std::move(entry.mark), steady_now - age});
  }
  proven.restore(kept, steady_now);
}

void save_proven_addresses(const fs::path& data_dir, const platform::PrivateFiles& files,
                           const base::ProvenSources& proven) {
  const auto steady_now = steady_clock::now();
  const auto text =
      write_proven_addresses(on_wall_clock(proven.kept(steady_now), steady_now, system_clock::now()));
  // A fresh uuid in the temporary name gives each save its own temporary file.
  const fs::path temp = data_dir / fmt::format("{}.{}.tmp", kProvenAddressesFileName, base::new_uuid_v4());
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // A failed save leaves only a warning; every later save writes the whole record again.
  if (auto written = files.replace_file(data_dir / kProvenAddressesFileName, temp, bytes); !written)
    logger()->warn("Could not save {}: {}", kProvenAddressesFileName, written.error());
}

// Each of the change callback, the timer coroutine and the posted jobs holds a shared_ptr to this.
// `queued` and `renewed` are only touched under `mutex`.
struct ProvenAddressSaves {
  ProvenAddressSaves(std::weak_ptr<base::ProvenSources> record, fs::path data_dir,
                     std::shared_ptr<const platform::PrivateFiles> files, boost::asio::thread_pool& blocking)
      : record(std::move(record)),
        data_dir(std::move(data_dir)),
        files(std::move(files)),
        blocking(blocking) {}

  const std::weak_ptr<base::ProvenSources> record;  // the record holds this watcher
  const fs::path data_dir;
  const std::shared_ptr<const platform::PrivateFiles> files;
  boost::asio::thread_pool& blocking;
  std::mutex mutex;
  bool queued = false;   // a save waits on the pool
  bool renewed = false;  // a renewal not yet written
  std::mutex writing;    // held for one whole save, so saves go one at a time
};

namespace {

// The queued save, with the record as it is now; nothing when none is queued any more (the program's end
// wrote it already).
void write_if_queued(ProvenAddressSaves& saves) {
  // Taken before `mutex` and held through the write, so a second save waits here and then writes
  // the newer record.
  std::lock_guard writing(saves.writing);
  {
    std::lock_guard lock(saves.mutex);
    if (!saves.queued) return;
    saves.queued = false;
    // This save writes the record as it is now, renewals included, so a pending renewal is cleared
    // along with the queue.
    saves.renewed = false;
  }
  // Once the record is gone there is nothing to write; the flags are already cleared.
  if (auto proven = saves.record.lock()) save_proven_addresses(saves.data_dir, *saves.files, *proven);
}

// Queues a save of the record on the pool, unless one is queued already (it writes this change too).
void queue_save(const std::shared_ptr<ProvenAddressSaves>& saves) {
  {
    std::lock_guard lock(saves->mutex);
    // A queued save that has not started reads the record later and so includes this change. A
    // save already writing has cleared `queued`, so this queues another.
    if (saves->queued) return;
    saves->queued = true;
  }
  // The job holds its own shared_ptr, so the saves stay alive until it runs.
  boost::asio::post(saves->blocking, [saves] { write_if_queued(*saves); });
}

boost::asio::awaitable<void> save_renewals(std::shared_ptr<ProvenAddressSaves> saves) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (true) {
    timer.expires_after(kRenewalSaves);
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    // Stops on a cancelled or failed wait, or once the record is gone; this releases the
    // coroutine's hold on the saves.
    if (ec || saves->record.expired()) co_return;
    bool renewed = false;
    {
      std::lock_guard lock(saves->mutex);
      renewed = saves->renewed;
    }
    // Called after `mutex` is released, because queue_save takes it itself.
    if (renewed) queue_save(saves);
  }
}

}  // namespace

std::shared_ptr<ProvenAddressSaves> keep_proven_addresses_saved(
    const std::shared_ptr<base::ProvenSources>& proven, fs::path data_dir,
    std::shared_ptr<const platform::PrivateFiles> files, boost::asio::thread_pool& blocking,
    const boost::asio::any_io_executor& timers) {
  // The saves hold the record only weakly, while the record's callback holds the saves strongly.
  auto saves = std::make_shared<ProvenAddressSaves>(proven, std::move(data_dir), std::move(files), blocking);
  proven->on_change([saves](base::ProvenSources::Change change) {
    // Any change other than a renewal queues a save at once.
    if (change != base::ProvenSources::Change::renewed) return queue_save(saves);
    // Only the hourly check saves a renewal, so the end of a connection, even as the program stops, hands
    // the pool nothing.
    std::lock_guard lock(saves->mutex);
    saves->renewed = true;
  });
  // Detached: the coroutine ends only through its own checks in save_renewals.
  boost::asio::co_spawn(timers, save_renewals(saves), boost::asio::detached);
  return saves;
}

void write_queued_save(ProvenAddressSaves& saves) {
  write_if_queued(saves);
}

}  // namespace hv::state
