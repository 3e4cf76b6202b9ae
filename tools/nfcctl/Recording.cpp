#include "Recording.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <utility>

#include <android/binder_parcel.h>

#include "JsonText.h"
#include "StatusText.h"

namespace orvek::nfcctl {
namespace {

using describe::Description;
using describe::ParcelCodec;
using nlohmann::json;

bool fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

// The stand-in that a recorded binder record is read back as. A class of its own that no
// one sends to; the binder is never handed out beyond the parcels decoded here.
void* standInCreate(void* args) { return args; }
void standInDestroy(void* /*userData*/) {}
binder_status_t standInTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

struct BinderRecord {
    AIBinder* standIn = nullptr;  // kept for the process, as its class is
    std::vector<int32_t> words;   // a non-null binder's record as parcel data holds it
};

// The platform's own record of a non-null binder, learned by writing the stand-in into a
// parcel, so that nothing here restates the wire form. Made once; any thread.
const BinderRecord& binderRecord() {
    static const BinderRecord* const learned = [] {
        auto* record = new BinderRecord;
        AIBinder_Class* cls = AIBinder_Class_define("orvek.nfcctl.RecordedBinder", standInCreate,
                                                    standInDestroy, standInTransact);
        record->standIn = cls != nullptr ? AIBinder_new(cls, nullptr) : nullptr;
        ndk::OwnedAParcel scratch(AParcel_create());
        if (record->standIn == nullptr || scratch.rawHandle() == nullptr ||
            AParcel_writeStrongBinder(scratch.rawHandle(), record->standIn) != STATUS_OK) {
            return record;
        }
        AParcel_setDataPosition(scratch.rawHandle(), 0);
        int32_t word = 0;
        while (AParcel_getDataPosition(scratch.rawHandle()) <
                       AParcel_getDataSize(scratch.rawHandle()) &&
               AParcel_readInt32(scratch.rawHandle(), &word) == STATUS_OK) {
            record->words.push_back(word);
        }
        return record;
    }();
    return *learned;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool bytesOfHex(const std::string& hex, std::vector<uint8_t>* out) {
    if (hex.size() % 2 != 0) return false;
    out->clear();
    out->reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]);
        const int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

// A member that is a whole number within [min, max].
bool numberMember(const json& call, const char* key, int64_t min, int64_t max, int64_t* out) {
    auto it = call.find(key);
    if (it == call.end() || !it->is_number_integer()) return false;
    const int64_t value =
            it->is_number_unsigned()
                    ? static_cast<int64_t>(std::min<uint64_t>(
                              it->get<uint64_t>(),
                              static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
                    : it->get<int64_t>();
    if (value < min || value > max) return false;
    *out = value;
    return true;
}

// "IOvNfc.getVendorProp" where the call names them, else its code.
std::string callName(const json& call) {
    const json interface = call.value("interface", json());
    const json method = call.value("method", json());
    std::string name = interface.is_string() ? interface.get<std::string>() : "?";
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(dot + 1);
    if (method.is_string()) return name + "." + method.get<std::string>();
    return name + " code " + call.value("code", json()).dump();
}

std::string callLabel(const json& call) {
    const json id = call.value("call", json());
    return "call " + (id.is_string() ? id.get<std::string>() : std::string("?")) + " (" +
           callName(call) + ")";
}

// Whether one side of a call (request or reply) is held whole; otherwise says how much of
// it the trace holds.
bool sideWhole(const json& call, const char* side, bool mayBeAbsent, std::string* shortfall) {
    const std::string bytesKey = std::string(side) + "_bytes";
    const std::string hexKey = std::string(side) + "_hex";
    int64_t bytes = 0;
    if (!numberMember(call, bytesKey.c_str(), 0, std::numeric_limits<int32_t>::max(), &bytes)) {
        *shortfall = "has no " + bytesKey;
        return false;
    }
    const json hex = call.value(hexKey, json());
    if (hex.is_null()) {
        if (bytes == 0 && mayBeAbsent) return true;
        *shortfall = "holds none of its " + std::to_string(bytes) + " " + side + " bytes";
        return false;
    }
    if (!hex.is_string()) {
        *shortfall = "has a " + hexKey + " that is not text";
        return false;
    }
    const size_t held = hex.get_ref<const std::string&>().size() / 2;
    if (held != static_cast<size_t>(bytes)) {
        *shortfall = "holds " + std::to_string(held) + " of its " + std::to_string(bytes) + " " +
                     side + " bytes";
        return false;
    }
    return true;
}

// A call that did not get as far as a reply (one-way, or a transport failure) has none.
bool mayLackReply(const json& call) {
    const json outcome = call.value("outcome", json());
    return call.value("oneway", false) || outcome == "transport error" || outcome == "one-way";
}

// Reads one line of at most `max` bytes; *ended is false when the stream ended inside it
// (no '\n'). False at the end of the stream, or for a longer line (*tooLong).
bool readLine(std::istream& in, size_t max, std::string* line, bool* ended, bool* tooLong) {
    line->clear();
    *ended = false;
    *tooLong = false;
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr) return false;
    bool any = false;
    for (int c = buffer->sbumpc(); c != std::char_traits<char>::eof(); c = buffer->sbumpc()) {
        any = true;
        if (c == '\n') {
            *ended = true;
            return true;
        }
        if (line->size() == max) {
            *tooLong = true;
            return false;
        }
        line->push_back(static_cast<char>(c));
    }
    return any;
}

bool hasFd(const Description::Transaction& t) {
    for (const Description::Field& f : t.arguments) {
        if (f.type.kind == Description::TypeKind::kFd) return true;
    }
    return t.result && t.result->type.kind == Description::TypeKind::kFd;
}

// The recorded binder arguments are gone: each is only "there was one".
void markRecordedBinders(const Description::Transaction& t, json* arguments) {
    for (size_t i = 0; i < t.arguments.size() && i < arguments->size(); ++i) {
        if (t.arguments[i].type.kind == Description::TypeKind::kBinder &&
            !(*arguments)[i].is_null()) {
            (*arguments)[i] = json{{"binder", "recorded"}};
        }
    }
}

// Decodes the request and the answer of a call the description knows.
bool decodeCall(const ParcelCodec& codec, RecordedCall* call, std::string* error) {
    const Description::Group& group = *call->group;
    const Description::Transaction& t = *call->transaction;
    ndk::OwnedAParcel request = parcelOfBytes(call->request);
    if (request.rawHandle() == nullptr) {
        return fail(error, "its request is not whole int32 words of parcel data");
    }
    std::string why;
    if (!codec.readToken(group, request.rawHandle(), &why) ||
        !codec.decodeArguments(t, request.rawHandle(), &call->arguments, &why)) {
        return fail(error,
                    "its request does not decode as " + group.name + "." + t.name + ": " + why);
    }
    markRecordedBinders(t, &call->arguments);
    if (call->oneway) {
        call->answer = {{"outcome", "one-way"}};
    } else if (call->status != STATUS_OK) {
        ndk::OwnedAStatus failed(AStatus_fromStatus(call->status));
        call->answer = answerOf(failed.rawHandle(), nullptr);
    } else {
        ndk::OwnedAParcel reply = parcelOfBytes(call->reply);
        if (reply.rawHandle() == nullptr) {
            return fail(error, "its reply is not whole int32 words of parcel data");
        }
        ndk::OwnedAStatus status;
        if (group.statusHeader) {
            if (AParcel_readStatusHeader(reply.rawHandle(), status.outParam()) != STATUS_OK) {
                return fail(error, "its reply has no status header");
            }
            AParcel_setDataPosition(reply.rawHandle(), 0);
        } else {
            status.replace(AStatus_newOk());
        }
        json decoded;
        if (!codec.decodeReply(group, t, reply.rawHandle(), &decoded, &why)) {
            return fail(error,
                        "its reply does not decode as " + group.name + "." + t.name + ": " + why);
        }
        call->answer = answerOf(status.rawHandle(), decoded.value("result", json()));
    }
    call->decoded = true;
    return true;
}

// One call line into *call; says what is wrong with it otherwise.
bool readCall(const json& line, const Description& description, const ParcelCodec& codec,
              RecordedCall* call, std::string* error) {
    if (!line.is_object()) return fail(error, "it is not a JSON object");
    const json id = line.value("call", json());
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) {
        return fail(error, "it has no \"call\" id");
    }
    call->id = id.get<std::string>();
    const json parent = line.value("parent", json());
    if (!parent.is_null() && !parent.is_string()) return fail(error, "its \"parent\" is not an id");
    call->nested = parent.is_string();
    const json client = line.value("client", json());
    if (client.is_object()) {
        int64_t pid = 0;
        if (!numberMember(client, "pid", 1, std::numeric_limits<int32_t>::max(), &pid)) {
            return fail(error, "its \"client\" has no pid");
        }
        call->client = static_cast<int>(pid);
    } else if (!client.is_null()) {
        return fail(error, "its \"client\" is neither an object nor null");
    }
    const json interface = line.value("interface", json());
    if (!interface.is_null() && !interface.is_string()) {
        return fail(error, "its \"interface\" is not a descriptor");
    }
    call->interface = interface.is_string() ? interface.get<std::string>() : "";
    int64_t number = 0;
    if (!numberMember(line, "code", 0, std::numeric_limits<uint32_t>::max(), &number)) {
        return fail(error, "it has no transaction \"code\"");
    }
    call->code = static_cast<transaction_code_t>(number);
    const json oneway = line.value("oneway", json());
    if (!oneway.is_boolean()) return fail(error, "its \"oneway\" is not true or false");
    call->oneway = oneway.get<bool>();
    if (!numberMember(line, "status", std::numeric_limits<int32_t>::min(),
                      std::numeric_limits<int32_t>::max(), &number)) {
        return fail(error, "it has no transaction \"status\"");
    }
    call->status = static_cast<binder_status_t>(number);
    std::string shortfall;
    if (!sideWhole(line, "request", false, &shortfall) ||
        !sideWhole(line, "reply", mayLackReply(line), &shortfall)) {
        return fail(error, "it " + shortfall + ": a recording holds whole calls");
    }
    const json requestHex = line.value("request_hex", json());
    const json replyHex = line.value("reply_hex", json());
    if (!bytesOfHex(requestHex.get<std::string>(), &call->request) ||
        !bytesOfHex(replyHex.is_string() ? replyHex.get<std::string>() : "", &call->reply)) {
        return fail(error, "its bytes are not hex");
    }
    const Description::Group* known =
            call->interface.empty() ? nullptr : description.findInterface(call->interface);
    if (known == nullptr) return true;  // another interface: kept as it is, not decoded
    const Description::Transaction* t =
            description.findTransaction(known->descriptor, call->code, &call->group);
    if (t == nullptr) {
        return fail(error, "it calls transaction " + std::to_string(call->code) + " of " +
                                   known->name +
                                   ", which has no such method (this nfcctl's description "
                                   "does not know it)");
    }
    call->transaction = t;
    if (hasFd(*t)) return true;  // descriptors do not come back from bytes
    return decodeCall(codec, call, error);
}

}  // namespace

ndk::OwnedAParcel parcelOfBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.size() % 4 != 0 ||
        bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return ndk::OwnedAParcel();
    }
    const BinderRecord& record = binderRecord();
    std::vector<int32_t> words;
    words.reserve(bytes.size() / 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        words.push_back(static_cast<int32_t>(static_cast<uint32_t>(bytes[i]) |
                                             static_cast<uint32_t>(bytes[i + 1]) << 8 |
                                             static_cast<uint32_t>(bytes[i + 2]) << 16 |
                                             static_cast<uint32_t>(bytes[i + 3]) << 24));
    }
    ndk::OwnedAParcel parcel(AParcel_create());
    if (parcel.rawHandle() == nullptr) return parcel;
    const size_t n = record.words.size();
    for (size_t i = 0; i < words.size();) {
        // Where the bytes hold a binder's record, the stand-in writes the very same bytes
        // and the object a reader needs beside them. A string's bytes that happen to look
        // like a record read back the same either way.
        if (n != 0 && record.standIn != nullptr && i + n <= words.size() &&
            std::equal(record.words.begin(), record.words.end(), words.begin() + i)) {
            if (AParcel_writeStrongBinder(parcel.rawHandle(), record.standIn) != STATUS_OK) {
                return ndk::OwnedAParcel();
            }
            i += n;
            continue;
        }
        if (AParcel_writeInt32(parcel.rawHandle(), words[i]) != STATUS_OK) {
            return ndk::OwnedAParcel();
        }
        ++i;
    }
    AParcel_setDataPosition(parcel.rawHandle(), 0);
    return parcel;
}

