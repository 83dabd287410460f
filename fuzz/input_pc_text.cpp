// Text and macro key names a phone asks the PC to type: every UTF-16 unit typed comes in down/up pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "input/pc_control.h"

namespace {

class CountingSynthesizer final : public hv::platform::InputSynthesizer {
 public:
  // Aborts on any batch with an odd record count, so each batch must hold whole down/up pairs;
  // returning the full size counts every record as inserted.
  std::size_t insert(std::span<const hv::platform::SynthRecord> records) override {
    if (records.size() % 2 != 0) std::abort();
    return records.size();
  }
};

class NoLocker final : public hv::platform::SessionLocker {
 public:
  void lock_session() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CountingSynthesizer synth;
  NoLocker locker;
  hv::input::PcControl pc(synth, locker);
  (void)pc.type_text(text);
  std::vector<std::string> names;
  std::size_t start = 0;
  // Splits the input on newlines into macro key names; reaching text.size() closes the last name,
  // so "a\nb" gives "a" and "b", and a trailing newline adds an empty name.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      names.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  (void)pc.run_custom_macro(names);
  return 0;
}
