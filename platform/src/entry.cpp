// The binder C API and the test hooks of <binder_host/testing.h> (the host-only helpers
// of <binder_host/service_names.h>, <binder_host/shell_command.h> and
// <binder_host/call_spin.h> are exported from their own sources). Each C API function
// counts the call, shows it to the observer, applies failure injection, checks its C
// arguments and then calls the internal code, which never comes back through here: the
// platform's own work is not counted. The test hooks are not counted.
//
// A call refused by failure injection returns the armed status when it returns a status
// or another integer, null when it returns a pointer, false when it returns a bool, and
// does not run at all when it returns nothing. AIBinder_transact is the one exception: a
// refused transaction still takes ownership of the request, as every transaction does.
//
// A null handle where one is required gives STATUS_UNEXPECTED_NULL, null, false or 0
// (AIBinder_debugGetRefCount: -1, AStatus_getExceptionCode: EX_NULL_POINTER,
// AStatus_getMessage: an empty text). No C++ exception leaves this file: running out of
// memory gives STATUS_NO_MEMORY, null or false.
#include <memory>
#include <new>
#include <type_traits>

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <android/binder_parcel.h>
#include <android/binder_process.h>
#include <android/binder_stability.h>
#include <android/binder_status.h>
#include <binder_host/testing.h>

#include "binder.h"
#include "calling_identity.h"
#include "hooks.h"
#include "parcel.h"
#include "process.h"
#include "remote_view.h"
#include "service_manager.h"
#include "status.h"

// Gives a function C linkage and default visibility, so its name stays unmangled and it remains
// exported even when the library is built with hidden visibility. Anything added here without the
// macro is an ordinary C++ function.
#define BINDER_HOST_API extern "C" __attribute__((visibility("default")))

namespace {

using binder_host::Fn;
using binder_host::Refusal;

// Picks the refused value at compile time from the return type R alone. The branches not chosen
// are discarded, which is what lets one template serve void, pointers and integers: a static_cast
// from a status to a pointer would not compile.
template <typename R>
R refusedResult(binder_status_t status) {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else if constexpr (std::is_same_v<R, bool>) {
        // bool has to be caught before the integer cast below: any non-zero status converts to
        // true, so a refused AStatus_isOk armed with -12 would otherwise report success.
        return false;
    } else {
        // The status keeps its bits, not its sign, when R is unsigned. A status of -1 comes out of
        // AIBinder_getCallingUid as the uid 4294967295, while AParcel_getDataSize returns it as a
        // size of -1.
        return static_cast<R>(status);
    }
}

// Shares the mapping used for injected failures, so a caller sees the same shape of result whether
// memory really ran out or a test armed STATUS_NO_MEMORY.
template <typename R>
R outOfMemoryResult() {
    return refusedResult<R>(STATUS_NO_MEMORY);
}

// The common path of the counted functions. The return type is taken from the body, so the
// lambda's own return type decides what a refusal looks like; changing it from a status to a
// pointer changes the refused result as well. firstIsPointer tells enterCall whether a null first
// is a null argument or merely a placeholder.
template <typename Body>
auto counted(Fn fn, const void* first, bool firstIsPointer, Body&& body) -> decltype(body()) {
    using R = decltype(body());
    // Entered before the body, so a call is on record even if its body blocks or runs out of
    // memory. After a refusal the body is skipped whole: a refused create allocates nothing and a
    // refused delete leaves its object alive.
    if (Refusal refusal = binder_host::enterCall(fn, first, firstIsPointer)) {
        return refusedResult<R>(refusal.status);
    }
    try {
        // Also valid when R is void, since a void function may return a void expression. That
        // spares the functions without a result a separate path.
        return body();
    } catch (const std::bad_alloc&) {
        return outOfMemoryResult<R>();
    }
}

// For functions whose first parameter is a pointer.
template <typename Body>
auto onPointer(Fn fn, const void* first, Body&& body) {
    // A null first argument is not refused at this point; it is only passed on to be counted and
    // observed. Each body must therefore test the pointer itself before using it.
    return counted(fn, first, true, std::forward<Body>(body));
}

// For functions whose first parameter is not a pointer, or that take none.
template <typename Body>
auto onValue(Fn fn, Body&& body) {
    // The null handed on here stands for no pointer at all, hence the false beside it. A function
    // that takes a pointer first belongs in onPointer, or its null calls would go unnoticed.
    return counted(fn, nullptr, false, std::forward<Body>(body));
}

}  // namespace

