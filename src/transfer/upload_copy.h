#pragma once

// A verified upload whose folder lies on another file system than its partial file (a folder of the receive
// folder that links to another disk) is stored through a copy, since no move reaches there. That folder may
// be one where others can write, so the copy is a file this program makes new, under a name no one can tell
// beforehand (a name already taken is passed over, whatever is there), written, flushed to the disk and only
// then moved to a name a person sees. Before its first byte a record of it (its path, and which file it is)
// is made in the partial-file folder and held locked until the copy is stored or removed: a quit removes the
// copies in progress, and the next start removes what a kill or a power cut left, each only while its name
// still holds the file the program made. Nothing here removes a file by its name alone.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "base/random.h"
#include "platform/files.h"

namespace hv::transfer {

// The copies being made now, so that the process's end removes them.
class CopiesInProgress {
 public:
  // Records the copy `copy`, the file `identity`: a quit removes it from the first, and its record is made
  // new in `record_folder`, locked, written and flushed before this returns. Fails with the disk's error (the
  // record then goes), or std::errc::operation_canceled once the process is ending.
  std::expected<std::uint64_t, std::error_code> begin(const platform::Files& files,
                                                      const std::filesystem::path& record_folder,
                                                      const std::filesystem::path& copy,
                                                      platform::FileIdentity identity,
                                                      const base::RandomFill& fill);

  // The copy of `ticket` is stored under a final name or removed: its record goes.
  void finish(const platform::Files& files, std::uint64_t ticket);

  // The process ends: each copy in progress is removed while its name still holds it, then its record; no
  // copy begins after this. From any thread, while copies go on.
  void remove_all(const platform::Files& files);

 private:
  struct Entry {
    std::filesystem::path copy;
    platform::FileIdentity identity;
    std::filesystem::path record;
    platform::FileIdentity record_identity;
    platform::FilePtr record_file;  // open, and so locked, until the record is removed
  };
  static void remove_entry(const platform::Files& files, Entry& entry, bool with_copy);

  std::mutex mutex_;
  bool ending_ = false;
  std::uint64_t next_ticket_ = 0;
  std::map<std::uint64_t, Entry> entries_;
};

// The most bytes one call copies; a call may copy fewer, so the copy goes on until the file ends.
inline constexpr std::uint64_t kMostCopiedPerCall = std::uint64_t{1} << 30;

// Stores the verified partial file `part` in the target's folder on another file system: a copy made as
// above, flushed, moved to the target or the first free name after it (as move_verified_upload does), and
// the folder's names flushed; the partial file is removed only then, so one of the two always holds the
// whole file. A failure removes the copy (while it is still the program's file), leaves the partial file
// whole and nothing under the target's names. Gives the path the file was stored under. Blocks for as long
// as the copy takes: run it where no other work waits.
std::expected<std::filesystem::path, std::error_code> copy_verified_upload(
    const platform::Files& files, CopiesInProgress& copies, const std::filesystem::path& part,
    const std::filesystem::path& target, const std::filesystem::path& receive_dir,
    const base::RandomFill& fill = base::csprng_fill);

// At start: each copy whose record a run before left in the partial-file folder of `receive_dir` (killed,
// or cut off by a power cut) is removed while its name still holds the file recorded, and the record with
// it; a record still locked (a copy another running program makes) is left, and so is one whose copy's
// folder cannot be reached now (a disk not plugged in), for a later start. Blocks; failures are skipped.
void remove_leftover_copies(const platform::Files& files, const std::filesystem::path& receive_dir);

// A copy that came out longer or shorter than the file it was made from (the file changed meanwhile).
std::error_code copy_size_changed_error();

}  // namespace hv::transfer
