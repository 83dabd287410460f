#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace hv::base {

// The slots of a server that serves a limited number of connections at once. A permit is one slot, held by
// the connection's task and given back when the permit is destroyed; permits may outlive this object.
class ConnectionPermits {
  struct Count {
    explicit Count(std::size_t limit) : limit(limit) {}
    const std::size_t limit;
    std::atomic<std::size_t> held{0};
  };

 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
      release();
      count_ = std::move(other.count_);
      return *this;
    }
    ~Permit() { release(); }

   private:
    friend class ConnectionPermits;
    explicit Permit(std::shared_ptr<Count> count) : count_(std::move(count)) {}
    void release() {
      if (count_) count_->held.fetch_sub(1);
      count_.reset();
    }
    std::shared_ptr<Count> count_;
  };

  explicit ConnectionPermits(std::size_t limit) : count_(std::make_shared<Count>(limit)) {}

  // A slot while fewer than the limit are held, else none. Safe from any thread.
  std::optional<Permit> try_acquire() {
    if (count_->held.fetch_add(1) >= count_->limit) {
      count_->held.fetch_sub(1);
      return std::nullopt;
    }
    return Permit(count_);
  }

  std::size_t held() const { return count_->held.load(); }

 private:
  std::shared_ptr<Count> count_;
};

}  // namespace hv::base
