#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hv::records {

// The linked account as the settings file keeps it, refresh token included. It never reaches the
// front end: the snapshot carries the GoogleAccountView made from it.
struct GoogleAccount {
  std::string sub{};
  std::string email{};
  std::string name{};
  std::optional<std::string> picture{};
  std::string account_tag{};
  std::optional<std::string> refresh_token{};
  std::int64_t signed_in_at = 0;

  bool operator==(const GoogleAccount&) const = default;
};

// The linked account as the front end sees it: no refresh token.
struct GoogleAccountView {
  std::string sub{};
  std::string email{};
  std::string name{};
  std::optional<std::string> picture{};
  std::string account_tag{};
  std::int64_t signed_in_at = 0;

  bool operator==(const GoogleAccountView&) const = default;
};

GoogleAccountView view_of(const GoogleAccount& account);

}  // namespace hv::records
