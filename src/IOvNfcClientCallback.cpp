// IOvNfcClientCallback: its codes, the handlers of its methods, its statics, default
// class, stub and proxy, on the shape both interfaces share (interface_support.h).
//
// Linked after IOvNfc.cpp: this interface's hash has been built there already, and the
// registration below runs after IOvNfc's, so its at-exit release runs before IOvNfc's.
#include <aidl/vendor/orvek/hardware/nfc/IOvNfcClientCallback.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <ndk/binder_auto_utils.h>
#include <ndk/binder_interface_utils.h>

#include <aidl/vendor/orvek/hardware/nfc/BnOvNfcClientCallback.h>
#include <aidl/vendor/orvek/hardware/nfc/BpOvNfcClientCallback.h>

#include "interface_support.h"
#include "transaction_support.h"

namespace aidl::vendor::orvek::hardware::nfc {

namespace {

// Carries three calls, their arguments and their outcomes across binder in both directions. An
// incoming transaction goes through internal::onTransact, which asks methodHandlerFor for a
// handler; that handler unpacks the request, calls the implementation and writes the reply.
// Outgoing calls are packed by the proxy under the same codes and in the same argument order, so
// handler and proxy method must change together. The class handle, filled in by the registration
// at load, is what fromBinder and createBinder depend on. The default implementation is used when
// a peer does not know a transaction.
constexpr transaction_code_t kSendData = FIRST_CALL_TRANSACTION + 0;
constexpr transaction_code_t kSendEvent = FIRST_CALL_TRANSACTION + 1;
// The codes are part of the wire contract: renumbering one would make an already built peer reach
// a different method, so a new method takes the next free offset.
constexpr transaction_code_t kOvFetchSystemProp = FIRST_CALL_TRANSACTION + 2;

}  // namespace

// Null until the load-time registration below has run, and null for good when the
// platform refused the class; written once at load, only read afterwards.
static AIBinder_Class* IOvNfcClientCallbackBinderClass = nullptr;

// ---------------------------------------------------------------------------------------
// Method handlers
// ---------------------------------------------------------------------------------------

namespace {

// The vector lives only until the handler returns, so an implementation that needs the bytes later
// must copy them. A failure reported by sendData travels inside the reply, while the handler's own
// return value reports only reading or writing trouble.
binder_status_t onSendData(IOvNfcClientCallback& impl, const AParcel* request, AParcel* reply) {
    std::vector<uint8_t> data;
    const binder_status_t read = internal::readArguments(request, &data);
    if (read != STATUS_OK) {
        return read;
    }
    return internal::writeOutcome(reply, impl.sendData(data));
}

binder_status_t onSendEvent(IOvNfcClientCallback& impl, const AParcel* request, AParcel* reply) {
    // Any int32 is passed on, named by the enumeration or not.
    NfcEvent event = static_cast<NfcEvent>(0);
    NfcStatus status = static_cast<NfcStatus>(0);
    // Event first, then status, as the proxy writes them. The parcel does not label its values, so
    // a swapped order could go unnoticed and deliver each as the other.
    const binder_status_t read = internal::readArguments(request, &event, &status);
    if (read != STATUS_OK) {
        return read;
    }
    return internal::writeOutcome(reply, impl.sendEvent(event, status));
}

binder_status_t onOvFetchSystemProp(IOvNfcClientCallback& impl, const AParcel* request,
                                    AParcel* reply) {
    std::vector<uint8_t> query;
    const binder_status_t read = internal::readArguments(request, &query);
    if (read != STATUS_OK) {
        return read;
    }
    std::vector<uint8_t> response;
    // The response starts empty and is sent only after an OK status. One of more than 2147483647
    // bytes turns the whole call into STATUS_BAD_VALUE.
    const ndk::OwnedAStatus status = impl.OvFetchSystemProp(query, &response);
    return internal::writeOutcome(reply, status, response);
}

// The version and hash codes never get here, as internal::onTransact answers them first.
internal::MethodHandler<IOvNfcClientCallback> methodHandlerFor(transaction_code_t code) {
    switch (code) {
        case kSendData:
            return onSendData;
        case kSendEvent:
            return onSendEvent;
        case kOvFetchSystemProp:
            return onOvFetchSystemProp;
        // FIRST_CALL_TRANSACTION + 3, for instance, ends here: null becomes
        // STATUS_UNKNOWN_TRANSACTION, the one code on which a calling proxy tries its default.
        default:
            return nullptr;
    }
}

}  // namespace

static binder_status_t _aidl_vendor_orvek_hardware_nfc_IOvNfcClientCallback_onTransact(
        AIBinder* binder, transaction_code_t code, const AParcel* request, AParcel* reply) {
    // The interface type is deduced from the return type of methodHandlerFor.
    return internal::onTransact(binder, code, request, reply, methodHandlerFor);
}

// ---------------------------------------------------------------------------------------
// Statics of IOvNfcClientCallback
// ---------------------------------------------------------------------------------------

const char* const IOvNfcClientCallback::descriptor =
        "vendor.orvek.hardware.nfc.IOvNfcClientCallback";

// Needs no construction; its release at exit is IOvNfcClientCallbackRegistration's, so
// that it runs in the library's deliberate at-exit order. Its own destructor then finds
// it empty.
std::shared_ptr<IOvNfcClientCallback> IOvNfcClientCallback::default_impl;

IOvNfcClientCallback::IOvNfcClientCallback() = default;
IOvNfcClientCallback::~IOvNfcClientCallback() = default;

// Gives the implementation itself for a local binder and a new proxy for a remote one, so two
// calls on the same remote binder yield two proxies, each with its own version and hash caches.
std::shared_ptr<IOvNfcClientCallback> IOvNfcClientCallback::fromBinder(
        const ndk::SpAIBinder& binder) {
    return internal::fromBinder<IOvNfcClientCallback, BpOvNfcClientCallback>(
            IOvNfcClientCallbackBinderClass, binder);
}

// An instance whose asBinder() is empty, such as the default class, is written as a null binder,
// just like a null instance.
binder_status_t IOvNfcClientCallback::writeToParcel(
        AParcel* parcel, const std::shared_ptr<IOvNfcClientCallback>& instance) {
    return internal::writeInterface(parcel, instance);
}

// STATUS_OK does not promise an object: a binder that fromBinder does not recognise leaves null in
// the instance. A failed read leaves the instance untouched.
binder_status_t IOvNfcClientCallback::readFromParcel(
        const AParcel* parcel, std::shared_ptr<IOvNfcClientCallback>* instance) {
    return internal::readInterface(parcel, instance);
}

// The slot is assigned without a lock, so install the default before other threads make calls. A
// second call replaces the first default, and null cannot be used to remove one.
bool IOvNfcClientCallback::setDefaultImpl(const std::shared_ptr<IOvNfcClientCallback>& impl) {
    return internal::installDefault(&default_impl, impl);
}

// Refers to the slot itself, so a later setDefaultImpl shows through; copy the pointer to keep the
// object alive.
const std::shared_ptr<IOvNfcClientCallback>& IOvNfcClientCallback::getDefaultImpl() {
    return default_impl;
}

// ---------------------------------------------------------------------------------------
// IOvNfcClientCallbackDefault
// ---------------------------------------------------------------------------------------

ndk::OwnedAStatus IOvNfcClientCallbackDefault::sendData(const std::vector<uint8_t>& /*data*/) {
    // As an installed default, this gives the caller the same status as having no default at all.
    return internal::unknownTransaction();
}

ndk::OwnedAStatus IOvNfcClientCallbackDefault::sendEvent(NfcEvent /*event*/, NfcStatus /*status*/) {
    return internal::unknownTransaction();
}

ndk::OwnedAStatus IOvNfcClientCallbackDefault::OvFetchSystemProp(
        const std::vector<uint8_t>& /*request*/, std::vector<uint8_t>* /*response*/) {
    return internal::unknownTransaction();
}

ndk::OwnedAStatus IOvNfcClientCallbackDefault::getInterfaceVersion(int32_t* out) {
    // When this answers for a remote that does not know the query, the proxy does not cache the 0
    // and asks the remote again next time.
    return internal::answerOk(out, 0);
}

ndk::OwnedAStatus IOvNfcClientCallbackDefault::getInterfaceHash(std::string* out) {
    return internal::answerOk(out, "");
}

ndk::SpAIBinder IOvNfcClientCallbackDefault::asBinder() { return ndk::SpAIBinder(); }

bool IOvNfcClientCallbackDefault::isRemote() { return false; }

// ---------------------------------------------------------------------------------------
// BnOvNfcClientCallback
// ---------------------------------------------------------------------------------------

BnOvNfcClientCallback::BnOvNfcClientCallback() = default;
BnOvNfcClientCallback::~BnOvNfcClientCallback() = default;

// Serves callers within the process. Remote queries are answered from the same constant without
// coming here, so an override would not change what they see.
ndk::OwnedAStatus BnOvNfcClientCallback::getInterfaceVersion(int32_t* out) {
    return internal::answerOk(out, IOvNfcClientCallback::version);
}

ndk::OwnedAStatus BnOvNfcClientCallback::getInterfaceHash(std::string* out) {
    return internal::answerOk(out, IOvNfcClientCallback::hash);
}

// Empty when the class handle is null.
ndk::SpAIBinder BnOvNfcClientCallback::createBinder() {
    return internal::newBinder(IOvNfcClientCallbackBinderClass, this);
}

// ---------------------------------------------------------------------------------------
// BpOvNfcClientCallback
// ---------------------------------------------------------------------------------------

BpOvNfcClientCallback::BpOvNfcClientCallback(const ndk::SpAIBinder& binder)
    : BpCInterface(binder) {}
BpOvNfcClientCallback::~BpOvNfcClientCallback() = default;

// The lambda and the fallback hold the data by reference, which works because transact finishes
// with both before it returns.
ndk::OwnedAStatus BpOvNfcClientCallback::sendData(const std::vector<uint8_t>& data) {
    return internal::transact(
            *this, kSendData, [&](AParcel* in) { return internal::writeArguments(in, data); },
            internal::nothingToRead, internal::onDefault(&IOvNfcClientCallback::sendData, data));
}

ndk::OwnedAStatus BpOvNfcClientCallback::sendEvent(NfcEvent event, NfcStatus status) {
    return internal::transact(
            *this, kSendEvent,
            [&](AParcel* in) { return internal::writeArguments(in, event, status); },
            internal::nothingToRead,
            internal::onDefault(&IOvNfcClientCallback::sendEvent, event, status));
}

// The response is filled only after an OK status, or by the default when that answers instead; a
// failing remote status leaves it as the caller passed it.
ndk::OwnedAStatus BpOvNfcClientCallback::OvFetchSystemProp(const std::vector<uint8_t>& request,
                                                           std::vector<uint8_t>* response) {
    return internal::transact(
            *this, kOvFetchSystemProp,
            [&](AParcel* in) { return internal::writeArguments(in, request); },
            [&](const AParcel* out) { return ndk::AParcel_readValue(out, response); },
            internal::onDefault(&IOvNfcClientCallback::OvFetchSystemProp, request, response));
}

// If the remote answers 3, the first call stores 3 and the next returns it without a transaction.
// Concurrent first calls may each ask, which costs only an extra transaction.
ndk::OwnedAStatus BpOvNfcClientCallback::getInterfaceVersion(int32_t* out) {
    return internal::cachedVersionQuery<IOvNfcClientCallback>(*this, cachedVersion, out);
}

// The lock is still held while a default answers, so that default must not ask this same proxy for
// its hash: the mutex is not recursive.
ndk::OwnedAStatus BpOvNfcClientCallback::getInterfaceHash(std::string* out) {
    return internal::cachedHashQuery<IOvNfcClientCallback>(*this, cachedHashLock, cachedHash, out);
}

// ---------------------------------------------------------------------------------------
// Load-time registration
// ---------------------------------------------------------------------------------------

// Defines the binder class when the library is loaded, after IOvNfc's; releases the
// default at exit, before IOvNfc's.
struct IOvNfcClientCallbackRegistration : internal::ClassRegistration {
    IOvNfcClientCallbackRegistration()
        : ClassRegistration(&IOvNfcClientCallbackBinderClass, IOvNfcClientCallback::descriptor,
                            _aidl_vendor_orvek_hardware_nfc_IOvNfcClientCallback_onTransact) {}
    // From here on getDefaultImpl() gives null, and a proxy call the peer does not know ends with
    // STATUS_UNKNOWN_TRANSACTION.
    ~IOvNfcClientCallbackRegistration() { IOvNfcClientCallback::default_impl.reset(); }
};

// The handle and the descriptor are constant-initialised, so both are ready before this
// constructor runs and nothing resets the handle afterwards.
static const IOvNfcClientCallbackRegistration registration;

}  // namespace aidl::vendor::orvek::hardware::nfc
