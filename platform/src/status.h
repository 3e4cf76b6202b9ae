// AStatus: the outcome of a method as it travels in a reply's status header.
#pragma once

#include <cstddef>
#include <string>

#include <android/binder_status.h>

#include "hooks.h"

// One method outcome: an exception code, the service-specific error that goes with
// EX_SERVICE_SPECIFIC, the transport code that goes with EX_TRANSACTION_FAILED, and a
// message. Immutable once made; any thread may read it.
struct AStatus {
    // An OK status.
    AStatus() = default;

    // Storage of statuses on the heap comes from this thread's spares (spares.h).
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    // EX_NONE gives an OK status and drops the message; EX_TRANSACTION_FAILED without a code
    // carries STATUS_FAILED_TRANSACTION, so that such a status never reads as OK.
    static AStatus fromException(binder_exception_t exception, const char* message);
    static AStatus fromServiceSpecific(int32_t error, const char* message);
    // STATUS_OK gives an OK status; any other code EX_TRANSACTION_FAILED carrying it.
    static AStatus fromStatus(binder_status_t status);

    bool isOk() const { return exception == EX_NONE; }
    // The service-specific error of EX_SERVICE_SPECIFIC; 0 for any other exception.
    int32_t serviceSpecificError() const {
        return exception == EX_SERVICE_SPECIFIC ? serviceSpecific : 0;
    }
    // The transport code of EX_TRANSACTION_FAILED; STATUS_OK for any other exception.
    binder_status_t statusCode() const {
        return exception == EX_TRANSACTION_FAILED ? status : STATUS_OK;
    }
    // Readable text, e.g. "Status(EX_SERVICE_SPECIFIC (-8), error 5: 'busy')".
    std::string description() const;
    // The description as a text of the caller's, freed with deleteDescription.
    const char* newDescription() const;
    static void deleteDescription(const char* description);

    binder_exception_t exception = EX_NONE;
    int32_t serviceSpecific = 0;         // meaningful for EX_SERVICE_SPECIFIC only
    binder_status_t status = STATUS_OK;  // meaningful for EX_TRANSACTION_FAILED only
    std::string message;

private:
    binder_host::LiveCounter<binder_host::LiveType::kStatus> live_;
};

namespace binder_host {

// Names for codes, used in descriptions: "STATUS_DEAD_OBJECT", "EX_SECURITY", or null for
// an unnamed value.
const char* statusName(binder_status_t status);
const char* exceptionName(binder_exception_t exception);

}  // namespace binder_host
