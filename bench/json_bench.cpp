// Parse and write throughput of the JSON layer beside nlohmann-json and simdjson's DOM parser on the same
// inputs: one 16 MiB string message (a clipboard text), a stream of ~200-byte messages, one array of 20,000
// small objects and a 16 MiB array of tiny numbers ([0,0,...]).
//
// `json_bench --peak CASE PARSER` (CASE: big, small, objects, numbers; PARSER: hv, simdjson, nlohmann) builds
// the case's text, parses it once and prints the process's peak resident size before and after, so that each
// figure comes from a fresh process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <simdjson.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

namespace {

namespace json = hv::json;

// Mostly ASCII with line breaks, tabs, quotes and some Vietnamese, as copied text tends to be.
std::string sample_text(std::size_t size) {
  // The fixed seed makes every run build the same text; each step appends one of the eight pieces,
  // picked by `rng() % 8`.
  std::mt19937 rng(7);
  const std::string pieces[] = {"the quick brown fox ", "jumps over ", "Vi\xE1\xBB\x87t Nam ", "\"quoted\" ",
                                "tab\there ",           "line\n",      "C:\\path\\file ",      "0123456789 "};
  std::string s;
  s.reserve(size + 32);
  while (s.size() < size) s += pieces[rng() % std::size(pieces)];
  // Cutting to `size` can split a multibyte character. The next two loops drop trailing
  // continuation bytes (10xxxxxx), then the lead byte (>= 0xC0). For example, a text ending E1 BB
  // (a cut "ệ") loses BB, then E1. A text ending on a whole E1 BB 87 loses all three bytes too, so
  // the result can be up to 3 bytes short of `size`.
  s.resize(size);
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();  // whole UTF-8
  while (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  return s;
}

// The big message's record, written by hand rather than through a field table.
struct ClipboardText {
  std::string text;
};

// Produces an object with `type` first and then `text`.
void write_value(json::Writer& w, const ClipboardText& m) {
  w.begin_object();
  w.member("type", "clipboard_text");
  w.member("text", m.text);
  w.end_object();
}

struct DeviceStatus {
  std::string device_id;
  std::uint32_t battery_level = 0;
  bool charging = false;
  std::string network_type;
  std::int32_t signal = 0;
  std::int64_t timestamp = 0;
  std::string name;
};

// Maps each member to its JSON key. Both `write_record_members` and `read_record` use this one
// table, so renaming a key changes both the written and the read-back messages.
constexpr json::Field<DeviceStatus> kDeviceStatusFields[] = {
    json::field<&DeviceStatus::device_id>("deviceId"),
    json::field<&DeviceStatus::battery_level>("batteryLevel"),
    json::field<&DeviceStatus::charging>("charging"),
    json::field<&DeviceStatus::network_type>("networkType"),
    json::field<&DeviceStatus::signal>("signalStrength"),
    json::field<&DeviceStatus::timestamp>("timestamp"),
    json::field<&DeviceStatus::name>("name"),
};
constexpr json::Record<DeviceStatus> kDeviceStatus{"struct variant WireMessage::DeviceStatus",
                                                   kDeviceStatusFields};

// The `type` member goes first, and the table's members follow inside the same object.
void write_value(json::Writer& w, const DeviceStatus& m) {
  w.begin_object();
  w.member("type", "device_status");
  json::write_record_members(w, kDeviceStatus, m);
  w.end_object();
}

// Every field varies with i. For example, i = 5 gives battery 5, charging false, "cellular",
// signal -45. Battery runs 0..100 and signal -40..-99. The name has non-ASCII bytes and quotes, so
// the writer and the parsers meet escapes on every message.
std::vector<DeviceStatus> small_records() {
  std::vector<DeviceStatus> out;
  for (int i = 0; i < 1000; ++i) {
    out.push_back({"3f2a9c1e-8b7d-4e6f-a1b2-" + std::to_string(100000000000 + i),
                   static_cast<std::uint32_t>(i % 101), i % 2 == 0, i % 3 == 0 ? "wifi" : "cellular",
                   -40 - i % 60, 1712345678901 + i,
                   "Pixel c\xE1\xBB\xA7\x61 Minh \"work\" " + std::to_string(i)});
  }
  return out;
}

// Starts each message in a fresh string; overload resolution picks the `write_value` for the
// record type.
std::string write_one(const auto& m) {
  std::string out;
  json::Writer w(out);
  write_value(w, m);
  return out;
}

// The same records as one array, as a big state message might carry them.
const std::string& many_objects() {
  // Built once per process on first use. The 20,000 objects cycle through the 1000 records, 20
  // times each.
  static const std::string s = [] {
    std::string out = "[";
    const auto records = small_records();
    for (int i = 0; i < 20000; ++i) {
      if (i > 0) out += ',';
      out += write_one(records[static_cast<std::size_t>(i) % records.size()]);
    }
    out += ']';
    return out;
  }();
  return s;
}

const std::string& tiny_numbers() {
  static const std::string s = [] {
    // '[' plus pairs of "0," keeps the size odd, so the loop stops at 16,777,215 bytes; the
    // closing "0]" brings the text to 16,777,217, one byte past 16 MiB.
    std::string out = "[";
    while (out.size() < (16u << 20) - 2) out += "0,";
    out += "0]";
    return out;
  }();
  return s;
}

const std::string& big_message() {
  // The text is 64 bytes under 16 MiB before escaping. Its tabs, newlines, quotes and backslashes
  // grow when written, so the message itself ends up larger.
  static const std::string s = write_one(ClipboardText{sample_text((16u << 20) - 64)});
  return s;
}

// One separate message per record, 1000 in all.
const std::vector<std::string>& small_messages() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (const auto& r : small_records()) out.push_back(write_one(r));
    return out;
  }();
  return v;
}

