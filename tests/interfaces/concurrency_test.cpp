// Many threads calling one proxy at once, in both directions; run under ThreadSanitizer
// in the tsan configuration. Every wait is bounded, so a broken build fails, not hangs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android/binder_status.h>
#include <gtest/gtest.h>

#include "nfc_test_support.h"

namespace nfc_test {
namespace {

// Each test makes 8 * 200 = 1600 rounds, and the exact totals checked at the end are built from
// these two numbers. Thread numbers stay below 8 and round numbers below 200, so the casts to one
// byte in the tests lose nothing.
constexpr int kThreads = 8;
constexpr int kCallsPerThread = 200;

// Lets every thread start its calls at the same moment, so that they overlap.
class StartLine {
public:
    // The count must equal the number of threads that will arrive. It is not reset, so one object
    // serves one start.
    explicit StartLine(int count) : waiting(count) {}
    // False when the others did not arrive within the bound.
    bool arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex);
        // The last arrival brings the count to zero under the mutex and wakes the others. Its own
        // wait then returns at once, because the condition already holds.
        if (--waiting == 0) changed.notify_all();
        // The wait releases the mutex, which lets later threads count themselves in. The condition
        // is tested again after each wakeup, so a spurious one does not start a thread early, and
        // after a timeout its final value is the result.
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return waiting == 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int waiting;  // guarded by mutex
};

// A service whose answers depend only on the arguments, so that each thread can check
// its own results; it keeps no state, as the calls run on many threads at once.
class EchoService : public BnOvNfc {
public:
    // Answers the request followed by the low byte of the command: command 3 with request {17}
    // gives {17, 3}. A reply that reached the wrong caller would therefore show.
    ndk::OwnedAStatus halNfcCtl(int32_t command, const Bytes& request, Bytes* response) override {
        *response = request;
        response->push_back(static_cast<uint8_t>(command));
        return ok();
    }
    ndk::OwnedAStatus registerCallback(const std::shared_ptr<IOvNfcClientCallback>&) override {
        return ok();
    }
    ndk::OwnedAStatus unregisterCallback() override { return ok(); }
    ndk::OwnedAStatus getVendorProp(const std::string& key, std::string* value) override {
        *value = "value of " + key;
        return ok();
    }
    // True when the value is longer than the key. The test sends the key plus one character, so it
    // expects true, which differs from the false its variable starts with.
    ndk::OwnedAStatus setVendorProp(const std::string& key, const std::string& value,
                                    bool* stored) override {
        *stored = key.size() < value.size();
        return ok();
    }
    ndk::OwnedAStatus getNfcChipCapability(const std::string& query,
                                           std::string* capability) override {
        *capability = query + "!";
        return ok();
    }
};

// Keeps running sums in atomics, since calls from several threads may add at the same moment.
// Addition makes the totals independent of the order in which calls arrive.
class CountingCallback : public BnOvNfcClientCallback {
public:
    ndk::OwnedAStatus sendData(const Bytes& data) override {
        bytes += static_cast<int>(data.size());
        return ok();
    }
    ndk::OwnedAStatus sendEvent(NfcEvent event, NfcStatus) override {
        // Adds the event's numeric value, not one per event, so the expected total is that value
        // times the number of calls.
        events += static_cast<int32_t>(event);
        return ok();
    }
    ndk::OwnedAStatus OvFetchSystemProp(const Bytes& request, Bytes* response) override {
        *response = request;
        return ok();
    }
    std::atomic<int> bytes{0};
    std::atomic<int> events{0};
};

// Runs the body once on each thread with its index, 0 to 7, and returns when all have finished.
// All threads share one body object, so anything it captures by reference must tolerate concurrent
// use. A failed start is reported, but the body still runs.
template <typename Body>
void runOnThreads(Body body) {
    StartLine start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is copied because the loop goes on changing it. The start line and the body
        // are captured by reference, which works because the joins below outlast every use of
        // them.
        threads.emplace_back([&, t] {
            EXPECT_TRUE(start.arriveAndWait()) << "threads did not start together";
            body(t);
        });
    }
    for (std::thread& thread : threads) thread.join();
}

class ConcurrencyTest : public PlatformTest {};

