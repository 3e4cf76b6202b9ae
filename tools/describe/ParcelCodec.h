// Typed values in and out of parcels by a Description: the arguments of a request in the
// order the description gives, and a reply's status header and result.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <nlohmann/json.hpp>

#include "Description.h"

namespace orvek::describe {

// Values as JSON, one per field:
//   int32        a number; also a string such as "7", "-1" or "0x10"
//   bool         true or false; also "true", "false", "1", "0"
//   string       a JSON string for bytes that are valid UTF-8, {"hex": "..."} for any other
//                bytes, null for a null string (which the interfaces refuse)
//   byte[]       lower-case hex pairs, "deadbeef" ("" is empty); encoding also takes the
//                people's notation ("de:ad be ef", "0xdead") or an array of 0..255; null for a
//                null array
//   enumeration  the enumerator's name, or its number when no enumerator has the value;
//                encoding takes either
//   binder       null, or when decoded {"binder": "local"} / {"binder": "remote"}; encoding
//                takes null or the name of an entry of the caller's binder table
//   string[]     an array of strings
//   fd           neither encoded nor decoded: the public parcel calls carry no descriptors
// Decoding never fails on a value's bytes (text that is not UTF-8 comes out as hex, so
// nothing decoded can make a JSON dump throw); it fails, saying which field, when a field
// cannot be read as its described type or bytes are left over.
//
// A codec borrows its description, which must outlive it, and holds nothing else: any
// number of threads may use one codec at once, each with its own parcels.
class ParcelCodec {
public:
    // Binders a caller lets encoded arguments name; borrowed, not referenced.
    using BinderTable = std::map<std::string, AIBinder*, std::less<>>;

    explicit ParcelCodec(const Description& description) : description_(description) {}

    // Appends the arguments of `transaction`, `arguments` being an array of one value per
    // argument in order, to what `parcel` holds (after the token AIBinder_prepareTransaction
    // wrote, for a request). On a failure says which argument and why; what was already
    // appended stays.
    bool encodeArguments(const Description::Transaction& transaction,
                         const nlohmann::json& arguments, AParcel* parcel, std::string* error,
                         const BinderTable* binders = nullptr) const;
    // The argument values for `transaction` as typed on a command line, one text each: a
    // string argument's bytes as they are ({"hex": ...} when not UTF-8), any other argument
    // as text that encodeArguments parses. Fails for a non-string argument that is not
    // UTF-8 text.
    static bool argumentsFromText(const Description::Transaction& transaction,
                                  const std::vector<std::string>& texts, nlohmann::json* out,
                                  std::string* error);

    // Reads the interface token at the parcel's position and checks it is `group`'s
    // descriptor; nothing for a group whose requests carry none.
    bool readToken(const Description::Group& group, const AParcel* parcel,
                   std::string* error) const;
    // Reads the arguments of `transaction` from the parcel's position into an array of
    // values in order; fails when one cannot be read or bytes are left after the last.
    bool decodeArguments(const Description::Transaction& transaction, const AParcel* parcel,
                         nlohmann::json* out, std::string* error) const;
    // Reads a reply from the parcel's position into {"status": {...}, "result": value}:
    // "status" (when the group's replies have a header) holds "exception" and
    // "exceptionName", "serviceSpecific" for EX_SERVICE_SPECIFIC, "transport" (the status
    // code) for EX_TRANSACTION_FAILED, and "message" when there is one; "result" is there
    // when the call succeeded and has a result. Fails when the reply does not hold that.
    bool decodeReply(const Description::Group& group, const Description::Transaction& transaction,
                     const AParcel* reply, nlohmann::json* out, std::string* error) const;

    // Bytes as a JSON value that can always be dumped: a string when they are valid UTF-8,
    // otherwise {"hex": "..."}.
    static nlohmann::json textValue(std::string_view bytes);
    static std::string hex(const std::vector<uint8_t>& bytes);
    // The name of an exception code ("EX_SERVICE_SPECIFIC"), or its number as text.
    static std::string exceptionName(binder_exception_t exception);

private:
    bool encodeValue(const Description::Field& field, const nlohmann::json& value, AParcel* parcel,
                     const BinderTable* binders, std::string* error) const;
    bool decodeValue(const Description::Field& field, const AParcel* parcel, nlohmann::json* out,
                     std::string* error) const;

    const Description& description_;
};

}  // namespace orvek::describe
