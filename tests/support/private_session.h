#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace hv::testing {

// Runs this test program again inside a D-Bus session bus of its own (dbus-run-session), once: what it
// puts on the bus, and what it finds there, is nobody else's. Returns only inside that session.
inline void enter_private_dbus_session(int argc, char** argv) {
  if (std::getenv("HV_PRIVATE_DBUS_SESSION") != nullptr) return;
  ::setenv("HV_PRIVATE_DBUS_SESSION", "1", 1);
  std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--")};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  std::perror("dbus-run-session");
  std::_Exit(127);
}

}  // namespace hv::testing
