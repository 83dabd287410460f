#pragma once

#include <spdlog/common.h>
#include <spdlog/spdlog.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hv::app {

// A level filter: a default level and levels of named loggers ("info", "debug,server=trace", "host=debug").
struct LogFilter {
  spdlog::level::level_enum default_level = spdlog::level::info;
  std::unordered_map<std::string, spdlog::level::level_enum> loggers;
};

// Reads a filter: comma-separated directives, each a level or `logger=level`. Levels: trace, debug, info,
// warn (or warning), error, off (any letter case). An empty text is the default filter. The error names what
// is wrong.
std::expected<LogFilter, std::string> parse_log_filter(std::string_view text);

// Sets the levels of every logger, present and future, from the filter variable's value: none gives info
// and above; a filter that does not parse is reported on standard error with the accepted forms, and the
// default filter applies.
void start_logging(const std::optional<std::string>& filter_text);

// The "app" logger.
std::shared_ptr<spdlog::logger> logger();

}  // namespace hv::app
