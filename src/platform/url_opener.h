#pragma once

#include <string_view>

namespace hv::platform {

// Opens an address with the system's default handler. The callers have already checked the address;
// the outcome is not reported. Blocking: call from a blocking worker.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void open(std::string_view url) = 0;
};

}  // namespace hv::platform
