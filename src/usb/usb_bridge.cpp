/*
 * Finds adb and drives it for the USB bridge. The places gathered from this process feed
 * find_adb's search order, and the path found is cached under a mutex. run_adb runs one command
 * with the settings' environment, time limit and poll interval. list_adb_devices parses the phone
 * listing, and setup_adb_reverse forwards the configured ports for each phone and builds the
 * status to show. probe_usb compares each listing with the previous one to decide whether the
 * bridge is set up again.
 */
#include "usb/usb_bridge.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "base/env.h"
#include "base/path_text.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "usb/adb_devices.h"
#include "usb/logger.h"
#include "usb/usb_texts.h"

namespace hv::usb {
namespace {

namespace fs = std::filesystem;

// "Exists" as far as the file system reports metadata for it; a folder counts too.
bool path_exists(const fs::path& path) {
  // The error_code overload does not throw, so a path that cannot be examined counts as absent.
  std::error_code error;
  return fs::exists(path, error);
}

// A folder that is unset, or whose native text is not valid UTF-8, is treated as not set at all.
std::optional<fs::path> utf8_folder(std::optional<fs::path> folder) {
  if (!folder || !base::is_valid_utf8(folder->native())) return std::nullopt;
  return folder;
}

std::optional<fs::path> folder_from_environment(const base::EnvLookup& env, std::string_view name) {
  const auto value = env(name);
  // An empty value would make the candidate relative to whatever the working folder happens to be.
  if (!value || value->empty()) return std::nullopt;
  return utf8_folder(fs::path(*value));
}

records::UsbStatus status(bool adb_found, std::vector<std::string> devices, bool bridge_active,
                          std::string message) {
  return records::UsbStatus{.adb_found = adb_found,
                            .devices = std::move(devices),
                            .bridge_active = bridge_active,
                            .message = std::move(message)};
}

// The serials as a bracketed list of quoted texts; adb's bytes are escaped so they cannot shape the log.
std::string quoted_list(const std::vector<std::string>& serials) {
  std::string out = "[";
  for (std::size_t i = 0; i < serials.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (unsigned char c : serials[i]) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7F) {
        out += fmt::format("\\u{{{:x}}}", c);
      } else {
        out += static_cast<char>(c);
      }
    }
    out += '"';
  }
  return out + "]";
}

}  // namespace

AdbPlaces adb_places_of_this_process(const platform::ProcessRunner& runner,
                                     const platform::KnownFolders& folders, const base::EnvLookup& env) {
  AdbPlaces places{
      .home = utf8_folder(folders.profile()),
      .android_home = folder_from_environment(env, "ANDROID_HOME"),
      .android_sdk_root = folder_from_environment(env, "ANDROID_SDK_ROOT"),
      .program_folder = std::nullopt,
  };
  // A bare executable name with no parent folder leaves program_folder unset, so the folders
  // beside the executable are never searched.
  if (auto executable = runner.own_executable(); executable && executable->has_parent_path()) {
    places.program_folder = executable->parent_path();
  }
  return places;
}

UsbBridge::UsbBridge(const platform::ProcessRunner& runner, AdbPlaces places, UsbSettings settings)
    : runner_(runner), places_(std::move(places)), settings_(std::move(settings)) {}

std::optional<std::string> UsbBridge::find_adb() {
  std::optional<std::string> cached;
  {
    // The lock is held only to read the cache; the search below runs unlocked, so two threads may
    // both search and the later one's result is cached.
    std::lock_guard lock(cache_mutex_);
    cached = cached_path_;
  }
  // The bare name "adb" is resolved through the search path, not by path_exists, so it is taken as
  // it is. A cached full path that has vanished falls through to a fresh search, which then
  // replaces the cache.
  if (cached && (*cached == "adb" || path_exists(*cached))) return cached;

  std::optional<fs::path> found;
  const std::pair<const std::optional<fs::path>*, const char*> sdk_candidates[] = {
      {&places_.home, "Android/Sdk/platform-tools/adb"},
      {&places_.android_home, "platform-tools/adb"},
      {&places_.android_sdk_root, "platform-tools/adb"},
  };
  for (const auto& [folder, relative] : sdk_candidates) {
    // An unset place is skipped, and the first place that holds adb wins.
    if (*folder && path_exists(**folder / relative)) {
      found = **folder / relative;
      break;
    }
  }
  // The bare name counts only when "adb version" exits with code 0, because run_adb turns any
  // other exit code into an error.
  if (!found && run_adb("adb", {"version"})) found = fs::path("adb");
  if (!found && places_.program_folder) {
    // Searched only after the SDK places and the search path have failed.
    for (const char* relative : {"resources/adb/adb", "adb/adb"}) {
      if (path_exists(*places_.program_folder / relative)) {
        found = *places_.program_folder / relative;
        break;
      }
    }
  }
  if (!found) return std::nullopt;

  std::string text = base::path_to_utf8(*found);
  std::lock_guard lock(cache_mutex_);
  cached_path_ = text;
  return text;
}

