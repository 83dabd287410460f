#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/host_info.h"

namespace hv::testing {

// A host whose name is whatever the test says; empty optional: the name cannot be read.
class FakeHostInfo final : public platform::HostInfo {
 public:
  explicit FakeHostInfo(std::optional<std::string> name) : name_(std::move(name)) {}
  std::optional<std::string> host_name() const override { return name_; }

 private:
  std::optional<std::string> name_;
};

}  // namespace hv::testing
