// Every method of both proxies, served by both stubs through a remote view, with each
// platform call the path makes failed in turn: the call must end without a crash, leave no
// object alive, and answer an error status; never OK with a wrong result. The few points
// where the interfaces' contract itself answers OK are named, with the reason, below.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "nfc_test_support.h"

namespace nfc_test {
namespace {

// The platform calls of a path, in order, as the observer saw them.
std::mutex gRecordMutex;
std::vector<std::string> gRecorded;  // guarded by gRecordMutex

void recordCall(const char* function, const void* /*firstArgument*/) {
    std::lock_guard<std::mutex> lock(gRecordMutex);
    gRecorded.emplace_back(function);
}

// Functions that return nothing: a refused call does not run at all, so failing one only
// leaves undone what nobody could learn about (a reference not released, a binder not
// marked). They are not run as failure points.
const std::set<std::string>& returnsNothing() {
    static const auto* const kNames = new std::set<std::string>{
            "AIBinder_incStrong",       "AIBinder_decStrong",
            "AIBinder_Weak_delete",     "AParcel_delete",
            "AStatus_delete",           "AIBinder_markVintfStability",
            "AIBinder_Class_setOnDump", "AIBinder_Class_setHandleShellCommand",
    };
    return *kNames;
}

// Questions with no failing answer: refused, AStatus_isOk calls an OK status not OK, a lie
// no platform tells, so only a clean end and the live counts are checked for them.
const std::set<std::string>& queries() {
    static const auto* const kNames = new std::set<std::string>{"AStatus_isOk"};
    return *kNames;
}

// What one run of a path gives: its status and its result (out-parameter, or what the
// implementation on the other side received), as text.
struct PathRun {
    bool noStatus = false;  // the platform could not make one: reads as EX_NULL_POINTER
    StatusParts status;
    std::string result;
};

// A status the platform could not make (AStatus_fromStatus refused) leaves the holder
// empty, which every caller reads as not OK (EX_NULL_POINTER): an error answer.
PathRun outcome(const ndk::OwnedAStatus& status, std::string result) {
    if (status.rawHandle() == nullptr) return PathRun{true, {}, std::move(result)};
    return PathRun{false, partsOf(status), std::move(result)};
}

struct Path {
    const char* name;
    std::function<PathRun()> run;
};

std::string text(const Bytes& bytes) { return hex(bytes); }

// The failure to arm for the next method call: armed just before it, so that the calls
// made to set the path up do not count.
struct Armed {
    std::string function;  // empty: none
    uint32_t skip = 0;
};
Armed gArmed;

// Runs one method call with the observer on and the failure armed; an armed failure that
// the call did not reach is cleared before anything else runs.
template <typename Call>
ndk::OwnedAStatus observed(Call call) {
    if (!gArmed.function.empty()) {
        ABinderHost_failCall(gArmed.function.c_str(), gArmed.skip, STATUS_NO_MEMORY);
    }
    ABinderHost_setCallObserver(recordCall);
    ndk::OwnedAStatus status = call();
    ABinderHost_setCallObserver(nullptr);
    ABinderHost_clearFailures();
    return status;
}

template <typename Method>
Path servicePath(const char* name, Method method) {
    return Path{name, [method] {
                    auto service = ndk::SharedRefBase::newShared<FakeNfcService>();
                    ndk::SpAIBinder view = remoteView(service->asBinder());
                    std::shared_ptr<IOvNfc> proxy = IOvNfc::fromBinder(view);
                    if (!proxy)
                        return PathRun{false, transportFailure(STATUS_UNEXPECTED_NULL), "no proxy"};
                    return method(*proxy, *service);
                }};
}

template <typename Method>
Path callbackPath(const char* name, Method method) {
    return Path{name, [method] {
                    auto callback = ndk::SharedRefBase::newShared<FakeClientCallback>();
                    ndk::SpAIBinder view = remoteView(callback->asBinder());
                    std::shared_ptr<IOvNfcClientCallback> proxy =
                            IOvNfcClientCallback::fromBinder(view);
                    if (!proxy)
                        return PathRun{false, transportFailure(STATUS_UNEXPECTED_NULL), "no proxy"};
                    return method(*proxy, *callback);
                }};
}

// The implementation's record joins the result, so that a request garbled on the way
// (a wrong argument reaching the method) shows as a wrong result.
std::string received(const std::vector<std::string>& calls) {
    std::string all;
    for (const std::string& call : calls) all += call + ";";
    return all;
}

const std::vector<Path>& paths() {
    static const auto* const kPaths = new std::vector<Path>{
            servicePath("IOvNfc.halNfcCtl",
                        [](IOvNfc& proxy, FakeNfcService& service) {
                            Bytes response = {0xee};
                            ndk::OwnedAStatus status = observed([&] {
                                return proxy.halNfcCtl(7, {0x01, 0x02}, &response);
                            });
                            return outcome(status,
                                           text(response) + " " + received(service.calls()));
                        }),
            servicePath("IOvNfc.registerCallback",
                        [](IOvNfc& proxy, FakeNfcService& service) {
                            auto callback = ndk::SharedRefBase::newShared<FakeClientCallback>();
                            ndk::OwnedAStatus status =
                                    observed([&] { return proxy.registerCallback(callback); });
                            const bool held = service.callback() != nullptr;
                            // Released by the service's side before the counts are taken.
                            service.unregisterCallback();
                            return outcome(status, std::string(held ? "held " : "none ") +
                                                           received(service.calls()));
                        }),
            servicePath("IOvNfc.unregisterCallback",
                        [](IOvNfc& proxy, FakeNfcService& service) {
                            ndk::OwnedAStatus status =
                                    observed([&] { return proxy.unregisterCallback(); });
                            return outcome(status, received(service.calls()));
                        }),
            servicePath("IOvNfc.getVendorProp",
                        [](IOvNfc& proxy, FakeNfcService& service) {
                            std::string value = "unset";
                            ndk::OwnedAStatus status =
                                    observed([&] { return proxy.getVendorProp("key", &value); });
                            return outcome(status, value + " " + received(service.calls()));
                        }),
            servicePath("IOvNfc.setVendorProp",
                        [](IOvNfc& proxy, FakeNfcService& service) {
                            service.touchStored = true;
                            service.setStoredTo = true;
                            bool stored = false;
                            ndk::OwnedAStatus status = observed(
                                    [&] { return proxy.setVendorProp("key", "value", &stored); });
                            return outcome(status, std::string(stored ? "true " : "false ") +
                                                           received(service.calls()));
                        }),
            servicePath("IOvNfc.getNfcChipCapability",
                        [](IOvNfc& proxy, FakeNfcService& service) {
                            std::string value = "unset";
                            ndk::OwnedAStatus status = observed(
                                    [&] { return proxy.getNfcChipCapability("query", &value); });
                            return outcome(status, value + " " + received(service.calls()));
                        }),
            servicePath("IOvNfc.getInterfaceVersion",
                        [](IOvNfc& proxy, FakeNfcService&) {
                            int32_t version = -1;
                            ndk::OwnedAStatus status =
                                    observed([&] { return proxy.getInterfaceVersion(&version); });
                            return outcome(status, std::to_string(version));
                        }),
            servicePath("IOvNfc.getInterfaceHash",
                        [](IOvNfc& proxy, FakeNfcService&) {
                            std::string hash = "unset";
                            ndk::OwnedAStatus status =
                                    observed([&] { return proxy.getInterfaceHash(&hash); });
                            return outcome(status, hash);
                        }),
            callbackPath("IOvNfcClientCallback.sendData",
                         [](IOvNfcClientCallback& proxy, FakeClientCallback& callback) {
                             ndk::OwnedAStatus status = observed([&] {
                                 return proxy.sendData({0x0a, 0x0b});
                             });
                             return outcome(status, received(callback.calls()));
                         }),
            callbackPath("IOvNfcClientCallback.sendEvent",
                         [](IOvNfcClientCallback& proxy, FakeClientCallback& callback) {
                             ndk::OwnedAStatus status = observed([&] {
                                 return proxy.sendEvent(static_cast<NfcEvent>(5),
                                                        static_cast<NfcStatus>(7));
                             });
                             return outcome(status, received(callback.calls()));
                         }),
            callbackPath(
                    "IOvNfcClientCallback.OvFetchSystemProp",
                    [](IOvNfcClientCallback& proxy, FakeClientCallback& callback) {
                        Bytes answer = {0xee};
                        ndk::OwnedAStatus status =
                                observed([&] { return proxy.OvFetchSystemProp({0x61}, &answer); });
                        return outcome(status, text(answer) + " " + received(callback.calls()));
                    }),
            callbackPath("IOvNfcClientCallback.getInterfaceVersion",
                         [](IOvNfcClientCallback& proxy, FakeClientCallback&) {
                             int32_t version = -1;
                             ndk::OwnedAStatus status =
                                     observed([&] { return proxy.getInterfaceVersion(&version); });
                             return outcome(status, std::to_string(version));
                         }),
            callbackPath("IOvNfcClientCallback.getInterfaceHash",
                         [](IOvNfcClientCallback& proxy, FakeClientCallback&) {
                             std::string hash = "unset";
                             ndk::OwnedAStatus status =
                                     observed([&] { return proxy.getInterfaceHash(&hash); });
                             return outcome(status, hash);
                         }),
    };
    return *kPaths;
}

// Failure points where the contract answers OK, each with its reason.
struct Allowed {
    const char* path;
    const char* function;
    const char* result;  // the result the contract gives
    const char* reason;
};
const Allowed kAllowed[] = {
        {"IOvNfc.registerCallback", "AIBinder_associateClass",
         "none registerCallback(null);unregisterCallback();",
         "a callback binder whose interface cannot be confirmed reads as an empty reference "
         "and a successful read (readFromParcel); the service is called with it"},
        {"IOvNfc.registerCallback", "AIBinder_new",
         "none registerCallback(null);unregisterCallback();",
         "a callback whose binder cannot be made has an empty asBinder(), which writeToParcel "
         "writes as a null binder; the service is called with an empty reference"},
};

const Allowed* allowed(const std::string& path, const std::string& function) {
    for (const Allowed& a : kAllowed) {
        if (path == a.path && function == a.function) return &a;
    }
    return nullptr;
}

class FailureSweepTest : public PlatformTest {};

TEST_F(FailureSweepTest, EveryPlatformCallOfEveryPathFailsCleanly) {
    size_t points = 0;
    size_t allowedPoints = 0;
    size_t runs = 0;
    for (const Path& path : paths()) {
        SCOPED_TRACE(path.name);
        const orvek_test::LiveCounts baseline = orvek_test::LiveCounts::now();

        {
            std::lock_guard<std::mutex> lock(gRecordMutex);
            gRecorded.clear();
        }
        const PathRun clean = path.run();
        ASSERT_EQ(clean.status, okStatus()) << "the path fails without any injected failure";
        std::vector<std::string> calls;
        {
            std::lock_guard<std::mutex> lock(gRecordMutex);
            calls = gRecorded;
        }
        ASSERT_FALSE(calls.empty());

        std::map<std::string, uint32_t> seen;
        for (const std::string& function : calls) {
            const uint32_t skip = seen[function]++;
            if (returnsNothing().count(function) != 0) continue;
            SCOPED_TRACE(function + " #" + std::to_string(skip));
            ++runs;
            gArmed = Armed{function, skip};
            const PathRun failed = path.run();
            gArmed = Armed{};
            EXPECT_EQ(orvek_test::LiveCounts::now(), baseline) << "objects left alive";
            if (queries().count(function) != 0) continue;
            ++points;
            if (failed.noStatus || !(failed.status == okStatus())) continue;
            if (const Allowed* a = allowed(path.name, function)) {
                ++allowedPoints;
                EXPECT_EQ(failed.result, a->result) << a->reason;
                continue;
            }
            // OK is right only when the failure changed nothing the caller sees (a handler
            // answering a meta-transaction needs no object, for one).
            EXPECT_EQ(failed.result, clean.result) << "OK with a wrong result";
        }
    }
    RecordProperty("failure_points", static_cast<int>(points));
    RecordProperty("contract_ok_points", static_cast<int>(allowedPoints));
    std::printf(
            "failure sweep: %zu failure points over %zu paths (%zu calls run in all), %zu "
            "answered OK by contract\n",
            points, paths().size(), runs, allowedPoints);
    EXPECT_EQ(allowedPoints, std::size(kAllowed)) << "an allowed point no path reached";
}

}  // namespace
}  // namespace nfc_test