// ---- binder_status.h ----

// Each status is made straight in its heap storage from the factory's result (a prvalue),
// with no temporary to move from and destroy: the proxies make one on every call.

BINDER_HOST_API AStatus* AStatus_newOk(void) {
    return onValue(Fn::AStatus_newOk, [] { return new AStatus(); });
}

BINDER_HOST_API AStatus* AStatus_fromExceptionCode(binder_exception_t exception) {
    return onValue(Fn::AStatus_fromExceptionCode,
                   [&] { return new AStatus(AStatus::fromException(exception, nullptr)); });
}

BINDER_HOST_API AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception,
                                                              const char* message) {
    // The message goes to the factory unchecked, and the variant without a message passes null to
    // the same factory. If building the status throws, the new-expression releases the storage it
    // had obtained before counted turns the exception into null.
    return onValue(Fn::AStatus_fromExceptionCodeWithMessage,
                   [&] { return new AStatus(AStatus::fromException(exception, message)); });
}

BINDER_HOST_API AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
    return onValue(Fn::AStatus_fromServiceSpecificError, [&] {
        return new AStatus(AStatus::fromServiceSpecific(serviceSpecific, nullptr));
    });
}

BINDER_HOST_API AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                                     const char* message) {
    return onValue(Fn::AStatus_fromServiceSpecificErrorWithMessage, [&] {
        return new AStatus(AStatus::fromServiceSpecific(serviceSpecific, message));
    });
}

BINDER_HOST_API AStatus* AStatus_fromStatus(binder_status_t status) {
    return onValue(Fn::AStatus_fromStatus, [&] {
        // The OK status is made inline: a proxy asks for one at the end of every call.
        return status == STATUS_OK ? new AStatus() : new AStatus(AStatus::fromStatus(status));
    });
}

// False has several causes: a status that is not OK, a null status, or an injected refusal. For a
// null status AStatus_getExceptionCode gives EX_NULL_POINTER, which agrees with false here.
BINDER_HOST_API bool AStatus_isOk(const AStatus* status) {
    return onPointer(Fn::AStatus_isOk, status, [&] { return status != nullptr && status->isOk(); });
}

BINDER_HOST_API binder_exception_t AStatus_getExceptionCode(const AStatus* status) {
    // The return type is spelled out because the two operands differ in type, an integer typedef
    // and an enumerator. Stating it keeps R the declared C type rather than whatever the
    // conditional yields.
    return onPointer(Fn::AStatus_getExceptionCode, status, [&]() -> binder_exception_t {
        return status != nullptr ? status->exception : EX_NULL_POINTER;
    });
}

BINDER_HOST_API int32_t AStatus_getServiceSpecificError(const AStatus* status) {
    return onPointer(Fn::AStatus_getServiceSpecificError, status, [&]() -> int32_t {
        return status != nullptr ? status->serviceSpecificError() : 0;
    });
}

BINDER_HOST_API binder_status_t AStatus_getStatus(const AStatus* status) {
    return onPointer(Fn::AStatus_getStatus, status, [&]() -> binder_status_t {
        return status != nullptr ? status->statusCode() : STATUS_UNEXPECTED_NULL;
    });
}

// The text belongs to the status: the pointer is good only until the status is deleted or its
// message changes, and the caller must not free it.
BINDER_HOST_API const char* AStatus_getMessage(const AStatus* status) {
    return onPointer(Fn::AStatus_getMessage, status, [&]() -> const char* {
        return status != nullptr ? status->message.c_str() : "";
    });
}

