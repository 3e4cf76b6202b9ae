// A recording: the calls of a trace with their whole requests and replies, kept so that
// `nfcctl replay` can send one client's requests again and compare the replies.
//
// The file is JSON lines. The first names the format and its version,
//   {"format":"nfcctl recording","version":1,"calls":N}
// and every other line is one call, the object `nfcctl trace --json` prints for it, whose
// "request_hex" and "reply_hex" hold the whole parcel data of the request and the reply
// (interface token and status header included): a recording never holds a cut call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_status.h>
#include <ndk/binder_auto_utils.h>
#include <nlohmann/json.hpp>

#include "Description.h"
#include "ParcelCodec.h"

namespace orvek::nfcctl {

// One call as read back from a recording. The pointers into the description are set when
// it knows the call's interface (null otherwise) and stay valid while the description
// lives.
struct RecordedCall {
    size_t line = 0;            // its line in the file, for messages
    std::string id;             // "123-7"
    bool nested = false;        // made while its thread served another call
    std::optional<int> client;  // the calling process, when the trace saw it
    std::string interface;      // the descriptor it was sent to, "" when unknown
    transaction_code_t code = 0;
    bool oneway = false;
    binder_status_t status = 0;  // the transaction's own status (the transport's)
    std::vector<uint8_t> request;
    std::vector<uint8_t> reply;

    const describe::Description::Group* group = nullptr;  // the interface's or the platform's
    const describe::Description::Transaction* transaction = nullptr;
    // Decoded by the description when the transaction carries no file descriptors (those
    // cannot come back from bytes): the arguments in order, a binder as {"binder":
    // "recorded"} or null; and what the call answered (see answerOf).
    bool decoded = false;
    nlohmann::json arguments;
    nlohmann::json answer;
};

// Reads and writes recordings. Holds its calls; an immutable value once read, so any
// number of threads may read one at once.
class Recording {
public:
    static constexpr const char* kFormat = "nfcctl recording";
    static constexpr int kVersion = 1;
    // A line holds one call: its request and reply of at most the 1 MiB transaction limit
    // each, as hex (two characters a byte), and the rest of its object. A longer line is
    // refused before more of it is kept.
    static constexpr size_t kMaxLineBytes = 5u << 20;
    // Calls one recording may hold.
    static constexpr size_t kMaxCalls = 1000000;

    // Reads a recording, checking every call: its members and their types, its bytes whole
    // (as hex), and, for an interface the description knows, a transaction it has whose
    // request and reply decode. Fails on the first line that is not so, naming it.
    static std::optional<Recording> read(std::istream& in, const describe::Description& description,
                                         std::string* error);
    static std::optional<Recording> readFile(const std::string& path,
                                             const describe::Description& description,
                                             std::string* error);

    // Writes `calls` (objects of the shape `nfcctl trace --json` prints) as a recording.
    // Refuses, writing nothing, when a call's request or reply is cut or missing from the
    // trace; the reason names the call and the BINDER_HOST_TRACE_BYTES that would hold it.
    static bool write(const std::vector<nlohmann::json>& calls, std::ostream& out,
                      std::string* error);
    // The same into the file at `path`, made as any new file (the umask decides its mode);
    // an existing file is replaced only once the recording is written whole beside it.
    static bool writeFile(const std::vector<nlohmann::json>& calls, const std::string& path,
                          std::string* error);

    const std::vector<RecordedCall>& calls() const { return calls_; }

private:
    // Whether every call is whole; the reason for the first that is not.
    static bool check(const std::vector<nlohmann::json>& calls, std::string* error);

    std::vector<RecordedCall> calls_;
};

// What a call answered, as replay compares it:
//   {"outcome":"ok","result":value}   (result null for a method without one)
//   {"outcome":"exception","exception":"EX_SERVICE_SPECIFIC","exception_code":-8,
//    "service_specific":1,"message":"..."}   (service_specific only for that exception)
//   {"outcome":"transport error","status":"STATUS_DEAD_OBJECT","status_code":-32}
// `status` is the method's status as a proxy reports it (a transport failure is
// EX_TRANSACTION_FAILED carrying the transport's code).
nlohmann::json answerOf(const AStatus* status, const nlohmann::json& result);

// Whether two answers of `transaction` differ: the outcome, exception, codes and message,
// and the result; a binder result only by being null or not, since a binder's handle
// differs from run to run.
bool answersDiffer(const describe::Description::Transaction& transaction,
                   const nlohmann::json& expected, const nlohmann::json& got);

// An answer as one line for people: the result as JSON, "ok" for none, or
// "EX_SERVICE_SPECIFIC 1: message", or "transport error STATUS_DEAD_OBJECT (-32)".
std::string answerText(const nlohmann::json& answer);

// The parcel data of a recorded request or reply, made into a parcel the codec can read.
// Binder records come back as a stand-in local binder (the recorded one is gone), which
// the codec decodes as {"binder": "local"}. Null when the bytes are not whole int32 words
// or the platform refused the parcel.
ndk::OwnedAParcel parcelOfBytes(const std::vector<uint8_t>& bytes);

}  // namespace orvek::nfcctl
