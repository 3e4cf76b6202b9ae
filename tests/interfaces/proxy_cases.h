// The proxy outcome table: every proxy method of both interfaces against a scripted peer
// that answers in each of the ways a call can end. Shared by the test binary without a
// default implementation and the one with defaults installed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <binder_host/testing.h>
#include <gtest/gtest.h>

#include "nfc_test_support.h"

namespace nfc_test {

// One proxy method as the table drives it. The out-parameter, if any, is reported as
// text: before the call it holds `sentinel`; a well-formed reply fills it with `filled`;
// the recording defaults (default_impl_test.cpp) set it to `fromDefault`.
struct ProxyMethod {
    const char* name;
    const char* descriptor;
    transaction_code_t code;
    // The platform call of the first argument write; null for a method without arguments.
    const char* firstWrite;
    // Writes the result after an OK header, as a peer would; null without a result.
    void (*writeResult)(AParcel* reply);
    // Writes a null string or array in place of the result; null when the result is
    // neither.
    void (*writeNullResult)(AParcel* reply);
    const char* sentinel;
    const char* filled;
    const char* fromDefault;
    // Makes a proxy with the interface's fromBinder(remote), runs `beforeCall`, then calls
    // the method on the proxy; gives its status and the out-parameter's text.
    std::function<std::pair<ndk::OwnedAStatus, std::string>(
            const ndk::SpAIBinder& remote, const std::function<void()>& beforeCall)>
            call;
};

inline void PrintTo(const ProxyMethod& method, std::ostream* out) { *out << method.name; }

const std::vector<ProxyMethod>& proxyMethods();

// How the scripted peer (or the platform, for the failures on this side) ends a call.
enum class PeerAnswer {
    kUnknownTransaction,    // the transport result -74
    kDeadObjectResult,      // the transport result -32
    kKilledRemote,          // the remote view's owner is gone
    kFailingRemoteStatus,   // a service-specific error in the header
    kNoStatusHeader,        // STATUS_OK and an empty reply
    kTruncatedReply,        // an OK header and nothing after it
    kNullResult,            // an OK header and a null string or array
    kWellFormed,            // an OK header and the result
    kPrepareRefused,        // AIBinder_prepareTransaction fails here
    kArgumentWriteRefused,  // the first argument write fails here
};

struct Outcome {
    const char* name;
    PeerAnswer answer;
};
inline void PrintTo(const Outcome& outcome, std::ostream* out) { *out << outcome.name; }

const std::vector<Outcome>& outcomes();

// One row of the table: a method and an outcome that the method can meet (a null result
// for a method with a bool result, for example, cannot happen).
struct ProxyRow {
    ProxyMethod method;
    Outcome outcome;
};
void PrintTo(const ProxyRow& row, std::ostream* out);
const std::vector<ProxyRow>& proxyRows();
// "halNfcCtl_UnknownTransaction", for test names.
std::string rowName(const ProxyRow& row);

// What the row must give, in the test binary where no default is installed, or in the
// one where recording defaults are (they answer serviceError(kDefaultError)).
struct Expected {
    StatusParts status;
    std::string out;
    int transactions;  // that reach the peer
};
inline constexpr int32_t kDefaultError = 77;
Expected expectedFor(const ProxyMethod& method, PeerAnswer answer, bool defaultInstalled);

// Runs one row against a fresh peer and checks it; returns nothing, fails the test.
void runOutcome(const ProxyMethod& method, PeerAnswer answer, bool defaultInstalled);

}  // namespace nfc_test
