// The timed loop of every halNfcCtl figure and of the floor beside it, so that a figure
// and its floor run the same code around the call: the same command and request bytes,
// the answer kept from the optimiser, the loop ended at the first failure. Only the call
// differs: the library's proxy, or the raw C calls.
#pragma once

#include <android/binder_ibinder.h>

#include <benchmark/benchmark.h>

#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raw_service.h"

namespace orvek_bench {

// The control command every halNfcCtl row sends; the bench services echo it.
constexpr int32_t kEchoCommand = 7;

// The request and the answer of one caller, reused call after call.
struct HalNfcCtlBuffers {
    explicit HalNfcCtlBuffers(size_t size) : in(size, 0x5a) {}
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
};

// One call through the library's proxy.
struct LibraryCall {
    aidl::vendor::orvek::hardware::nfc::IOvNfc& proxy;
    bool operator()(int32_t value, const std::vector<uint8_t>& in,
                    std::vector<uint8_t>* out) const {
        return AStatus_isOk(proxy.halNfcCtl(value, in, out).rawHandle());
    }
};

// The same call written with the platform C calls; `binder` is associated with
// rawNfcClass().
struct RawCall {
    AIBinder* binder;
    bool operator()(int32_t value, const std::vector<uint8_t>& in,
                    std::vector<uint8_t>* out) const {
        return rawHalNfcCtl(binder, value, in, out);
    }
};

template <typename Call>
void halNfcCtlLoop(benchmark::State& state, HalNfcCtlBuffers& buffers, const Call& call) {
    for (auto _ : state) {
        if (!call(kEchoCommand, buffers.in, &buffers.out)) {
            state.SkipWithError("halNfcCtl failed");
            break;
        }
        benchmark::DoNotOptimize(buffers.out.data());
    }
}

template <typename Call>
void halNfcCtlLoop(benchmark::State& state, size_t size, const Call& call) {
    HalNfcCtlBuffers buffers(size);
    halNfcCtlLoop(state, buffers, call);
}

}  // namespace orvek_bench
