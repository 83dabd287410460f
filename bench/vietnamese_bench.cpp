#include <benchmark/benchmark.h>

#include <string>

#include "vietnamese/typing_engine.h"

namespace {

using hv::vietnamese::TypingMethod;
using hv::vietnamese::TypingOutput;
using hv::vietnamese::VietnameseWordBuffer;

// The same paragraph as typed with each method: "Một hai ba, chúng ta cùng đi học. Tôi yêu tiếng Việt vì
// nó rất hay. Người dân Việt Nam rất thân thiện và hiếu khách."
const std::u32string kTelexKeys =
    U"Mootj hai ba, chungs ta cungf ddi hocj. Tooi yeeu tieengs Vieejt vif nos raats hay. "
    U"Nguwowif daan Vieejt Nam raats thaan thieenj vaf hieeus khachs. ";
const std::u32string kVniKeys =
    U"Mo65t hai ba, chu1ng ta cu2ng d9i ho5c. To6i ye6u tie6ng1 Vie65t vi2 no1 ra61t hay. "
    U"Ngu7o7i2 da6n Vie65t Nam ra61t tha6n thie65n va2 hie6u1 kha1ch. ";

void type_keys(benchmark::State& state, const std::u32string& keys, TypingMethod method) {
  VietnameseWordBuffer buffer;
  for (auto _ : state) {
    for (char32_t c : keys) {
      TypingOutput out = hv::vietnamese::vietnamese_transform(buffer, c, method);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
  state.SetLabel("items = keystrokes");
}

void BM_TelexKeystrokes(benchmark::State& state) {
  type_keys(state, kTelexKeys, TypingMethod::telex);
}
void BM_VniKeystrokes(benchmark::State& state) {
  type_keys(state, kVniKeys, TypingMethod::vni);
}

BENCHMARK(BM_TelexKeystrokes);
BENCHMARK(BM_VniKeystrokes);

}  // namespace

BENCHMARK_MAIN();
