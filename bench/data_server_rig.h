#pragma once

// The real data server as the program arranges it, on a port of its own on the bench's machine: connections
// on single-threaded contexts, file work on a blocking pool, a state in the bench's folder that trusts one
// phone by its token.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/io_context_pool.h"
#include "base/tls_identity.h"
#include "platform_linux/linux_files.h"
#include "platform_linux/linux_private_files.h"
#include "state/app_state.h"
#include "state/state_inner.h"
#include "transfer/data_server.h"
#include "transfer/file_hash.h"
#include "transfer/upload_claims.h"

namespace hv::bench {

struct DataServerRigOptions {
  std::filesystem::path data_dir;
  std::filesystem::path receive_dir;
  std::string token;  // the trusted phone's
  unsigned io_threads = 2;
  unsigned blocking_threads = 2;
  transfer::DataServerSettings settings;  // its port is left to the system
};

class DataServerRig {
 public:
  // Listening once made; `fail` ends the bench with what went wrong (it does not return).
  DataServerRig(const DataServerRigOptions& o, const std::function<void(const std::string& what)>& fail)
      : state(make_state(o, fail)), blocking_(o.blocking_threads), pool_(o.io_threads) {
    auto services = std::make_shared<transfer::TransferServices>();
    services->state = state;
    services->blocking = &blocking_;
    services->claims = &claims_;
    services->files = &files;
    transfer::DataServerSettings settings = o.settings;
    settings.port = 0;
    auto bound = boost::asio::co_spawn(accept_io_, transfer::run_data_server(services, settings, pool_),
                                       boost::asio::use_future);
    accept_thread_ = std::thread([this] { accept_io_.run(); });
    auto endpoint = bound.get();
    if (!endpoint) fail("server: " + endpoint.error());
    port = endpoint->port();
  }
  ~DataServerRig() {
    if (accept_thread_.joinable()) stop();
  }
  DataServerRig(const DataServerRig&) = delete;
  DataServerRig& operator=(const DataServerRig&) = delete;

  // An offer of the whole file at `path`, of `size` bytes, in the bench's transfer.
  state::OutgoingFile offer_of(const std::filesystem::path& path, std::uint64_t size) const {
    state::OutgoingFile file;
    file.transfer_id = "bench";
    file.local_path = path;
    file.file_name = path.filename().string();
    file.relative_path = path.filename().string();
    file.size = size;
    file.created_at = 1;
    file.stamp = transfer::file_stamp(files, path).value();
    return file;
  }

  // Stops accepting, then the connections' contexts, then waits for the file work.
  void stop() {
    accept_io_.stop();
    accept_thread_.join();
    pool_.stop();
    blocking_.join();
  }

  state::AppState state;
  platform::LinuxFiles files;
  std::uint16_t port = 0;

 private:
  static state::AppState make_state(const DataServerRigOptions& o,
                                    const std::function<void(const std::string&)>& fail) {
    static const auto identity = base::generate_tls_identity("127.0.0.1", "bench");
    if (!identity) fail("TLS identity");
    state::StateInner inner;
    inner.data_dir = o.data_dir;
    inner.receive_dir = o.receive_dir.string();
    inner.trusted_tokens["phone"] = o.token;
    inner.desktop_notifications_enabled = false;
    return state::make_app_state(std::move(inner), *identity, std::make_shared<platform::LinuxPrivateFiles>(),
                                 false, std::make_shared<state::ProcessFlags>());
  }

  boost::asio::thread_pool blocking_;
  transfer::UploadClaims claims_;
  base::IoContextPool pool_;
  boost::asio::io_context accept_io_;
  std::thread accept_thread_;
};

}  // namespace hv::bench
