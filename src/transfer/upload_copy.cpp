#include "transfer/upload_copy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "base/path_text.h"
#include "transfer/final_path.h"
#include "transfer/received_name.h"

namespace hv::transfer {
namespace {

// A random name taken already is near impossible; a few tries keep a broken random source from looping
// forever, and a folder full of someone's guesses from holding a copy up.
constexpr int kMaxNameTries = 8;
constexpr std::string_view kRecordExtension = ".copy";
constexpr std::string_view kCopyPrefix = ".halvorantis-";
constexpr std::string_view kCopySuffix = ".part";
constexpr std::string_view kRecordHeader = "halvorantis copy\n";
// The header, the identity and a path of at most 4,095 bytes, with room to spare.
constexpr std::size_t kMaxRecordBytes = 8192;

class CopySizeCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "copy"; }
  std::string message(int) const override { return "the copy's size differs from the received file's"; }
};

// 128 random bits as 32 hex digits: the copy's name and its record's.
std::string random_name_part(const base::RandomFill& fill) {
  std::array<std::uint8_t, 16> bytes{};
  fill(bytes);
  return base::to_hex(bytes);
}

// The hidden name of a copy: the prefix, 32 lowercase hex digits, the suffix.
std::string copy_name(const base::RandomFill& fill) {
  return std::string(kCopyPrefix) + random_name_part(fill) + std::string(kCopySuffix);
}

bool is_copy_name(std::string_view name) {
  if (!name.starts_with(kCopyPrefix) || !name.ends_with(kCopySuffix)) return false;
  name.remove_prefix(kCopyPrefix.size());
  name.remove_suffix(kCopySuffix.size());
  return name.size() == 32 &&
         std::ranges::all_of(name, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string path_bytes(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::filesystem::path path_of_bytes(std::string_view bytes) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(bytes.data()), bytes.size()));
}

std::expected<void, std::error_code> write_text(const platform::Files& files, std::FILE* file,
                                                std::string_view text) {
  return files.write(file, std::as_bytes(std::span(text.data(), text.size())));
}

// "halvorantis copy", then the copy's device and file number, then its path to the end.
std::string record_text(const std::filesystem::path& copy, platform::FileIdentity identity) {
  return std::string(kRecordHeader) + std::to_string(identity.device) + " " +
         std::to_string(identity.file_number) + "\n" + path_bytes(copy);
}

struct Recorded {
  std::filesystem::path copy;
  platform::FileIdentity identity;
};

std::optional<Recorded> read_record_text(std::string_view text) {
  if (!text.starts_with(kRecordHeader)) return std::nullopt;
  text.remove_prefix(kRecordHeader.size());
  const auto line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view numbers = text.substr(0, line_end);
  const auto space = numbers.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  Recorded recorded;
  const auto number = [](std::string_view digits, std::uint64_t& out) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return error == std::errc() && end == digits.data() + digits.size() && !digits.empty();
  };
  if (!number(numbers.substr(0, space), recorded.identity.device) ||
      !number(numbers.substr(space + 1), recorded.identity.file_number))
    return std::nullopt;
  const std::string_view path = text.substr(line_end + 1);
  if (path.empty()) return std::nullopt;
  recorded.copy = path_of_bytes(path);
  // A record names only a copy of this program's: a record put in the folder by someone else cannot point
  // the tidy at another file of the user's.
  if (!recorded.copy.is_absolute() || !is_copy_name(recorded.copy.filename().native())) return std::nullopt;
  return recorded;
}

}  // namespace

std::error_code copy_size_changed_error() {
  static const CopySizeCategory category;
  return {1, category};
}

