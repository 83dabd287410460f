/*
 * Tests parse_log_filter on comma-separated texts, where a bare level sets the default and
 * name=level sets one logger, and tests start_logging with a text it cannot read. Such a text
 * gives a single stderr line naming the variable, the text and the accepted levels, and the
 * default info level then applies to loggers registered before and after the call.
 */
#include "app/logging.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <sstream>

namespace hv::app {
namespace {

TEST(LogFilter, Readings) {
  using L = spdlog::level::level_enum;
  // Each case gives the text, the default level it should yield and the per-logger levels; blanks
  // around entries and a trailing comma are tolerated, and level names are read without regard to
  // case.
  struct Case {
    const char* text;
    L default_level;
    std::vector<std::pair<std::string, L>> loggers;
  } cases[] = {
      {"", L::info, {}},
      {"  ", L::info, {}},
      {"debug", L::debug, {}},
      {"WARN", L::warn, {}},
      {"warning", L::warn, {}},
      {"discovery=Warning", L::info, {{"discovery", L::warn}}},
      {"error,host=trace", L::err, {{"host", L::trace}}},
      {"server=debug, off ,", L::off, {{"server", L::debug}}},
  };
  for (const Case& c : cases) {
    auto filter = parse_log_filter(c.text);
    ASSERT_TRUE(filter) << c.text << ": " << filter.error();
    EXPECT_EQ(filter->default_level, c.default_level) << c.text;
    EXPECT_EQ(filter->loggers.size(), c.loggers.size()) << c.text;
    // at() throws on a missing logger, failing the test; the size check before it rules out extra
    // entries.
    for (const auto& [name, level] : c.loggers) EXPECT_EQ(filter->loggers.at(name), level) << c.text;
  }
  // Refused: an unknown level, a missing level or name, a blank inside an entry, a semicolon as
  // separator and an unknown level after the equals sign.
  for (const char* bad : {"verbose", "host=", "=debug", "a b=info", "info;debug", "host=loud"}) {
    EXPECT_FALSE(parse_log_filter(bad)) << bad;
  }
}

TEST(LogFilter, UnparsableFilterIsReportedAndTheDefaultApplies) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  auto early = std::make_shared<spdlog::logger>("logging-test-early", sink);
  spdlog::register_logger(early);

  ::testing::internal::CaptureStderr();
  // chatty is no level, so the whole filter is refused and reported.
  start_logging(std::string("chatty"));
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("HALVORANTIS_LOG"), std::string::npos);
  EXPECT_NE(reported.find("chatty"), std::string::npos);
  EXPECT_NE(reported.find("warn (or warning)"), std::string::npos);  // the accepted forms
  // Exactly one newline, so the report is a single line.
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1);

  auto late = std::make_shared<spdlog::logger>("logging-test-late", sink);
  // The late logger is made after start_logging and takes the registry's levels when initialized;
  // it shows info while the early one hides debug, both at the default.
  spdlog::initialize_logger(late);
  early->debug("early-debug");
  late->info("late-info");
  EXPECT_EQ(out.str().find("early-debug"), std::string::npos);
  EXPECT_NE(out.str().find("late-info"), std::string::npos);

  start_logging(std::nullopt);  // info and above again, for loggers old and new
  early->debug("hidden");
  early->info("shown");
  EXPECT_NE(out.str().find("shown"), std::string::npos);
  EXPECT_EQ(out.str().find("hidden"), std::string::npos);
  // Both names are dropped from the global registry so another test can register them again
  // without a clash.
  spdlog::drop("logging-test-early");
  spdlog::drop("logging-test-late");
}

}  // namespace
}  // namespace hv::app
