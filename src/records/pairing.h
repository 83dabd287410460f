#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hv::records {

// The text drawn as the pairing QR code, written as compact JSON.
struct QrPayload {
  std::uint32_t v = 1;
  std::string ip{};
  std::uint16_t port = 0;
  std::string pin{};
  std::string name{};
  std::string fp{};  // TLS certificate fingerprint

  bool operator==(const QrPayload&) const = default;
};

// What a phone needs to pair, as the front end shows it.
struct PairingInfo {
  std::string device_name{};
  std::string ip{};
  std::uint16_t control_port = 0;
  std::string pin{};
  std::string tls_fingerprint{};
  std::string qr_payload{};  // the compact JSON text of QrPayload, carried as a string
  // While pairing by PIN is paused after too many wrong PINs: when the pause ends, in UTC milliseconds
  // since 1970, for the page to count down to; none otherwise.
  std::optional<std::int64_t> pin_paused_until{};

  bool operator==(const PairingInfo&) const = default;
};

}  // namespace hv::records