// Unlike the message, the description is made anew for the caller, who hands it back through
// AStatus_deleteDescription. That function uses the deallocation matching newDescription, so free
// or delete must not be used in its place.
BINDER_HOST_API const char* AStatus_getDescription(const AStatus* status) {
    return onPointer(Fn::AStatus_getDescription, status, [&]() -> const char* {
        return status != nullptr ? status->newDescription() : nullptr;
    });
}

BINDER_HOST_API void AStatus_deleteDescription(const char* description) {
    onPointer(Fn::AStatus_deleteDescription, description,
              [&] { AStatus::deleteDescription(description); });
}

// Deleting null does nothing, as delete guarantees, but the call is still counted.
BINDER_HOST_API void AStatus_delete(AStatus* status) {
    onPointer(Fn::AStatus_delete, status, [&] { delete status; });
}

// ---- binder_parcel.h ----

BINDER_HOST_API AParcel* AParcel_create(void) {
    return onValue(Fn::AParcel_create, [] { return new AParcel(); });
}

BINDER_HOST_API void AParcel_delete(AParcel* parcel) {
    onPointer(Fn::AParcel_delete, parcel, [&] { delete parcel; });
}

BINDER_HOST_API int32_t AParcel_getDataSize(const AParcel* parcel) {
    return onPointer(Fn::AParcel_getDataSize, parcel, [&]() -> int32_t {
        return parcel != nullptr ? static_cast<int32_t>(parcel->dataSize()) : 0;
    });
}

BINDER_HOST_API int32_t AParcel_getDataPosition(const AParcel* parcel) {
    return onPointer(Fn::AParcel_getDataPosition, parcel, [&]() -> int32_t {
        return parcel != nullptr ? static_cast<int32_t>(parcel->position()) : 0;
    });
}

// The parcel is const, yet its position moves: const on the reading side does not mean that the
// parcel stays unchanged. The signed position is passed on as given, so judging a negative or too
// large one is left to setPosition.
BINDER_HOST_API binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position) {
    return onPointer(Fn::AParcel_setDataPosition, parcel, [&]() -> binder_status_t {
        return parcel != nullptr ? parcel->setPosition(position) : STATUS_UNEXPECTED_NULL;
    });
}

BINDER_HOST_API binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value) {
    return onPointer(Fn::AParcel_writeInt32, parcel, [&]() -> binder_status_t {
        return parcel != nullptr ? parcel->writeInt32(value) : STATUS_UNEXPECTED_NULL;
    });
}

BINDER_HOST_API binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value) {
    return onPointer(Fn::AParcel_readInt32, parcel, [&]() -> binder_status_t {
        // Both pointers are tested before the read, so a call with a null destination leaves the
        // read position where it was. The explicit return type is needed here: the two returns
        // have different types, and deduction would fail.
        if (parcel == nullptr || value == nullptr) return STATUS_UNEXPECTED_NULL;
        return parcel->readInt32(value);
    });
}

BINDER_HOST_API binder_status_t AParcel_writeBool(AParcel* parcel, bool value) {
    return onPointer(Fn::AParcel_writeBool, parcel, [&]() -> binder_status_t {
        return parcel != nullptr ? parcel->writeBool(value) : STATUS_UNEXPECTED_NULL;
    });
}

BINDER_HOST_API binder_status_t AParcel_readBool(const AParcel* parcel, bool* value) {
    return onPointer(Fn::AParcel_readBool, parcel, [&]() -> binder_status_t {
        if (parcel == nullptr || value == nullptr) return STATUS_UNEXPECTED_NULL;
        return parcel->readBool(value);
    });
}

BINDER_HOST_API binder_status_t AParcel_writeString(AParcel* parcel, const char* string,
                                                    int32_t length) {
    return onPointer(Fn::AParcel_writeString, parcel, [&]() -> binder_status_t {
        // Only the parcel is tested. The string and length travel on as a pair, so whether a null
        // string or a negative length is acceptable is decided by writeString alone.
        return parcel != nullptr ? parcel->writeString(string, length) : STATUS_UNEXPECTED_NULL;
    });
}

