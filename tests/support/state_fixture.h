#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "protocol/frame.h"
#include "protocol/wire_message.h"
#include "records/device.h"
#include "state/app_state.h"
#include "state/outbox.h"
#include "support/fake_shell.h"
#include "support/recording_private_files.h"

namespace hv::state::testing {

// An AppState over a test shell and in-memory settings files, with a fresh set of process flags.
struct TestState {
  explicit TestState(StateInner inner = {}, bool shell_started = true) {
    inner.data_dir = "/nonexistent/hv-test-data";
    inner.tls_fingerprint = std::string(64, 'a');
    if (shell_started) inner.app_handle = shell;
    base::TlsIdentity tls;
    tls.fingerprint = std::string(64, 'a');
    state = make_app_state(std::move(inner), std::move(tls), files, true, process);
  }

  // Registers a connected phone and hands back its queue's receiving side.
  OutboxReceiver add_phone(const std::string& id, bool locked = false,
                           std::size_t capacity = kOutboxCapacity) {
    auto [sender, receiver] = make_outbox(capacity);
    records::ConnectedDevice device{.device_id = id, .device_name = "Phone " + id, .platform = "android"};
    if (locked) device.screen_locked = true;
    state.inner->write()->devices.insert_or_assign(
        id,
        DeviceEntry{.connection_id = "conn-" + id, .device = std::move(device), .outbox = std::move(sender)});
    return std::move(receiver);
  }

  std::shared_ptr<hv::testing::FakeShell> shell = std::make_shared<hv::testing::FakeShell>();
  std::shared_ptr<hv::testing::RecordingPrivateFiles> files =
      std::make_shared<hv::testing::RecordingPrivateFiles>();
  std::shared_ptr<ProcessFlags> process = std::make_shared<ProcessFlags>();
  AppState state;
};

// The next message of a phone's queue, read back from its frame; none when the queue holds nothing.
inline std::optional<protocol::WireMessage> next_message(OutboxReceiver& rx) {
  auto frame = rx.try_receive();
  if (!frame) return std::nullopt;
  return protocol::read_wire_message(frame->body()).value();
}

// A small message whose text is easy to check at the other end of a queue.
inline protocol::WireMessage text_message(const std::string& t) {
  return protocol::OpenUrl{.url = t};
}

}  // namespace hv::state::testing
