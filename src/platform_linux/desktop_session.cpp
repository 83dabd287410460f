#include "platform_linux/desktop_session.h"

#include <dlfcn.h>

namespace hv::platform {

std::expected<DesktopSession*, std::string> load_desktop_session(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kDesktopModuleFile;
  // Never closed: the session and what it made live as long as the process.
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* reason = ::dlerror();
    return std::unexpected(reason != nullptr ? std::string(reason) : "cannot load " + file.native());
  }
  auto entry = reinterpret_cast<DesktopSessionEntry>(::dlsym(module, kDesktopSessionSymbol));
  if (entry == nullptr) return std::unexpected(file.native() + " has no " + kDesktopSessionSymbol);
  return entry();
}

}  // namespace hv::platform
