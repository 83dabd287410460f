/*
 * Checks how the Google sign-in client settings are read through an injected environment lookup,
 * so no real environment variables are touched. Each test builds a lookup from a map and checks
 * desktop_client_id, desktop_client_secret and accepted_audiences against it. Absent, blank or
 * invalid values count as unset. Set values pass through untrimmed. The audience list merges the
 * desktop id with a comma-separated list of extra ids.
 */
#include "google_auth/client_config.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hv::google_auth {
namespace {

constexpr const char* kDesktopId = "111111111111-abcdefghijklmnopqrstuvwxyz012345.apps.example.test";
constexpr const char* kPhoneId = "222222222222-abcdefghijklmnopqrstuvwxyz012345.apps.example.test";

// Wraps a fixed map in a base::EnvLookup. The std::less<> comparator lets find take the
// string_view name directly, and a name missing from the map reads as unset.
base::EnvLookup env_of(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ClientConfig, NothingConfiguredRefusesSignInAndAcceptsNoAudience) {
  const auto env = env_of({});
  // With nothing set, the id lookup fails with a user-facing message, and the secret lookup fails
  // with the same text as kClientNotConfigured.
  EXPECT_EQ(desktop_client_id(env), std::unexpected(std::string("Chưa cấu hình ứng dụng đăng nhập Google")));
  EXPECT_EQ(desktop_client_secret(env).error(), kClientNotConfigured);
  EXPECT_TRUE(accepted_audiences(env).empty());
}

TEST(ClientConfig, BlankOrInvalidValuesCountAsNotConfigured) {
  // Each value goes into all three variables at once, so one pass checks that every reader treats
  // it as unset.
  for (const std::string value : {"", "   ", " \t\n", "\u00a0\u3000", "\xff\xfe"}) {
    const auto env = env_of({{"HALVORANTIS_GOOGLE_WIN_CLIENT_ID", value},
                             {"HALVORANTIS_GOOGLE_WIN_CLIENT_SECRET", value},
                             {"HALVORANTIS_EXTRA_GOOGLE_CLIENT_IDS", value}});
    EXPECT_FALSE(desktop_client_id(env).has_value()) << value;
    EXPECT_FALSE(desktop_client_secret(env).has_value()) << value;
    EXPECT_TRUE(accepted_audiences(env).empty()) << value;
  }
}

TEST(ClientConfig, ConfiguredValuesAreUsedUntrimmed) {
  const auto env = env_of({{"HALVORANTIS_GOOGLE_WIN_CLIENT_ID", std::string(" ") + kDesktopId},
                           {"HALVORANTIS_GOOGLE_WIN_CLIENT_SECRET", "ABCDEF-secret "}});
  EXPECT_EQ(desktop_client_id(env), std::string(" ") + kDesktopId);
  EXPECT_EQ(desktop_client_secret(env), "ABCDEF-secret ");
}

TEST(ClientConfig, AudiencesSkipBlanksTrimPiecesAndDropRepeats) {
  const std::string extra =
      std::string(" ,  ") + kPhoneId + " ,," + kPhoneId + ",\u3000" + kDesktopId + ", x ";
  EXPECT_EQ(accepted_audiences(env_of({{"HALVORANTIS_EXTRA_GOOGLE_CLIENT_IDS", extra}})),
            (std::vector<std::string>{kPhoneId, kDesktopId, "x"}));
  // A configured desktop id comes first, so its later copy in the extra list is dropped as a
  // repeat.
  EXPECT_EQ(accepted_audiences(env_of({{"HALVORANTIS_GOOGLE_WIN_CLIENT_ID", kDesktopId},
                                       {"HALVORANTIS_EXTRA_GOOGLE_CLIENT_IDS", extra}})),
            (std::vector<std::string>{kDesktopId, kPhoneId, "x"}));
}

}  // namespace
}  // namespace hv::google_auth
