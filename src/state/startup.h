#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/host_info.h"
#include "platform/known_folders.h"
#include "platform/network_adapters.h"
#include "platform/private_files.h"
#include "state/app_state.h"
#include "state/config_file.h"
#include "state/process_flags.h"

namespace hv::state {

// The PC name used when the host name cannot be read or is not valid UTF-8.
inline constexpr std::string_view kFallbackPcName = "Windows-PC";

// What building the state asks of the system.
struct StartupServices {
  const platform::KnownFolders& folders;
  const platform::HostInfo& host;
  const platform::NetworkAdapters& adapters;
  std::shared_ptr<const platform::PrivateFiles> files;
  std::shared_ptr<ProcessFlags> process;
  ConfigLoadOptions config_options = {};
};

// Finds the data folder ("Halvorantis" under the roaming application data, else the profile, else "."),
// creates it (a failure is ignored: the later steps fare as they can) and builds the state in it.
std::expected<AppState, std::string> init_app_state(const StartupServices& services);

// Builds the state, in this order: the data folder again (closed to others' writes and rid of the temporary
// files of interrupted saves: tidy_data_folder), the PC name, the LAN address, the TLS identity (its failure
// is the only error), the settings file, a new PIN; then writes back at once, on this thread, a new TLS
// identity and the settings, so every start leaves "config.json" in the program's own form. A failed write
// of the identity is tried again by every later save until one succeeds. A data folder that others may
// write in or move away (tidy_data_folder answers which folder lets them) is neither read nor written: the
// state has the default settings, an identity for this run alone, no saves, and the refusal for the
// snapshot.
std::expected<AppState, std::string> build_app_state(const std::filesystem::path& data_dir,
                                                     const StartupServices& services);

}  // namespace hv::state