json answerOf(const AStatus* status, const json& result) {
    if (AStatus_isOk(status)) return {{"outcome", "ok"}, {"result", result}};
    const binder_exception_t exception = AStatus_getExceptionCode(status);
    if (exception == EX_TRANSACTION_FAILED) {
        const binder_status_t code = AStatus_getStatus(status);
        const char* symbol = nfc_sample::statusCodeSymbol(code);
        return {{"outcome", "transport error"},
                {"status", symbol != nullptr ? json(symbol) : json(std::to_string(code))},
                {"status_code", code}};
    }
    json answer = {{"outcome", "exception"},
                   {"exception", ParcelCodec::exceptionName(exception)},
                   {"exception_code", exception}};
    if (exception == EX_SERVICE_SPECIFIC) {
        answer["service_specific"] = AStatus_getServiceSpecificError(status);
    }
    const char* message = AStatus_getMessage(status);
    answer["message"] = ParcelCodec::textValue(message != nullptr ? message : "");
    return answer;
}

bool answersDiffer(const Description::Transaction& transaction, const json& expected,
                   const json& got) {
    if (!transaction.result || transaction.result->type.kind != Description::TypeKind::kBinder) {
        return expected != got;
    }
    const auto nullness = [](json answer) {
        if (answer.contains("result")) answer["result"] = !answer["result"].is_null();
        return answer;
    };
    return nullness(expected) != nullness(got);
}