std::expected<std::uint64_t, std::error_code> CopiesInProgress::begin(
    const platform::Files& files, const std::filesystem::path& record_folder,
    const std::filesystem::path& copy, platform::FileIdentity identity, const base::RandomFill& fill) {
  // Known to a quit from here on, though its record is not made yet: its flush may wait on a busy disk.
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    if (ending_) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    ticket = next_ticket_++;
    entries_.emplace(
        ticket,
        Entry{.copy = copy, .identity = identity, .record = {}, .record_identity = {}, .record_file = {}});
  }
  const auto fail = [&](std::error_code error) {
    finish(files, ticket);
    return std::unexpected(error);
  };
  std::filesystem::path record;
  platform::FilePtr file;
  for (int i = 0; i < kMaxNameTries && !file; ++i) {
    record = record_folder / (random_name_part(fill) + std::string(kRecordExtension));
    auto made = files.create_new(record);
    if (!made && made.error() == std::errc::file_exists) continue;
    if (!made) return fail(made.error());
    file = std::move(*made);
  }
  if (!file) return fail(std::make_error_code(std::errc::file_exists));
  // The identity of a file just opened is always there to read; without it, the record stays for the next
  // start rather than go by its name.
  auto stamp = files.stamp(file.get());
  if (!stamp) return fail(stamp.error());
  // Locked from the first: a start that tidies meanwhile (another program's) leaves it alone.
  auto locked = files.try_lock(file.get());
  if (!locked || !*locked) {
    (void)files.remove_if_same(record, platform::identity_of(*stamp));
    return fail(locked ? std::make_error_code(std::errc::resource_unavailable_try_again) : locked.error());
  }
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(ticket);
    if (found == entries_.end()) {  // the process is ending, and has removed the copy
      (void)files.remove_if_same(record, platform::identity_of(*stamp));
      return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    }
    found->second.record = record;
    found->second.record_identity = platform::identity_of(*stamp);
  }
  if (auto written = write_text(files, file.get(), record_text(copy, identity)); !written)
    return fail(written.error());
  if (auto synced = files.sync(file.get()); !synced) return fail(synced.error());
  std::lock_guard lock(mutex_);
  auto found = entries_.find(ticket);
  if (found == entries_.end()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  found->second.record_file = std::move(file);
  return ticket;
}

void CopiesInProgress::finish(const platform::Files& files, std::uint64_t ticket) {
  std::optional<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(ticket);
    if (found == entries_.end()) return;  // removed at the process's end
    entry = std::move(found->second);
    entries_.erase(found);
  }
  remove_entry(files, *entry, false);
}

void CopiesInProgress::remove_all(const platform::Files& files) {
  std::map<std::uint64_t, Entry> ending;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    ending.swap(entries_);
  }
  for (auto& [ticket, entry] : ending) remove_entry(files, entry, true);
}

void CopiesInProgress::remove_entry(const platform::Files& files, Entry& entry, bool with_copy) {
  if (with_copy) (void)files.remove_if_same(entry.copy, entry.identity);
  // The record goes while it is still held, then its lock with it.
  if (!entry.record.empty()) (void)files.remove_if_same(entry.record, entry.record_identity);
  entry.record_file.reset();
}

