// A phone on the command line, for the page tests: pairs with the PC's control server by PIN, then sends
// each wire message it reads from standard input (one JSON object a line, as in a frame's body) and prints
// each message it receives as one JSON line, the pairing answer first. Ends when the PC closes the link.
//
//   phone_tool <port> <pin> [--device-id ID] [--name NAME] [--transport wifi|usb]
//
// Exit codes: 0 the PC closed the link, 1 pairing failed or was refused, 2 bad arguments.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/frame.h"
#include "support/phone.h"

namespace {

void print(const hv::protocol::WireMessage& message) {
  std::string line;
  hv::protocol::write_wire_message_json(message, line);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

int usage() {
  std::fprintf(stderr,
               "usage: phone_tool <port> <pin> [--device-id ID] [--name NAME] [--transport wifi|usb]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const int port = std::atoi(argv[1]);
  if (port <= 0 || port > 65535) return usage();
  hv::protocol::PairRequest request = hv::testing::pin_request("phone-tool", argv[2]);
  request.device_name = "Phone Tool";
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string_view option = argv[i];
    if (option == "--device-id") {
      request.device_id = argv[i + 1];
    } else if (option == "--name") {
      request.device_name = argv[i + 1];
    } else if (option == "--transport") {
      request.transport = argv[i + 1];
    } else {
      return usage();
    }
  }
  if (argc % 2 == 0) return usage();

  auto phone = hv::testing::Phone::connect(static_cast<std::uint16_t>(port), std::chrono::seconds(30));
  if (!phone) {
    std::fprintf(stderr, "phone_tool: %s\n", phone.error().c_str());
    return 1;
  }
  auto answer = phone->pair(request);
  if (!answer) {
    std::fprintf(stderr, "phone_tool: %s\n", answer.error().c_str());
    return 1;
  }
  print(*answer);
  if (!answer->accepted) return 1;

  std::string input;
  bool input_open = true;
  while (true) {
    // What the PC sent first, then a look at standard input.
    while (phone->readable(std::chrono::milliseconds(0))) {
      auto message = phone->receive();
      if (!message) return 0;
      print(*message);
    }
    if (!input_open) {
      if (phone->readable(std::chrono::milliseconds(-1))) continue;
      return 0;
    }
    pollfd fds{STDIN_FILENO, POLLIN, 0};
    if (::poll(&fds, 1, 20) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input_open = false;
      continue;
    }
    input.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
      std::string_view line(input.data(), end);
      if (line.empty()) continue;
      auto message = hv::protocol::read_wire_message(line);
      if (!message) {
        std::fprintf(stderr, "phone_tool: not a wire message: %s\n",
                     hv::protocol::log_form(message.error()).c_str());
        continue;
      }
      if (auto sent = phone->send(*message); !sent) {
        std::fprintf(stderr, "phone_tool: %s\n", sent.error().c_str());
        return 0;
      }
    }
  }
}
