#include "discovery/lan_snapshot.h"

#include <optional>

namespace hv::discovery {
namespace {

// The adapters as listed once, so that both readings below see the same list; the routes still come
// from the system, and only if asked for.
class ListedOnce final : public platform::NetworkAdapters {
 public:
  explicit ListedOnce(const platform::NetworkAdapters& source)
      : source_(source), listed_(source.adapters()) {}

  std::optional<std::vector<platform::NetworkAdapter>> adapters() const override { return listed_; }
  std::vector<std::string> default_route_interfaces() const override {
    return source_.default_route_interfaces();
  }

 private:
  const platform::NetworkAdapters& source_;
  std::optional<std::vector<platform::NetworkAdapter>> listed_;
};

}  // namespace

LanSnapshot read_lan_snapshot(const platform::NetworkAdapters& adapters) {
  const ListedOnce once(adapters);
  const auto listed = once.adapters();
  return LanSnapshot{base::pick_local_ipv4(once), base::list_lan_ipv4(once),
                     listed ? adapter_subnets(*listed) : std::vector<Subnet>{}};
}

}  // namespace hv::discovery
