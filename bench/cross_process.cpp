// The library between two processes: this one and orvek_bench_service, through the
// registry and the socket transport, with the poll before a blocking read off (the
// service started with BINDER_HOST_SPIN_US=0, this process's ceiling set to 0) and on (a
// second service with this program's setting, this process's ceiling set back to it).
// Beside them in the table: socket_floor.cpp, and the same calls written with the raw C
// calls, which show the platform's share; and the CPU time both sides burn while idle.
// With the poll on also: payloads of 64 KiB and 1 MiB - 1 KiB, with the minor page faults
// each side takes per call; and 32 B to a third service whose threads all run on one CPU,
// from this thread pinned to another (busy_poll.h's floorCpus()).
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <android/binder_manager.h>
#include <binder_host/call_spin.h>

#include <benchmark/benchmark.h>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alloc_count.h"
#include "bench_config.h"
#include "benchmarks.h"
#include "busy_poll.h"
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

std::vector<std::string> serviceArgs(const std::string& suffix, int cpu) {
    std::vector<std::string> args;
    if (!suffix.empty() || cpu >= 0) args.push_back(suffix);
    if (cpu >= 0) args.push_back(std::to_string(cpu));
    return args;
}

// Each started once, on the first benchmark that needs it, and kept for the run. With the
// poll off the service runs with BINDER_HOST_SPIN_US=0; with it on, with this program's
// environment. Pinned to `cpu` unless it is -1.
struct BenchService {
    BenchService(const std::string& suffix, bool spin, int cpu)
        : peer("orvek_bench_service", serviceArgs(suffix, cpu), {},
               spin ? std::vector<std::string>{}
                    : std::vector<std::string>{"BINDER_HOST_SPIN_US=0"}),
          library(lookUp((kLibraryInstance + suffix).c_str())),
          raw(lookUp((kRawInstance + suffix).c_str())),
          proxy(IOvNfc::fromBinder(library)) {
        AIBinder_associateClass(raw.rawHandle(), rawNfcClass());
    }

    Peer peer;
    ndk::SpAIBinder library;
    ndk::SpAIBinder raw;
    std::shared_ptr<IOvNfc> proxy;
};

BenchService& benchService() {
    static BenchService service("", /*spin=*/false, -1);
    return service;
}

BenchService& spinService() {
    static BenchService service(kSpinSuffix, /*spin=*/true, -1);
    return service;
}

// The large payloads' own services, one for each size, spin on as spinService(): what a
// process has served before shapes what a call costs it (its allocator's thresholds move
// with the largest blocks it has freed, its kept buffers with the largest parcels), so
// neither size runs after the other in the same service, and row 6's service serves
// neither.
BenchService& largeService(size_t size) {
    static BenchService service64K(kLarge64KSuffix, /*spin=*/true, -1);
    static BenchService service1M(kLarge1MSuffix, /*spin=*/true, -1);
    return size == kPayload64K ? service64K : service1M;
}

// On the peer's CPU of the busy-poll floors; this thread calls it from the floors' client
// CPU. A connection decides whether to poll when it is made (by both affinities), and
// making the proxy may already call, so this thread is pinned before the first call.
BenchService& pinnedService() {
    static BenchService service(kPinnedSuffix, /*spin=*/true, floorCpusOfThisRun().peer);
    return service;
}

// This process's side follows the service's: each benchmark sets its ceiling first.
void startService(const benchmark::State&) {
    ABinderHost_setSpinCeilingUs(0);
    benchService();
}

void startSpinService(const benchmark::State&) {
    ABinderHost_setSpinCeilingUs(spinCeilingOfThisRun());
    spinService();
}

void startLargeService64K(const benchmark::State&) {
    ABinderHost_setSpinCeilingUs(spinCeilingOfThisRun());
    largeService(kPayload64K);
}

void startLargeService1M(const benchmark::State&) {
    ABinderHost_setSpinCeilingUs(spinCeilingOfThisRun());
    largeService(kPayload1M);
}

