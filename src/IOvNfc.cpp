// IOvNfc: statics, default class, binder class, transaction handler, stub and proxy.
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
#include <android/binder_stability.h>
#include <android/binder_status.h>

#include <ndk/binder_auto_utils.h>
#include <ndk/binder_interface_utils.h>
#include <ndk/binder_parcel_utils.h>

#include <aidl/vendor/orvek/hardware/nfc/BnOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/BpOvNfc.h>
#include <aidl/vendor/orvek/hardware/nfc/IOvNfcClientCallback.h>

#include "transaction_support.h"

namespace aidl::vendor::orvek::hardware::nfc {

namespace {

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
// Transaction handler
// ---------------------------------------------------------------------------------------

namespace {

// One function per method: read the arguments in wire order (a failed read ends the call
// with its code and an empty reply), call the method once, write its outcome.

binder_status_t onHalNfcCtl(IOvNfc& impl, const AParcel* request, AParcel* reply) {
    int32_t command = 0;
    std::vector<uint8_t> data;
    std::vector<uint8_t> response;
    binder_status_t read = ndk::AParcel_readValue(request, &command);
    if (read != STATUS_OK) {
        return read;
    }
    read = ndk::AParcel_readValue(request, &data);
    if (read != STATUS_OK) {
        return read;
    }
    const ndk::OwnedAStatus status = impl.halNfcCtl(command, data, &response);
    return internal::writeOutcome(reply, status, response);
}

binder_status_t onRegisterCallback(IOvNfc& impl, const AParcel* request, AParcel* reply) {
    std::shared_ptr<IOvNfcClientCallback> callback;
    const binder_status_t read = IOvNfcClientCallback::readFromParcel(request, &callback);
    if (read != STATUS_OK) {
        return read;
    }
    const ndk::OwnedAStatus status = impl.registerCallback(callback);
    return internal::writeOutcome(reply, status);
}

binder_status_t onUnregisterCallback(IOvNfc& impl, const AParcel* /*request*/, AParcel* reply) {
    const ndk::OwnedAStatus status = impl.unregisterCallback();
    return internal::writeOutcome(reply, status);
}

// getVendorProp and getNfcChipCapability share their layout: one string each way.
template <ndk::OwnedAStatus (IOvNfc::*Method)(const std::string&, std::string*)>
binder_status_t onStringQuery(IOvNfc& impl, const AParcel* request, AParcel* reply) {
    std::string query;
    std::string answer;
    const binder_status_t read = ndk::AParcel_readValue(request, &query);
    if (read != STATUS_OK) {
        return read;
    }
    const ndk::OwnedAStatus status = (impl.*Method)(query, &answer);
    return internal::writeOutcome(reply, status, answer);
}

binder_status_t onSetVendorProp(IOvNfc& impl, const AParcel* request, AParcel* reply) {
    std::string key;
    std::string value;
    bool stored = false;
    binder_status_t read = ndk::AParcel_readValue(request, &key);
    if (read != STATUS_OK) {
        return read;
    }
    read = ndk::AParcel_readValue(request, &value);
    if (read != STATUS_OK) {
        return read;
    }
    const ndk::OwnedAStatus status = impl.setVendorProp(key, value, &stored);
    return internal::writeOutcome(reply, status, stored);
}

using MethodHandler = binder_status_t (*)(IOvNfc&, const AParcel*, AParcel*);

MethodHandler methodHandlerFor(transaction_code_t code) {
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

static binder_status_t _aidl_vendor_orvek_hardware_nfc_IOvNfc_onTransact(AIBinder* binder,
                                                                         transaction_code_t code,
                                                                         const AParcel* request,
                                                                         AParcel* reply) {
    // Binders of this class come only from BnOvNfc::createBinder, so the object is the
    // IOvNfc it recorded. This reference of the handler's own keeps it alive to the end
    // of the call, after the reply is complete, even if the binder dies meanwhile.
    const std::shared_ptr<IOvNfc> impl =
            std::static_pointer_cast<IOvNfc>(ndk::ICInterface::localInterface(binder));
    switch (code) {
        case internal::kGetInterfaceHash:
            return internal::answerHash(reply, IOvNfc::hash);
        case internal::kGetInterfaceVersion:
            return internal::answerVersion(reply, IOvNfc::version);
        default:
            break;
    }
    const MethodHandler handler = methodHandlerFor(code);
    if (handler == nullptr) {
        return STATUS_UNKNOWN_TRANSACTION;
    }
    // Never the case for binders made by BnOvNfc; answered without reading or calling
    // anything rather than dereferencing null.
    if (impl == nullptr) {
        return internal::kNoImplementation;
    }
    return handler(*impl, request, reply);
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

std::shared_ptr<IOvNfc> IOvNfc::fromBinder(const ndk::SpAIBinder& binder) {
    // Without a class (the platform refused it at load) no binder can be recognised as
    // carrying this interface, and the platform is not asked to associate with null.
    if (IOvNfcBinderClass == nullptr) {
        return nullptr;
    }
    if (!AIBinder_associateClass(binder.rawHandle(), IOvNfcBinderClass)) {
        return nullptr;
    }
    // The association proves the binder is of this class, whose local binders are all
    // made by BnOvNfc::createBinder: their object is an IOvNfc.
    std::shared_ptr<ndk::ICInterface> local = ndk::ICInterface::localInterface(binder.rawHandle());
    if (local != nullptr) {
        return std::static_pointer_cast<IOvNfc>(std::move(local));
    }
    return ndk::SharedRefBase::newShared<BpOvNfc>(binder);
}

binder_status_t IOvNfc::writeToParcel(AParcel* parcel, const std::shared_ptr<IOvNfc>& instance) {
    if (instance == nullptr) {
        return AParcel_writeStrongBinder(parcel, nullptr);
    }
    return AParcel_writeStrongBinder(parcel, instance->asBinder().rawHandle());
}

binder_status_t IOvNfc::readFromParcel(const AParcel* parcel, std::shared_ptr<IOvNfc>* instance) {
    ndk::SpAIBinder binder;
    const binder_status_t read = AParcel_readStrongBinder(parcel, binder.outParam());
    if (read != STATUS_OK) {
        return read;
    }
    *instance = fromBinder(binder);
    return STATUS_OK;
}

bool IOvNfc::setDefaultImpl(const std::shared_ptr<IOvNfc>& impl) {
    if (impl == nullptr) {
        return false;
    }
    default_impl = impl;
    return true;
}

const std::shared_ptr<IOvNfc>& IOvNfc::getDefaultImpl() { return default_impl; }

// ---------------------------------------------------------------------------------------
// IOvNfcDefault
// ---------------------------------------------------------------------------------------

namespace {

ndk::OwnedAStatus unknownTransaction() {
    return ndk::OwnedAStatus(AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION));
}

}  // namespace

ndk::OwnedAStatus IOvNfcDefault::halNfcCtl(int32_t /*command*/,
                                           const std::vector<uint8_t>& /*request*/,
                                           std::vector<uint8_t>* /*response*/) {
    return unknownTransaction();
}

ndk::OwnedAStatus IOvNfcDefault::registerCallback(
        const std::shared_ptr<IOvNfcClientCallback>& /*callback*/) {
    return unknownTransaction();
}

ndk::OwnedAStatus IOvNfcDefault::unregisterCallback() { return unknownTransaction(); }

ndk::OwnedAStatus IOvNfcDefault::getVendorProp(const std::string& /*key*/, std::string* /*value*/) {
    return unknownTransaction();
}

ndk::OwnedAStatus IOvNfcDefault::setVendorProp(const std::string& /*key*/,
                                               const std::string& /*value*/, bool* /*stored*/) {
    return unknownTransaction();
}

ndk::OwnedAStatus IOvNfcDefault::getNfcChipCapability(const std::string& /*query*/,
                                                      std::string* /*capability*/) {
    return unknownTransaction();
}

ndk::OwnedAStatus IOvNfcDefault::getInterfaceVersion(int32_t* out) {
    *out = 0;
    return ndk::OwnedAStatus(AStatus_newOk());
}

ndk::OwnedAStatus IOvNfcDefault::getInterfaceHash(std::string* out) {
    *out = "";
    return ndk::OwnedAStatus(AStatus_newOk());
}

ndk::SpAIBinder IOvNfcDefault::asBinder() { return ndk::SpAIBinder(); }

bool IOvNfcDefault::isRemote() { return false; }

// ---------------------------------------------------------------------------------------
// BnOvNfc
// ---------------------------------------------------------------------------------------

BnOvNfc::BnOvNfc() = default;
BnOvNfc::~BnOvNfc() = default;

ndk::OwnedAStatus BnOvNfc::getInterfaceVersion(int32_t* out) {
    *out = IOvNfc::version;
    return ndk::OwnedAStatus(AStatus_newOk());
}

ndk::OwnedAStatus BnOvNfc::getInterfaceHash(std::string* out) {
    *out = IOvNfc::hash;
    return ndk::OwnedAStatus(AStatus_newOk());
}

ndk::SpAIBinder BnOvNfc::createBinder() {
    // Without a class (the platform refused it at load) there is no binder to make: the
    // object stays reachable only in this process, and asBinder() gives an empty binder.
    if (IOvNfcBinderClass == nullptr) {
        return ndk::SpAIBinder();
    }
    // The class's create hook takes its argument as the ndk::ICInterface it records.
    AIBinder* binder = AIBinder_new(IOvNfcBinderClass,
                                    static_cast<void*>(static_cast<ndk::ICInterface*>(this)));
    // A binder the platform could not make (out of memory) is not marked: there is
    // nothing to mark, and the empty result tells the caller.
    if (binder != nullptr) {
        AIBinder_markVintfStability(binder);
    }
    return ndk::SpAIBinder(binder);
}

// ---------------------------------------------------------------------------------------
// BpOvNfc
// ---------------------------------------------------------------------------------------

BpOvNfc::BpOvNfc(const ndk::SpAIBinder& binder) : BpCInterface(binder) {}
BpOvNfc::~BpOvNfc() = default;

ndk::OwnedAStatus BpOvNfc::halNfcCtl(int32_t command, const std::vector<uint8_t>& request,
                                     std::vector<uint8_t>* response) {
    return internal::transact(
            *this, kHalNfcCtl,
            [&](AParcel* in) -> binder_status_t {
                if (!internal::fitsWireCount(request)) {
                    return STATUS_BAD_VALUE;
                }
                const binder_status_t written = ndk::AParcel_writeData(in, command);
                if (written != STATUS_OK) {
                    return written;
                }
                return ndk::AParcel_writeData(in, request);
            },
            [&](const AParcel* out) { return ndk::AParcel_readValue(out, response); },
            [&](ndk::OwnedAStatus* result) {
                return internal::callDefault(getDefaultImpl(), result, [&](IOvNfc& fallback) {
                    return fallback.halNfcCtl(command, request, response);
                });
            });
}

ndk::OwnedAStatus BpOvNfc::registerCallback(const std::shared_ptr<IOvNfcClientCallback>& callback) {
    return internal::transact(
            *this, kRegisterCallback,
            [&](AParcel* in) { return IOvNfcClientCallback::writeToParcel(in, callback); },
            internal::nothingToRead,
            [&](ndk::OwnedAStatus* result) {
                return internal::callDefault(getDefaultImpl(), result, [&](IOvNfc& fallback) {
                    return fallback.registerCallback(callback);
                });
            });
}

ndk::OwnedAStatus BpOvNfc::unregisterCallback() {
    return internal::transact(*this, kUnregisterCallback, internal::nothingToWrite,
                              internal::nothingToRead, [&](ndk::OwnedAStatus* result) {
                                  return internal::callDefault(
                                          getDefaultImpl(), result, [&](IOvNfc& fallback) {
                                              return fallback.unregisterCallback();
                                          });
                              });
}

ndk::OwnedAStatus BpOvNfc::getVendorProp(const std::string& key, std::string* value) {
    return internal::transact(
            *this, kGetVendorProp,
            [&](AParcel* in) -> binder_status_t {
                if (!internal::fitsWireCount(key)) {
                    return STATUS_BAD_VALUE;
                }
                return ndk::AParcel_writeData(in, key);
            },
            [&](const AParcel* out) { return ndk::AParcel_readValue(out, value); },
            [&](ndk::OwnedAStatus* result) {
                return internal::callDefault(getDefaultImpl(), result, [&](IOvNfc& fallback) {
                    return fallback.getVendorProp(key, value);
                });
            });
}

ndk::OwnedAStatus BpOvNfc::setVendorProp(const std::string& key, const std::string& value,
                                         bool* stored) {
    return internal::transact(
            *this, kSetVendorProp,
            [&](AParcel* in) -> binder_status_t {
                if (!internal::fitsWireCount(key) || !internal::fitsWireCount(value)) {
                    return STATUS_BAD_VALUE;
                }
                const binder_status_t written = ndk::AParcel_writeData(in, key);
                if (written != STATUS_OK) {
                    return written;
                }
                return ndk::AParcel_writeData(in, value);
            },
            [&](const AParcel* out) { return ndk::AParcel_readValue(out, stored); },
            [&](ndk::OwnedAStatus* result) {
                return internal::callDefault(getDefaultImpl(), result, [&](IOvNfc& fallback) {
                    return fallback.setVendorProp(key, value, stored);
                });
            });
}

ndk::OwnedAStatus BpOvNfc::getNfcChipCapability(const std::string& query, std::string* capability) {
    return internal::transact(
            *this, kGetNfcChipCapability,
            [&](AParcel* in) -> binder_status_t {
                if (!internal::fitsWireCount(query)) {
                    return STATUS_BAD_VALUE;
                }
                return ndk::AParcel_writeData(in, query);
            },
            [&](const AParcel* out) { return ndk::AParcel_readValue(out, capability); },
            [&](ndk::OwnedAStatus* result) {
                return internal::callDefault(getDefaultImpl(), result, [&](IOvNfc& fallback) {
                    return fallback.getNfcChipCapability(query, capability);
                });
            });
}

ndk::OwnedAStatus BpOvNfc::getInterfaceVersion(int32_t* out) {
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
                return internal::callDefault(getDefaultImpl(), result, [&](IOvNfc& fallback) {
                    return fallback.getInterfaceVersion(out);
                });
            });
}

ndk::OwnedAStatus BpOvNfc::getInterfaceHash(std::string* out) {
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
                return internal::callDefault(getDefaultImpl(), result, [&](IOvNfc& fallback) {
                    return fallback.getInterfaceHash(out);
                });
            });
}

// ---------------------------------------------------------------------------------------
// Load-time registration
// ---------------------------------------------------------------------------------------

// Defines the binder class when the library is loaded. Being a static object, its
// destructor is registered to run at exit as soon as its constructor has completed, that
// is right after the class definition; that destructor releases the default. A refused
// class leaves the handle null and the library loads all the same.
struct IOvNfcRegistration {
    IOvNfcRegistration() {
        IOvNfcBinderClass = ndk::ICInterface::defineBinderClass(
                IOvNfc::descriptor, _aidl_vendor_orvek_hardware_nfc_IOvNfc_onTransact);
    }
    ~IOvNfcRegistration() { IOvNfc::default_impl.reset(); }
    IOvNfcRegistration(const IOvNfcRegistration&) = delete;
    IOvNfcRegistration& operator=(const IOvNfcRegistration&) = delete;
};

static const IOvNfcRegistration registration;

}  // namespace aidl::vendor::orvek::hardware::nfc
