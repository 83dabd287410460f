#pragma once

#include <expected>
#include <string>

namespace hv::platform {

// The text of every refusal or failure to start the program again with administrator rights.
inline constexpr const char* kElevationRefused = "Người dùng đã hủy hoặc không thể mở quyền Administrator";

// Starts this program's own executable again with administrator rights. A launcher that can start such a
// copy hands the single-instance guard over to it first and takes the guard back when the start fails; the
// caller ends this copy after a success.
class ElevatedLauncher {
 public:
  virtual ~ElevatedLauncher() = default;

  // Success once the elevated copy was started; else the refusal text, or the system's text when the own
  // executable could not be found.
  virtual std::expected<void, std::string> relaunch_elevated() const = 0;
};

}  // namespace hv::platform
