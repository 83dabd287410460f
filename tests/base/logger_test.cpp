/*
 * Checks that named_logger creates and then reuses one spdlog logger per name, and returns a
 * logger registered later under that name.
 */
#include "base/logger.h"

#include <gtest/gtest.h>

namespace hv::base {
namespace {

TEST(NamedLogger, MakesOneLoggerPerNameAndYieldsToOneRegisteredLater) {
  const std::string name = "named-logger-test";
  // Dropping first clears any logger left under this name by earlier tests.
  spdlog::drop(name);
  const auto made = named_logger(name);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name(), name);
  EXPECT_EQ(named_logger(name), made);

  spdlog::drop(name);
  const auto registered = std::make_shared<spdlog::logger>(name);
  spdlog::register_logger(registered);
  // After the drop, the newly registered logger is found instead of a second one being made.
  EXPECT_EQ(named_logger(name), registered);
  spdlog::drop(name);
}

}  // namespace
}  // namespace hv::base