BINDER_HOST_API binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                                   AParcel_stringAllocator allocator) {
    return onPointer(Fn::AParcel_readString, parcel, [&]() -> binder_status_t {
        // stringData is an opaque value for the allocator, so null is legitimate and goes
        // unchecked. The allocator is required, since it supplies the buffer the text is read
        // into.
        if (parcel == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
        return parcel->readString(stringData, allocator);
    });
}

BINDER_HOST_API binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* arrayData,
                                                       int32_t length) {
    return onPointer(Fn::AParcel_writeByteArray, parcel, [&]() -> binder_status_t {
        return parcel != nullptr ? parcel->writeByteArray(arrayData, length)
                                 : STATUS_UNEXPECTED_NULL;
    });
}

BINDER_HOST_API binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                                      AParcel_byteArrayAllocator allocator) {
    return onPointer(Fn::AParcel_readByteArray, parcel, [&]() -> binder_status_t {
        if (parcel == nullptr || allocator == nullptr) return STATUS_UNEXPECTED_NULL;
        return parcel->readByteArray(arrayData, allocator);
    });
}

BINDER_HOST_API binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder) {
    return onPointer(Fn::AParcel_writeStrongBinder, parcel, [&]() -> binder_status_t {
        // A null binder is not an error at this level and reaches writeStrongBinder; only a null
        // parcel is refused here.
        return parcel != nullptr ? parcel->writeStrongBinder(binder) : STATUS_UNEXPECTED_NULL;
    });
}

BINDER_HOST_API binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder) {
    return onPointer(Fn::AParcel_readStrongBinder, parcel, [&]() -> binder_status_t {
        if (parcel == nullptr || binder == nullptr) return STATUS_UNEXPECTED_NULL;
        return parcel->readStrongBinder(binder);
    });
}

BINDER_HOST_API binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status) {
    return onPointer(Fn::AParcel_writeStatusHeader, parcel, [&]() -> binder_status_t {
        if (parcel == nullptr || status == nullptr) return STATUS_UNEXPECTED_NULL;
        return parcel->writeStatusHeader(*status);
    });
}

BINDER_HOST_API binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status) {
    return onPointer(Fn::AParcel_readStatusHeader, parcel, [&]() -> binder_status_t {
        if (parcel == nullptr || status == nullptr) return STATUS_UNEXPECTED_NULL;
        // Held in a unique_ptr until the result is known. On failure anything already read is
        // freed and the caller's *status stays untouched; on success release hands the status to
        // the caller, who ends it with AStatus_delete.
        std::unique_ptr<AStatus> read;
        binder_status_t result = parcel->readStatusHeader(&read);
        if (result == STATUS_OK) *status = read.release();
        return result;
    });
}

// ---- binder_ibinder.h ----

BINDER_HOST_API AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                                      AIBinder_Class_onCreate onCreate,
                                                      AIBinder_Class_onDestroy onDestroy,
                                                      AIBinder_Class_onTransact onTransact) {
    // The descriptor is what the observer sees as the first argument, so a test can tell which
    // interface is being defined. Neither it nor the callbacks are checked before defineClass gets
    // them.
    return onPointer(Fn::AIBinder_Class_define, interfaceDescriptor, [&] {
        // Classes are immutable apart from their atomic hooks; the C API hands them out
        // non-const only so that the hooks can be set.
        return const_cast<AIBinder_Class*>(
                binder_host::defineClass(interfaceDescriptor, onCreate, onDestroy, onTransact));
    });
}

BINDER_HOST_API void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
    onPointer(Fn::AIBinder_Class_setOnDump, clazz, [&] {
        if (clazz != nullptr) clazz->setOnDump(onDump);
    });
}

BINDER_HOST_API void AIBinder_Class_setHandleShellCommand(
        AIBinder_Class* clazz, AIBinder_handleShellCommand handleShellCommand) {
    onPointer(Fn::AIBinder_Class_setHandleShellCommand, clazz, [&] {
        if (clazz != nullptr) clazz->setHandleShellCommand(handleShellCommand);
    });
}

