#pragma once

// The addresses from which phones have proved themselves, kept across restarts in a file of the data folder
// (not the settings file, whose older readers would not know the field): a paired phone that checks a port
// right after the PC restarts still has the standing its address had. Each line holds an address, the mark
// of the token that proved it (a digest, never the token) and when it last did, in seconds since 1970.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/proven_sources.h"
#include "platform/private_files.h"

namespace boost::asio {
class thread_pool;
}

namespace hv::state {

inline constexpr const char* kProvenAddressesFileName = "proven-addresses.txt";
// The file is read as outside input: one line per address of a full table (256), each under 120 bytes, fit
// in 64 KiB; anything larger is not a file this program wrote.
inline constexpr std::size_t kProvenAddressesMaxBytes = 64 * 1024;

struct ProvenAddress {
  boost::asio::ip::address source;
  std::string mark;          // base::ProvenSources::token_mark of the token that proved it
  std::int64_t proved_secs;  // when it last did, in seconds since 1970
  friend bool operator==(const ProvenAddress&, const ProvenAddress&) = default;
};

// The file's text, and its strict reading: the first line names the format, then one line per address
// ("<address> <mark> <seconds>", one space apart, a 64-digit lowercase hex mark), each ended by a newline,
// at most `max_entries` of them. Anything else makes the whole file unusable; the error says where.
std::string write_proven_addresses(const std::vector<ProvenAddress>& addresses);
std::expected<std::vector<ProvenAddress>, std::string> read_proven_addresses(std::string_view text,
                                                                             std::size_t max_entries);

// When the record's addresses were proved, on the wall clock, as the file keeps them (`steady_now` and
// `wall_now` are one moment).
std::vector<ProvenAddress> on_wall_clock(const std::vector<base::ProvenSources::Kept>& kept,
                                         std::chrono::steady_clock::time_point steady_now,
                                         std::chrono::system_clock::time_point wall_now);

// Reads the file of `data_dir` into `proven` at start: each address whose token is still one of
// `trusted_tokens` (device id -> token) and whose standing has not lapsed. A proof dated later than now (a
// clock set back) counts as made now. A missing file is no error; an unusable one is ignored with a warning
// and replaced at the next save.
void load_proven_addresses(const std::filesystem::path& data_dir,
                           const std::map<std::string, std::string>& trusted_tokens,
                           base::ProvenSources& proven, std::chrono::steady_clock::time_point steady_now,
                           std::chrono::system_clock::time_point wall_now);

// Writes what `proven` holds now into the file of `data_dir` (owner-only, through a temporary file and a
// rename). Blocking; a failure is logged.
void save_proven_addresses(const std::filesystem::path& data_dir, const platform::PrivateFiles& files,
                           const base::ProvenSources& proven);

// The saves that keep the file in step with a record.
struct ProvenAddressSaves;

// Keeps the file in step with `proven` from now on, saving on `blocking`: an address proved anew, or
// forgotten, is written at once; renewals (a proof again, the end of a proven connection, which a busy phone
// makes often) by a check every hour on `timers`, so after a restart a standing may end up to an hour sooner
// than it would have. Saves happen one at a time, each writing the record as it is then. The end of a
// connection hands the pool nothing, so the pool may go before the connections' contexts.
std::shared_ptr<ProvenAddressSaves> keep_proven_addresses_saved(
    const std::shared_ptr<base::ProvenSources>& proven, std::filesystem::path data_dir,
    std::shared_ptr<const platform::PrivateFiles> files, boost::asio::thread_pool& blocking,
    const boost::asio::any_io_executor& timers);

// Writes a save still queued on the pool here and now, once a save under way has ended (nothing when none
// is queued; the pool's turn then finds nothing to do). For the program's end, which waits for no pool:
// an address proved or forgotten just before it is on disk all the same.
void write_queued_save(ProvenAddressSaves& saves);

}  // namespace hv::state
