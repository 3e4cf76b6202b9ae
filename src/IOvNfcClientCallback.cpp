// IOvNfcClientCallback: statics, default class, binder class, transaction handler, stub
// and proxy.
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
#include <android/binder_stability.h>
#include <android/binder_status.h>

#include <ndk/binder_auto_utils.h>
#include <ndk/binder_interface_utils.h>
#include <ndk/binder_parcel_utils.h>

#include <aidl/vendor/orvek/hardware/nfc/BnOvNfcClientCallback.h>
#include <aidl/vendor/orvek/hardware/nfc/BpOvNfcClientCallback.h>

#include "transaction_support.h"

namespace aidl::vendor::orvek::hardware::nfc {

namespace {

constexpr transaction_code_t kSendData = FIRST_CALL_TRANSACTION + 0;
constexpr transaction_code_t kSendEvent = FIRST_CALL_TRANSACTION + 1;
constexpr transaction_code_t kOvFetchSystemProp = FIRST_CALL_TRANSACTION + 2;

}  // namespace

// Null until the load-time registration below has run, and null for good when the
// platform refused the class; written once at load, only read afterwards.
static AIBinder_Class* IOvNfcClientCallbackBinderClass = nullptr;

// ---------------------------------------------------------------------------------------
// Transaction handler
// ---------------------------------------------------------------------------------------

namespace {

// One function per method: read the arguments in wire order (a failed read ends the call
// with its code and an empty reply), call the method once, write its outcome.

binder_status_t onSendData(IOvNfcClientCallback& impl, const AParcel* request, AParcel* reply) {
    std::vector<uint8_t> data;
    const binder_status_t read = ndk::AParcel_readValue(request, &data);
    if (read != STATUS_OK) {
        return read;
    }
    const ndk::OwnedAStatus status = impl.sendData(data);
    return internal::writeOutcome(reply, status);
}

binder_status_t onSendEvent(IOvNfcClientCallback& impl, const AParcel* request, AParcel* reply) {
    // Any int32 is passed on, named by the enumeration or not.
    NfcEvent event = static_cast<NfcEvent>(0);
    NfcStatus status = static_cast<NfcStatus>(0);
    binder_status_t read = ndk::AParcel_readValue(request, &event);
    if (read != STATUS_OK) {
        return read;
    }
    read = ndk::AParcel_readValue(request, &status);
    if (read != STATUS_OK) {
        return read;
    }
    const ndk::OwnedAStatus outcome = impl.sendEvent(event, status);
    return internal::writeOutcome(reply, outcome);
}

binder_status_t onOvFetchSystemProp(IOvNfcClientCallback& impl, const AParcel* request,
                                    AParcel* reply) {
    std::vector<uint8_t> query;
    std::vector<uint8_t> response;
    const binder_status_t read = ndk::AParcel_readValue(request, &query);
    if (read != STATUS_OK) {
        return read;
    }
    const ndk::OwnedAStatus status = impl.OvFetchSystemProp(query, &response);
    return internal::writeOutcome(reply, status, response);
}

using MethodHandler = binder_status_t (*)(IOvNfcClientCallback&, const AParcel*, AParcel*);

MethodHandler methodHandlerFor(transaction_code_t code) {
    switch (code) {
        case kSendData:
            return onSendData;
        case kSendEvent:
            return onSendEvent;
        case kOvFetchSystemProp:
            return onOvFetchSystemProp;
        default:
            return nullptr;
    }
}

}  // namespace

static binder_status_t _aidl_vendor_orvek_hardware_nfc_IOvNfcClientCallback_onTransact(
        AIBinder* binder, transaction_code_t code, const AParcel* request, AParcel* reply) {
    // Binders of this class come only from BnOvNfcClientCallback::createBinder, so the
    // object is the IOvNfcClientCallback it recorded. This reference of the handler's own
    // keeps it alive to the end of the call, after the reply is complete.
    const std::shared_ptr<IOvNfcClientCallback> impl =
            std::static_pointer_cast<IOvNfcClientCallback>(
                    ndk::ICInterface::localInterface(binder));
    switch (code) {
        case internal::kGetInterfaceHash:
            return internal::answerHash(reply, IOvNfcClientCallback::hash);
        case internal::kGetInterfaceVersion:
            return internal::answerVersion(reply, IOvNfcClientCallback::version);
        default:
            break;
    }
    const MethodHandler handler = methodHandlerFor(code);
    if (handler == nullptr) {
        return STATUS_UNKNOWN_TRANSACTION;
    }
    // Never the case for binders made by BnOvNfcClientCallback; answered without reading
    // or calling anything rather than dereferencing null.
    if (impl == nullptr) {
        return internal::kNoImplementation;
    }
    return handler(*impl, request, reply);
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

std::shared_ptr<IOvNfcClientCallback> IOvNfcClientCallback::fromBinder(
        const ndk::SpAIBinder& binder) {
    // Without a class (the platform refused it at load) no binder can be recognised as
    // carrying this interface, and the platform is not asked to associate with null.
    if (IOvNfcClientCallbackBinderClass == nullptr) {
        return nullptr;
    }
    if (!AIBinder_associateClass(binder.rawHandle(), IOvNfcClientCallbackBinderClass)) {
        return nullptr;
    }
    // The association proves the binder is of this class, whose local binders are all
    // made by BnOvNfcClientCallback::createBinder: their object is an
    // IOvNfcClientCallback.
    std::shared_ptr<ndk::ICInterface> local = ndk::ICInterface::localInterface(binder.rawHandle());
    if (local != nullptr) {
        return std::static_pointer_cast<IOvNfcClientCallback>(std::move(local));
    }
    return ndk::SharedRefBase::newShared<BpOvNfcClientCallback>(binder);
}

binder_status_t IOvNfcClientCallback::writeToParcel(
        AParcel* parcel, const std::shared_ptr<IOvNfcClientCallback>& instance) {
    if (instance == nullptr) {
        return AParcel_writeStrongBinder(parcel, nullptr);
    }
    return AParcel_writeStrongBinder(parcel, instance->asBinder().rawHandle());
}

binder_status_t IOvNfcClientCallback::readFromParcel(
        const AParcel* parcel, std::shared_ptr<IOvNfcClientCallback>* instance) {
    ndk::SpAIBinder binder;
    const binder_status_t read = AParcel_readStrongBinder(parcel, binder.outParam());
    if (read != STATUS_OK) {
        return read;
    }
    *instance = fromBinder(binder);
    return STATUS_OK;
}

bool IOvNfcClientCallback::setDefaultImpl(const std::shared_ptr<IOvNfcClientCallback>& impl) {
    if (impl == nullptr) {
        return false;
    }
    default_impl = impl;
    return true;
}

const std::shared_ptr<IOvNfcClientCallback>& IOvNfcClientCallback::getDefaultImpl() {
    return default_impl;
}

// ---------------------------------------------------------------------------------------
// IOvNfcClientCallbackDefault
// ---------------------------------------------------------------------------------------

namespace {

ndk::OwnedAStatus unknownTransaction() {
    return ndk::OwnedAStatus(AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION));
}

}  // namespace

ndk::OwnedAStatus IOvNfcClientCallbackDefault::sendData(const std::vector<uint8_t>& /*data*/) {
    return unknownTransaction();
}

ndk::OwnedAStatus IOvNfcClientCallbackDefault::sendEvent(NfcEvent /*event*/, NfcStatus /*status*/) {
    return unknownTransaction();
}

ndk::OwnedAStatus IOvNfcClientCallbackDefault::OvFetchSystemProp(
        const std::vector<uint8_t>& /*request*/, std::vector<uint8_t>* /*response*/) {
    return unknownTransaction();
}

ndk::OwnedAStatus IOvNfcClientCallbackDefault::getInterfaceVersion(int32_t* out) {
    *out = 0;
    return ndk::OwnedAStatus(AStatus_newOk());
}

ndk::OwnedAStatus IOvNfcClientCallbackDefault::getInterfaceHash(std::string* out) {
    *out = "";
    return ndk::OwnedAStatus(AStatus_newOk());
}

ndk::SpAIBinder IOvNfcClientCallbackDefault::asBinder() { return ndk::SpAIBinder(); }

bool IOvNfcClientCallbackDefault::isRemote() { return false; }

// ---------------------------------------------------------------------------------------
// BnOvNfcClientCallback
// ---------------------------------------------------------------------------------------

BnOvNfcClientCallback::BnOvNfcClientCallback() = default;
BnOvNfcClientCallback::~BnOvNfcClientCallback() = default;

ndk::OwnedAStatus BnOvNfcClientCallback::getInterfaceVersion(int32_t* out) {
    *out = IOvNfcClientCallback::version;
    return ndk::OwnedAStatus(AStatus_newOk());
}

ndk::OwnedAStatus BnOvNfcClientCallback::getInterfaceHash(std::string* out) {
    *out = IOvNfcClientCallback::hash;
    return ndk::OwnedAStatus(AStatus_newOk());
}

ndk::SpAIBinder BnOvNfcClientCallback::createBinder() {
    // Without a class (the platform refused it at load) there is no binder to make: the
    // object stays reachable only in this process, and asBinder() gives an empty binder.
    if (IOvNfcClientCallbackBinderClass == nullptr) {
        return ndk::SpAIBinder();
    }
    // The class's create hook takes its argument as the ndk::ICInterface it records.
    AIBinder* binder = AIBinder_new(IOvNfcClientCallbackBinderClass,
                                    static_cast<void*>(static_cast<ndk::ICInterface*>(this)));
    // A binder the platform could not make (out of memory) is not marked: there is
    // nothing to mark, and the empty result tells the caller.
    if (binder != nullptr) {
        AIBinder_markVintfStability(binder);
    }
    return ndk::SpAIBinder(binder);
}

// ---------------------------------------------------------------------------------------
// BpOvNfcClientCallback
// ---------------------------------------------------------------------------------------

BpOvNfcClientCallback::BpOvNfcClientCallback(const ndk::SpAIBinder& binder)
    : BpCInterface(binder) {}
BpOvNfcClientCallback::~BpOvNfcClientCallback() = default;

ndk::OwnedAStatus BpOvNfcClientCallback::sendData(const std::vector<uint8_t>& data) {
    return internal::transact(
            *this, kSendData,
            [&](AParcel* in) -> binder_status_t {
                if (!internal::fitsWireCount(data)) {
                    return STATUS_BAD_VALUE;
                }
                return ndk::AParcel_writeData(in, data);
            },
            internal::nothingToRead,
            [&](ndk::OwnedAStatus* result) {
                return internal::callDefault(
                        getDefaultImpl(), result,
                        [&](IOvNfcClientCallback& fallback) { return fallback.sendData(data); });
            });
}

ndk::OwnedAStatus BpOvNfcClientCallback::sendEvent(NfcEvent event, NfcStatus status) {
    return internal::transact(
            *this, kSendEvent,
            [&](AParcel* in) {
                const binder_status_t written = ndk::AParcel_writeData(in, event);
                if (written != STATUS_OK) {
                    return written;
                }
                return ndk::AParcel_writeData(in, status);
            },
            internal::nothingToRead,
            [&](ndk::OwnedAStatus* result) {
                return internal::callDefault(getDefaultImpl(), result,
                                             [&](IOvNfcClientCallback& fallback) {
                                                 return fallback.sendEvent(event, status);
                                             });
            });
}

ndk::OwnedAStatus BpOvNfcClientCallback::OvFetchSystemProp(const std::vector<uint8_t>& request,
                                                           std::vector<uint8_t>* response) {
    return internal::transact(
            *this, kOvFetchSystemProp,
            [&](AParcel* in) -> binder_status_t {
                if (!internal::fitsWireCount(request)) {
                    return STATUS_BAD_VALUE;
                }
                return ndk::AParcel_writeData(in, request);
            },
            [&](const AParcel* out) { return ndk::AParcel_readValue(out, response); },
            [&](ndk::OwnedAStatus* result) {
                return internal::callDefault(
                        getDefaultImpl(), result, [&](IOvNfcClientCallback& fallback) {
                            return fallback.OvFetchSystemProp(request, response);
                        });
            });
}

ndk::OwnedAStatus BpOvNfcClientCallback::getInterfaceVersion(int32_t* out) {
    const int32_t cached = cachedVersion.load(std::memory_order_relaxed);
    if (cached != -1) {
        *out = cached;
        return ndk::OwnedAStatus(AStatus_fromStatus(STATUS_OK));
    }
    return internal::transact(
            *this, internal::kGetInterfaceVersion, internal::nothingToWrite,
            [&](const AParcel* reply) {
                const binder_status_t read = ndk::AParcel_readValue(reply, out);
                if (read == STATUS_OK) {
                    cachedVersion.store(*out, std::memory_order_relaxed);
                }
                return read;
            },
            [&](ndk::OwnedAStatus* result) {
                return internal::callDefault(getDefaultImpl(), result,
                                             [&](IOvNfcClientCallback& fallback) {
                                                 return fallback.getInterfaceVersion(out);
                                             });
            });
}

ndk::OwnedAStatus BpOvNfcClientCallback::getInterfaceHash(std::string* out) {
    // Held to the end, the parcels' release and any fallback included, so that
    // concurrent first queries send one transaction between them.
    std::lock_guard<std::mutex> lock(cachedHashLock);
    if (cachedHash != "-1") {
        *out = cachedHash;
        return ndk::OwnedAStatus(AStatus_fromStatus(STATUS_OK));
    }
    return internal::transact(
            *this, internal::kGetInterfaceHash, internal::nothingToWrite,
            [&](const AParcel* reply) {
                const binder_status_t read = ndk::AParcel_readValue(reply, out);
                if (read == STATUS_OK) {
                    cachedHash = *out;
                }
                return read;
            },
            [&](ndk::OwnedAStatus* result) {
                return internal::callDefault(getDefaultImpl(), result,
                                             [&](IOvNfcClientCallback& fallback) {
                                                 return fallback.getInterfaceHash(out);
                                             });
            });
}

// ---------------------------------------------------------------------------------------
// Load-time registration
// ---------------------------------------------------------------------------------------

// Defines the binder class when the library is loaded, after IOvNfc's. Being a static
// object, its destructor is registered to run at exit as soon as its constructor has
// completed, right after the class definition; that destructor releases the default. A
// refused class leaves the handle null and the library loads all the same.
struct IOvNfcClientCallbackRegistration {
    IOvNfcClientCallbackRegistration() {
        IOvNfcClientCallbackBinderClass = ndk::ICInterface::defineBinderClass(
                IOvNfcClientCallback::descriptor,
                _aidl_vendor_orvek_hardware_nfc_IOvNfcClientCallback_onTransact);
    }
    ~IOvNfcClientCallbackRegistration() { IOvNfcClientCallback::default_impl.reset(); }
    IOvNfcClientCallbackRegistration(const IOvNfcClientCallbackRegistration&) = delete;
    IOvNfcClientCallbackRegistration& operator=(const IOvNfcClientCallbackRegistration&) = delete;
};

static const IOvNfcClientCallbackRegistration registration;

}  // namespace aidl::vendor::orvek::hardware::nfc
