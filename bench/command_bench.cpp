// The touchpad's hot path end to end in the real program: direct_mouse_move calls on the host socket, each
// answered to the window and queued as a mouse_move frame for a paired phone, which reads the frames.
// Figures: pipelined calls per second (every call written without waiting; answers and frames read on
// their own threads) and one call's round trip (the call written, then its answer and its frame awaited),
// p50 and p99. Compare with tls_baseline msgs and msgs --rtt 50000 run beside it.
//
//   command_bench [path/to/halvorantis] [pipelined calls] [round trips]   (root: it enters a network
//   namespace of its own, since the program broadcasts discovery beacons)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/host_client.h"
#include "app/program_process.h"
#include "json/value.h"
#include "support/phone.h"
#include "support/private_network.h"

namespace {

using namespace hv::app::testing;
using Clock = std::chrono::steady_clock;

std::string move_call(int id) {
  return R"({"id":)" + std::to_string(id) + R"(,"cmd":"direct_mouse_move","args":{"dx":1,"dy":-1}})";
}

// The next mouse_move body the phone gets; false when none comes within the phone's read time.
bool next_move(hv::testing::Phone& phone) {
  while (true) {
    auto body = phone.receive_body();
    if (!body) return false;
    if (body->find(R"("type":"mouse_move")") != std::string::npos) return true;
  }
}

std::optional<std::string> pin_of(HostClient& window) {
  window.send_line(R"({"id":0,"cmd":"get_app_state","args":{}})");
  auto line = window.read_line_with(R"("id":0,)");
  if (!line) return std::nullopt;
  auto reply = hv::json::parse(*line);
  if (!reply || reply->find("ok") == nullptr) return std::nullopt;
  return std::string(reply->find("ok")->find("pairing")->find("pin")->as_string());
}

}  // namespace

int main(int argc, char** argv) {
  const char* binary = argc > 1 ? argv[1] : std::getenv("HALVORANTIS_BINARY");
  const int pipelined = argc > 2 ? std::atoi(argv[2]) : 200000;
  const int round_trips = argc > 3 ? std::atoi(argv[3]) : 20000;
  if (binary == nullptr) {
    std::fprintf(stderr, "usage: command_bench path/to/halvorantis [pipelined calls] [round trips]\n");
    return 2;
  }
  if (auto entered = hv::testing::enter_private_network(); !entered) {
    std::fprintf(stderr, "%s\n", entered.error().c_str());
    return 1;
  }
  const auto root =
      std::filesystem::temp_directory_path() / ("hv-command-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  auto pid = start_program(binary, program_environment(root, "warn"), root / "out.log");
  if (!pid) return 1;
  std::unique_ptr<HostClient> window;
  for (int i = 0; i < 3000 && !window; ++i) {
    auto client = std::make_unique<HostClient>(root / "run" / "halvorantis.sock");
    if (client->connected() && client->send_line(R"({"window":"main"})")) {
      window = std::move(client);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  auto pin = window ? pin_of(*window) : std::nullopt;
  std::optional<hv::testing::Phone> phone;
  for (int i = 0; pin && i < 500 && !phone; ++i) {
    if (auto p = hv::testing::Phone::connect(45871)) {
      phone.emplace(std::move(*p));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!phone || !phone->pair(hv::testing::pin_request("bench-phone", *pin))) {
    std::fprintf(stderr, "command_bench: the phone could not pair\n%s", read_file(root / "out.log").c_str());
    return 1;
  }

  // One call at a time: written, then its answer and its frame awaited.
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(round_trips));
  for (int i = 1; i <= round_trips + 2000; ++i) {  // the first 2,000 warm up
    const auto t0 = Clock::now();
    window->send_line(move_call(i));
    if (!window->read_line_with(R"({"id":)" + std::to_string(i) + ",") || !next_move(*phone)) {
      std::fprintf(stderr, "command_bench: call %d got no answer or no frame\n", i);
      return 1;
    }
    if (i > 2000) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  std::printf(
      "direct_mouse_move round trip (socket -> answer + phone frame, %d calls): p50 %.1f us, p99 %.1f us\n",
      round_trips, us[us.size() / 2], us[us.size() * 99 / 100]);

  // Pipelined: the writer never waits; a full phone queue would drop frames, so frames are counted apart.
  const auto t0 = Clock::now();
  std::thread writer([&] {
    for (int i = 0; i < pipelined; ++i) window->send_line(move_call(1'000'000 + i));
  });
  int frames = 0;
  std::thread reader([&] {
    while (frames < pipelined && next_move(*phone)) ++frames;
  });
  // The window also gets the throttled input-diagnostics events; only answers count.
  int answers = 0;
  while (answers < pipelined) {
    auto line = window->read_line();
    if (!line) break;
    if (line->starts_with(R"({"id":)")) ++answers;
  }
  const double answered_s = std::chrono::duration<double>(Clock::now() - t0).count();
  writer.join();
  reader.join();
  std::printf(
      "direct_mouse_move pipelined: %d calls answered in %.3f s = %.0f calls/s; phone got %d frames\n",
      answers, answered_s, answers / answered_s, frames);

  ::kill(*pid, SIGTERM);
  wait_exit(*pid, std::chrono::seconds(20));
  std::filesystem::remove_all(root);
  return 0;
}
