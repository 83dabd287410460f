#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/command_router.h"
#include "app/phone_commands.h"
#include "app/remote_input_commands.h"
#include "app/runtime.h"
#include "app/state_commands.h"
#include "platform_linux/linux_private_files.h"
#include "state/outbox.h"
#include "state/startup.h"
#include "support/fake_host_info.h"
#include "support/fake_input_sharing.h"
#include "support/fake_known_folders.h"
#include "support/fake_network_adapters.h"
#include "support/fake_shell.h"
#include "support/temp_folder.h"

namespace hv::app::testing {

// Collects the one answer of a call.
class FutureReply final : public platform::InvokeReply {
 public:
  void resolve(std::string value_json) override { promise_.set_value(CommandResult(std::move(value_json))); }
  void reject(std::string message) override { promise_.set_value(std::unexpected(std::move(message))); }
  std::future<CommandResult> future() { return promise_.get_future(); }

 private:
  std::promise<CommandResult> promise_;
};

// The real state in a temporary data folder ("config.json" on disk), the state commands on a small runtime,
// a recording shell and a recording input sharing.
class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.roaming = root_ / "config";
    folders_.download = root_ / "downloads";
    auto built = state::init_app_state(state::StartupServices{folders_,
                                                              host_,
                                                              adapters_,
                                                              std::make_shared<platform::LinuxPrivateFiles>(),
                                                              std::make_shared<state::ProcessFlags>(),
                                                              {}});
    ASSERT_TRUE(built) << built.error();
    state_ = std::move(*built);
    state_.inner->write()->app_handle = shell_;
    auto context = std::make_shared<const CommandContext>(
        CommandContext{state_, input_, &runtime_.blocking(), listing_wait_});
    add_state_commands(router_, context);
    add_phone_commands(router_, context);
    add_remote_input_commands(router_, context);
  }

  // Dispatches the call and waits for its answer; none when the router does not know the name.
  std::optional<CommandResult> call(const std::string& name, const std::string& args_json = "{}") {
    auto reply = std::make_shared<FutureReply>();
    auto answer = reply->future();
    if (!router_.dispatch(platform::Invocation{"main", name, args_json}, reply)) return std::nullopt;
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return std::nullopt;
    }
    return answer.get();
  }

  std::string config_text() const {
    std::ifstream in(folders_.roaming.value() / "Halvorantis" / "config.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Registers a connected phone; the answer is its queue's receiving side.
  state::OutboxReceiver add_phone(const std::string& id) {
    auto [sender, receiver] = state::make_outbox();
    records::ConnectedDevice device{.device_id = id, .device_name = "Phone " + id, .platform = "android"};
    state_.inner->write()->devices.insert_or_assign(
        id, state::DeviceEntry{
                .connection_id = "conn-" + id, .device = std::move(device), .outbox = std::move(sender)});
    return std::move(receiver);
  }

  // How long the phone commands wait for a folder's listing; a fixture sets its own before SetUp.
  std::chrono::milliseconds listing_wait_{30'000};
  hv::testing::TempFolder temp_;
  const std::filesystem::path root_ = temp_.path();
  hv::testing::FakeKnownFolders folders_;
  hv::testing::FakeHostInfo host_{std::string("test-pc")};
  hv::testing::FakeNetworkAdapters adapters_;
  std::shared_ptr<hv::testing::FakeShell> shell_ = std::make_shared<hv::testing::FakeShell>();
  std::shared_ptr<hv::testing::FakeInputSharing> input_ = std::make_shared<hv::testing::FakeInputSharing>();
  state::AppState state_;
  Runtime runtime_{2, 2};
  CommandRouter router_{runtime_.executor()};
};

}  // namespace hv::app::testing