BINDER_HOST_API const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
    return onPointer(Fn::AIBinder_Class_getDescriptor, clazz, [&]() -> const char* {
        // Points into the class itself. The descriptor does not change once the class is defined,
        // so the text stays good as long as the class does.
        return clazz != nullptr ? clazz->descriptor.c_str() : nullptr;
    });
}

BINDER_HOST_API AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
    return onPointer(Fn::AIBinder_new, clazz, [&]() -> AIBinder* {
        // Only the class is needed here; args is opaque to the platform's entry layer and may be
        // null.
        if (clazz == nullptr) return nullptr;
        return binder_host::LocalBinder::create(clazz, args);
    });
}

BINDER_HOST_API bool AIBinder_isRemote(const AIBinder* binder) {
    return onPointer(Fn::AIBinder_isRemote, binder,
                     [&] { return binder != nullptr && binder->isRemote(); });
}

BINDER_HOST_API bool AIBinder_isAlive(const AIBinder* binder) {
    return onPointer(Fn::AIBinder_isAlive, binder,
                     [&] { return binder != nullptr && binder_host::isAlive(binder); });
}

BINDER_HOST_API binder_status_t AIBinder_ping(AIBinder* binder) {
    return onPointer(Fn::AIBinder_ping, binder, [&]() -> binder_status_t {
        return binder != nullptr ? binder_host::ping(binder) : STATUS_UNEXPECTED_NULL;
    });
}

BINDER_HOST_API binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args,
                                              uint32_t numArgs) {
    return onPointer(Fn::AIBinder_dump, binder, [&]() -> binder_status_t {
        if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
        return binder_host::dump(binder, fd, args, numArgs);
    });
}

// With no result to report through, a null binder is silently ignored. A refused call takes no
// reference, so a test that arms this function must not let the matching AIBinder_decStrong run,
// or it would drop a reference that was never added.
BINDER_HOST_API void AIBinder_incStrong(AIBinder* binder) {
    onPointer(Fn::AIBinder_incStrong, binder, [&] {
        if (binder != nullptr) binder->incStrong();
    });
}

BINDER_HOST_API void AIBinder_decStrong(AIBinder* binder) {
    onPointer(Fn::AIBinder_decStrong, binder, [&] {
        // This may drop the last reference. The pointer was shown to the observer before the body
        // ran, and nothing here touches it afterwards; keep it so.
        if (binder != nullptr) binder->decStrong();
    });
}

BINDER_HOST_API int32_t AIBinder_debugGetRefCount(AIBinder* binder) {
    return onPointer(Fn::AIBinder_debugGetRefCount, binder,
                     [&]() -> int32_t { return binder != nullptr ? binder->strongCount() : -1; });
}

BINDER_HOST_API bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
    return onPointer(Fn::AIBinder_associateClass, binder, [&] {
        // Both handles are required, but only the binder is the call's first argument: a null
        // class gives false without being counted as a null call.
        return binder != nullptr && clazz != nullptr && binder->associateClass(clazz);
    });
}

BINDER_HOST_API const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
    return onPointer(Fn::AIBinder_getClass, binder, [&]() -> const AIBinder_Class* {
        return binder != nullptr ? binder->getClass() : nullptr;
    });
}

BINDER_HOST_API void* AIBinder_getUserData(AIBinder* binder) {
    return onPointer(Fn::AIBinder_getUserData, binder, [&]() -> void* {
        return binder != nullptr ? binder_host::userData(binder) : nullptr;
    });
}

BINDER_HOST_API uid_t AIBinder_getCallingUid(void) {
    // The identity is per thread. While a dispatch is being served it is the caller's; on a helper
    // thread the service starts itself, no ScopedCallingIdentity is in force and the answer is
    // this process's own uid.
    return onValue(Fn::AIBinder_getCallingUid, [] { return binder_host::callingIdentity().uid; });
}

BINDER_HOST_API pid_t AIBinder_getCallingPid(void) {
    return onValue(Fn::AIBinder_getCallingPid, [] { return binder_host::callingIdentity().pid; });
}

BINDER_HOST_API binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
    return onPointer(Fn::AIBinder_prepareTransaction, binder, [&]() -> binder_status_t {
        if (binder == nullptr || in == nullptr) return STATUS_UNEXPECTED_NULL;
        return binder_host::prepareTransaction(binder, in);
    });
}