std::size_t total_size(const std::vector<std::string>& v) {
  std::size_t n = 0;
  for (const auto& s : v) n += s.size();
  return n;
}

// ---- 16 MiB string message --------------------------------------------------------------------------------

void BM_Big_Parse_Hv(benchmark::State& state) {
  const std::string& msg = big_message();
  for (auto _ : state) {
    auto v = json::parse(msg);
    benchmark::DoNotOptimize(v);
  }
  // Throughput counts the message's size once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}

void BM_Big_Parse_Nlohmann(benchmark::State& state) {
  const std::string& msg = big_message();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(msg);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * msg.size()));
}

void BM_Big_Write_Hv(benchmark::State& state) {
  // Takes the decoded text back out of the parsed message, so the writer gets the same characters
  // that `sample_text` produced.
  const ClipboardText m{std::string(json::parse(big_message())->find("text")->as_string())};
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    out.reserve(128);  // as the frame encoder starts
    json::Writer w(out);
    write_value(w, m);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Big_Write_Nlohmann(benchmark::State& state) {
  // Parsed once outside the timed loop, so only `dump` is measured. It writes from a generic
  // document, not from a struct.
  const nlohmann::json m = nlohmann::json::parse(big_message());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = m.dump();
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// ---- stream of ~200-byte messages ---------------------------------------------------------------------

void BM_Small_Parse_Hv(benchmark::State& state) {
  const auto& msgs = small_messages();
  for (auto _ : state) {
    for (const auto& m : msgs) {
      auto v = json::parse(m);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_size(msgs)));
  // Reports the average message size, the "~200 bytes" these cases are named for.
  state.counters["msg_bytes"] = static_cast<double>(total_size(msgs)) / static_cast<double>(msgs.size());
}

// Parse, then fill the record from the value, as the control link does.
void BM_Small_ParseAndRead_Hv(benchmark::State& state) {
  const auto& msgs = small_messages();
  for (auto _ : state) {
    for (const auto& m : msgs) {
      auto v = json::parse(m);
      DeviceStatus r;
      // The parsed value is moved into the source, so each message's value is consumed by this
      // read.
      json::ValueSource s(std::move(*v), {.long_array = json::LongArray::InSequence});
      // Reports whether the record could be filled from the value.
      bool ok = json::read_record(s, kDeviceStatus, r);
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_size(msgs)));
}

void BM_Small_Parse_Nlohmann(benchmark::State& state) {
  const auto& msgs = small_messages();
  for (auto _ : state) {
    for (const auto& m : msgs) {
      auto v = nlohmann::json::parse(m);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_size(msgs)));
}

void BM_Small_Write_Hv(benchmark::State& state) {
  const auto records = small_records();
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& r : records) {
      std::string out;
      out.reserve(128);
      json::Writer w(out);
      write_value(w, r);
      bytes += out.size();
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_Small_Write_Nlohmann(benchmark::State& state) {
  std::vector<nlohmann::json> docs;
  // Parsing happens here, before the loop, so the timed part is only the writing.
  for (const auto& m : small_messages()) docs.push_back(nlohmann::json::parse(m));
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& d : docs) {
      std::string out = d.dump();
      bytes += out.size();
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// ---- one text per run: simdjson beside the others ----------------------------------------------------

using TextFn = const std::string& (*)();

// Takes the text through a function pointer so that one `BENCHMARK_CAPTURE` line can register each
// case under its own name.
void parse_hv(benchmark::State& state, TextFn text) {
  const std::string& t = text();
  for (auto _ : state) {
    auto v = json::parse(t);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void parse_nlohmann(benchmark::State& state, TextFn text) {
  const std::string& t = text();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(t);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

// The parser is kept between runs, as simdjson is meant to be used.
void parse_simdjson(benchmark::State& state, TextFn text) {
  // Copies the text once, outside the timed loop, into the padded buffer that simdjson's parser
  // reads.
  const simdjson::padded_string t(text());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.parse(t);
    if (doc.error()) state.SkipWithError("simdjson failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.size()));
}

void BM_Small_Parse_Simdjson(benchmark::State& state) {
  const auto& msgs = small_messages();
  // Each message gets its padded copy once, before timing starts.
  std::vector<simdjson::padded_string> padded(msgs.begin(), msgs.end());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const auto& m : padded) {
      auto doc = parser.parse(m);
      benchmark::DoNotOptimize(doc);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_size(msgs)));
}

// Registers as `parse_simdjson/Big` and so on. The Big case's hv and nlohmann parses come from
// `BM_Big_Parse_*` below instead.
BENCHMARK_CAPTURE(parse_simdjson, Big, &big_message)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_hv, Objects, &many_objects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_simdjson, Objects, &many_objects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_nlohmann, Objects, &many_objects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_hv, Numbers, &tiny_numbers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_simdjson, Numbers, &tiny_numbers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_nlohmann, Numbers, &tiny_numbers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small_Parse_Simdjson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Big_Parse_Hv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Big_Parse_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Big_Write_Hv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Big_Write_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small_Parse_Hv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Small_ParseAndRead_Hv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Small_Parse_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Small_Write_Hv)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Small_Write_Nlohmann)->Unit(benchmark::kMicrosecond);

// ---- peak memory, one parse per process --------------------------------------------------------------

double peak_mib() {
  // `ru_maxrss` is a high-water mark. After minus before therefore shows only growth past the
  // earlier peak: a parse whose memory fits below that peak adds nothing.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Returns 2 for an unknown case or parser, 1 if any text failed to parse, and 0 otherwise.
int measure_peak(std::string_view which, std::string_view parser) {
  std::vector<std::string> texts;
  if (which == "big") {
    texts.push_back(big_message());
  } else if (which == "small") {
    // Copies all 1000 small messages, so they are measured together.
    texts = small_messages();
  } else if (which == "objects") {
    texts.push_back(many_objects());
  } else if (which == "numbers") {
    texts.push_back(tiny_numbers());
  } else {
    return 2;
  }
  // The stream of small messages is measured against all of them together, each parsed and dropped in turn.
  std::size_t length = 0;
  for (const auto& t : texts) length += t.size();
  std::vector<simdjson::padded_string> padded;
  // The padded copies are made before `before` is read, so their memory is part of the baseline,
  // not the parse's figure.
  if (parser == "simdjson") padded.assign(texts.begin(), texts.end());
  const double before = peak_mib();
  bool ok = true;
  if (parser == "hv") {
    // `ok` comes after the parse in the `&&`, so every text is still parsed after a failure. Each
    // value is dropped at the end of its statement.
    for (const auto& t : texts) ok = json::parse(t).has_value() && ok;
  } else if (parser == "simdjson") {
    simdjson::dom::parser p;
    for (const auto& t : padded) ok = !p.parse(t).error() && ok;
  } else if (parser == "nlohmann") {
    for (const auto& t : texts) ok = !nlohmann::json::parse(t).is_discarded() && ok;
  } else {
    return 2;
  }
  const double after = peak_mib();
  // The ratio is growth over text size. For example, +48 MiB over a 16 MiB text prints 3.0x.
  std::printf(
      "%s %s: text %.2f MiB, peak RSS %.1f MiB before the parse, %.1f MiB after: +%.1f MiB = %.1fx the "
      "text%s\n",
      std::string(which).c_str(), std::string(parser).c_str(), static_cast<double>(length) / 1048576.0,
      before, after, after - before, (after - before) * 1048576.0 / static_cast<double>(length),
      ok ? "" : " (parse FAILED)");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // This is checked before `benchmark::Initialize`, so `--peak` with exactly three arguments never
  // reaches Google Benchmark's flag parsing.
  if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return measure_peak(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  // Any argument the library did not consume ends the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
