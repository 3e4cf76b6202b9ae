#include "CallPairing.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

namespace orvek::trace {
namespace {

using describe::Description;
using nlohmann::json;

// The tags of a binder record in a parcel's data (a tag word, then a zero word): the host
// platform's wire form of a parcel, which the trace's hex is.
constexpr uint32_t kTagBinder = 0x626e6472;      // "bndr"
constexpr uint32_t kTagNullBinder = 0x6e626e64;  // "nbnd"

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool bytesOf(const std::string& hex, std::vector<uint8_t>* bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes->resize(hex.size() / 2);
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        const int high = hexDigit(hex[2 * i]);
        const int low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        (*bytes)[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// A binder of this process that stands for the binders a traced parcel carried, so that
// the codec reads their records; never called.
AIBinder* placeholderBinder() {
    static AIBinder* const binder = [] {
        static AIBinder_Class* const clazz = AIBinder_Class_define(
                "orvek.trace.IPlaceholder", [](void*) -> void* { return nullptr; }, [](void*) {},
                [](AIBinder*, transaction_code_t, const AParcel*, AParcel*) -> binder_status_t {
                    return STATUS_UNKNOWN_TRANSACTION;
                });
        return AIBinder_new(clazz, nullptr);
    }();
    return binder;
}

// A parcel holding `bytes` as the traced process's parcel held them, at position 0.
struct ParcelDeleter {
    void operator()(AParcel* parcel) const { AParcel_delete(parcel); }
};
using OwnedParcel = std::unique_ptr<AParcel, ParcelDeleter>;

OwnedParcel parcelOf(const std::vector<uint8_t>& bytes) {
    if (bytes.size() % 4 != 0) return nullptr;  // parcels hold whole words
    OwnedParcel parcel(AParcel_create());
    if (!parcel) return nullptr;
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
        uint32_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        uint32_t next = 1;
        if (at + 8 <= bytes.size()) std::memcpy(&next, bytes.data() + at + 4, sizeof next);
        binder_status_t status;
        if ((word == kTagBinder || word == kTagNullBinder) && next == 0) {
            status = AParcel_writeStrongBinder(parcel.get(),
                                               word == kTagBinder ? placeholderBinder() : nullptr);
            at += 4;
        } else {
            status = AParcel_writeInt32(parcel.get(), static_cast<int32_t>(word));
        }
        if (status != STATUS_OK) return nullptr;
    }
    if (AParcel_setDataPosition(parcel.get(), 0) != STATUS_OK) return nullptr;
    return parcel;
}

// The codec names a binder by the side it is on, which means nothing in a trace.
void markBinder(const Description::Field& field, json* value) {
    if (field.type.kind == Description::TypeKind::kBinder && value->is_object()) {
        *value = json{{"binder", "object"}};
    }
}

const std::string* usable(const Event* event, const char* key) {
    if (event == nullptr) return nullptr;
    const std::string* value = event->field(key);
    return value != nullptr && *value != "-" ? value : nullptr;
}

int64_t numberOf(const Event& event, const char* key) {
    int64_t value = 0;
    event.number(key, &value);
    return value;
}

// The longer of the two lines' hex of `key`.
const std::string* hexOf(const Event* a, const Event* b, const char* key) {
    const std::string* x = a != nullptr ? a->field(key) : nullptr;
    const std::string* y = b != nullptr ? b->field(key) : nullptr;
    if (x == nullptr) return y;
    if (y == nullptr) return x;
    return y->size() > x->size() ? y : x;
}

json side(const Event* event) {
    if (event == nullptr) return nullptr;
    return json{{"pid", event->pid}, {"tid", event->tid}};
}

}  // namespace

void CallPairing::decode(const Description::Group* group,
                         const Description::Transaction* transaction, const std::string* request,
                         const std::string* reply, int64_t requestBytes, int64_t replyBytes,
                         bool succeeded, json* arguments, json* result) const {
    *arguments = nullptr;
    *result = nullptr;
    if (group == nullptr || transaction == nullptr) return;
    std::vector<uint8_t> bytes;
    std::string error;
    if (request != nullptr && static_cast<int64_t>(request->size()) == 2 * requestBytes &&
        bytesOf(*request, &bytes)) {
        const OwnedParcel parcel = parcelOf(bytes);
        json values;
        if (parcel && codec_.readToken(*group, parcel.get(), &error) &&
            codec_.decodeArguments(*transaction, parcel.get(), &values, &error)) {
            json named = json::object();
            for (std::size_t i = 0; i < transaction->arguments.size() && i < values.size(); ++i) {
                markBinder(transaction->arguments[i], &values[i]);
                named[transaction->arguments[i].name] = std::move(values[i]);
            }
            *arguments = std::move(named);
        }
    }
    if (succeeded && transaction->result && reply != nullptr &&
        static_cast<int64_t>(reply->size()) == 2 * replyBytes && bytesOf(*reply, &bytes)) {
        const OwnedParcel parcel = parcelOf(bytes);
        json decoded;
        if (parcel && codec_.decodeReply(*group, *transaction, parcel.get(), &decoded, &error) &&
            decoded.contains("result")) {
            *result = std::move(decoded["result"]);
            markBinder(*transaction->result, result);
        }
    }
}

json CallPairing::call(const Event* send, const Event* recv) const {
    const Event& first = send != nullptr ? *send : *recv;
    json out;
    const std::string* id = usable(&first, "call");
    if (id == nullptr) id = usable(recv, "call");
    out["call"] = id != nullptr ? json(*id) : json(nullptr);
    const std::string* parent = usable(send, "parent");
    out["parent"] = parent != nullptr ? json(*parent) : json(nullptr);
    out["depth"] = 0;
    out["client"] = side(send);
    out["server"] = side(recv);

    // The callee knows its own class; the caller's binder may not be associated yet.
    const std::string* descriptor = usable(recv, "descriptor");
    if (descriptor == nullptr) descriptor = usable(send, "descriptor");
    const auto code = static_cast<transaction_code_t>(numberOf(first, "code"));
    const auto flags = static_cast<binder_flags_t>(numberOf(first, "flags"));
    const Description::Group* group = nullptr;
    const Description::Transaction* transaction = description_.findTransaction(
            descriptor != nullptr ? std::string_view(*descriptor) : std::string_view(), code,
            &group);
    if (descriptor != nullptr) {
        out["interface"] = *descriptor;
    } else if (group != nullptr && !group->descriptor.empty()) {
        out["interface"] = group->descriptor;
    } else {
        out["interface"] = nullptr;
    }
    out["method"] = transaction != nullptr ? json(transaction->name) : json(nullptr);
    out["code"] = code;
    const bool oneway = (flags & FLAG_ONEWAY) != 0;
    out["oneway"] = oneway;

    const int64_t status = numberOf(first, "status");
    const Event* withHeader = first.field("exception") != nullptr                      ? &first
                              : recv != nullptr && recv->field("exception") != nullptr ? recv
                                                                                       : nullptr;
    json exception = nullptr;
    if (withHeader != nullptr && numberOf(*withHeader, "exception") != EX_NONE) {
        const auto ex = static_cast<binder_exception_t>(numberOf(*withHeader, "exception"));
        exception = json{{"code", ex}, {"name", describe::ParcelCodec::exceptionName(ex)}};
        if (ex == EX_SERVICE_SPECIFIC) {
            exception["service_specific"] = numberOf(*withHeader, "service_specific");
        }
        const std::string* message = withHeader->field("message");
        exception["message"] = describe::ParcelCodec::textValue(message != nullptr ? *message : "");
    }
    const int64_t requestBytes = numberOf(first, "request");
    const int64_t replyBytes = numberOf(first, "reply");
    const std::string* requestHex = hexOf(send, recv, "request_hex");
    const std::string* replyHex = hexOf(send, recv, "reply_hex");
    json arguments;
    json result;
    decode(group, transaction, requestHex, replyHex, requestBytes, replyBytes,
           status == STATUS_OK && exception.is_null(), &arguments, &result);
    out["arguments"] = std::move(arguments);
    out["result"] = std::move(result);
    out["status"] = status;
    const bool excepted = !exception.is_null();
    out["exception"] = std::move(exception);
    out["outcome"] = status != STATUS_OK ? "transport error"
                     : excepted          ? "exception"
                     : oneway            ? "one-way"
                                         : "ok";
    const int64_t duration = numberOf(first, "duration_us");
    out["start_us"] = first.timeUs - duration;
    out["duration_us"] = duration;
    if (send != nullptr && recv != nullptr) {
        const int64_t served = numberOf(*recv, "duration_us");
        out["server_start_us"] = recv->timeUs - served;
        out["server_duration_us"] = served;
    } else {
        out["server_start_us"] = nullptr;
        out["server_duration_us"] = nullptr;
    }
    out["request_bytes"] = requestBytes;
    out["reply_bytes"] = replyBytes;
    out["request_hex"] = requestHex != nullptr ? json(*requestHex) : json(nullptr);
    out["reply_hex"] = replyHex != nullptr ? json(*replyHex) : json(nullptr);
    return out;
}

std::vector<json> CallPairing::calls(const std::vector<Event>& events) const {
    struct Pair {
        const Event* send = nullptr;
        const Event* recv = nullptr;
    };
    std::vector<Pair> pairs;
    std::map<std::string, std::vector<std::size_t>> byId;
    for (const Event& event : events) {
        const bool isSend = event.name == "send";
        if (!isSend && event.name != "recv") continue;
        const std::string* id = usable(&event, "call");
        std::size_t slot = pairs.size();
        if (id != nullptr) {
            // The first of the lines of this id still missing this side; the same file
            // given twice, or a pid reused, leaves the rest calls of their own.
            for (const std::size_t i : byId[*id]) {
                if ((isSend ? pairs[i].send : pairs[i].recv) == nullptr) {
                    slot = i;
                    break;
                }
            }
        }
        if (slot == pairs.size()) {
            pairs.emplace_back();
            if (id != nullptr) byId[*id].push_back(slot);
        }
        (isSend ? pairs[slot].send : pairs[slot].recv) = &event;
    }

    std::vector<json> calls;
    calls.reserve(pairs.size());
    for (const Pair& pair : pairs) calls.push_back(call(pair.send, pair.recv));

    // The tree of parents: a call whose parent is not among them is a root.
    std::vector<std::vector<std::size_t>> children(calls.size());
    std::vector<std::size_t> roots;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const json& parent = calls[i]["parent"];
        std::size_t p = calls.size();
        if (parent.is_string()) {
            const auto found = byId.find(parent.get<std::string>());
            if (found != byId.end() && !found->second.empty()) p = found->second.front();
        }
        if (p == calls.size() || p == i) {
            roots.push_back(i);
        } else {
            children[p].push_back(i);
        }
    }
    const auto byStart = [&](std::size_t a, std::size_t b) {
        const int64_t x = calls[a]["start_us"].get<int64_t>();
        const int64_t y = calls[b]["start_us"].get<int64_t>();
        return x != y ? x < y : a < b;
    };
    std::sort(roots.begin(), roots.end(), byStart);
    for (std::vector<std::size_t>& list : children) std::sort(list.begin(), list.end(), byStart);

    std::vector<json> ordered;
    ordered.reserve(calls.size());
    std::vector<bool> placed(calls.size(), false);
    // Iterative, so that no chain of parents in a file can exhaust the stack.
    const auto place = [&](std::size_t root) {
        std::vector<std::pair<std::size_t, int>> stack{{root, 0}};
        while (!stack.empty()) {
            const auto [i, depth] = stack.back();
            stack.pop_back();
            if (placed[i]) continue;
            placed[i] = true;
            calls[i]["depth"] = depth;
            ordered.push_back(std::move(calls[i]));
            for (auto c = children[i].rbegin(); c != children[i].rend(); ++c) {
                if (!placed[*c]) stack.emplace_back(*c, depth + 1);
            }
        }
    };
    for (const std::size_t root : roots) place(root);
    // Calls in a loop of parents (a garbled file) reach no root: each loop from its earliest.
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!placed[i]) rest.push_back(i);
    }
    std::sort(rest.begin(), rest.end(), byStart);
    for (const std::size_t i : rest) place(i);
    return ordered;
}

}  // namespace orvek::trace
