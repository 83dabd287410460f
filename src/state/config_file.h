#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/known_folders.h"
#include "platform/private_files.h"
#include "state/persisted_config.h"

namespace hv::state {

inline constexpr std::string_view kConfigFileName = "config.json";
// The most the settings file is read of at start, and the most a save writes. What makes it big is the pinned
// clipboard items, a text or a picture's preview of up to one control frame (16 MiB) each, which no one pins
// by the hundred; 64 MiB holds several such beside everything else (a start reads and parses that much in
// about two seconds, at a peak of some 270 MiB). A bigger file (a disk error, a file put there) is set aside
// as an unreadable one is, at once: read whole, 2 GiB took the start a minute and as many GiB of memory.
inline constexpr std::size_t kConfigFileMaxBytes = 64 * 1024 * 1024;

// The settings in force after the load at start, and whether they may be saved over "config.json".
struct ConfigLoad {
  PersistedConfig config;  // defaults filled in; receive_dir always set, custom_macros never empty
  // False only when an unusable "config.json" could be neither copied nor moved aside: saving over it
  // would destroy the only copy of what it holds.
  bool saves_allowed = true;
  // The file's bytes, when they parsed.
  std::optional<std::string> text;
};

// What the load takes from outside, replaceable in tests.
struct ConfigLoadOptions {
  std::function<std::int64_t()> now_secs;      // default: the clock, seconds since 1970
  std::function<std::string()> new_device_id;  // default: a new version-4 UUID
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>
      rename;  // default: the file system's rename
};

// Loads "config.json" from `data_dir` at start. Logs one INFO line when the file parses; when it exists but
// cannot be read or parsed, logs one WARN line and keeps a copy aside as "config.json.corrupt.{secs}"
// (moving the file aside when the copy fails) before the defaults take over. An absent file gives the
// defaults silently.
ConfigLoad load_persisted_config(const std::filesystem::path& data_dir, const platform::PrivateFiles& files,
                                 const platform::KnownFolders& folders,
                                 const ConfigLoadOptions& options = {});

// The settings of a start that reads no file: the defaults with a new device id, as for an absent file.
ConfigLoad default_config_load(const platform::KnownFolders& folders, const ConfigLoadOptions& options = {});

// Whether "config.json" in `data_dir` is an owner-only file (no link) whose bytes, `on_disk` as read at
// start, are exactly what saving `config` would write.
bool config_file_holds(const std::filesystem::path& data_dir, const PersistedConfig& config,
                       const std::string& on_disk);

// Writes `config` over "config.json" in `data_dir` through a new temporary file, after re-creating the
// folder; settings larger than kConfigFileMaxBytes are not written, since the next start would refuse them.
// On failure "config.json" keeps its previous content, a WARN line names the system's error, and the error
// is returned.
std::expected<void, std::string> save_persisted_config(const std::filesystem::path& data_dir,
                                                       const platform::PrivateFiles& files,
                                                       const PersistedConfig& config);

}  // namespace hv::state
