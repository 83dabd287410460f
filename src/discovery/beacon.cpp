/*
 * Writes the beacon record as JSON, tests whether a received datagram is a discovery request by
 * searching it for two fixed byte strings, and picks which LAN address a reply to an IPv4 sender
 * should name. The discovery server calls these for each request and each announcement pass.
 */
#include "discovery/beacon.h"

#include <algorithm>
#include <cstdio>

#include "base/utf8.h"
#include "json/writer.h"

namespace hv::discovery {
namespace {

constexpr std::string_view kRequestMarker = "\"discover\"";
constexpr std::string_view kProductName = "Halvorantis";

}  // namespace

std::string write_discovery_beacon(const DiscoveryBeacon& beacon) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("type", beacon.type);
  w.member("app", beacon.app);
  w.member("version", beacon.version);
  w.member("deviceId", beacon.device_id);
  w.member("deviceName", beacon.device_name);
  w.member("platform", beacon.platform);
  w.member("ip", beacon.ip);
  w.member("controlPort", beacon.control_port);
  w.member("tlsFingerprint", beacon.tls_fingerprint);
  // Written only while an account is linked, so the JSON of an unlinked PC has no accountTag key
  // at all.
  if (beacon.account_tag) w.member("accountTag", *beacon.account_tag);
  w.end_object();
  return out;
}

bool is_discovery_request(std::span<const std::uint8_t> datagram) {
  std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
  return base::is_valid_utf8(text) && text.find(kRequestMarker) != std::string_view::npos &&
         text.find(kProductName) != std::string_view::npos;
}

std::optional<std::string> reply_address_for(const platform::Ipv4Octets& sender,
                                             const std::vector<base::LanAddress>& lan) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%u.%u.%u.", sender[0], sender[1], sender[2]);
  auto same_prefix = [&](const base::LanAddress& entry) { return entry.address.starts_with(prefix); };
  auto it = std::find_if(lan.begin(), lan.end(), same_prefix);
  if (it == lan.end()) return std::nullopt;
  return it->address;
}

}  // namespace hv::discovery