std::string answerText(const json& answer) {
    const std::string outcome = answer.value("outcome", "");
    if (outcome == "ok") {
        const json result = answer.value("result", json());
        return result.is_null() ? "ok" : printable(result).dump();
    }
    if (outcome == "exception") {
        std::string text = answer.value("exception", "?");
        if (answer.contains("service_specific")) {
            text += " " + answer["service_specific"].dump();
        }
        const json message = answer.value("message", json(""));
        const std::string said =
                message.is_string() ? message.get<std::string>() : printable(message).dump();
        return said.empty() ? text : text + ": " + said;
    }
    if (outcome == "transport error") {
        return "transport error " + answer.value("status", std::string("?")) + " (" +
               answer.value("status_code", json()).dump() + ")";
    }
    return printable(answer).dump();
}

std::optional<Recording> Recording::read(std::istream& in, const Description& description,
                                         std::string* error) {
    const ParcelCodec codec(description);
    Recording recording;
    std::string text;
    size_t lineNumber = 0;
    bool ended = false;
    bool tooLong = false;
    bool headerRead = false;
    int64_t announced = 0;
    const auto lineError = [&](const std::string& why) {
        fail(error, "line " + std::to_string(lineNumber) + ": " + why);
        return std::nullopt;
    };
    while (true) {
        const bool got = readLine(in, kMaxLineBytes, &text, &ended, &tooLong);
        ++lineNumber;
        if (tooLong) {
            return lineError("longer than " + std::to_string(kMaxLineBytes) +
                             " bytes, more than any call can take");
        }
        if (!got) break;
        if (text.empty()) continue;
        const json line = json::parse(text, nullptr, false);
        if (line.is_discarded()) {
            return lineError(ended ? "not JSON" : "cut: the file ends inside it");
        }
        if (!headerRead) {
            if (!line.is_object() || line.value("format", json()) != kFormat) {
                return lineError("not a recording: the first line must name the format \"" +
                                 std::string(kFormat) + "\" ('nfcctl trace --record' makes one)");
            }
            int64_t version = 0;
            if (!numberMember(line, "version", 1, std::numeric_limits<int32_t>::max(), &version)) {
                return lineError("the recording names no version");
            }
            if (version != kVersion) {
                return lineError("a recording of version " + std::to_string(version) +
                                 "; this nfcctl reads version " + std::to_string(kVersion));
            }
            if (!numberMember(line, "calls", 0, static_cast<int64_t>(kMaxCalls), &announced)) {
                return lineError("the recording does not say how many calls it holds (0 to " +
                                 std::to_string(kMaxCalls) + ")");
            }
            headerRead = true;
            continue;
        }
        if (recording.calls_.size() == static_cast<size_t>(announced)) {
            return lineError("more calls than the " + std::to_string(announced) +
                             " the first line announces");
        }
        RecordedCall call;
        call.line = lineNumber;
        std::string why;
        if (!readCall(line, description, codec, &call, &why)) {
            const json id = line.is_object() ? line.value("call", json()) : json();
            return lineError((id.is_string() ? "call " + id.get<std::string>() + ": " : "") + why);
        }
        recording.calls_.push_back(std::move(call));
    }
    if (!headerRead) {
        fail(error, "the recording is empty: not even its first line");
        return std::nullopt;
    }
    if (recording.calls_.size() != static_cast<size_t>(announced)) {
        fail(error, "the recording is cut: its first line announces " + std::to_string(announced) +
                            " calls, it holds " + std::to_string(recording.calls_.size()));
        return std::nullopt;
    }
    return recording;
}

