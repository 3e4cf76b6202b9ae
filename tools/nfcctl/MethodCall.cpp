#include "MethodCall.h"

#include <map>
#include <memory>
#include <mutex>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

namespace orvek::nfcctl {
namespace {

using describe::Description;

// nfcctl only sends on these classes: it never hosts an object of one.
void* onCreate(void* args) { return args; }
void onDestroy(void* /*userData*/) {}
binder_status_t onTransact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

// A class per descriptor, made on first use and kept for the process, as every class is.
AIBinder_Class* classFor(const std::string& descriptor) {
    static std::mutex mutex;
    static auto* const classes = new std::map<std::string, AIBinder_Class*>;  // guarded by mutex
    std::lock_guard<std::mutex> lock(mutex);
    auto it = classes->find(descriptor);
    if (it != classes->end()) return it->second;
    AIBinder_Class* made =
            AIBinder_Class_define(descriptor.c_str(), onCreate, onDestroy, onTransact);
    if (made != nullptr) (*classes)[descriptor] = made;
    return made;
}

struct ParcelDeleter {
    void operator()(AParcel* p) const { AParcel_delete(p); }
};
using Parcel = std::unique_ptr<AParcel, ParcelDeleter>;

// A request for `binder` that starts with the token of `descriptor`. The binder takes the
// class when the remote object's descriptor matches; one that already has another class
// of the same descriptor (the library's, say) keeps it, which writes the same token.
binder_status_t prepare(AIBinder* binder, const std::string& descriptor, AParcel** in) {
    AIBinder_Class* cls = classFor(descriptor);
    if (cls == nullptr) return STATUS_NO_MEMORY;
    if (AIBinder_getClass(binder) == nullptr && !AIBinder_associateClass(binder, cls)) {
        return STATUS_BAD_TYPE;
    }
    return AIBinder_prepareTransaction(binder, in);
}

}  // namespace

bool callDescribed(AIBinder* binder, const Description::Group& group,
                   const Description::Transaction& transaction, const describe::ParcelCodec& codec,
                   const nlohmann::json& arguments,
                   const describe::ParcelCodec::BinderTable* binders, CallReply* reply,
                   std::string* error) {
    AParcel* raw = nullptr;
    binder_status_t status = group.token ? prepare(binder, group.descriptor, &raw) : STATUS_OK;
    if (!group.token) raw = AParcel_create();
    if (status != STATUS_OK || raw == nullptr) {
        AParcel_delete(raw);
        if (status == STATUS_BAD_TYPE) {
            *error = "the service is not an " + group.descriptor;
            return false;
        }
        reply->status = ndk::OwnedAStatus(
                AStatus_fromStatus(status != STATUS_OK ? status : STATUS_NO_MEMORY));
        reply->result = nullptr;
        return true;
    }
    if (!codec.encodeArguments(transaction, arguments, raw, error, binders)) {
        AParcel_delete(raw);
        return false;
    }
    AParcel* out = nullptr;
    // transact takes the request whatever it answers.
    status = AIBinder_transact(binder, transaction.code, &raw, &out, transaction.flags);
    Parcel answer(out);
    if (status != STATUS_OK) {
        reply->status = ndk::OwnedAStatus(AStatus_fromStatus(status));
        reply->result = nullptr;
        return true;
    }
    if (transaction.oneway) {
        // Sent, and nothing comes back to read.
        reply->status = ndk::OwnedAStatus(AStatus_newOk());
        reply->result = nullptr;
        return true;
    }
    AStatus* header = nullptr;
    if (group.statusHeader) {
        status = AParcel_readStatusHeader(answer.get(), &header);
        if (status != STATUS_OK) {
            *error = "the reply has no status header";
            return false;
        }
        AParcel_setDataPosition(answer.get(), 0);
    } else {
        header = AStatus_newOk();
    }
    reply->status = ndk::OwnedAStatus(header);
    nlohmann::json decoded;
    if (!codec.decodeReply(group, transaction, answer.get(), &decoded, error)) return false;
    reply->result = decoded.contains("result") ? decoded["result"] : nlohmann::json(nullptr);
    return true;
}

binder_status_t callRaw(AIBinder* binder, const std::string& descriptor, transaction_code_t code,
                        const std::vector<int32_t>& words, std::vector<int32_t>* replyWords) {
    AParcel* raw = nullptr;
    binder_status_t status = STATUS_OK;
    if (code >= FIRST_CALL_TRANSACTION && code <= LAST_CALL_TRANSACTION) {
        status = prepare(binder, descriptor, &raw);
    } else {
        raw = AParcel_create();
        if (raw == nullptr) status = STATUS_NO_MEMORY;
    }
    if (status != STATUS_OK) {
        AParcel_delete(raw);
        return status;
    }
    for (int32_t w : words) {
        status = AParcel_writeInt32(raw, w);
        if (status != STATUS_OK) {
            AParcel_delete(raw);
            return status;
        }
    }
    AParcel* out = nullptr;
    status = AIBinder_transact(binder, code, &raw, &out, 0);
    Parcel answer(out);
    if (status != STATUS_OK) return status;
    replyWords->clear();
    AParcel_setDataPosition(answer.get(), 0);
    int32_t word = 0;
    while (AParcel_getDataPosition(answer.get()) < AParcel_getDataSize(answer.get()) &&
           AParcel_readInt32(answer.get(), &word) == STATUS_OK) {
        replyWords->push_back(word);
    }
    return STATUS_OK;
}

bool wordsOf(const std::vector<uint8_t>& bytes, std::vector<int32_t>* words, std::string* error) {
    if (bytes.size() % 4 != 0) {
        *error = "a raw request is whole int32 words: " + std::to_string(bytes.size()) +
                 " bytes is not a multiple of 4";
        return false;
    }
    words->clear();
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const uint32_t w = static_cast<uint32_t>(bytes[i]) |
                           static_cast<uint32_t>(bytes[i + 1]) << 8 |
                           static_cast<uint32_t>(bytes[i + 2]) << 16 |
                           static_cast<uint32_t>(bytes[i + 3]) << 24;
        words->push_back(static_cast<int32_t>(w));
    }
    return true;
}

std::vector<uint8_t> bytesOfWords(const std::vector<int32_t>& words) {
    std::vector<uint8_t> bytes;
    bytes.reserve(words.size() * 4);
    for (int32_t word : words) {
        const auto w = static_cast<uint32_t>(word);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(w >> shift));
    }
    return bytes;
}

}  // namespace orvek::nfcctl