// `nfcctl monitor` attached to every process of the run (this one and the services), its
// output to /dev/null: reading, or stopped (SIGSTOP) once attached, so that what it does not
// read is dropped by the processes. Started for each run of a monitor row and ended after
// it, so that no other row runs with it attached.
std::unique_ptr<orvek_test::ChildProcess> gMonitor;

void startMonitor(bool stopped) {
    ABinderHost_setSpinCeilingUs(0);
    const pid_t service = benchService().peer.pid();
    orvek_test::SpawnOptions options;
    options.argv = {NFCCTL_PATH, "monitor"};
    options.output = orvek_test::Stream::kNull;
    std::string error;
    gMonitor = orvek_test::ChildProcess::start(options, &error);
    const auto attached = [](pid_t pid) {
        return gMonitor->waitForOutput("attached to pid " + std::to_string(pid) + "\n",
                                       std::chrono::seconds(10), /*onStderr=*/true);
    };
    if (!gMonitor || !attached(service) || !attached(::getpid())) {
        std::fprintf(stderr, "bench: nfcctl monitor did not attach: %s%s\n", error.c_str(),
                     gMonitor ? gMonitor->transcript().c_str() : "");
        std::exit(1);
    }
    if (stopped) gMonitor->signal(SIGSTOP);
}

void startReadingMonitor(const benchmark::State&) { startMonitor(/*stopped=*/false); }
void startStoppedMonitor(const benchmark::State&) { startMonitor(/*stopped=*/true); }

void stopMonitor(const benchmark::State&) {
    gMonitor->signal(SIGCONT);
    gMonitor->signal(SIGINT);
    gMonitor->wait(std::chrono::seconds(10));
    gMonitor.reset();
}

void startPinnedService(const benchmark::State&) {
    ABinderHost_setSpinCeilingUs(spinCeilingOfThisRun());
    pinBenchThread();
    pinnedService();
}

LibraryCall libraryCall() { return LibraryCall{*benchService().proxy}; }
RawCall rawCall() { return RawCall{benchService().raw.rawHandle()}; }
LibraryCall spinLibraryCall() { return LibraryCall{*spinService().proxy}; }
RawCall spinRawCall() { return RawCall{spinService().raw.rawHandle()}; }

void halNfcCtl(benchmark::State& state, size_t size) {
    halNfcCtlLoop(state, size, libraryCall());
    state.SetItemsProcessed(state.iterations());
}

void BM_halNfcCtl_32B(benchmark::State& state) { halNfcCtl(state, kSmall); }
void BM_halNfcCtl_4KiB(benchmark::State& state) { halNfcCtl(state, kLarge); }

void BM_rawHalNfcCtl_32B(benchmark::State& state) { halNfcCtlLoop(state, kSmall, rawCall()); }
void BM_rawHalNfcCtl_4KiB(benchmark::State& state) { halNfcCtlLoop(state, kLarge, rawCall()); }

void spinHalNfcCtl(benchmark::State& state, size_t size) {
    halNfcCtlLoop(state, size, spinLibraryCall());
    state.SetItemsProcessed(state.iterations());
}

void BM_spinHalNfcCtl_32B(benchmark::State& state) { spinHalNfcCtl(state, kSmall); }
void BM_spinHalNfcCtl_4KiB(benchmark::State& state) { spinHalNfcCtl(state, kLarge); }
void largeHalNfcCtl(benchmark::State& state, size_t size) {
    halNfcCtlLoop(state, size, LibraryCall{*largeService(size).proxy});
    state.SetItemsProcessed(state.iterations());
}

void BM_spinHalNfcCtl_64KiB(benchmark::State& state) { largeHalNfcCtl(state, kPayload64K); }
void BM_spinHalNfcCtl_1MiB(benchmark::State& state) { largeHalNfcCtl(state, kPayload1M); }
void BM_pinnedHalNfcCtl_32B(benchmark::State& state) {
    halNfcCtlLoop(state, kSmall, LibraryCall{*pinnedService().proxy});
}
void BM_spinRawHalNfcCtl_32B(benchmark::State& state) {
    halNfcCtlLoop(state, kSmall, spinRawCall());
}

