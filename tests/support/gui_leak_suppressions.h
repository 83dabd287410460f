#pragma once

// Include in exactly one file of a test binary that runs GTK, WebKitGTK, GLib or D-Bus code: those libraries
// keep caches for the life of the process (fonts, type registries, connections), which LeakSanitizer would
// otherwise report at exit. Our own code's leaks are still reported.

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n"
         "leak:libfreetype\n"
         "leak:libgtk-3\n"
         "leak:libgdk-3\n"
         "leak:libgdk_pixbuf\n"
         "leak:libglib-2.0\n"
         "leak:libgobject-2.0\n"
         "leak:libgio-2.0\n"
         "leak:libwebkit2gtk-4.1\n"
         "leak:libjavascriptcoregtk\n"
         "leak:libpango\n"
         "leak:libcairo\n"
         "leak:libharfbuzz\n"
         "leak:libatk\n"
         "leak:libatspi\n"
         "leak:libdbus\n"
         "leak:libnotify\n"
         "leak:libayatana\n"
         "leak:libdbusmenu\n";
}