BINDER_HOST_API binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code,
                                                  AParcel** in, AParcel** out,
                                                  binder_flags_t flags) {
    // Taken before anything else: the request is the callee's whatever happens next.
    std::unique_ptr<AParcel> request;
    // This stands outside the counted body because a refusal skips that body. With status -12
    // armed, the function returns -12, *in is already null, and the unique_ptr frees the request
    // on return.
    if (in != nullptr) {
        request.reset(*in);
        *in = nullptr;
    }
    // Cleared before the refusal check as well, so a caller that looks at *out after a failed call
    // finds null and not a stale parcel.
    if (out != nullptr) *out = nullptr;
    return onPointer(Fn::AIBinder_transact, binder, [&]() -> binder_status_t {
        // A null request covers both a null in and an in that pointed to null. When only the
        // binder or out is missing, the request is still freed as the function returns.
        if (binder == nullptr || request == nullptr || out == nullptr)
            return STATUS_UNEXPECTED_NULL;
        // Ownership moves on to the internal transact. Whichever way the request ends, no
        // AParcel_delete is counted for it, because its release does not pass through the C API.
        return binder_host::transact(binder, code, std::move(request), out, flags);
    });
}

BINDER_HOST_API AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) {
    return onPointer(Fn::AIBinder_Weak_new, binder, [&]() -> AIBinder_Weak* {
        return binder != nullptr ? new AIBinder_Weak(binder) : nullptr;
    });
}

BINDER_HOST_API void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) {
    onPointer(Fn::AIBinder_Weak_delete, weakBinder, [&] { delete weakBinder; });
}

BINDER_HOST_API AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
    return onPointer(Fn::AIBinder_Weak_promote, weakBinder, [&]() -> AIBinder* {
        // Null can mean a null weak handle, a failed promotion or a refusal, so callers have one
        // case to handle.
        return weakBinder != nullptr ? weakBinder->promote() : nullptr;
    });
}

BINDER_HOST_API AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
        AIBinder_DeathRecipient_onBinderDied onBinderDied) {
    // The callback is cast to an object pointer only so that it can be observed and tested for
    // null like other first arguments; it is never called through that form.
    return onPointer(Fn::AIBinder_DeathRecipient_new, reinterpret_cast<const void*>(onBinderDied),
                     [&]() -> AIBinder_DeathRecipient* {
                         if (onBinderDied == nullptr) return nullptr;
                         return new AIBinder_DeathRecipient(onBinderDied);
                     });
}

BINDER_HOST_API void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    onPointer(Fn::AIBinder_DeathRecipient_delete, recipient, [&] { delete recipient; });
}

BINDER_HOST_API binder_status_t AIBinder_linkToDeath(AIBinder* binder,
                                                     AIBinder_DeathRecipient* recipient,
                                                     void* cookie) {
    return onPointer(Fn::AIBinder_linkToDeath, binder, [&]() -> binder_status_t {
        // The cookie is opaque and may be null, so it is not among the required arguments.
        // AIBinder_unlinkToDeath takes the same three values.
        if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
        return binder_host::linkToDeath(binder, recipient, cookie);
    });
}

BINDER_HOST_API binder_status_t AIBinder_unlinkToDeath(AIBinder* binder,
                                                       AIBinder_DeathRecipient* recipient,
                                                       void* cookie) {
    return onPointer(Fn::AIBinder_unlinkToDeath, binder, [&]() -> binder_status_t {
        if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
        return binder_host::unlinkToDeath(binder, recipient, cookie);
    });
}

// ---- binder_stability.h ----

BINDER_HOST_API void AIBinder_markVintfStability(AIBinder* binder) {
    onPointer(Fn::AIBinder_markVintfStability, binder, [&] {
        if (binder != nullptr) binder->markVintfStability();
    });
}

// ---- binder_process.h ----

BINDER_HOST_API bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    return onValue(Fn::ABinderProcess_setThreadPoolMaxThreadCount,
                   [&] { return binder_host::setThreadPoolMaxThreadCount(numThreads); });
}