TEST_F(ConcurrencyTest, ManyThreadsCallOneServiceProxy) {
    auto service = ndk::SharedRefBase::newShared<EchoService>();
    std::shared_ptr<IOvNfc> proxy = IOvNfc::fromBinder(remoteView(service->asBinder()));
    ASSERT_NE(proxy, nullptr);
    std::atomic<int> failures{0};
    runOnThreads([&](int t) {
        for (int i = 0; i < kCallsPerThread; ++i) {
            // Unique to one thread and round, such as "3.17", so an answer meant for another call
            // cannot match.
            const std::string key = std::to_string(t) + "." + std::to_string(i);
            Bytes response;
            std::string value;
            std::string capability;
            std::string hash;
            bool stored = false;
            int32_t version = 0;
            // Evaluation stops at the first failed call, and later results keep their initial
            // values. Each temporary status lives until the whole expression ends, so its raw
            // handle stays valid while it is examined.
            const bool allOk =
                    AStatus_isOk(proxy->halNfcCtl(t, {static_cast<uint8_t>(i)}, &response)
                                         .rawHandle()) &&
                    AStatus_isOk(proxy->getVendorProp(key, &value).rawHandle()) &&
                    AStatus_isOk(proxy->setVendorProp(key, key + "+", &stored).rawHandle()) &&
                    AStatus_isOk(proxy->getNfcChipCapability(key, &capability).rawHandle()) &&
                    AStatus_isOk(proxy->getInterfaceVersion(&version).rawHandle()) &&
                    AStatus_isOk(proxy->getInterfaceHash(&hash).rawHandle());
            const Bytes echoed = {static_cast<uint8_t>(i), static_cast<uint8_t>(t)};
            // A proxy keeps a version and hash it has fetched, so early rounds on several threads
            // can reach the unfilled caches together. Later rounds check that what was kept is
            // still right.
            const bool allRight = response == echoed && value == "value of " + key && stored &&
                                  capability == key + "!" && version == 1 && hash == kHash;
            if (!allOk || !allRight) ++failures;
        }
    });
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(ConcurrencyTest, ManyThreadsCallOneCallbackProxyAndRegisterAtOnce) {
    auto service = ndk::SharedRefBase::newShared<EchoService>();
    auto client = ndk::SharedRefBase::newShared<CountingCallback>();
    std::shared_ptr<IOvNfc> serviceProxy = IOvNfc::fromBinder(remoteView(service->asBinder()));
    std::shared_ptr<IOvNfcClientCallback> callbackProxy =
            IOvNfcClientCallback::fromBinder(remoteView(client->asBinder()));
    ASSERT_NE(serviceProxy, nullptr);
    ASSERT_NE(callbackProxy, nullptr);
    std::atomic<int> failures{0};
    runOnThreads([&](int t) {
        for (int i = 0; i < kCallsPerThread; ++i) {
            Bytes response;
            const bool allOk =
                    AStatus_isOk(callbackProxy->sendData({1, 2}).rawHandle()) &&
                    AStatus_isOk(callbackProxy->sendEvent(NfcEvent::RF_FIELD_OFF, NfcStatus::OK)
                                         .rawHandle()) &&
                    AStatus_isOk(
                            callbackProxy->OvFetchSystemProp({static_cast<uint8_t>(t)}, &response)
                                    .rawHandle()) &&
                    // The client's callback crosses to the service on every call.
                    AStatus_isOk(serviceProxy->registerCallback(client).rawHandle());
            // The braces make a vector holding the single byte t. Parentheses would make one of t
            // zero bytes instead.
            if (!allOk || response != Bytes{static_cast<uint8_t>(t)}) ++failures;
        }
    });
    EXPECT_EQ(failures.load(), 0);
    // All threads have been joined, so the sums are final: 2 bytes * 8 * 200 = 3200. A lost or
    // repeated delivery would change the total even if every status were OK.
    EXPECT_EQ(client->bytes.load(), 2 * kThreads * kCallsPerThread);
    EXPECT_EQ(client->events.load(),
              static_cast<int32_t>(NfcEvent::RF_FIELD_OFF) * kThreads * kCallsPerThread);
}

// Each round makes a proxy from the same binder and drops its reference at the end, so making and
// releasing overlap across threads.
TEST_F(ConcurrencyTest, ManyThreadsMakeProxiesOfOneBinderAtOnce) {
    auto service = ndk::SharedRefBase::newShared<EchoService>();
    const ndk::SpAIBinder remote = remoteView(service->asBinder());
    std::atomic<int> failures{0};
    runOnThreads([&](int) {
        for (int i = 0; i < kCallsPerThread; ++i) {
            std::shared_ptr<IOvNfc> proxy = IOvNfc::fromBinder(remote);
            int32_t version = 0;
            // The null test comes first, so a failed conversion is counted without calling through
            // an empty pointer.
            if (proxy == nullptr ||
                !AStatus_isOk(proxy->getInterfaceVersion(&version).rawHandle()) || version != 1) {
                ++failures;
            }
        }
    });
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace nfc_test
