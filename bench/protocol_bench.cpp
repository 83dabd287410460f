// Encode and decode rates of control-link bodies: a small mouse_move, a 2 MiB clipboard_text and a
// 4 MiB clipboard_image (Base64 text). Reports messages/s and bytes/s.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "protocol/frame.h"

namespace {

using hv::protocol::WireMessage;

// The writer gives a mouse_move about 50 bytes; the padded decode case stretches the body to 100 bytes
// with a key the reader skips.
WireMessage mouse_move() {
  // The writer's encoding of this message is the base the padded decode case stretches; the two
  // floats carry enough digits that their text is not trivially short.
  return hv::protocol::MouseMove{-1234.56789f, 9876.54321f};
}

// Replaces the body's closing brace with an extra string key and closes it again, so the body
// comes to 100 bytes. With a 50-byte body: pop_back leaves 49, the key prefix adds 8 (57), 100 -
// 57 - 2 = 41 x's give 98, and the closing quote and brace give 100.
std::string padded_mouse_move_body() {
  std::string body = hv::protocol::encode_frame(mouse_move()).value();
  body.pop_back();
  body += R"(,"pad":")";
  body += std::string(100 - body.size() - 2, 'x');
  body += R"("})";
  return body;
}

WireMessage clipboard_text() {
  return hv::protocol::ClipboardText{"6f1c0a52-8f67-4d2b-9a7e-2b4f0f2d9a11",
                                     std::string(2 * 1024 * 1024, 'a'), std::string(64, 'f'),
                                     1'700'000'000'000, "Pixel"};
}

WireMessage clipboard_image() {
  std::string base64(4 * 1024 * 1024, 'A');
  // Every seventh byte becomes '+', so the text is still valid Base64 but not one repeated
  // character.
  for (std::size_t i = 0; i < base64.size(); i += 7) base64[i] = '+';
  return hv::protocol::ClipboardImage{"6f1c0a52-8f67-4d2b-9a7e-2b4f0f2d9a11",
                                      "image/png",
                                      std::move(base64),
                                      1920,
                                      1080,
                                      std::string(64, 'f'),
                                      1'700'000'000'000,
                                      "Pixel"};
}

// Encodes the same message on each iteration; `bytes` keeps the last body's size, so bytes per
// second is iterations times that size.
void encode(benchmark::State& state, WireMessage (*make)()) {
  const WireMessage message = make();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = hv::protocol::encode_frame(message);
    bytes = body->size();
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

// Aborts on a body the reader refuses, so a failing decode can never pass for a fast one.
void decode_body(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto message = hv::protocol::read_wire_message(body);
    if (!message) std::abort();
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}

void decode(benchmark::State& state, WireMessage (*make)()) {
  // The body is encoded once, outside the timed loop, so only reading is measured.
  decode_body(state, hv::protocol::encode_frame(make()).value());
}

void decode_padded_mouse_move(benchmark::State& state) {
  decode_body(state, padded_mouse_move_body());
}

// Each message is registered for both directions, and the padded mouse_move for decoding only.
BENCHMARK_CAPTURE(encode, mouse_move, mouse_move);
BENCHMARK_CAPTURE(decode, mouse_move, mouse_move);
BENCHMARK(decode_padded_mouse_move);
BENCHMARK_CAPTURE(encode, clipboard_text_2MiB, clipboard_text);
BENCHMARK_CAPTURE(decode, clipboard_text_2MiB, clipboard_text);
BENCHMARK_CAPTURE(encode, clipboard_image_4MiB, clipboard_image);
BENCHMARK_CAPTURE(decode, clipboard_image_4MiB, clipboard_image);

}  // namespace

BENCHMARK_MAIN();
