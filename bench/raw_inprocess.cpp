// Floors of the in-process rows: the library's transactions written by hand with the
// platform C calls, on both sides, through a remote view that encodes and decodes each
// transaction as between processes.
#include <android/binder_ibinder.h>
#include <binder_host/testing.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_config.h"
#include "halnfcctl_loop.h"
#include "raw_service.h"

namespace orvek_bench {
namespace {

// A local binder of `cls` and a remote view of it, associated with the class so that
// transactions can be prepared on it. Kept for the run.
AIBinder* rawRemote(const AIBinder_Class* cls) {
    AIBinder* local = AIBinder_new(cls, nullptr);
    AIBinder* remote = ABinderHost_makeRemote(local);
    AIBinder_decStrong(local);  // the view keeps its local binder alive
    AIBinder_associateClass(remote, cls);
    return remote;
}

AIBinder* rawNfcRemote() {
    static AIBinder* remote = rawRemote(rawNfcClass());
    return remote;
}

AIBinder* rawCallbackRemote() {
    static AIBinder* remote = rawRemote(rawCallbackClass());
    return remote;
}

void halNfcCtl(benchmark::State& state, size_t size) {
    halNfcCtlLoop(state, size, RawCall{rawNfcRemote()});
}

void BM_rawHalNfcCtl_32B(benchmark::State& state) { halNfcCtl(state, kSmall); }
void BM_rawHalNfcCtl_4KiB(benchmark::State& state) { halNfcCtl(state, kLarge); }

void BM_rawGetVendorProp(benchmark::State& state) {
    AIBinder* remote = rawNfcRemote();
    std::string key = "ro.orvek.nfc.bench";
    std::string value;
    for (auto _ : state) {
        if (!rawGetVendorProp(remote, key, &value)) {
            state.SkipWithError("raw getVendorProp failed");
            break;
        }
        benchmark::DoNotOptimize(value.data());
    }
}

void BM_rawSendEvent(benchmark::State& state) {
    AIBinder* remote = rawCallbackRemote();
    for (auto _ : state) {
        if (!rawSendEvent(remote, 3, 0)) {
            state.SkipWithError("raw sendEvent failed");
            break;
        }
    }
}

}  // namespace

void registerRawInProcessFloors() {
    benchmark::RegisterBenchmark("floor/inProcess/halNfcCtl/32B", BM_rawHalNfcCtl_32B);
    benchmark::RegisterBenchmark("floor/inProcess/halNfcCtl/4KiB", BM_rawHalNfcCtl_4KiB);
    benchmark::RegisterBenchmark("floor/inProcess/getVendorProp", BM_rawGetVendorProp);
    benchmark::RegisterBenchmark("floor/inProcess/sendEvent", BM_rawSendEvent);
}

}  // namespace orvek_bench
