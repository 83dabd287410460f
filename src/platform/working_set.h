#pragma once

// A program left idle (the desktop program with only its tray) hands back what it holds in memory without
// needing it: the allocator's free memory, and the pages of its code and constant data, which the system
// reads again from their files when they are next used. Nothing the program wrote is let go. Each platform
// implements it; where the system offers no such thing it does nothing.

namespace hv::platform {

// Call on an idle program, from any thread; it takes a few milliseconds.
void trim_working_set();

}  // namespace hv::platform