// CPU time (user and system) of a process so far, in seconds: getrusage for this one,
// /proc/<pid>/stat (clock ticks) for a peer.
double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The fields of /proc/<pid>/stat from the third (state) on: the command name before them
// may hold spaces and parentheses, so they follow the last ')'. Field N is at N - 3.
std::vector<std::string> statFields(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    std::vector<std::string> fields;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return fields;
    std::istringstream stream(line.substr(close + 1));
    for (std::string field; stream >> field;) fields.push_back(field);
    return fields;
}

double statField(const std::vector<std::string>& fields, size_t number) {
    return number >= 3 && number - 3 < fields.size() ? std::stod(fields[number - 3]) : NAN;
}

double processCpuSeconds(pid_t pid) {
    // Fields 14 and 15: utime and stime, in clock ticks.
    const std::vector<std::string> fields = statFields(pid);
    return (statField(fields, 14) + statField(fields, 15)) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Minor page faults of a process so far, all its threads: getrusage for this one, field 10
// of /proc/<pid>/stat for a peer.
double ownMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
}

double processMinorFaults(pid_t pid) { return statField(statFields(pid), 10); }

// A burst of calls to each service (the one that polls last, so that its poll is the
// freshest), then both services and this process idle for kIdleWindow: the CPU each
// burns meanwhile, in percent of one CPU. A poll that does not end shows as up to 100 %
// a thread.
constexpr std::chrono::seconds kIdleWindow(10);
constexpr int kBurstCalls = 20000;

void BM_idleAfterBurst(benchmark::State& state) {
    HalNfcCtlBuffers buffers(kSmall);
    for (auto _ : state) {
        ABinderHost_setSpinCeilingUs(0);
        for (int i = 0; i < kBurstCalls; ++i) libraryCall()(kEchoCommand, buffers.in, &buffers.out);
        ABinderHost_setSpinCeilingUs(spinCeilingOfThisRun());
        for (int i = 0; i < kBurstCalls; ++i) {
            spinLibraryCall()(kEchoCommand, buffers.in, &buffers.out);
        }
        const auto start = std::chrono::steady_clock::now();
        const double client = ownCpuSeconds();
        const double service = processCpuSeconds(spinService().peer.pid());
        const double serviceOff = processCpuSeconds(benchService().peer.pid());
        std::this_thread::sleep_for(kIdleWindow);
        const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["clientCpuPercent"] = 100 * (ownCpuSeconds() - client) / wall;
        state.counters["serviceCpuPercent"] =
                100 * (processCpuSeconds(spinService().peer.pid()) - service) / wall;
        state.counters["serviceOffCpuPercent"] =
                100 * (processCpuSeconds(benchService().peer.pid()) - serviceOff) / wall;
    }
}

void startBothServices(const benchmark::State&) {
    benchService();
    spinService();
}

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

// Minor page faults per call on each side, each size to its own service as the timed rows,
// with the poll on, after kFaultWarmUpCalls have
// brought both sides to their steady state (buffers sized, pages touched once).
constexpr int kFaultWarmUpCalls = 20;

void minorFaults(benchmark::State& state, size_t size) {
    HalNfcCtlBuffers buffers(size);
    BenchService& large = largeService(size);
    const LibraryCall call{*large.proxy};
    for (int i = 0; i < kFaultWarmUpCalls; ++i) call(kEchoCommand, buffers.in, &buffers.out);
    const pid_t service = large.peer.pid();
    const double clientStart = ownMinorFaults();
    const double serviceStart = processMinorFaults(service);
    halNfcCtlLoop(state, buffers, call);
    state.counters["clientMinorFaults"] =
            benchmark::Counter(ownMinorFaults() - clientStart, benchmark::Counter::kAvgIterations);
    state.counters["serviceMinorFaults"] = benchmark::Counter(
            processMinorFaults(service) - serviceStart, benchmark::Counter::kAvgIterations);
}

