#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace hv::base {

// Reads one environment variable as raw bytes; nullopt when unset. Code that reads the environment takes
// one of these, so tests describe an environment without touching the process's own.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Looks the variable up in the process environment.
std::optional<std::string> process_env(std::string_view name);

}  // namespace hv::base
