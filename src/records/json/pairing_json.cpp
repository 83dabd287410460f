/*
 * Writes the pairing QR payload and the pairing info the front end shows. write_qr_payload renders
 * the QR object to its own compact string, which is then carried inside PairingInfo as an ordinary
 * string member.
 */
#include "records/json/pairing_json.h"

namespace hv::records {

void write_qr_payload_json(json::Writer& w, const QrPayload& p) {
  w.begin_object();
  w.member("v", p.v);
  w.member("ip", p.ip);
  w.member("port", p.port);
  w.member("pin", p.pin);
  w.member("name", p.name);
  w.member("fp", p.fp);
  w.end_object();
}

std::string write_qr_payload(const QrPayload& payload) {
  std::string out;
  // 128 bytes is only a starting capacity; a longer name or fingerprint just grows the string.
  out.reserve(128);
  json::Writer w(out);
  write_qr_payload_json(w, payload);
  return out;
}

void write_pairing_info_json(json::Writer& w, const PairingInfo& p) {
  w.begin_object();
  w.member("deviceName", p.device_name);
  w.member("ip", p.ip);
  w.member("controlPort", p.control_port);
  w.member("pin", p.pin);
  w.member("tlsFingerprint", p.tls_fingerprint);
  w.member("qrPayload", p.qr_payload);
  w.member("pinPausedUntil", p.pin_paused_until);
  w.end_object();
}

}  // namespace hv::records
