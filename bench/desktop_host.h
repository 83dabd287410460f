#pragma once

// The desktop host as a benchmark opens it: on this process's display, its main window showing the page.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "platform_linux/gtk/gtk_host.h"

namespace hv::bench {

// A host with its main window (`title`, `width` × `height`) on `page`, its socket in `folder`; nothing, said
// on standard error, when the display cannot be opened or the host cannot be made.
inline std::unique_ptr<platform::GtkHost> open_desktop_host(const std::filesystem::path& folder,
                                                            std::string title, int width, int height,
                                                            platform::DesktopPage page) {
  if (!platform::open_gtk_display()) {
    std::fprintf(stderr, "cannot open the display\n");
    return nullptr;
  }
  platform::WindowSpec main_window;
  main_window.label = "main";
  main_window.url = "index.html";
  main_window.title = std::move(title);
  main_window.width = width;
  main_window.height = height;
  auto created = platform::GtkHost::create({.socket_path = folder / "host.sock",
                                            .main_window = main_window,
                                            .tray_icon_png = {},
                                            .tray_icon_file = {},
                                            .files = nullptr,
                                            .quit_on_signals = true},
                                           std::move(page));
  if (!created) {
    std::fprintf(stderr, "the host: %s\n", created.error().c_str());
    return nullptr;
  }
  return std::move(*created);
}

}  // namespace hv::bench