std::optional<Recording> Recording::readFile(const std::string& path,
                                             const Description& description, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(error, "cannot read the recording " + path);
        return std::nullopt;
    }
    std::string why;
    std::optional<Recording> read = Recording::read(in, description, &why);
    if (!read) fail(error, path + ": " + why);
    return read;
}

bool Recording::check(const std::vector<json>& calls, std::string* error) {
    if (calls.size() > kMaxCalls) {
        return fail(error, "the trace holds " + std::to_string(calls.size()) +
                                   " calls; a recording holds at most " +
                                   std::to_string(kMaxCalls));
    }
    int64_t largest = 0;
    for (const json& call : calls) {
        for (const char* key : {"request_bytes", "reply_bytes"}) {
            int64_t bytes = 0;
            if (call.is_object() &&
                numberMember(call, key, 0, std::numeric_limits<int32_t>::max(), &bytes)) {
                largest = std::max(largest, bytes);
            }
        }
    }
    for (const json& call : calls) {
        if (!call.is_object()) return fail(error, "a call of the trace is not an object");
        std::string shortfall;
        if (!sideWhole(call, "request", false, &shortfall) ||
            !sideWhole(call, "reply", mayLackReply(call), &shortfall)) {
            return fail(error, callLabel(call) + " " + shortfall +
                                       ": nothing recorded; a recording needs whole calls, so "
                                       "trace again with BINDER_HOST_TRACE_BYTES=" +
                                       std::to_string(largest) +
                                       " or more (the largest request or reply of this trace)");
        }
    }
    return true;
}

bool Recording::write(const std::vector<json>& calls, std::ostream& out, std::string* error) {
    // Checked whole first, so that a refusal writes nothing.
    if (!check(calls, error)) return false;
    const json header = {{"format", kFormat}, {"version", kVersion}, {"calls", calls.size()}};
    out << header.dump() << '\n';
    for (const json& call : calls) {
        out << printable(call).dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    }
    out.flush();
    if (!out) return fail(error, "the recording could not be written");
    return true;
}

bool Recording::writeFile(const std::vector<json>& calls, const std::string& path,
                          std::string* error) {
    // A refused trace leaves no file behind, not even an empty one, and a recording that
    // could not be written whole does not replace one that was.
    if (!check(calls, error)) return false;
    const std::string partial = path + ".partial-" + std::to_string(getpid());
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) return fail(error, "cannot write the recording " + path);
    std::string why;
    const bool written = write(calls, out, &why);
    out.close();
    if (!written || !out || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return fail(error, "cannot write the recording " + path + (why.empty() ? "" : ": " + why));
    }
    return true;
}

}  // namespace orvek::nfcctl