namespace {

struct MadeCopy {
  std::filesystem::path path;
  platform::FileIdentity identity;
  platform::FilePtr file;
  std::uint64_t ticket = 0;
};

// The copy made new in `folder` under a random hidden name, and recorded; a name that is taken is passed
// over.
std::expected<MadeCopy, std::error_code> make_copy(const platform::Files& files, CopiesInProgress& copies,
                                                   const std::filesystem::path& folder,
                                                   const std::filesystem::path& record_folder,
                                                   const base::RandomFill& fill) {
  for (int i = 0; i < kMaxNameTries; ++i) {
    MadeCopy made;
    made.path = folder / copy_name(fill);
    auto file = files.create_new(made.path);
    if (!file && file.error() == std::errc::file_exists) continue;
    if (!file) return std::unexpected(file.error());
    made.file = std::move(*file);
    // The identity of a file just opened is always there to read; without it, the file stays rather than go
    // by its name.
    auto stamp = files.stamp(made.file.get());
    if (!stamp) return std::unexpected(stamp.error());
    made.identity = platform::identity_of(*stamp);
    auto ticket = copies.begin(files, record_folder, made.path, made.identity, fill);
    if (!ticket) {
      (void)files.remove_if_same(made.path, made.identity);
      return std::unexpected(ticket.error());
    }
    made.ticket = *ticket;
    return made;
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Every byte of `source` (`size` of them) into the copy, flushed to the disk, and the copy closed.
std::expected<void, std::error_code> fill_copy(const platform::Files& files, std::FILE* source,
                                               std::uint64_t size, MadeCopy& made) {
  std::uint64_t copied = 0;
  for (;;) {
    auto n = files.copy_some(source, made.file.get(), kMostCopiedPerCall);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    copied += *n;
  }
  if (copied != size) return std::unexpected(copy_size_changed_error());
  if (auto synced = files.sync(made.file.get()); !synced) return std::unexpected(synced.error());
  if (std::fclose(made.file.release()) != 0) return std::unexpected(platform::os_error(errno));
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> copy_verified_upload(
    const platform::Files& files, CopiesInProgress& copies, const std::filesystem::path& part,
    const std::filesystem::path& target, const std::filesystem::path& receive_dir,
    const base::RandomFill& fill) {
  auto source = files.open_source_file(part);
  if (!source) return std::unexpected(source.error());
  auto source_stamp = files.stamp(source->get());
  if (!source_stamp) return std::unexpected(source_stamp.error());
  const std::filesystem::path folder = final_folder(target, receive_dir);
  auto made = make_copy(files, copies, folder, part.parent_path(), fill);
  if (!made) return std::unexpected(made.error());
  // A failure takes back the copy (while its name still holds it) and its record.
  const auto fail = [&](const std::filesystem::path& at, std::error_code error) {
    made->file.reset();
    (void)files.remove_if_same(at, made->identity);
    copies.finish(files, made->ticket);
    return std::unexpected(error);
  };

  if (auto filled = fill_copy(files, source->get(), source_stamp->size, *made); !filled)
    return fail(made->path, filled.error());
  auto stored = move_verified_upload(files, made->path, target, receive_dir);
  if (!stored) return fail(made->path, stored.error());
  // Not known to be on the disk: not shown as stored. The partial file still holds the whole file.
  if (auto synced = files.sync_folder(folder); !synced) return fail(*stored, synced.error());
  copies.finish(files, made->ticket);
  // A partial file that stays is cut by the next upload of its file, or removed within a day.
  (void)files.remove(part);
  return stored;
}

void remove_leftover_copies(const platform::Files& files, const std::filesystem::path& receive_dir) {
  const std::filesystem::path folder = receive_dir / base::path_from_utf8(kPartialFolderName);
  std::vector<std::filesystem::path> records;
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return;
  // Stepped with error codes: a folder that changes while it is listed must not throw.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    if (entries->path().extension() == std::filesystem::path(kRecordExtension))
      records.push_back(entries->path());
  }
  for (const std::filesystem::path& path : records) {
    auto record = files.open_source_file(path);  // a regular file, opened without waiting
    if (!record) continue;
    auto locked = files.try_lock(record->get());
    if (!locked || !*locked) continue;  // a copy in progress
    auto stamp = files.stamp(record->get());
    if (!stamp || stamp->size > kMaxRecordBytes) continue;
    std::string text(static_cast<std::size_t>(stamp->size), '\0');
    text.resize(std::fread(text.data(), 1, text.size(), record->get()));
    if (const auto recorded = read_record_text(text)) {
      // Kept for a later start when the copy's folder cannot be reached now.
      if (!files.remove_if_same(recorded->copy, recorded->identity)) continue;
    }
    (void)files.remove_if_same(path, platform::identity_of(*stamp));
  }
}

}  // namespace hv::transfer
