// The library between two processes: this one and orvek_bench_service, through the
// registry and the socket transport. Beside them in the table: socket_floor.cpp, and the
// same calls written with the raw C calls, which show the platform's share.
#include <unistd.h>

#include <android/binder_manager.h>

#include <benchmark/benchmark.h>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "bench_config.h"
#include "halnfcctl_loop.h"
#include "peer.h"
#include "raw_service.h"

namespace orvek_bench {
namespace {

using aidl::vendor::orvek::hardware::nfc::IOvNfc;

// Polls the registry rather than waiting without end, so that a service that failed to
// start stops the run with a message instead of hanging it.
AIBinder* lookUp(const char* instance) {
    for (int i = 0; i < 1000; ++i) {
        if (AIBinder* binder = AServiceManager_checkService(instance)) return binder;
        usleep(10 * 1000);
    }
    std::fprintf(stderr, "bench: %s was not published within 10 s\n", instance);
    std::exit(1);
}

// Started once, on the first benchmark that needs it, and kept for the run.
struct BenchService {
    Peer peer{"orvek_bench_service", {}, {}};
    ndk::SpAIBinder library{lookUp(kLibraryInstance)};
    ndk::SpAIBinder raw{lookUp(kRawInstance)};
    std::shared_ptr<IOvNfc> proxy = IOvNfc::fromBinder(library);

    BenchService() { AIBinder_associateClass(raw.rawHandle(), rawNfcClass()); }
};

BenchService& benchService() {
    static BenchService service;
    return service;
}

void startService(const benchmark::State&) { benchService(); }

LibraryCall libraryCall() { return LibraryCall{*benchService().proxy}; }
RawCall rawCall() { return RawCall{benchService().raw.rawHandle()}; }

void halNfcCtl(benchmark::State& state, size_t size) {
    halNfcCtlLoop(state, size, libraryCall());
    state.SetItemsProcessed(state.iterations());
}

void BM_halNfcCtl_32B(benchmark::State& state) { halNfcCtl(state, kSmall); }
void BM_halNfcCtl_4KiB(benchmark::State& state) { halNfcCtl(state, kLarge); }

void BM_rawHalNfcCtl_32B(benchmark::State& state) { halNfcCtlLoop(state, kSmall, rawCall()); }
void BM_rawHalNfcCtl_4KiB(benchmark::State& state) { halNfcCtlLoop(state, kLarge, rawCall()); }

// The service's allocation count, read with a query that also switches its counting.
template <typename Call>
uint64_t serviceCount(const Call& call, int32_t query) {
    std::vector<uint8_t> out;
    uint64_t count = 0;
    if (call(query, {}, &out) && out.size() == sizeof count)
        std::memcpy(&count, out.data(), sizeof count);
    return count;
}

// Allocations per call on each side. The service's figure subtracts what one start-stop
// pair of queries costs it, measured first with nothing in between.
template <typename Call>
void allocations(benchmark::State& state, const Call& call, size_t size) {
    HalNfcCtlBuffers buffers(size);
    call(kEchoCommand, buffers.in, &buffers.out);  // the steady state: buffers sized, caches filled

    uint64_t start = serviceCount(call, kAllocQueryStart);
    uint64_t queriesOnly = serviceCount(call, kAllocQueryStop) - start;

    start = serviceCount(call, kAllocQueryStart);
    uint64_t clientStart = allocCount();
    setAllocCounting(true);
    halNfcCtlLoop(state, buffers, call);
    setAllocCounting(false);
    uint64_t client = allocCount() - clientStart;
    uint64_t service = serviceCount(call, kAllocQueryStop) - start - queriesOnly;
    state.counters["clientAllocs"] =
            benchmark::Counter(static_cast<double>(client), benchmark::Counter::kAvgIterations);
    state.counters["serviceAllocs"] =
            benchmark::Counter(static_cast<double>(service), benchmark::Counter::kAvgIterations);
}

void BM_allocations_32B(benchmark::State& state) { allocations(state, libraryCall(), kSmall); }
void BM_allocations_4KiB(benchmark::State& state) { allocations(state, libraryCall(), kLarge); }
void BM_rawAllocations_32B(benchmark::State& state) { allocations(state, rawCall(), kSmall); }
void BM_rawAllocations_4KiB(benchmark::State& state) { allocations(state, rawCall(), kLarge); }

}  // namespace

void registerCrossProcess() {
    benchmark::RegisterBenchmark("crossProcess/halNfcCtl/32B", BM_halNfcCtl_32B)
            ->Setup(startService)
            ->UseRealTime();
    benchmark::RegisterBenchmark("crossProcess/halNfcCtl/4KiB", BM_halNfcCtl_4KiB)
            ->Setup(startService)
            ->UseRealTime();
    // The same call, its own figure for the trace switch's row: main() runs every process of
    // the benchmark with BINDER_HOST_TRACE unset, so each side pays one relaxed load.
    benchmark::RegisterBenchmark("crossProcess/halNfcCtl/32B/traceOff", BM_halNfcCtl_32B)
            ->Setup(startService)
            ->UseRealTime();
    benchmark::RegisterBenchmark("crossProcess/rawCalls/halNfcCtl/32B", BM_rawHalNfcCtl_32B)
            ->Setup(startService)
            ->UseRealTime();
    benchmark::RegisterBenchmark("crossProcess/rawCalls/halNfcCtl/4KiB", BM_rawHalNfcCtl_4KiB)
            ->Setup(startService)
            ->UseRealTime();
    benchmark::RegisterBenchmark("crossProcess/halNfcCtl/32B/clients", BM_halNfcCtl_32B)
            ->Setup(startService)
            ->UseRealTime()
            ->ThreadRange(1, kMaxClientThreads);
    // A fixed count: the figure is a count per call, not a time.
    constexpr int kCalls = 2000;
    benchmark::RegisterBenchmark("allocations/halNfcCtl/32B", BM_allocations_32B)
            ->Iterations(kCalls);
    benchmark::RegisterBenchmark("allocations/halNfcCtl/4KiB", BM_allocations_4KiB)
            ->Iterations(kCalls);
    benchmark::RegisterBenchmark("allocations/rawCalls/halNfcCtl/32B", BM_rawAllocations_32B)
            ->Iterations(kCalls);
    benchmark::RegisterBenchmark("allocations/rawCalls/halNfcCtl/4KiB", BM_rawAllocations_4KiB)
            ->Iterations(kCalls);
}

}  // namespace orvek_bench
