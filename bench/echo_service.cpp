/*
 * Every handler returns an OK status and keeps nothing between calls, so a caller sees a
 * difference only in the output arguments. Commands reach the allocation counter through
 * halNfcCtl, which otherwise copies its input.
 */
#include "echo_service.h"

#include <android/binder_status.h>

#include "alloc_count.h"
#include "raw_service.h"

namespace orvek_bench {

namespace {
ndk::OwnedAStatus ok() { return ndk::OwnedAStatus(AStatus_newOk()); }
}  // namespace

ndk::OwnedAStatus EchoNfc::halNfcCtl(int32_t value, const std::vector<uint8_t>& in,
                                     std::vector<uint8_t>* out) {
    // Only -1001 and -1002 are taken as queries and leave the eight-byte count in `out`; the
    // loop's command 7 gets false here, so 32 bytes in give 32 bytes out.
    if (!answerAllocQuery(value, out)) *out = in;
    return ok();
}

// The callback is dropped, not stored, so unregisterCallback has nothing to release.
ndk::OwnedAStatus EchoNfc::registerCallback(
        const std::shared_ptr<aidl::vendor::orvek::hardware::nfc::IOvNfcClientCallback>&) {
    return ok();
}

ndk::OwnedAStatus EchoNfc::unregisterCallback() { return ok(); }

ndk::OwnedAStatus EchoNfc::getVendorProp(const std::string&, std::string* value) {
    fillVendorProp(value);
    return ok();
}

// Stores nothing: the refusal shows in `done`, not in the status.
ndk::OwnedAStatus EchoNfc::setVendorProp(const std::string&, const std::string&, bool* done) {
    *done = false;
    return ok();
}

ndk::OwnedAStatus EchoNfc::getNfcChipCapability(const std::string&, std::string* answer) {
    answer->clear();
    return ok();
}

ndk::OwnedAStatus QuietCallback::sendData(const std::vector<uint8_t>&) { return ok(); }

ndk::OwnedAStatus QuietCallback::sendEvent(aidl::vendor::orvek::hardware::nfc::NfcEvent,
                                           aidl::vendor::orvek::hardware::nfc::NfcStatus) {
    return ok();
}

ndk::OwnedAStatus QuietCallback::OvFetchSystemProp(const std::vector<uint8_t>& in,
                                                   std::vector<uint8_t>* out) {
    *out = in;
    return ok();
}

}  // namespace orvek_bench
