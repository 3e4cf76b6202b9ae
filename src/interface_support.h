// The shape both interfaces share, around their own codes, arguments and proxy methods:
// the statics (fromBinder and the parcel helpers, the default), the stub's binder, the
// transaction handler's prologue, the meta answers, the proxies' cached meta queries and
// the load-time registration. Private to the library: everything here is instantiated
// in it with hidden visibility.
//
// Each function takes what differs between the interfaces as a template argument or a
// parameter: the interface, its proxy, the class handle its source holds, the lookup
// of its methods' handlers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>

#include <ndk/binder_auto_utils.h>
#include <ndk/binder_interface_utils.h>
#include <ndk/binder_parcel_utils.h>

#include "transaction_support.h"

namespace aidl::vendor::orvek::hardware::nfc::internal {

// ---- statics ----

// The interface behind `binder`, for the class handle `binderClass` of Interface.
template <typename Interface, typename Proxy>
std::shared_ptr<Interface> fromBinder(AIBinder_Class* binderClass, const ndk::SpAIBinder& binder) {
    // Without a class (the platform refused it at load) no binder can be recognised as
    // carrying this interface, and the platform is not asked to associate with null.
    if (binderClass == nullptr) {
        return nullptr;
    }
    if (!AIBinder_associateClass(binder.rawHandle(), binderClass)) {
        return nullptr;
    }
    // The association proves the binder is of this class, whose local binders are all
    // made by the interface's stub (newBinder below): their object is an Interface.
    std::shared_ptr<ndk::ICInterface> local = ndk::ICInterface::localInterface(binder.rawHandle());
    if (local != nullptr) {
        return std::static_pointer_cast<Interface>(std::move(local));
    }
    return ndk::SharedRefBase::newShared<Proxy>(binder);
}

template <typename Interface>
binder_status_t writeInterface(AParcel* parcel, const std::shared_ptr<Interface>& instance) {
    if (instance == nullptr) {
        return AParcel_writeStrongBinder(parcel, nullptr);
    }
    return AParcel_writeStrongBinder(parcel, instance->asBinder().rawHandle());
}

template <typename Interface>
binder_status_t readInterface(const AParcel* parcel, std::shared_ptr<Interface>* instance) {
    ndk::SpAIBinder binder;
    const binder_status_t read = AParcel_readStrongBinder(parcel, binder.outParam());
    if (read != STATUS_OK) {
        return read;
    }
    *instance = Interface::fromBinder(binder);
    return STATUS_OK;
}

// Installs `impl` in `*slot`; an empty reference is refused and leaves the slot as it is.
template <typename Interface>
bool installDefault(std::shared_ptr<Interface>* slot, const std::shared_ptr<Interface>& impl) {
    if (impl == nullptr) {
        return false;
    }
    *slot = impl;
    return true;
}

// ---- the stub's binder ----

// A new binder of `binderClass` for the stub's object; empty when there is no class or
// the platform could not make one.
inline ndk::SpAIBinder newBinder(AIBinder_Class* binderClass, ndk::ICInterface* object) {
    // Without a class (the platform refused it at load) there is no binder to make: the
    // object stays reachable only in this process, and asBinder() gives an empty binder.
    if (binderClass == nullptr) {
        return ndk::SpAIBinder();
    }
    // The class's create hook takes its argument as the ndk::ICInterface it records.
    AIBinder* binder = AIBinder_new(binderClass, static_cast<void*>(object));
    // A binder the platform could not make (out of memory) is not marked: there is
    // nothing to mark, and the empty result tells the caller.
    if (binder != nullptr) {
        AIBinder_markVintfStability(binder);
    }
    return ndk::SpAIBinder(binder);
}

// ---- the transaction handler ----

// One function per method: it reads the arguments in wire order (a failed read ends the
// call with its code and an empty reply), calls the method once and writes its outcome.
template <typename Interface>
using MethodHandler = binder_status_t (*)(Interface&, const AParcel*, AParcel*);

// The body of Interface's binder class's handler: the meta queries are answered from the
// interface's constants, a method's code goes to the handler `handlerFor` finds for it.
template <typename Interface>
binder_status_t onTransact(AIBinder* binder, transaction_code_t code, const AParcel* request,
                           AParcel* reply,
                           MethodHandler<Interface> (*handlerFor)(transaction_code_t)) {
    // Binders of this class come only from the stub's createBinder, so the object is the
    // Interface it recorded. This reference of the handler's own keeps it alive to the end
    // of the call, after the reply is complete, even if the binder dies meanwhile. It stays
    // the one localInterface gave, converted where it is used: a converted copy would cost
    // a count up and down (two locked instructions once the process has threads) per call.
    const std::shared_ptr<ndk::ICInterface> impl = ndk::ICInterface::localInterface(binder);
    switch (code) {
        case kGetInterfaceHash:
            return answerHash(reply, Interface::hash);
        case kGetInterfaceVersion:
            return answerVersion(reply, Interface::version);
        default:
            break;
    }
    const MethodHandler<Interface> handler = handlerFor(code);
    if (handler == nullptr) {
        return STATUS_UNKNOWN_TRANSACTION;
    }
    // Never the case for binders made by the stub; answered without reading or calling
    // anything rather than dereferencing null.
    if (impl == nullptr) {
        return kNoImplementation;
    }
    return handler(static_cast<Interface&>(*impl), request, reply);
}

// Reads `values` in this order; the first failed read ends it with its code.
inline binder_status_t readArguments(const AParcel* /*request*/) { return STATUS_OK; }
template <typename First, typename... Rest>
binder_status_t readArguments(const AParcel* request, First* first, Rest*... rest) {
    const binder_status_t read = ndk::AParcel_readValue(request, first);
    if (read != STATUS_OK) {
        return read;
    }
    return readArguments(request, rest...);
}

// ---- the meta answers and the default class ----

// What a stub's or a default's meta method answers: `value`, with an OK status. The
// version goes by value: a reference would make the interface's constant a symbol the
// library exports.
inline ndk::OwnedAStatus answerOk(int32_t* out, int32_t value) {
    *out = value;
    return ndk::OwnedAStatus(AStatus_newOk());
}
inline ndk::OwnedAStatus answerOk(std::string* out, const std::string& value) {
    *out = value;
    return ndk::OwnedAStatus(AStatus_newOk());
}

// What every interface method of a default class answers.
inline ndk::OwnedAStatus unknownTransaction() {
    return ndk::OwnedAStatus(AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION));
}

