/*
 * Checks that process_env gives nullopt for an unset variable and a value for PATH.
 */
#include "base/env.h"

#include <gtest/gtest.h>

namespace hv::base {
namespace {

TEST(ProcessEnv, ReadsTheProcessEnvironment) {
  EXPECT_EQ(process_env("HALVORANTIS_SURELY_NOT_SET_ANYWHERE"), std::nullopt);
  EXPECT_TRUE(process_env("PATH").has_value());
}

}  // namespace
}  // namespace hv::base
