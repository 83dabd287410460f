#pragma once
// The event the host benches send: a JSON string of Base64 characters, as a picture of the phone's screen
// is, the same bytes at every run.

#include <cstddef>
#include <random>
#include <string>

namespace hv::bench {

inline std::string base64_payload(std::size_t chars) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(7);
  std::string text = "\"";
  for (std::size_t i = 0; i < chars; ++i) text += kAlphabet[rng() % 64];
  return text + "\"";
}

}  // namespace hv::bench
