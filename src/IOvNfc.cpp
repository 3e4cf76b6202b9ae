// IOvNfc: its codes, the handlers of its methods, its statics, default class, stub and
// proxy, on the shape both interfaces share (interface_support.h).
//
// This source is linked before IOvNfcClientCallback.cpp and includes IOvNfc.h, which
// includes IOvNfcClientCallback.h first. So the load-time work runs in this order: the
// callback's hash, this interface's hash, the definition of this interface's binder
// class, then (in the other source) the callback's class. At exit the releases run in
// the reverse order.
#include <aidl/vendor/orvek/hardware/nfc/IOvNfc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <ndk/binder_auto_utils.h>
#include <ndk/binder_interface_utils.h>

#include <aidl/vendor/orvek/hardware/nfc/BnOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/BpOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/IOvNfcClientCallback.h>

#include "interface_support.h"
#include "transaction_support.h"

namespace aidl::vendor::orvek::hardware::nfc {

namespace {

// These numbers are what identifies a method between the two sides: the BpOvNfc methods send them
// and methodHandlerFor() switches on them. Changing an offset would make a peer built with the old
// numbers reach a different method, so a new method should take the next free offset.
constexpr transaction_code_t kHalNfcCtl = FIRST_CALL_TRANSACTION + 0;
constexpr transaction_code_t kRegisterCallback = FIRST_CALL_TRANSACTION + 1;
constexpr transaction_code_t kUnregisterCallback = FIRST_CALL_TRANSACTION + 2;
constexpr transaction_code_t kGetVendorProp = FIRST_CALL_TRANSACTION + 3;
constexpr transaction_code_t kSetVendorProp = FIRST_CALL_TRANSACTION + 4;
constexpr transaction_code_t kGetNfcChipCapability = FIRST_CALL_TRANSACTION + 5;

}  // namespace

// Null until the load-time registration below has run, and null for good when the
// platform refused the class; written once at load, only read afterwards.
static AIBinder_Class* IOvNfcBinderClass = nullptr;

// ---------------------------------------------------------------------------------------
// Method handlers
// ---------------------------------------------------------------------------------------

namespace {

// The returned code tells only whether the request could be read and the reply written; what the
// method itself answered travels inside the reply. Arguments are read in the order
// BpOvNfc::halNfcCtl() writes them, command first and then the bytes, and the two places must
// change together.
binder_status_t onHalNfcCtl(IOvNfc& impl, const AParcel* request, AParcel* reply) {
    int32_t command = 0;
    std::vector<uint8_t> data;
    const binder_status_t read = internal::readArguments(request, &command, &data);
    // Leaves before the implementation is called, so it never runs on arguments that were only
    // partly read.
    if (read != STATUS_OK) {
        return read;
    }
    std::vector<uint8_t> response;
    const ndk::OwnedAStatus status = impl.halNfcCtl(command, data, &response);
    // The status is not examined here; it goes to writeOutcome() together with the response,
    // whatever the method answered.
    return internal::writeOutcome(reply, status, response);
}

// The callback is read with its own interface's reader, the counterpart of the writeToParcel()
// call in BpOvNfc::registerCallback(). The handler does not test the pointer itself; it passes on
// what the reader accepted.
binder_status_t onRegisterCallback(IOvNfc& impl, const AParcel* request, AParcel* reply) {
    std::shared_ptr<IOvNfcClientCallback> callback;
    const binder_status_t read = IOvNfcClientCallback::readFromParcel(request, &callback);
    if (read != STATUS_OK) {
        return read;
    }
    return internal::writeOutcome(reply, impl.registerCallback(callback));
}

// The request is left unread because the proxy writes no arguments for this method.
binder_status_t onUnregisterCallback(IOvNfc& impl, const AParcel* /*request*/, AParcel* reply) {
    return internal::writeOutcome(reply, impl.unregisterCallback());
}

// getVendorProp and getNfcChipCapability share their layout: one string each way.
template <ndk::OwnedAStatus (IOvNfc::*Method)(const std::string&, std::string*)>
binder_status_t onStringQuery(IOvNfc& impl, const AParcel* request, AParcel* reply) {
    std::string query;
    const binder_status_t read = internal::readArguments(request, &query);
    if (read != STATUS_OK) {
        return read;
    }
    std::string answer;
    // Method is fixed at compile time, so each instantiation is a plain function with the same
    // signature as the other handlers and can be returned by methodHandlerFor(). Calling through
    // the member pointer still reaches the implementation's override.
    const ndk::OwnedAStatus status = (impl.*Method)(query, &answer);
    return internal::writeOutcome(reply, status, answer);
}

binder_status_t onSetVendorProp(IOvNfc& impl, const AParcel* request, AParcel* reply) {
    std::string key;
    std::string value;
    // Both arguments are strings, so exchanging them on one side only would still decode without
    // an error and store the key as the value. The order has to stay that of
    // BpOvNfc::setVendorProp().
    const binder_status_t read = internal::readArguments(request, &key, &value);
    if (read != STATUS_OK) {
        return read;
    }
    // Starts as false so that the reply has a definite value even if the implementation fails
    // before setting it.
    bool stored = false;
    const ndk::OwnedAStatus status = impl.setVendorProp(key, value, &stored);
    return internal::writeOutcome(reply, status, stored);
}

// Maps a code to its handler without calling it; the shared dispatch does the rest.
// FIRST_CALL_TRANSACTION + 3 gives the getVendorProp handler, while + 6 is past the last method
// and gives null. The version and hash queries have no case here either, so this table alone does
// not answer them.
internal::MethodHandler<IOvNfc> methodHandlerFor(transaction_code_t code) {
    switch (code) {
        case kHalNfcCtl:
            return onHalNfcCtl;
        case kRegisterCallback:
            return onRegisterCallback;
        case kUnregisterCallback:
            return onUnregisterCallback;
        case kGetVendorProp:
            return onStringQuery<&IOvNfc::getVendorProp>;
        case kSetVendorProp:
            return onSetVendorProp;
        case kGetNfcChipCapability:
            return onStringQuery<&IOvNfc::getNfcChipCapability>;
        default:
            return nullptr;
    }
}

}  // namespace

// The entry point given to the binder class at registration. It has the plain function signature
// the class needs and adds this interface's handler table to the shared dispatch.
static binder_status_t _aidl_vendor_orvek_hardware_nfc_IOvNfc_onTransact(AIBinder* binder,
                                                                         transaction_code_t code,
                                                                         const AParcel* request,
                                                                         AParcel* reply) {
    return internal::onTransact(binder, code, request, reply, methodHandlerFor);
}

// ---------------------------------------------------------------------------------------
// Statics of IOvNfc
// ---------------------------------------------------------------------------------------

const char* const IOvNfc::descriptor = "vendor.orvek.hardware.nfc.IOvNfc";

// Needs no construction; its release at exit is IOvNfcRegistration's, so that it runs
// in the library's deliberate at-exit order. Its own destructor then finds it empty.
std::shared_ptr<IOvNfc> IOvNfc::default_impl;

IOvNfc::IOvNfc() = default;
IOvNfc::~IOvNfc() = default;

// The class pointer is read at the time of the call, so a call made before the load-time
// registration passes null as the class.
std::shared_ptr<IOvNfc> IOvNfc::fromBinder(const ndk::SpAIBinder& binder) {
    return internal::fromBinder<IOvNfc, BpOvNfc>(IOvNfcBinderClass, binder);
}

binder_status_t IOvNfc::writeToParcel(AParcel* parcel, const std::shared_ptr<IOvNfc>& instance) {
    return internal::writeInterface(parcel, instance);
}

binder_status_t IOvNfc::readFromParcel(const AParcel* parcel, std::shared_ptr<IOvNfc>* instance) {
    return internal::readInterface(parcel, instance);
}

bool IOvNfc::setDefaultImpl(const std::shared_ptr<IOvNfc>& impl) {
    return internal::installDefault(&default_impl, impl);
}

// Returns a reference to the static itself, not a copy. A caller that holds on to the reference
// sees later changes, including the release at exit; one that needs the object to stay alive
// should copy the pointer.
const std::shared_ptr<IOvNfc>& IOvNfc::getDefaultImpl() { return default_impl; }

// ---------------------------------------------------------------------------------------
// IOvNfcDefault
// ---------------------------------------------------------------------------------------

ndk::OwnedAStatus IOvNfcDefault::halNfcCtl(int32_t /*command*/,
                                           const std::vector<uint8_t>& /*request*/,
                                           std::vector<uint8_t>* /*response*/) {
    // The response is left untouched, as are the outputs of the other methods here that refuse in
    // this way, so a caller must check the status before using a result. A class derived from this
    // one that overrides only some methods answers the rest like this.
    return internal::unknownTransaction();
}

ndk::OwnedAStatus IOvNfcDefault::registerCallback(
        const std::shared_ptr<IOvNfcClientCallback>& /*callback*/) {
    return internal::unknownTransaction();
}

ndk::OwnedAStatus IOvNfcDefault::unregisterCallback() { return internal::unknownTransaction(); }

ndk::OwnedAStatus IOvNfcDefault::getVendorProp(const std::string& /*key*/, std::string* /*value*/) {
    return internal::unknownTransaction();
}

ndk::OwnedAStatus IOvNfcDefault::setVendorProp(const std::string& /*key*/,
                                               const std::string& /*value*/, bool* /*stored*/) {
    return internal::unknownTransaction();
}

ndk::OwnedAStatus IOvNfcDefault::getNfcChipCapability(const std::string& /*query*/,
                                                      std::string* /*capability*/) {
    return internal::unknownTransaction();
}

// Unlike the methods above, this one and the hash query succeed, so asking a default object about
// itself is not reported as an unknown transaction.
ndk::OwnedAStatus IOvNfcDefault::getInterfaceVersion(int32_t* out) {
    return internal::answerOk(out, 0);
}

ndk::OwnedAStatus IOvNfcDefault::getInterfaceHash(std::string* out) {
    return internal::answerOk(out, "");
}

// A default object has no binder behind it, so there is nothing to send to another process, and
// callers have to expect an empty result.
ndk::SpAIBinder IOvNfcDefault::asBinder() { return ndk::SpAIBinder(); }

bool IOvNfcDefault::isRemote() { return false; }

// ---------------------------------------------------------------------------------------
// BnOvNfc
// ---------------------------------------------------------------------------------------

BnOvNfc::BnOvNfc() = default;
BnOvNfc::~BnOvNfc() = default;

// Answered from the constant built into this side, with no transaction; BpOvNfc has to ask its
// peer instead.
ndk::OwnedAStatus BnOvNfc::getInterfaceVersion(int32_t* out) {
    return internal::answerOk(out, IOvNfc::version);
}

// The hash is set up by the load-time work, before this interface's class is defined, so it is
// ready by the time a binder of that class can exist.
ndk::OwnedAStatus BnOvNfc::getInterfaceHash(std::string* out) {
    return internal::answerOk(out, IOvNfc::hash);
}

// Ties this object to the registered class, whose callback leads incoming calls to the handlers
// above. If the platform refused the class, newBinder() is given null.
ndk::SpAIBinder BnOvNfc::createBinder() { return internal::newBinder(IOvNfcBinderClass, this); }

// ---------------------------------------------------------------------------------------
// BpOvNfc
// ---------------------------------------------------------------------------------------

BpOvNfc::BpOvNfc(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpOvNfc::~BpOvNfc() = default;

// The pattern of the proxy methods that carry a call: transact() gets the code, a function that
// writes the arguments, one that reads the result, and the same call prepared for the default
// implementation. The argument order has to match what onHalNfcCtl() reads.
ndk::OwnedAStatus BpOvNfc::halNfcCtl(int32_t command, const std::vector<uint8_t>& request,
                                     std::vector<uint8_t>* response) {
    // The lambdas capture by reference, so they are valid only until this method returns and must
    // not be kept for later.
    return internal::transact(
            *this, kHalNfcCtl,
            [&](AParcel* in) { return internal::writeArguments(in, command, request); },
            [&](const AParcel* out) { return ndk::AParcel_readValue(out, response); },
            internal::onDefault(&IOvNfc::halNfcCtl, command, request, response));
}

// The callback crosses as a binder, written by its own interface, and the reply carries only the
// outcome, which is why there is nothing to read.
ndk::OwnedAStatus BpOvNfc::registerCallback(const std::shared_ptr<IOvNfcClientCallback>& callback) {
    return internal::transact(
            *this, kRegisterCallback,
            [&](AParcel* in) { return IOvNfcClientCallback::writeToParcel(in, callback); },
            internal::nothingToRead, internal::onDefault(&IOvNfc::registerCallback, callback));
}

// With no arguments and no result, the code alone carries the request; onUnregisterCallback()
// likewise ignores the request parcel.
ndk::OwnedAStatus BpOvNfc::unregisterCallback() {
    return internal::transact(*this, kUnregisterCallback, internal::nothingToWrite,
                              internal::nothingToRead,
                              internal::onDefault(&IOvNfc::unregisterCallback));
}

// A call sends code FIRST_CALL_TRANSACTION + 3 with the key, arrives in
// onStringQuery<&IOvNfc::getVendorProp>, and the answer written there is read back into value.
ndk::OwnedAStatus BpOvNfc::getVendorProp(const std::string& key, std::string* value) {
    return internal::transact(
            *this, kGetVendorProp, [&](AParcel* in) { return internal::writeArguments(in, key); },
            [&](const AParcel* out) { return ndk::AParcel_readValue(out, value); },
            internal::onDefault(&IOvNfc::getVendorProp, key, value));
}

// The key is written before the value, as onSetVendorProp() expects; the one result read back is
// the stored flag.
ndk::OwnedAStatus BpOvNfc::setVendorProp(const std::string& key, const std::string& value,
                                         bool* stored) {
    return internal::transact(
            *this, kSetVendorProp,
            [&](AParcel* in) { return internal::writeArguments(in, key, value); },
            [&](const AParcel* out) { return ndk::AParcel_readValue(out, stored); },
            internal::onDefault(&IOvNfc::setVendorProp, key, value, stored));
}

// The layout is the same as for getVendorProp(), so the code is all that tells the two apart. A
// wrong constant here would still decode and would return the other method's string.
ndk::OwnedAStatus BpOvNfc::getNfcChipCapability(const std::string& query, std::string* capability) {
    return internal::transact(
            *this, kGetNfcChipCapability,
            [&](AParcel* in) { return internal::writeArguments(in, query); },
            [&](const AParcel* out) { return ndk::AParcel_readValue(out, capability); },
            internal::onDefault(&IOvNfc::getNfcChipCapability, query, capability));
}

ndk::OwnedAStatus BpOvNfc::getInterfaceVersion(int32_t* out) {
    return internal::cachedVersionQuery<IOvNfc>(*this, cachedVersion, out);
}

// The lock is handed over with the cached hash because a string must not be read while another
// thread assigns it.
ndk::OwnedAStatus BpOvNfc::getInterfaceHash(std::string* out) {
    return internal::cachedHashQuery<IOvNfc>(*this, cachedHashLock, cachedHash, out);
}

// ---------------------------------------------------------------------------------------
// Load-time registration
// ---------------------------------------------------------------------------------------

// Defines the binder class when the library is loaded; releases the default at exit.
struct IOvNfcRegistration : internal::ClassRegistration {
    // The base class gets the address of the class pointer, not its value, so that it can fill it
    // in. The pointer and the descriptor are both constant-initialised, so they are ready however
    // early this constructor runs.
    IOvNfcRegistration()
        : ClassRegistration(&IOvNfcBinderClass, IOvNfc::descriptor,
                            _aidl_vendor_orvek_hardware_nfc_IOvNfc_onTransact) {}
    // This body runs before the base class destructor, so the default implementation is let go
    // first. The pointer is still alive here: it was initialised before the registration object
    // and is therefore destroyed after it.
    ~IOvNfcRegistration() { IOvNfc::default_impl.reset(); }
};

// Nothing refers to this object by name; constructing it is what registers the class. Without it
// IOvNfcBinderClass would stay null.
static const IOvNfcRegistration registration;

}  // namespace aidl::vendor::orvek::hardware::nfc
