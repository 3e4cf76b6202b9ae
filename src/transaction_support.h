// What the transaction handlers and the proxies of both interfaces share: the wire's
// size limit, the writing of a method's outcome into a reply, the answers to the meta
// queries and the proxies' call sequence. Private to the library.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <ndk/binder_auto_utils.h>
#include <ndk/binder_interface_utils.h>
#include <ndk/binder_parcel_utils.h>

namespace aidl::vendor::orvek::hardware::nfc::internal {

constexpr transaction_code_t kGetInterfaceHash = 16777214;
constexpr transaction_code_t kGetInterfaceVersion = 16777215;

// What a handler answers for a method call that reaches a binder without an object
// behind it (or an implementation that hands back no status at all): there is nothing
// to call and nothing to report, and both would otherwise mean dereferencing null.
constexpr binder_status_t kNoImplementation = STATUS_UNEXPECTED_NULL;

// Strings and byte vectors travel with a signed 32-bit count. A longer one cannot be
// described on the wire, and narrowing its size would send a silently truncated value,
// so it is refused with STATUS_BAD_VALUE before anything of it is written.
template <typename Element>
bool fitsWireCount(const std::vector<Element>& value) {
    return value.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
}
inline bool fitsWireCount(const std::string& value) {
    return value.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
}
// Fixed-size values always fit.
template <typename Value,
          typename = std::enable_if_t<std::is_arithmetic_v<Value> || std::is_enum_v<Value>>>
bool fitsWireCount(const Value& /*value*/) {
    return true;
}

inline binder_status_t writeStatusHeader(AParcel* reply, const ndk::OwnedAStatus& status) {
    if (status.rawHandle() == nullptr) {
        return kNoImplementation;
    }
    return AParcel_writeStatusHeader(reply, status.rawHandle());
}

// The reply of a method without a result: its status header alone.
inline binder_status_t writeOutcome(AParcel* reply, const ndk::OwnedAStatus& status) {
    return writeStatusHeader(reply, status);
}

// The reply of a method with a result: its status header and, only after an OK status,
// the result. A failing method's result is never sent, whatever it left there.
template <typename Result>
binder_status_t writeOutcome(AParcel* reply, const ndk::OwnedAStatus& status,
                             const Result& result) {
    const bool ok = status.rawHandle() != nullptr && AStatus_isOk(status.rawHandle());
    // Checked before the header, so that a refused result leaves the reply empty rather
    // than announcing a result that never follows.
    if (ok && !fitsWireCount(result)) {
        return STATUS_BAD_VALUE;
    }
    const binder_status_t written = writeStatusHeader(reply, status);
    if (written != STATUS_OK || !ok) {
        return written;
    }
    return ndk::AParcel_writeData(reply, result);
}

// The version query, answered from the interface's constant; nothing is read.
inline binder_status_t answerVersion(AParcel* reply, int32_t version) {
    const ndk::OwnedAStatus status(AStatus_newOk());
    binder_status_t written = writeStatusHeader(reply, status);
    if (written == STATUS_OK && AStatus_isOk(status.rawHandle())) {
        written = ndk::AParcel_writeData(reply, version);
    }
    return written;
}

// The hash query, answered from the interface's constant; nothing is read.
inline binder_status_t answerHash(AParcel* reply, const std::string& hash) {
    const std::string copy = hash;
    const ndk::OwnedAStatus status(AStatus_newOk());
    binder_status_t written = writeStatusHeader(reply, status);
    if (written == STATUS_OK && AStatus_isOk(status.rawHandle())) {
        written = ndk::AParcel_writeData(reply, copy);
    }
    return written;
}

// The fallback of a proxy call whose peer does not know the transaction: calls `method`
// on the installed default and moves its status into `*result`. False, with `*result`
// untouched, when no default is installed.
template <typename Interface, typename Method>
bool callDefault(const std::shared_ptr<Interface>& slot, ndk::OwnedAStatus* result, Method method) {
    // A reference of our own: the default then outlives this call even if it is
    // replaced meanwhile (which the interface's rules forbid, but need not be fatal).
    const std::shared_ptr<Interface> fallback = slot;
    if (fallback == nullptr) {
        return false;
    }
    *result = method(*fallback);
    return true;
}

// The call sequence of every proxy method: prepare the request on the proxy's binder,
// write the arguments, send the transaction two-way, fall back on the default when the
// peer does not know it, read the status header and, after an OK status, the results.
//   writeArguments(AParcel* request) -> binder_status_t
//   readResults(const AParcel* reply) -> binder_status_t
//   fallback(ndk::OwnedAStatus* result) -> bool, as callDefault
// A failure of this process or of the transport comes back as a status made from its
// code; a failing remote status comes back as the remote sent it.
template <typename WriteArguments, typename ReadResults, typename Fallback>
ndk::OwnedAStatus transact(ndk::ICInterface& proxy, transaction_code_t code,
                           WriteArguments writeArguments, ReadResults readResults,
                           Fallback fallback) {
    ndk::OwnedAStatus result;
    // Declared in this order so that the reply goes first, then the request.
    ndk::OwnedAParcel request;
    ndk::OwnedAParcel reply;

    // Each platform call gets its own temporary reference to the binder.
    binder_status_t current =
            AIBinder_prepareTransaction(proxy.asBinder().rawHandle(), request.outParam());
    if (current == STATUS_OK) {
        current = writeArguments(request.rawHandle());
    }
    if (current == STATUS_OK) {
        current = AIBinder_transact(proxy.asBinder().rawHandle(), code, request.outParam(),
                                    reply.outParam(), FLAG_PRIVATE_VENDOR);
        if (current == STATUS_UNKNOWN_TRANSACTION && fallback(&result)) {
            return result;
        }
    }
    if (current == STATUS_OK) {
        current = AParcel_readStatusHeader(reply.rawHandle(), result.outParam());
    }
    if (current == STATUS_OK) {
        if (!AStatus_isOk(result.rawHandle())) {
            return result;
        }
        current = readResults(reply.rawHandle());
    }
    result.replace(AStatus_fromStatus(current));
    return result;
}

// For methods that send nothing after the interface token or read nothing after the
// status header.
inline binder_status_t nothingToWrite(AParcel* /*request*/) { return STATUS_OK; }
inline binder_status_t nothingToRead(const AParcel* /*reply*/) { return STATUS_OK; }

}  // namespace aidl::vendor::orvek::hardware::nfc::internal
