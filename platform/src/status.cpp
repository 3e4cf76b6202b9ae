/*
 * Makes the status values that methods answer with and turns them into readable text. The
 * factories start from a default, OK status and fill in the fields that go with the chosen
 * exception, so the accessors can tell from the exception alone which field counts. description()
 * looks up the names of the codes and joins them with the error and the message; newDescription()
 * copies that text to the heap, for deleteDescription() to free. Heap storage of the objects
 * themselves is taken from and given back to the thread's spare blocks.
 */
#include "status.h"

#include <cstring>

#include "spares.h"

namespace binder_host {

const char* statusName(binder_status_t status) {
    switch (status) {
        case STATUS_OK:
            return "STATUS_OK";
        case STATUS_UNKNOWN_ERROR:
            return "STATUS_UNKNOWN_ERROR";
        case STATUS_NO_MEMORY:
            return "STATUS_NO_MEMORY";
        case STATUS_INVALID_OPERATION:
            return "STATUS_INVALID_OPERATION";
        case STATUS_BAD_VALUE:
            return "STATUS_BAD_VALUE";
        case STATUS_BAD_TYPE:
            return "STATUS_BAD_TYPE";
        case STATUS_NAME_NOT_FOUND:
            return "STATUS_NAME_NOT_FOUND";
        case STATUS_PERMISSION_DENIED:
            return "STATUS_PERMISSION_DENIED";
        case STATUS_NO_INIT:
            return "STATUS_NO_INIT";
        case STATUS_ALREADY_EXISTS:
            return "STATUS_ALREADY_EXISTS";
        case STATUS_DEAD_OBJECT:
            return "STATUS_DEAD_OBJECT";
        case STATUS_FAILED_TRANSACTION:
            return "STATUS_FAILED_TRANSACTION";
        case STATUS_BAD_INDEX:
            return "STATUS_BAD_INDEX";
        case STATUS_NOT_ENOUGH_DATA:
            return "STATUS_NOT_ENOUGH_DATA";
        case STATUS_WOULD_BLOCK:
            return "STATUS_WOULD_BLOCK";
        case STATUS_TIMED_OUT:
            return "STATUS_TIMED_OUT";
        case STATUS_UNKNOWN_TRANSACTION:
            return "STATUS_UNKNOWN_TRANSACTION";
        case STATUS_FDS_NOT_ALLOWED:
            return "STATUS_FDS_NOT_ALLOWED";
        case STATUS_UNEXPECTED_NULL:
            return "STATUS_UNEXPECTED_NULL";
        default:
            return nullptr;
    }
}

const char* exceptionName(binder_exception_t exception) {
    switch (exception) {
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

}  // namespace binder_host

namespace {

// The number follows the name even when there is no name, so an unlisted code can still be
// identified: a null name with value 7 gives "UNKNOWN (7)".
std::string named(const char* name, int32_t value) {
    std::string text = name != nullptr ? name : "UNKNOWN";
    text += " (";
    text += std::to_string(value);
    text += ')';
    return text;
}

}  // namespace

AStatus AStatus::fromException(binder_exception_t exception, const char* message) {
    AStatus result;
    if (exception == EX_NONE) return result;
    result.exception = exception;
    if (exception == EX_TRANSACTION_FAILED) result.status = STATUS_FAILED_TRANSACTION;
    // A std::string must not be assigned from a null pointer, so a null message leaves the text
    // empty.
    if (message != nullptr) result.message = message;
    return result;
}

AStatus AStatus::fromServiceSpecific(int32_t error, const char* message) {
    AStatus result;
    result.exception = EX_SERVICE_SPECIFIC;
    // An error of 0 is still a failure, because isOk() looks at the exception and not at this
    // number.
    result.serviceSpecific = error;
    if (message != nullptr) result.message = message;
    return result;
}

AStatus AStatus::fromStatus(binder_status_t status) {
    AStatus result;
    if (status == STATUS_OK) return result;
    result.exception = EX_TRANSACTION_FAILED;
    result.status = status;
    return result;
}

// Adds the detail that fits the exception, then the message if there is one. For example,
// fromStatus(STATUS_DEAD_OBJECT) gives "Status(EX_TRANSACTION_FAILED (-129), STATUS_DEAD_OBJECT
// (-32))", with no colon because its message is empty.
std::string AStatus::description() const {
    using binder_host::exceptionName;
    using binder_host::statusName;
    if (isOk()) return "Status(OK)";
    std::string text = "Status(" + named(exceptionName(exception), exception);
    if (exception == EX_SERVICE_SPECIFIC) {
        text += ", error " + std::to_string(serviceSpecific);
    } else if (exception == EX_TRANSACTION_FAILED) {
        text += ", " + named(statusName(status), status);
    }
    if (!message.empty()) text += ": '" + message + "'";
    text += ')';
    return text;
}

const char* AStatus::newDescription() const {
    const std::string text = description();
    char* copy = new char[text.size() + 1];
    // The extra byte takes the terminating zero along, which readers of the plain pointer depend
    // on.
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// The array form has to match the new char[] in newDescription(); a null pointer is accepted and
// does nothing.
void AStatus::deleteDescription(const char* description) { delete[] description; }

void* AStatus::operator new(std::size_t size) { return binder_host::takeStatusBlock(size); }

// The sized form is declared so that the block goes back with the same size it was taken with.
void AStatus::operator delete(void* block, std::size_t size) noexcept {
    binder_host::giveStatusBlock(block, size);
}
