/*
 * Reads a log filter text into a default level and per-logger levels, then applies it to spdlog's
 * registry. parse_log_filter splits the text on commas and trims each directive. A directive
 * either sets the default level or maps a checked logger name to a level, and a later directive
 * for the same target replaces an earlier one. start_logging falls back to the default filter when
 * parsing fails.
 */
#include "app/logging.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/logger.h"

namespace hv::app {
namespace {

// Characters are widened through unsigned char because isspace is undefined for negative values
// other than EOF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<spdlog::level::level_enum> level_named(std::string_view name) {
  // A lowered copy lets "DEBUG" and "Debug" match the lowercase names below.
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;  // the log itself prints "warning"
  if (lower == "error") return spdlog::level::err;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

bool valid_logger_name(std::string_view name) {
  // A name must be non-empty, so "=debug" is rejected. Only letters, digits and `_ - : .` are
  // accepted.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == ':' || c == '.';
  });
}

}  // namespace

std::expected<LogFilter, std::string> parse_log_filter(std::string_view text) {
  LogFilter filter;
  text = trim(text);
  if (text.empty()) return filter;
  std::size_t start = 0;
  // `<=` lets the loop reach the empty piece after a trailing comma. For "info,", the pieces are
  // "info" and then "", after which start is 6 > 5 and the loop ends.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view directive = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (directive.empty()) continue;  // "info," is as good as "info"
    std::size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      auto level = level_named(directive);
      // A bare level replaces any earlier one, so "debug,info" leaves the default at info.
      if (!level) return std::unexpected(fmt::format("unknown level `{}`", directive));
      filter.default_level = *level;
      continue;
    }
    std::string_view name = trim(directive.substr(0, eq));
    std::string_view level_text = trim(directive.substr(eq + 1));
    if (!valid_logger_name(name))
      return std::unexpected(fmt::format("invalid logger name in `{}`", directive));
    auto level = level_named(level_text);
    // "server=" has an empty level text and fails here with "unknown level ``".
    if (!level) return std::unexpected(fmt::format("unknown level `{}`", level_text));
    // A repeated name takes its last level: "a=debug,a=off" leaves a at off.
    filter.loggers[std::string(name)] = *level;
  }
  return filter;
}

void start_logging(const std::optional<std::string>& filter_text) {
  LogFilter filter;
  if (filter_text) {
    auto parsed = parse_log_filter(*filter_text);
    if (parsed) {
      filter = std::move(*parsed);
    } else {
      // A typo in the filter must not silence the program: keep the default filter and say what is accepted.
      std::fprintf(stderr,
                   "[WARN] HALVORANTIS_LOG: cannot use the filter (%s); logging info and above. Accepted: "
                   "comma-separated directives, each a level or logger=level (for example "
                   "\"debug,server=trace\"); levels: trace, debug, info, warn (or warning), error, off\n",
                   parsed.error().c_str());
    }
  }
  spdlog::level::level_enum global = filter.default_level;
  // spdlog's registry applies the map and the default to existing loggers and keeps them for
  // loggers made later.
  spdlog::details::registry::instance().set_levels(std::move(filter.loggers), &global);
}

std::shared_ptr<spdlog::logger> logger() {
  return base::named_logger("app");
}

}  // namespace hv::app
