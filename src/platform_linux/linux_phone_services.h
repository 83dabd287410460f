#pragma once

// Minimal Linux stand-ins for what a phone asks of the PC. A headless Debian machine may have no desktop:
// links go to the desktop's own tools when they are installed.

#include "platform/process_runner.h"
#include "platform/url_opener.h"

namespace hv::platform {

// Starts "xdg-open" with the address as its one argument: no shell ever sees it.
class LinuxUrlOpener final : public UrlOpener {
 public:
  explicit LinuxUrlOpener(const ProcessRunner& runner) : runner_(runner) {}
  void open(std::string_view url) override;

 private:
  const ProcessRunner& runner_;
};

}  // namespace hv::platform
