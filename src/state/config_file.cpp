#include "state/config_file.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <span>

#include "base/clock.h"
#include "base/close_on_exec.h"
#include "base/path_text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "state/config_defaults.h"
#include "state/data_folders.h"
#include "state/logger.h"

namespace hv::state {

namespace fs = std::filesystem;

namespace {

// What reading the file gave: no file at all, the bytes, or why an existing file could not be read.
struct FileRead {
  bool absent = false;
  std::string bytes;
  std::optional<std::string> error;
};

FileRead read_whole_file(const fs::path& path) {
  FileRead result;
  auto bytes = base::read_file(path, kConfigFileMaxBytes);
  if (bytes) {
    result.bytes = std::move(*bytes);
  } else if (const std::error_code code = bytes.error();
             code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
    // ENOTDIR: the data folder is not a folder, so there is no file in it either.
    result.absent = true;
  } else if (code == std::errc::file_too_large) {
    result.error = fmt::format("larger than {} bytes", kConfigFileMaxBytes);
  } else {
    result.error = code.message();
  }
  return result;
}

// "config.json.corrupt.{secs}", or with ".1", ".2", ... appended when an earlier load in the same second
// already used that name, so no earlier copy is overwritten.
fs::path free_backup_path(const fs::path& data_dir, std::int64_t secs) {
  const fs::path base = data_dir / fmt::format("{}.corrupt.{}", kConfigFileName, secs);
  fs::path candidate = base;
  for (int n = 1; n < 10000; ++n) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) break;
    candidate = fs::path(fmt::format("{}.{}", base.native(), n));
  }
  return candidate;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Keeps what the unusable file holds before the first save replaces it: a private copy when its bytes are
// at hand, else the file itself moved to the backup name. False when neither worked.
bool set_aside(const fs::path& config_path, const fs::path& backup, const FileRead& read,
               const platform::PrivateFiles& files, const ConfigLoadOptions& options) {
  if (!read.error) {
    fs::path temp = fs::path(backup.native() + ".tmp");
    if (files.replace_file(backup, temp, as_bytes(read.bytes))) return true;
  }
  std::error_code ec = options.rename(config_path, backup);
  if (!ec) return true;
  logger()->warn(
      "Could not copy or move config.json aside ({}); settings will not be saved until the next start",
      ec.message());
  return false;
}

// A folder written by hand may be relative ("~/Downloads/X"): the state holds it absolute, so files never
// land below whatever folder the program was started from, and the phone and the folder opener are given
// a whole path.
std::string absolute_receive_dir(const std::string& setting, const platform::KnownFolders& folders) {
  const fs::path given = base::path_from_utf8(setting);
  const fs::path folder = receive_dir_from_setting(given, folders);
  if (folder == given) return setting;
  std::string text = base::path_to_utf8(folder);
  logger()->info("Receive folder {} is taken as {}", setting, text);
  return text;
}

PersistedConfig default_config(const platform::KnownFolders& folders, const ConfigLoadOptions& options) {
  PersistedConfig config;
  config.device_id = options.new_device_id();
  config.input_config = default_input_config();
  config.custom_macros = default_custom_macros();
  config.receive_dir = base::path_to_utf8(default_receive_dir(folders));
  return config;
}

ConfigLoadOptions with_defaults(ConfigLoadOptions options) {
  if (!options.now_secs) {
    options.now_secs = [] {
      std::int64_t millis = base::now_millis();
      return millis >= 0 ? millis / 1000 : (millis - 999) / 1000;
    };
  }
  if (!options.new_device_id) options.new_device_id = [] { return base::new_uuid_v4(); };
  if (!options.rename) {
    options.rename = [](const fs::path& from, const fs::path& to) {
      std::error_code ec;
      fs::rename(from, to, ec);
      return ec;
    };
  }
  return options;
}

}  // namespace

ConfigLoad load_persisted_config(const fs::path& data_dir, const platform::PrivateFiles& files,
                                 const platform::KnownFolders& folders, const ConfigLoadOptions& given) {
  const ConfigLoadOptions options = with_defaults(given);
  const fs::path config_path = data_dir / kConfigFileName;
  FileRead read = read_whole_file(config_path);
  if (read.absent) return {default_config(folders, options), true, std::nullopt};

  std::string problem;
  if (read.error) {
    problem = *read.error;
  } else if (!base::is_valid_utf8(read.bytes)) {
    problem = "file is not valid UTF-8";
  } else {
    auto parsed = read_persisted_config(read.bytes);
    if (parsed) {
      PersistedConfig& config = *parsed;
      logger()->info("Loaded persisted config ({} trusted devices, {} pinned clips, {} custom macros)",
                     config.trusted_tokens.size(), config.pinned_clipboard.size(),
                     config.custom_macros.size());
      if (!config.receive_dir || base::trim_white_space(*config.receive_dir).empty()) {
        config.receive_dir = base::path_to_utf8(default_receive_dir(folders));
      } else {
        config.receive_dir = absolute_receive_dir(*config.receive_dir, folders);
      }
      if (config.custom_macros.empty()) config.custom_macros = default_custom_macros();
      return {std::move(config), true, std::move(read.bytes)};
    }
    problem = parsed.error();
  }

  const fs::path backup = free_backup_path(data_dir, options.now_secs());
  logger()->warn("config.json failed to parse ({}); backing up to {} before using defaults", problem,
                 base::path_to_utf8(backup));
  bool saves_allowed = set_aside(config_path, backup, read, files, options);
  return {default_config(folders, options), saves_allowed, std::nullopt};
}

ConfigLoad default_config_load(const platform::KnownFolders& folders, const ConfigLoadOptions& given) {
  return {default_config(folders, with_defaults(given)), true, std::nullopt};
}

bool config_file_holds(const fs::path& data_dir, const PersistedConfig& config, const std::string& on_disk) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(data_dir / kConfigFileName, error);
  if (error || status.type() != fs::file_type::regular ||
      (status.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
    return false;
  }
  std::string text;
  text.reserve(4096);
  write_persisted_config_json(config, text);
  return text == on_disk;
}

std::expected<void, std::string> save_persisted_config(const fs::path& data_dir,
                                                       const platform::PrivateFiles& files,
                                                       const PersistedConfig& config) {
  // A failure here shows up, with a better error, when the temporary file cannot be made.
  (void)files.create_folder(data_dir);
  std::string text;
  text.reserve(4096);
  write_persisted_config_json(config, text);
  if (text.size() > kConfigFileMaxBytes) {
    std::string error = fmt::format("the settings take {} bytes, more than the {} a start reads", text.size(),
                                    kConfigFileMaxBytes);
    logger()->warn("Failed to save config: {}", error);
    return std::unexpected(std::move(error));
  }
  const fs::path temp = data_dir / fmt::format("{}.{}.tmp", kConfigFileName, base::new_uuid_v4());
  auto replaced = files.replace_file(data_dir / kConfigFileName, temp, as_bytes(text));
  if (!replaced) {
    // The error names the system's reason only: the text holds tokens and must not reach a log.
    logger()->warn("Failed to save config: {}", replaced.error());
    return std::unexpected(replaced.error());
  }
  return {};
}

}  // namespace hv::state
