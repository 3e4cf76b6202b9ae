#include "StatusText.h"

namespace orvek::nfc_sample {

const char* statusCodeSymbol(binder_status_t code) {
    const char* name = nullptr;
    switch (code) {
        case STATUS_OK:
            name = "STATUS_OK";
            break;
        case STATUS_UNKNOWN_ERROR:
            name = "STATUS_UNKNOWN_ERROR";
            break;
        case STATUS_NO_MEMORY:
            name = "STATUS_NO_MEMORY";
            break;
        case STATUS_INVALID_OPERATION:
            name = "STATUS_INVALID_OPERATION";
            break;
        case STATUS_BAD_VALUE:
            name = "STATUS_BAD_VALUE";
            break;
        case STATUS_BAD_TYPE:
            name = "STATUS_BAD_TYPE";
            break;
        case STATUS_NAME_NOT_FOUND:
            name = "STATUS_NAME_NOT_FOUND";
            break;
        case STATUS_PERMISSION_DENIED:
            name = "STATUS_PERMISSION_DENIED";
            break;
        case STATUS_NO_INIT:
            name = "STATUS_NO_INIT";
            break;
        case STATUS_ALREADY_EXISTS:
            name = "STATUS_ALREADY_EXISTS";
            break;
        case STATUS_DEAD_OBJECT:
            name = "STATUS_DEAD_OBJECT";
            break;
        case STATUS_FAILED_TRANSACTION:
            name = "STATUS_FAILED_TRANSACTION";
            break;
        case STATUS_BAD_INDEX:
            name = "STATUS_BAD_INDEX";
            break;
        case STATUS_NOT_ENOUGH_DATA:
            name = "STATUS_NOT_ENOUGH_DATA";
            break;
        case STATUS_WOULD_BLOCK:
            name = "STATUS_WOULD_BLOCK";
            break;
        case STATUS_TIMED_OUT:
            name = "STATUS_TIMED_OUT";
            break;
        case STATUS_UNKNOWN_TRANSACTION:
            name = "STATUS_UNKNOWN_TRANSACTION";
            break;
        case STATUS_FDS_NOT_ALLOWED:
            name = "STATUS_FDS_NOT_ALLOWED";
            break;
        case STATUS_UNEXPECTED_NULL:
            name = "STATUS_UNEXPECTED_NULL";
            break;
        default:
            break;
    }
    return name;
}

std::string statusCodeName(binder_status_t code) {
    const char* name = statusCodeSymbol(code);
    const std::string number = std::to_string(code);
    return name ? std::string(name) + " (" + number + ")" : number;
}

const char* exceptionName(binder_exception_t code) {
    switch (code) {
        case EX_NONE:
            return "EX_NONE";
        case EX_SECURITY:
            return "EX_SECURITY";
        case EX_BAD_PARCELABLE:
            return "EX_BAD_PARCELABLE";
        case EX_ILLEGAL_ARGUMENT:
            return "EX_ILLEGAL_ARGUMENT";
        case EX_NULL_POINTER:
            return "EX_NULL_POINTER";
        case EX_ILLEGAL_STATE:
            return "EX_ILLEGAL_STATE";
        case EX_NETWORK_MAIN_THREAD:
            return "EX_NETWORK_MAIN_THREAD";
        case EX_UNSUPPORTED_OPERATION:
            return "EX_UNSUPPORTED_OPERATION";
        case EX_SERVICE_SPECIFIC:
            return "EX_SERVICE_SPECIFIC";
        case EX_PARCELABLE:
            return "EX_PARCELABLE";
        case EX_TRANSACTION_FAILED:
            return "EX_TRANSACTION_FAILED";
        default:
            return nullptr;
    }
}

std::string exceptionCodeName(binder_exception_t code) {
    const char* name = exceptionName(code);
    const std::string number = std::to_string(code);
    return name ? std::string(name) + " (" + number + ")" : number;
}

// Only reads the status; the caller keeps ownership and must still delete it.
std::string describeStatus(const AStatus* status) {
    // Null is answered before any AStatus call gets to see it.
    if (status == nullptr) return "no status";
    if (AStatus_isOk(status)) return "ok";
    const binder_exception_t ex = AStatus_getExceptionCode(status);
    std::string text;
    // This exception says only that the call did not go through; the cause, such as a dead object,
    // is in the status code, so that is what gets named.
    if (ex == EX_TRANSACTION_FAILED) {
        text = "transaction failed: " + statusCodeName(AStatus_getStatus(status));
    } else if (ex == EX_SERVICE_SPECIFIC) {
        text = "EX_SERVICE_SPECIFIC " + std::to_string(AStatus_getServiceSpecificError(status));
    } else {
        text = exceptionCodeName(ex);
    }
    // Copied into a string because the characters belong to the status. The message follows
    // whichever text was chosen above, and an empty one adds no trailing colon.
    const std::string message = AStatus_getMessage(status);
    if (!message.empty()) text += ": " + message;
    return text;
}

}  // namespace orvek::nfc_sample