BINDER_HOST_API void ABinderProcess_startThreadPool(void) {
    onValue(Fn::ABinderProcess_startThreadPool, [] { binder_host::startThreadPool(); });
}

BINDER_HOST_API void ABinderProcess_joinThreadPool(void) {
    // Counting happens on entry, so a thread that stays inside joinThreadPool already shows in
    // ABinderHost_callCount.
    onValue(Fn::ABinderProcess_joinThreadPool, [] { binder_host::joinThreadPool(); });
}

// ---- binder_manager.h ----

BINDER_HOST_API binder_exception_t AServiceManager_addService(AIBinder* binder,
                                                              const char* instance) {
    // The result is an exception code, yet a refusal or lack of memory puts a status value in it
    // unchanged: an armed -12 is returned as -12. Null binders and instance names are passed on
    // for addService to judge.
    return onPointer(Fn::AServiceManager_addService, binder,
                     [&] { return binder_host::addService(binder, instance); });
}

BINDER_HOST_API AIBinder* AServiceManager_checkService(const char* instance) {
    return onPointer(Fn::AServiceManager_checkService, instance,
                     [&] { return binder_host::checkService(instance); });
}

BINDER_HOST_API AIBinder* AServiceManager_waitForService(const char* instance) {
    // The name goes on unchecked, as in the other lookups. A null result does not tell a refused
    // call from one that found no service.
    return onPointer(Fn::AServiceManager_waitForService, instance,
                     [&] { return binder_host::waitForService(instance); });
}

BINDER_HOST_API AIBinder* AServiceManager_getService(const char* instance) {
    return onPointer(Fn::AServiceManager_getService, instance,
                     [&] { return binder_host::getService(instance); });
}

// ---- binder_host/testing.h: not counted ----

BINDER_HOST_API uint64_t ABinderHost_callCount(const char* function) {
    // Adds up the counts of running and ended threads since the last reset. An unknown or null
    // name gives 0, so a misspelt function looks the same as one that was not called.
    return binder_host::callCount(function);
}

BINDER_HOST_API uint64_t ABinderHost_nullCallCount(const char* function) {
    return binder_host::nullCallCount(function);
}

// Nothing is zeroed; the current totals become the new baseline. With 7 calls on record, a reset
// followed by 3 more gives 10 - 7 = 3. Live counts and armed failures are unaffected.
BINDER_HOST_API void ABinderHost_resetCallCounts(void) { binder_host::resetCallCounts(); }

BINDER_HOST_API void ABinderHost_setCallObserver(void (*observer)(const char* function,
                                                                  const void* firstArgument)) {
    // The observer runs on the calling thread and before failures are applied, so it sees refused
    // calls too. It is invoked for counted calls it makes itself, so it must guard against
    // recursion. Null removes it.
    binder_host::setCallObserver(observer);
}

BINDER_HOST_API void ABinderHost_failCall(const char* function, uint32_t callsToSkip,
                                          binder_status_t status) {
    // With callsToSkip 2, the next two calls run, the third is refused and the fourth runs again,
    // since a failure is spent once it fires. Arming the same function again replaces its earlier
    // failure, and an unknown name is ignored.
    binder_host::failCall(function, callsToSkip, status);
}

// Disarms failures that have not fired yet; the observer stays installed.
BINDER_HOST_API void ABinderHost_clearFailures(void) { binder_host::clearFailures(); }

BINDER_HOST_API int64_t ABinderHost_liveCount(const char* type) {
    // A sum over threads, since an object may be made on one thread and deleted on another,
    // leaving 1 and -1 that cancel out. A null or unknown type gives -1.
    return binder_host::liveCount(type);
}

BINDER_HOST_API AIBinder* ABinderHost_makeRemote(AIBinder* local) {
    // This hook does not go through counted, so it needs its own handler to turn lack of memory
    // into null.
    try {
        return binder_host::makeRemote(local);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BINDER_HOST_API void ABinderHost_killRemote(AIBinder* remote) { binder_host::killRemote(remote); }
