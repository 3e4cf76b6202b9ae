// Method outcomes as one line of text for people: the exception or transport code by
// name, its number, and the service's message when there is one.
#pragma once

#include <string>

#include <android/binder_status.h>

namespace orvek::nfc_sample {

// "STATUS_DEAD_OBJECT", or null for a code without a name.
const char* statusCodeSymbol(binder_status_t code);
// "STATUS_DEAD_OBJECT (-32)"; an unnamed code as its number alone.
std::string statusCodeName(binder_status_t code);
// "EX_ILLEGAL_STATE", or null for a code without a name.
const char* exceptionName(binder_exception_t code);
// "EX_ILLEGAL_STATE (-5)"; an unnamed code as its number alone.
std::string exceptionCodeName(binder_exception_t code);
// "ok", "EX_ILLEGAL_ARGUMENT (-3): payload too long", "EX_SERVICE_SPECIFIC 2: ...",
// "transaction failed: STATUS_DEAD_OBJECT (-32)". A null status reads "no status".
std::string describeStatus(const AStatus* status);

}  // namespace orvek::nfc_sample
