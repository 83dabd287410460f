// An X server of a script's own, started as the tests and benches start theirs (tests/support/xvfb.h): the
// display (":N") on standard output once it is sure; the server ends when this program is ended (SIGTERM or
// SIGINT). Arguments: the screen, as Xvfb's "-screen 0" takes it, and the file for the server's messages.
#include <signal.h>

#include <cstdio>

#include "support/xvfb.h"

int main(int argc, char** argv) {
  hv::testing::XvfbSettings settings;
  if (argc > 1) settings.screen = argv[1];
  if (argc > 2) settings.log = argv[2];
  hv::testing::Xvfb x(settings);
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  // Blocked only now: the server must not inherit the blocking. Whoever ends this reads the display first.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  ::sigprocmask(SIG_BLOCK, &ending, nullptr);
  std::printf("%s\n", x.display().c_str());
  std::fflush(stdout);
  int signal_number = 0;
  ::sigwait(&ending, &signal_number);
  return 0;
}
