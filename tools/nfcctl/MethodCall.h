// Calls on a service by the interfaces' description: a described transaction with its
// arguments as JSON values, or a raw request for an interface the description does not
// know. What nfcctl's commands all go through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <ndk/binder_auto_utils.h>
#include <nlohmann/json.hpp>

#include "Description.h"
#include "ParcelCodec.h"

namespace orvek::nfcctl {

// A described call's outcome: the method's status (a transport failure is
// EX_TRANSACTION_FAILED carrying it, as a proxy reports it) and, when it succeeded, the
// decoded result (null for a method without one).
struct CallReply {
    ndk::OwnedAStatus status;
    nlohmann::json result;
};

// Calls `transaction` of `group` on `binder`, a binder of the group's descriptor (checked
// by the platform when it takes the class). Fails, saying why, when the arguments do not
// encode or the reply does not decode as described; a refused call is a success with the
// refusal in reply->status; a one-way call succeeds once sent, with no result. Blocks as
// long as the service takes; any thread may call.
bool callDescribed(AIBinder* binder, const describe::Description::Group& group,
                   const describe::Description::Transaction& transaction,
                   const describe::ParcelCodec& codec, const nlohmann::json& arguments,
                   const describe::ParcelCodec::BinderTable* binders, CallReply* reply,
                   std::string* error);

// Sends `code` with `words` (the request after the interface token: whole int32 words, as
// the wire form holds them) and reads the reply back the same way. A call code (up to
// LAST_CALL_TRANSACTION) is preceded by the token of `descriptor`; a platform code goes
// without. Returns the transaction's status; *replyWords is set when it is STATUS_OK.
binder_status_t callRaw(AIBinder* binder, const std::string& descriptor, transaction_code_t code,
                        const std::vector<int32_t>& words, std::vector<int32_t>* replyWords);

// The int32 words of a raw parcel as bytes and back, little-endian as the host's parcels
// hold them; wordsOf fails on a length that is not a multiple of four.
bool wordsOf(const std::vector<uint8_t>& bytes, std::vector<int32_t>* words, std::string* error);
std::vector<uint8_t> bytesOfWords(const std::vector<int32_t>& words);

}  // namespace orvek::nfcctl