std::expected<std::string, std::string> UsbBridge::run_adb(const std::string& program,
                                                           const std::vector<std::string>& arguments) const {
  platform::ProcessRequest request{
      .program = program,
      .arguments = arguments,
      .environment = settings_.adb_environment,
      .time_limit = settings_.adb_time_limit,
      .poll_interval = settings_.adb_poll_interval,
  };
  auto result = runner_.run(request);
  if (!result) {
    // A timeout reports the fixed kAdbTimedOutText rather than the runner's own message; every
    // other failure passes the runner's message on.
    if (result.error().kind == platform::ProcessFailure::Kind::TimedOut) {
      return std::unexpected(std::string(kAdbTimedOutText));
    }
    return std::unexpected(result.error().message);
  }
  std::string out = base::to_utf8_lossy(result->standard_output);
  if (result->exit_code == 0) return out;
  // On a nonzero exit, standard output and standard error are joined with no separator between
  // them.
  return std::unexpected(out + base::to_utf8_lossy(result->standard_error));
}

std::vector<std::string> UsbBridge::list_adb_devices(const std::string& adb) const {
  auto output = run_adb(adb, {"devices"});
  // A failed listing gives the same empty list as no phones at all.
  if (!output) return {};
  return parse_adb_device_list(*output);
}

records::UsbStatus UsbBridge::setup_adb_reverse() {
  auto adb = find_adb();
  if (!adb) return status(false, {}, false, std::string(kAdbMissingSetupText));
  std::vector<std::string> serials = list_adb_devices(*adb);
  if (serials.empty()) return status(true, {}, false, std::string(kNoPhoneSetupText));

  std::vector<std::string> bridged;
  std::string last_error;
  // Every port is tried for each phone even after one fails. A phone counts as bridged only when
  // all its ports succeed, and last_error keeps the failure seen last across all phones.
  for (const auto& serial : serials) {
    bool ok = true;
    for (std::uint16_t port : settings_.reverse_ports) {
      std::string forward = fmt::format("tcp:{}", port);
      // The serial is one argument of its own: whatever adb printed, it never reaches a shell.
      auto result = run_adb(*adb, {"-s", serial, "reverse", forward, forward});
      if (!result) {
        last_error = std::move(result.error());
        ok = false;
      }
    }
    if (ok) bridged.push_back(serial);
  }

  // When no phone is bridged, the status lists every attached serial and appends the trimmed last
  // error to kBridgeFailedPrefix.
  if (bridged.empty()) {
    return status(true, std::move(serials), false,
                  std::string(kBridgeFailedPrefix) + std::string(base::trim_white_space(last_error)));
  }
  const auto& ports = settings_.reverse_ports;
  // reverse_ports is a fixed array of three, so indexes 0 to 2 are always present.
  logger()->info("USB ADB reverse bridge active for {} (ports {}, {}, {})", quoted_list(bridged), ports[0],
                 ports[1], ports[2]);
  // On success, only the phones whose ports all succeeded are listed.
  return status(true, std::move(bridged), true, std::string(kBridgeActiveText));
}

UsbProbeResult UsbBridge::probe_usb(const std::optional<std::vector<std::string>>& last, bool was_missing) {
  auto adb = find_adb();
  if (!adb) {
    UsbProbeResult missing;
    // The missing status is given only on the change to missing; while adb stays missing, nothing
    // is republished.
    if (!was_missing) missing.status = status(false, {}, false, std::string(kAdbMissingWatchText));
    return missing;
  }
  UsbProbeResult result{.serials = list_adb_devices(*adb), .adb_found = true, .status = std::nullopt};
  // Vector equality is order-sensitive. With last {"A"}, was_missing false and {"A"} now, no
  // status is given; {"A","B"} or {"B","A"} now runs the set-up again. The first probe, and the
  // first one after adb reappears, always publish.
  bool unchanged = last && !was_missing && *last == result.serials;
  if (!unchanged) {
    // A non-empty list runs setup_adb_reverse, which finds adb and lists the phones again itself,
    // so its status may reflect a different listing than result.serials.
    result.status = result.serials.empty() ? status(true, {}, false, std::string(kNoPhoneWatchText))
                                           : setup_adb_reverse();
  }
  return result;
}

}  // namespace hv::usb