void BM_minorFaults_64KiB(benchmark::State& state) { minorFaults(state, kPayload64K); }
void BM_minorFaults_1MiB(benchmark::State& state) { minorFaults(state, kPayload1M); }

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
    // The same call again while a monitor is attached to both processes: stopped, each line
    // is counted as dropped (after the first ones filled its socket); reading, each goes to
    // it.
    benchmark::RegisterBenchmark("crossProcess/halNfcCtl/32B/monitorStopped", BM_halNfcCtl_32B)
            ->Setup(startStoppedMonitor)
            ->Teardown(stopMonitor)
            ->UseRealTime();
    benchmark::RegisterBenchmark("crossProcess/halNfcCtl/32B/monitorReading", BM_halNfcCtl_32B)
            ->Setup(startReadingMonitor)
            ->Teardown(stopMonitor)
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
    benchmark::RegisterBenchmark("crossProcess/spin/halNfcCtl/32B", BM_spinHalNfcCtl_32B)
            ->Setup(startSpinService)
            ->UseRealTime();
    benchmark::RegisterBenchmark("crossProcess/spin/halNfcCtl/4KiB", BM_spinHalNfcCtl_4KiB)
            ->Setup(startSpinService)
            ->UseRealTime();
    benchmark::RegisterBenchmark("crossProcess/spin/halNfcCtl/64KiB", BM_spinHalNfcCtl_64KiB)
            ->Setup(startLargeService64K)
            ->UseRealTime();
    benchmark::RegisterBenchmark("crossProcess/spin/halNfcCtl/1MiB-1KiB", BM_spinHalNfcCtl_1MiB)
            ->Setup(startLargeService1M)
            ->UseRealTime();
    benchmark::RegisterBenchmark("crossProcess/pinned/spin/halNfcCtl/32B", BM_pinnedHalNfcCtl_32B)
            ->Setup(startPinnedService)
            ->Teardown(unpinBenchThread)
            ->UseRealTime();
    benchmark::RegisterBenchmark("crossProcess/spin/rawCalls/halNfcCtl/32B",
                                 BM_spinRawHalNfcCtl_32B)
            ->Setup(startSpinService)
            ->UseRealTime();
    benchmark::RegisterBenchmark("crossProcess/spin/halNfcCtl/32B/clients", BM_spinHalNfcCtl_32B)
            ->Setup(startSpinService)
            ->UseRealTime()
            ->ThreadRange(1, kMaxClientThreads);
    // One run of a fixed length: the figure is CPU time over the window, not a time per call.
    benchmark::RegisterBenchmark("idle/afterBurst", BM_idleAfterBurst)
            ->Setup(startBothServices)
            ->UseRealTime()
            ->Iterations(1)
            ->Repetitions(1)
            ->Unit(benchmark::kSecond);
    // A fixed count: the figure is a count per call, not a time.
    constexpr int kCalls = 2000;
    // Counts per call too, one run each whatever --benchmark_repetitions says: at 1 MiB a
    // call takes milliseconds.
    benchmark::RegisterBenchmark("minorFaults/spin/halNfcCtl/64KiB", BM_minorFaults_64KiB)
            ->Setup(startLargeService64K)
            ->Iterations(1000)
            ->Repetitions(1);
    benchmark::RegisterBenchmark("minorFaults/spin/halNfcCtl/1MiB-1KiB", BM_minorFaults_1MiB)
            ->Setup(startLargeService1M)
            ->Iterations(200)
            ->Repetitions(1);
    benchmark::RegisterBenchmark("allocations/halNfcCtl/32B", BM_allocations_32B)
            ->Setup(startService)
            ->Iterations(kCalls);
    benchmark::RegisterBenchmark("allocations/halNfcCtl/4KiB", BM_allocations_4KiB)
            ->Setup(startService)
            ->Iterations(kCalls);
    benchmark::RegisterBenchmark("allocations/rawCalls/halNfcCtl/32B", BM_rawAllocations_32B)
            ->Setup(startService)
            ->Iterations(kCalls);
    benchmark::RegisterBenchmark("allocations/rawCalls/halNfcCtl/4KiB", BM_rawAllocations_4KiB)
            ->Setup(startService)
            ->Iterations(kCalls);
}

uint32_t spinCeilingOfThisRun() {
    // Read before any benchmark sets the ceiling: BINDER_HOST_SPIN_US, or the default.
    static const uint32_t ceiling = ABinderHost_spinCeilingUs();
    return ceiling;
}

}  // namespace orvek_bench
