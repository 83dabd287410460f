// A one-thread HTTP/1.1 server on 127.0.0.1 with a port the system picks, answering each request with
// whatever the test's handler returns. Enough to stand in for the identity provider.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hv::testing {

struct ReceivedRequest {
  std::string head;  // request line and headers, without the blank line
  std::string body;
};

class FakeHttpServer {
 public:
  // Returns the raw response bytes; an empty string means "never answer" (the connection is held open
  // until the server stops).
  using Handler = std::function<std::string(const ReceivedRequest&)>;

  explicit FakeHttpServer(Handler handler);
  ~FakeHttpServer();

  unsigned short port() const { return port_; }
  std::string base_url() const;
  std::vector<ReceivedRequest> requests() const;

 private:
  void serve();

  Handler handler_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

}  // namespace hv::testing