// ---- the proxies ----

// Writes `values` in this order, after checking that each fits the wire, so that a
// refused one leaves the request as it was.
inline binder_status_t writeEach(AParcel* /*request*/) { return STATUS_OK; }
template <typename First, typename... Rest>
binder_status_t writeEach(AParcel* request, const First& first, const Rest&... rest) {
    const binder_status_t written = ndk::AParcel_writeData(request, first);
    if (written != STATUS_OK) {
        return written;
    }
    return writeEach(request, rest...);
}
template <typename... Values>
binder_status_t writeArguments(AParcel* request, const Values&... values) {
    if (!(fitsWireCount(values) && ...)) {
        return STATUS_BAD_VALUE;
    }
    return writeEach(request, values...);
}

// The fallback argument of transact: `method` called with `arguments` on Interface's
// installed default. The arguments are the proxy method's own, held by reference.
template <typename Interface, typename... Parameters, typename... Arguments>
auto onDefault(ndk::OwnedAStatus (Interface::*method)(Parameters...), Arguments&... arguments) {
    return [method, held = std::tuple<Arguments&...>(arguments...)](ndk::OwnedAStatus* result) {
        return callDefault(Interface::getDefaultImpl(), result, [&](Interface& fallback) {
            return std::apply(
                    [&](Arguments&... unpacked) { return (fallback.*method)(unpacked...); }, held);
        });
    };
}

// A proxy's version query: the cached answer, else the remote's, which is then cached.
// `cache` holds -1 until the remote has answered.
template <typename Interface>
ndk::OwnedAStatus cachedVersionQuery(ndk::ICInterface& proxy, std::atomic<int32_t>& cache,
                                     int32_t* out) {
    const int32_t cached = cache.load(std::memory_order_relaxed);
    if (cached != -1) {
        *out = cached;
        return ndk::OwnedAStatus(AStatus_fromStatus(STATUS_OK));
    }
    return transact(
            proxy, kGetInterfaceVersion, nothingToWrite,
            [&](const AParcel* reply) {
                const binder_status_t read = ndk::AParcel_readValue(reply, out);
                if (read == STATUS_OK) {
                    cache.store(*out, std::memory_order_relaxed);
                }
                return read;
            },
            onDefault(&Interface::getInterfaceVersion, out));
}

// A proxy's hash query: the cached answer, else the remote's, which is then cached.
// `cache` holds "-1" until the remote has answered and is guarded by `cacheLock`.
template <typename Interface>
ndk::OwnedAStatus cachedHashQuery(ndk::ICInterface& proxy, std::mutex& cacheLock,
                                  std::string& cache, std::string* out) {
    // Held to the end, the parcels' release and any fallback included, so that
    // concurrent first queries send one transaction between them.
    std::lock_guard<std::mutex> lock(cacheLock);
    if (cache != "-1") {
        *out = cache;
        return ndk::OwnedAStatus(AStatus_fromStatus(STATUS_OK));
    }
    return transact(
            proxy, kGetInterfaceHash, nothingToWrite,
            [&](const AParcel* reply) {
                const binder_status_t read = ndk::AParcel_readValue(reply, out);
                if (read == STATUS_OK) {
                    cache = *out;
                }
                return read;
            },
            onDefault(&Interface::getInterfaceHash, out));
}

// ---- the load-time registration ----

// Defines a binder class when the library is loaded, into a handle of the interface's
// source. Each interface derives its registration (the interface's friend) from it and
// releases its default in the destructor. Being a static object, that destructor is
// registered to run at exit as soon as the constructor has completed, right after the
// class definition. A refused class leaves the handle null and the library loads all the
// same.
class ClassRegistration {
public:
    ClassRegistration(AIBinder_Class** binderClass, const char* descriptor,
                      AIBinder_Class_onTransact onTransact) {
        *binderClass = ndk::ICInterface::defineBinderClass(descriptor, onTransact);
    }
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;
};

}  // namespace aidl::vendor::orvek::hardware::nfc::internal
