// The library's proxies and stubs in one process, through remote views: every call is
// encoded and decoded as between processes. Beside them in the table: raw_inprocess.cpp.
// Also the cached meta-queries, beside the least a cache answer can cost.
#include <binder_host/testing.h>

#include <benchmark/benchmark.h>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/IOvNfcClientCallback.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "bench_config.h"
#include "echo_service.h"
#include "halnfcctl_loop.h"

namespace orvek_bench {
namespace {

using aidl::vendor::orvek::hardware::nfc::IOvNfc;
using aidl::vendor::orvek::hardware::nfc::IOvNfcClientCallback;
using aidl::vendor::orvek::hardware::nfc::NfcEvent;
using aidl::vendor::orvek::hardware::nfc::NfcStatus;

// A proxy on a remote view of a local object of T. Kept for the run.
template <typename I, typename T>
std::shared_ptr<I> remoteProxyOf() {
    std::shared_ptr<T> local = ndk::SharedRefBase::newShared<T>();
    ndk::SpAIBinder binder = local->asBinder();
    ndk::SpAIBinder remote(ABinderHost_makeRemote(binder.rawHandle()));
    return I::fromBinder(remote);
}

IOvNfc& nfcProxy() {
    static std::shared_ptr<IOvNfc> proxy = remoteProxyOf<IOvNfc, EchoNfc>();
    return *proxy;
}

IOvNfcClientCallback& callbackProxy() {
    static std::shared_ptr<IOvNfcClientCallback> proxy =
            remoteProxyOf<IOvNfcClientCallback, QuietCallback>();
    return *proxy;
}

void halNfcCtl(benchmark::State& state, size_t size) {
    halNfcCtlLoop(state, size, LibraryCall{nfcProxy()});
}

void BM_halNfcCtl_32B(benchmark::State& state) { halNfcCtl(state, kSmall); }
void BM_halNfcCtl_4KiB(benchmark::State& state) { halNfcCtl(state, kLarge); }

void BM_getVendorProp(benchmark::State& state) {
    IOvNfc& proxy = nfcProxy();
    std::string key = "ro.orvek.nfc.bench";
    std::string value;
    for (auto _ : state) {
        if (!AStatus_isOk(proxy.getVendorProp(key, &value).rawHandle())) {
            state.SkipWithError("getVendorProp failed");
            break;
        }
        benchmark::DoNotOptimize(value.data());
    }
}

void BM_sendEvent(benchmark::State& state) {
    IOvNfcClientCallback& proxy = callbackProxy();
    for (auto _ : state) {
        if (!AStatus_isOk(proxy.sendEvent(static_cast<NfcEvent>(3), static_cast<NfcStatus>(0))
                                  .rawHandle())) {
            state.SkipWithError("sendEvent failed");
            break;
        }
    }
}

// What a call costs the platform, read from its own counters around the timed loop: every
// transaction and every parcel the library asked for.
struct PlatformCalls {
    uint64_t transactions = ABinderHost_callCount("AIBinder_transact");
    uint64_t parcels = ABinderHost_callCount("AIBinder_prepareTransaction") +
                       ABinderHost_callCount("AParcel_create");

    void report(benchmark::State& state) const {
        PlatformCalls now;
        state.counters["transactions"] =
                benchmark::Counter(static_cast<double>(now.transactions - transactions),
                                   benchmark::Counter::kAvgIterations);
        state.counters["parcels"] = benchmark::Counter(static_cast<double>(now.parcels - parcels),
                                                       benchmark::Counter::kAvgIterations);
    }
};

void BM_cachedGetInterfaceVersion(benchmark::State& state) {
    IOvNfc& proxy = nfcProxy();
    int32_t version = 0;
    proxy.getInterfaceVersion(&version);  // the first answer fills the cache
    PlatformCalls before;
    for (auto _ : state) {
        proxy.getInterfaceVersion(&version);
        benchmark::DoNotOptimize(version);
    }
    before.report(state);
}

void BM_cachedGetInterfaceHash(benchmark::State& state) {
    IOvNfc& proxy = nfcProxy();
    std::string hash;
    proxy.getInterfaceHash(&hash);
    PlatformCalls before;
    for (auto _ : state) {
        proxy.getInterfaceHash(&hash);
        benchmark::DoNotOptimize(hash.data());
    }
    before.report(state);
}

// The least a cached answer can cost: the load of a 32-bit value shared between threads,
// and a string copied out under a lock.
void BM_floorRelaxedLoad(benchmark::State& state) {
    static std::atomic<int32_t> cached{1};
    int32_t version = 0;
    for (auto _ : state) {
        version = cached.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(version);
    }
}

void BM_floorLockedStringCopy(benchmark::State& state) {
    static std::mutex lock;
    static const std::string cached(40, 'a');
    std::string hash;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> hold(lock);
            hash = cached;
        }
        benchmark::DoNotOptimize(hash.data());
    }
}

}  // namespace

void registerLibraryInProcess() {
    benchmark::RegisterBenchmark("inProcess/halNfcCtl/32B", BM_halNfcCtl_32B);
    benchmark::RegisterBenchmark("inProcess/halNfcCtl/4KiB", BM_halNfcCtl_4KiB);
    benchmark::RegisterBenchmark("inProcess/getVendorProp", BM_getVendorProp);
    benchmark::RegisterBenchmark("inProcess/sendEvent", BM_sendEvent);
}

void registerCachedMetaQueries() {
    benchmark::RegisterBenchmark("cached/getInterfaceVersion", BM_cachedGetInterfaceVersion);
    benchmark::RegisterBenchmark("floor/cached/relaxedLoad", BM_floorRelaxedLoad);
    benchmark::RegisterBenchmark("cached/getInterfaceHash", BM_cachedGetInterfaceHash);
    benchmark::RegisterBenchmark("floor/cached/lockedStringCopy", BM_floorLockedStringCopy);
}

}  // namespace orvek_bench
