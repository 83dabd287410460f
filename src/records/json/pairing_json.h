#pragma once

#include <string>

#include "json/writer.h"
#include "records/pairing.h"

namespace hv::records {

// Object of "v", "ip", "port", "pin", "name", "fp".
void write_qr_payload_json(json::Writer& w, const QrPayload& payload);
// The compact text drawn as the QR code; it becomes PairingInfo::qr_payload.
std::string write_qr_payload(const QrPayload& payload);

// Object of "deviceName", "ip", "controlPort", "pin", "tlsFingerprint", "qrPayload", "pinPausedUntil"
// (null while pairing by PIN is not paused); the QR text is a string member, so its quotation marks come
// out escaped.
void write_pairing_info_json(json::Writer& w, const PairingInfo& pairing);

inline void write_value(json::Writer& w, const QrPayload& p) {
  write_qr_payload_json(w, p);
}
inline void write_value(json::Writer& w, const PairingInfo& p) {
  write_pairing_info_json(w, p);
}

}  // namespace hv::records
