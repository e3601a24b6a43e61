// The walk over a binary property list that comes before libplist reads it.
// Its peer is libplist's own reading of the same bytes (what every read costs
// anyway); the shared chain is the walk's worst case, a list whose tree would
// expand without bound: it must cost time in proportion to the file.
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <string>

#include "platform/BinaryPlistCheck.h"
#include "platform/PlistValue.h"
#include "tests/platform/BinaryPlistMaker.h"

namespace {

using platform::PlistValue;

// An installations registry of n applications, as libplist writes it.
std::string registry(int n) {
    PlistValue::Dictionary entries;
    for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(i);
        entries["allinstdirs" + id] = PlistValue::string("/opt/app" + id + ";/home/me/app" + id);
        entries["singleBundleName" + id + "_/opt/app" + id] =
            PlistValue::array({PlistValue::string("App" + id + ".app"), PlistValue::integer(i)});
    }
    return PlistValue::dictionary({{"/com/vantorell/installations/", PlistValue::dictionary(std::move(entries))}})
        .toBinary();
}

// 500 arrays (within the nesting bound), each holding the one below `width` times.
std::string sharedChain(int width) {
    testsupport::BinaryPlistMaker m;
    auto below = m.array({});
    for (int i = 0; i < 500; ++i)
        below = m.array(std::vector<testsupport::BinaryPlistMaker::Ref>(static_cast<size_t>(width), below));
    return m.bytes(below);
}

void BM_LibplistReadsTheRegistry(benchmark::State& state) {
    const std::string bytes = registry(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        plist_t root = nullptr;
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
        benchmark::DoNotOptimize(root);
        plist_free(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_WalkOfTheRegistry(benchmark::State& state) {
    const std::string bytes = registry(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto damage = platform::binaryPlistDamage(bytes);
        if (damage) state.SkipWithError(damage->c_str());
        benchmark::DoNotOptimize(damage);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_WalkOfASharedChain(benchmark::State& state) {
    const std::string bytes = sharedChain(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto damage = platform::binaryPlistDamage(bytes);
        if (!damage) state.SkipWithError("a shared chain must be refused");
        benchmark::DoNotOptimize(damage);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

}  // namespace

BENCHMARK(BM_LibplistReadsTheRegistry)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkOfTheRegistry)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkOfASharedChain)->Arg(2)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
