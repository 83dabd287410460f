/*
 * Opens a link by running xdg-open through the runner and discards the outcome.
 */
#include "platform_linux/linux_phone_services.h"

namespace hv::platform {

void LinuxUrlOpener::open(std::string_view url) {
  ProcessRequest request;
  request.program = "xdg-open";
  request.arguments = {std::string(url)};
  (void)runner_.run(request);
}

}  // namespace hv::platform
