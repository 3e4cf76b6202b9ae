/*
 * Checks proxy calls against the ways a transaction can end, driven by tables. `proxyMethods`
 * describes the calls, `outcomes` the peer's behaviours, and `proxyRows` pairs them, leaving out
 * pairs that make no sense for a method. For one pair, `runOutcome` sets up a scripted peer, makes
 * the call through a fresh proxy and compares the status, the out value as text and the number of
 * transactions with what `expectedFor` predicts. The peer's script and the prediction are separate
 * switches over the same enum, so a new outcome has to be added to both as well as to the table.
 */
#include "proxy_cases.h"

#include <utility>

namespace nfc_test {

namespace {

// Sent by the peer in `runOutcome` and expected back by `expectedFor`.
constexpr int32_t kRemoteError = 9;

// Writes the single byte that `hex` shows as "[aa]", the filled value of the byte-array rows.
// These writers return void because the ASSERT macros leave the function with a plain return.
void writeBytes(AParcel* reply) {
    const int8_t bytes[] = {static_cast<int8_t>(0xaa)};
    ASSERT_EQ(AParcel_writeByteArray(reply, bytes, 1), STATUS_OK);
}
void writeNullBytes(AParcel* reply) {
    // Length -1 marks the array as null, which is different from an empty one.
    ASSERT_EQ(AParcel_writeByteArray(reply, nullptr, -1), STATUS_OK);
}
// The length counts the six letters without a terminator.
void writeText(AParcel* reply) { ASSERT_EQ(AParcel_writeString(reply, "filled", 6), STATUS_OK); }
void writeNullText(AParcel* reply) {
    ASSERT_EQ(AParcel_writeString(reply, nullptr, -1), STATUS_OK);
}
// Must be true, since false is what the out value starts with and could not be told from an
// untouched one.
void writeTrue(AParcel* reply) { ASSERT_EQ(AParcel_writeBool(reply, true), STATUS_OK); }
void writeVersion(AParcel* reply) { ASSERT_EQ(AParcel_writeInt32(reply, 3), STATUS_OK); }

// Wraps a call on a typed proxy into a function that needs just a binder, so that methods of both
// interfaces fit into one table.
template <typename Interface, typename Call>
auto through(Call call) {
    // All return statements must give the same pair type, which is why calls without an out value
    // still return an empty string.
    return [call](const ndk::SpAIBinder& remote, const std::function<void()>& beforeCall) {
        std::shared_ptr<Interface> proxy = Interface::fromBinder(remote);
        EXPECT_NE(proxy, nullptr);
        if (proxy == nullptr) {
            // The empty status makes `partsOf` report a failure as well, and `beforeCall` is
            // skipped, so no failure gets injected.
            return std::make_pair(ndk::OwnedAStatus(), std::string("no proxy"));
        }
        // Runs between building the proxy and using it, so a killed remote or an injected failure
        // hits the method call and not `fromBinder`.
        beforeCall();
        return call(*proxy);
    };
}

std::string text(bool value) { return value ? "true" : "false"; }

}  // namespace

const std::vector<ProxyMethod>& proxyMethods() {
    // A row holds the name, descriptor, transaction code, the platform call that writes the first
    // argument, the writers of a good and a null result, and the out text when untouched, filled
    // by the peer and filled by an installed default. Null pointers mean that the method has no
    // such step.
    static const std::vector<ProxyMethod> methods = {
            {"halNfcCtl", IOvNfc::descriptor, 1, "AParcel_writeInt32", writeBytes, writeNullBytes,
             "[55 55]", "[aa]", "[dd]", through<IOvNfc>([](IOvNfc& p) {
                 // Two bytes, so that the one-byte answer has to shrink the vector as well as
                 // overwrite it: "[55 55]" becomes "[aa]".
                 Bytes out = {0x55, 0x55};
                 // The call is a statement of its own because the arguments of `make_pair` are
                 // evaluated in no fixed order, and `out` must be turned into text after the call.
                 ndk::OwnedAStatus status = p.halNfcCtl(1, {2}, &out);
                 return std::make_pair(std::move(status), hex(out));
             })},
            {"registerCallback", IOvNfc::descriptor, 2, "AParcel_writeStrongBinder", nullptr,
             nullptr, "", "", "", through<IOvNfc>([](IOvNfc& p) {
                 // With no out value there is nothing to order, so the call can stand inside
                 // `make_pair`.
                 return std::make_pair(p.registerCallback(nullptr), std::string());
             })},
            {"unregisterCallback", IOvNfc::descriptor, 3, nullptr, nullptr, nullptr, "", "", "",
             through<IOvNfc>([](IOvNfc& p) {
                 return std::make_pair(p.unregisterCallback(), std::string());
             })},
            {"getVendorProp", IOvNfc::descriptor, 4, "AParcel_writeString", writeText,
             writeNullText, "sentinel", "filled", "from default", through<IOvNfc>([](IOvNfc& p) {
                 std::string out = "sentinel";
                 ndk::OwnedAStatus status = p.getVendorProp("key", &out);
                 return std::make_pair(std::move(status), out);
             })},
            {"setVendorProp", IOvNfc::descriptor, 5, "AParcel_writeString", writeTrue, nullptr,
             "false", "true", "true", through<IOvNfc>([](IOvNfc& p) {
                 // Starts as false so that the true from the peer or from the default is a visible
                 // change.
                 bool out = false;
                 ndk::OwnedAStatus status = p.setVendorProp("key", "value", &out);
                 return std::make_pair(std::move(status), text(out));
             })},
            {"getNfcChipCapability", IOvNfc::descriptor, 6, "AParcel_writeString", writeText,
             writeNullText, "sentinel", "filled", "from default", through<IOvNfc>([](IOvNfc& p) {
                 std::string out = "sentinel";
                 ndk::OwnedAStatus status = p.getNfcChipCapability("query", &out);
                 return std::make_pair(std::move(status), out);
             })},
            {"IOvNfc::getInterfaceVersion", IOvNfc::descriptor, kVersionCode, nullptr, writeVersion,
             nullptr, "-7", "3", "42", through<IOvNfc>([](IOvNfc& p) {
                 // Differs from the peer's 3 and the default's 42, so the text tells who wrote it.
                 // `through` builds a new proxy for each run, so no cached version from an earlier
                 // run can answer.
                 int32_t out = -7;
                 ndk::OwnedAStatus status = p.getInterfaceVersion(&out);
                 return std::make_pair(std::move(status), std::to_string(out));
             })},
            {"IOvNfc::getInterfaceHash", IOvNfc::descriptor, kHashCode, nullptr, writeText,
             writeNullText, "sentinel", "filled", "from default", through<IOvNfc>([](IOvNfc& p) {
                 // The peer answers with plain "filled" text; the row checks that the string is
                 // passed on, whatever it says.
                 std::string out = "sentinel";
                 ndk::OwnedAStatus status = p.getInterfaceHash(&out);
                 return std::make_pair(std::move(status), out);
             })},
            {"sendData", IOvNfcClientCallback::descriptor, 1, "AParcel_writeByteArray", nullptr,
             nullptr, "", "", "", through<IOvNfcClientCallback>([](IOvNfcClientCallback& p) {
                 // The request's byte array is the first argument written, hence
                 // `AParcel_writeByteArray` as the write to refuse in this row.
                 return std::make_pair(p.sendData({1, 2}), std::string());
             })},
            {"sendEvent", IOvNfcClientCallback::descriptor, 2, "AParcel_writeInt32", nullptr,
             nullptr, "", "", "", through<IOvNfcClientCallback>([](IOvNfcClientCallback& p) {
                 return std::make_pair(p.sendEvent(NfcEvent::OPEN_COMPLETE, NfcStatus::OK),
                                       std::string());
             })},
            {"OvFetchSystemProp", IOvNfcClientCallback::descriptor, 3, "AParcel_writeByteArray",
             writeBytes, writeNullBytes, "[55 55]", "[aa]", "[dd]",
             through<IOvNfcClientCallback>([](IOvNfcClientCallback& p) {
                 Bytes out = {0x55, 0x55};
                 ndk::OwnedAStatus status = p.OvFetchSystemProp({3}, &out);
                 return std::make_pair(std::move(status), hex(out));
             })},
            {"IOvNfcClientCallback::getInterfaceVersion", IOvNfcClientCallback::descriptor,
             kVersionCode, nullptr, writeVersion, nullptr, "-7", "3", "42",
             through<IOvNfcClientCallback>([](IOvNfcClientCallback& p) {
                 int32_t out = -7;
                 ndk::OwnedAStatus status = p.getInterfaceVersion(&out);
                 return std::make_pair(std::move(status), std::to_string(out));
             })},
            {"IOvNfcClientCallback::getInterfaceHash", IOvNfcClientCallback::descriptor, kHashCode,
             nullptr, writeText, writeNullText, "sentinel", "filled", "from default",
             through<IOvNfcClientCallback>([](IOvNfcClientCallback& p) {
                 std::string out = "sentinel";
                 ndk::OwnedAStatus status = p.getInterfaceHash(&out);
                 return std::make_pair(std::move(status), out);
             })},
    };
    return methods;
}

const std::vector<Outcome>& outcomes() {
    // The names become the second half of a row's name, so they must be distinct and stick to
    // letters and digits.
    static const std::vector<Outcome> all = {
            {"UnknownTransaction", PeerAnswer::kUnknownTransaction},
            {"DeadObjectResult", PeerAnswer::kDeadObjectResult},
            {"KilledRemote", PeerAnswer::kKilledRemote},
            {"FailingRemoteStatus", PeerAnswer::kFailingRemoteStatus},
            {"NoStatusHeader", PeerAnswer::kNoStatusHeader},
            {"TruncatedReply", PeerAnswer::kTruncatedReply},
            {"NullResult", PeerAnswer::kNullResult},
            {"WellFormed", PeerAnswer::kWellFormed},
            {"PrepareRefused", PeerAnswer::kPrepareRefused},
            {"ArgumentWriteRefused", PeerAnswer::kArgumentWriteRefused},
    };
    return all;
}

namespace {

// Keeps out pairs that cannot be staged: a null result needs a writer for it, and a refused write
// needs an argument. `halNfcCtl` gets all ten outcomes, `sendData` nine and `unregisterCallback`
// eight.
bool applies(const ProxyMethod& method, PeerAnswer answer) {
    switch (answer) {
        case PeerAnswer::kNullResult:
            return method.writeNullResult != nullptr;
        case PeerAnswer::kArgumentWriteRefused:
            return method.firstWrite != nullptr;
        default:
            return true;
    }
}

}  // namespace

const std::vector<ProxyRow>& proxyRows() {
    // Built once, on first use, grouped by method with the outcomes in table order.
    static const std::vector<ProxyRow> rows = [] {
        std::vector<ProxyRow> all;
        for (const ProxyMethod& method : proxyMethods()) {
            for (const Outcome& outcome : outcomes()) {
                if (applies(method, outcome.answer)) all.push_back({method, outcome});
            }
        }
        return all;
    }();
    return rows;
}

void PrintTo(const ProxyRow& row, std::ostream* out) { *out << rowName(row); }

std::string rowName(const ProxyRow& row) {
    std::string name = std::string(row.method.name) + "_" + row.outcome.name;
    for (char& c : name) {
        // GoogleTest names may hold letters, digits and underscores, so "IOvNfc::getInterfaceHash"
        // with "NullResult" becomes "IOvNfc__getInterfaceHash_NullResult".
        if (c == ':') c = '_';
    }
    return name;
}

// Gives the status, the out text and the number of transactions that reach the peer, in that
// order. Except for a well-formed reply or an answer from the default, the out value must stay as
// the caller left it.
Expected expectedFor(const ProxyMethod& method, PeerAnswer answer, bool defaultInstalled) {
    const std::string untouched = method.sentinel;
    switch (answer) {
        case PeerAnswer::kUnknownTransaction:
            // This is the one outcome where an installed default changes the result. The remote is
            // still asked first, so the count stays 1.
            if (defaultInstalled) return {serviceError(kDefaultError), method.fromDefault, 1};
            return {transportFailure(STATUS_UNKNOWN_TRANSACTION), untouched, 1};
        case PeerAnswer::kDeadObjectResult:
            return {transportFailure(STATUS_DEAD_OBJECT), untouched, 1};
        case PeerAnswer::kKilledRemote:
            // Same status as a dead-object result, but the peer behind a killed remote sees
            // nothing, hence 0.
            return {transportFailure(STATUS_DEAD_OBJECT), untouched, 0};
        case PeerAnswer::kFailingRemoteStatus:
            return {serviceError(kRemoteError), untouched, 1};
        case PeerAnswer::kNoStatusHeader:
            // An empty reply ends before the status header, so the expected code is the platform's
            // own for reading past the end.
            return {transportFailure(readPastEndCode()), untouched, 1};
        case PeerAnswer::kTruncatedReply:
            // A reply with just a header is complete for a method without a result, so `sendEvent`
            // succeeds here while `getVendorProp` runs past the end.
            if (method.writeResult == nullptr) return {okStatus(), untouched, 1};
            return {transportFailure(readPastEndCode()), untouched, 1};
        case PeerAnswer::kNullResult:
            return {transportFailure(refusedAllocationCode()), untouched, 1};
        case PeerAnswer::kWellFormed:
            return {okStatus(), method.filled, 1};
        case PeerAnswer::kPrepareRefused:
        case PeerAnswer::kArgumentWriteRefused:
            // The code injected by `runOutcome`. Both failures strike while the request is being
            // built, so nothing is sent.
            return {transportFailure(STATUS_NO_MEMORY), untouched, 0};
    }
    return {};
}

// `defaultInstalled` affects the prediction alone; the caller has to install the default
// implementation beforehand.
void runOutcome(const ProxyMethod& method, PeerAnswer answer, bool defaultInstalled) {
    ScriptedPeer peer(
            method.descriptor,
            [&](transaction_code_t code, const AParcel*, AParcel* reply) -> binder_status_t {
                // Checks that the proxy sent the method's own transaction code, which the expected
                // values do not cover.
                EXPECT_EQ(code, method.code);
                switch (answer) {
                    case PeerAnswer::kUnknownTransaction:
                        return STATUS_UNKNOWN_TRANSACTION;
                    case PeerAnswer::kDeadObjectResult:
                        return STATUS_DEAD_OBJECT;
                    case PeerAnswer::kNoStatusHeader:
                        // Success with nothing written gives the proxy an empty reply.
                        return STATUS_OK;
                    case PeerAnswer::kFailingRemoteStatus: {
                        ndk::OwnedAStatus status(AStatus_fromServiceSpecificError(kRemoteError));
                        return AParcel_writeStatusHeader(reply, status.rawHandle());
                    }
                    // Well-formed, truncated and null-result replies go on to the OK header below.
                    // The remaining outcomes are expected to stop before the peer is reached.
                    default:
                        break;
                }
                ndk::OwnedAStatus status(AStatus_newOk());
                const binder_status_t written =
                        AParcel_writeStatusHeader(reply, status.rawHandle());
                // A truncated reply skips this and the next write, so it ends right after the
                // header.
                if (answer == PeerAnswer::kWellFormed && method.writeResult != nullptr) {
                    method.writeResult(reply);
                }
                // Relies on `applies` having dropped methods without a null writer; calling
                // `runOutcome` directly with such a pair would call an empty pointer.
                if (answer == PeerAnswer::kNullResult) method.writeNullResult(reply);
                return written;
            });
    // Kept here so that the view the proxy uses is also the one that gets killed.
    const ndk::SpAIBinder remote = peer.remote();
    auto [status, out] = method.call(remote, [&] {
        // After the proxy exists: a dead remote could no longer be recognised.
        if (answer == PeerAnswer::kKilledRemote) ABinderHost_killRemote(remote.rawHandle());
        if (answer == PeerAnswer::kPrepareRefused) {
            ABinderHost_failCall("AIBinder_prepareTransaction", 0, STATUS_NO_MEMORY);
        }
        if (answer == PeerAnswer::kArgumentWriteRefused) {
            // The row names the function to fail, and `applies` makes sure there is a name.
            ABinderHost_failCall(method.firstWrite, 0, STATUS_NO_MEMORY);
        }
    });
    // An injected failure that the call did not use up must not hit the platform calls made by the
    // checks below or by a later test.
    ABinderHost_clearFailures();

    const Expected expected = expectedFor(method, answer, defaultInstalled);
    EXPECT_EQ(partsOf(status), expected.status);
    EXPECT_EQ(out, expected.out);
    // Tells apart outcomes with the same status: a dead-object result counts 1 transaction, a
    // killed remote 0.
    EXPECT_EQ(peer.transactions(), expected.transactions);
}

}  // namespace nfc_test
