#include "ParcelCodec.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include <android/binder_status.h>

#include "Hex.h"
#include "StatusText.h"

namespace orvek::describe {
namespace {

using nlohmann::json;
using K = Description::TypeKind;

bool fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

std::string fieldLabel(const Description::Field& field) {
    return field.name + " (" + field.type.name + ")";
}

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t low = 0;
        uint32_t code = 0;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2, low = 0x80, code = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3, low = 0x800, code = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4, low = 0x10000, code = byte & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// "7", "-12", "0x1f", "-0x1f", within int32.
bool parseInt32(std::string_view text, int32_t* out) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    int64_t value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        value = value * base + digit;
        if (value > int64_t{1} << 31) return false;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    *out = static_cast<int32_t>(value);
    return true;
}

bool int32Of(const json& value, int32_t* out) {
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get_ref<const json::number_unsigned_t&>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
        *out = static_cast<int32_t>(u);
        return true;
    }
    if (value.is_number_integer()) {
        const int64_t i = value.get_ref<const json::number_integer_t&>();
        if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) {
            return false;
        }
        *out = static_cast<int32_t>(i);
        return true;
    }
    if (value.is_string()) return parseInt32(value.get_ref<const std::string&>(), out);
    return false;
}

// The bytes of a string value: a JSON string, or {"hex": "..."}.
bool stringBytesOf(const json& value, std::string* out, std::string* error) {
    if (value.is_string()) {
        *out = value.get_ref<const std::string&>();
        return true;
    }
    if (value.is_object() && value.size() == 1 && value.contains("hex") &&
        value["hex"].is_string()) {
        std::vector<uint8_t> bytes;
        if (!nfc_sample::parseHex(value["hex"].get_ref<const std::string&>(), &bytes, error)) {
            return false;
        }
        out->assign(bytes.begin(), bytes.end());
        return true;
    }
    return fail(error, "expected a string or {\"hex\": ...}");
}

bool byteArrayOf(const json& value, std::vector<uint8_t>* out, std::string* error) {
    if (value.is_string()) {
        return nfc_sample::parseHex(value.get_ref<const std::string&>(), out, error);
    }
    if (value.is_object()) {
        std::string bytes;
        if (!stringBytesOf(value, &bytes, error)) return false;
        out->assign(bytes.begin(), bytes.end());
        return true;
    }
    if (value.is_array()) {
        std::vector<uint8_t> bytes;
        for (const json& element : value) {
            int32_t byte = 0;
            if (element.is_string() || !int32Of(element, &byte) || byte < 0 || byte > 255) {
                return fail(error, "array elements must be numbers 0 to 255");
            }
            bytes.push_back(static_cast<uint8_t>(byte));
        }
        *out = std::move(bytes);
        return true;
    }
    return fail(error, "expected hex text or an array of bytes");
}

binder_status_t writeString(AParcel* parcel, const std::string& bytes) {
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return STATUS_BAD_VALUE;
    }
    return AParcel_writeString(parcel, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// A caller's value may hold bytes that are not UTF-8, which a plain dump() throws on.
std::string safeDump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string statusText(binder_status_t status) { return "status " + std::to_string(status); }

// Readers' allocators. A string's length counts its terminator; -1 is a null one.
struct StringRead {
    std::string bytes;
    bool isNull = false;
};
bool allocateString(void* data, int32_t length, char** buffer) {
    auto* read = static_cast<StringRead*>(data);
    if (length < 0) {
        read->isNull = true;
        *buffer = nullptr;
        return true;
    }
    if (length == 0) return false;
    read->bytes.resize(static_cast<size_t>(length));
    *buffer = read->bytes.data();
    return true;
}
struct BytesRead {
    std::vector<uint8_t> bytes;
    bool isNull = false;
};
bool allocateBytes(void* data, int32_t length, int8_t** buffer) {
    auto* read = static_cast<BytesRead*>(data);
    if (length < 0) {
        read->isNull = true;
        *buffer = nullptr;
        return true;
    }
    read->bytes.resize(static_cast<size_t>(length));
    *buffer = reinterpret_cast<int8_t*>(read->bytes.data());
    return true;
}

binder_status_t readString(const AParcel* parcel, StringRead* read) {
    const binder_status_t status = AParcel_readString(parcel, read, allocateString);
    if (status == STATUS_OK && !read->isNull) read->bytes.pop_back();  // the terminator
    return status;
}

size_t remaining(const AParcel* parcel) {
    const int32_t size = AParcel_getDataSize(parcel);
    const int32_t position = AParcel_getDataPosition(parcel);
    return size > position ? static_cast<size_t>(size - position) : 0;
}

bool atEnd(const AParcel* parcel, const char* after, std::string* error) {
    const size_t left = remaining(parcel);
    if (left == 0) return true;
    return fail(error, std::to_string(left) + " bytes left after " + after);
}

}  // namespace

json ParcelCodec::textValue(std::string_view bytes) {
    if (isUtf8(bytes)) return json(std::string(bytes));
    return json{{"hex", hex(std::vector<uint8_t>(bytes.begin(), bytes.end()))}};
}

std::string ParcelCodec::hex(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

std::string ParcelCodec::exceptionName(binder_exception_t exception) {
    const char* name = nfc_sample::exceptionName(exception);
    return name != nullptr ? name : std::to_string(exception);
}

bool ParcelCodec::argumentsFromText(const Description::Transaction& transaction,
                                    const std::vector<std::string>& texts, json* out,
                                    std::string* error) {
    json values = json::array();
    for (size_t i = 0; i < texts.size(); ++i) {
        const bool isString = i < transaction.arguments.size() &&
                              transaction.arguments[i].type.kind == K::kString;
        if (!isString && !isUtf8(texts[i])) {
            return fail(error, "argument " + std::to_string(i + 1) + " is not text");
        }
        values.push_back(textValue(texts[i]));
    }
    *out = std::move(values);
    return true;
}

bool ParcelCodec::encodeArguments(const Description::Transaction& transaction,
                                  const json& arguments, AParcel* parcel, std::string* error,
                                  const BinderTable* binders) const {
    if (!arguments.is_array()) return fail(error, "the arguments are not an array");
    if (arguments.size() != transaction.arguments.size()) {
        return fail(error, transaction.name + " takes " +
                                   std::to_string(transaction.arguments.size()) +
                                   " arguments, given " + std::to_string(arguments.size()));
    }
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string why;
        if (!encodeValue(transaction.arguments[i], arguments[i], parcel, binders, &why)) {
            return fail(error, "argument " + fieldLabel(transaction.arguments[i]) + ": " + why);
        }
    }
    return true;
}

bool ParcelCodec::encodeValue(const Description::Field& field, const json& value, AParcel* parcel,
                              const BinderTable* binders, std::string* error) const {
    binder_status_t status = STATUS_OK;
    switch (field.type.kind) {
        case K::kInt32: {
            int32_t number = 0;
            if (!int32Of(value, &number)) return fail(error, "expected an int32");
            status = AParcel_writeInt32(parcel, number);
            break;
        }
        case K::kBool: {
            bool flag = false;
            if (value.is_boolean()) {
                flag = value.get_ref<const bool&>();
            } else if (value == "true" || value == "1") {
                flag = true;
            } else if (!(value == "false" || value == "0")) {
                return fail(error, "expected true or false");
            }
            status = AParcel_writeBool(parcel, flag);
            break;
        }
        case K::kString: {
            if (value.is_null()) {
                status = AParcel_writeString(parcel, nullptr, -1);
                break;
            }
            std::string bytes;
            if (!stringBytesOf(value, &bytes, error)) return false;
            status = writeString(parcel, bytes);
            break;
        }
        case K::kByteArray: {
            if (value.is_null()) {
                status = AParcel_writeByteArray(parcel, nullptr, -1);
                break;
            }
            std::vector<uint8_t> bytes;
            if (!byteArrayOf(value, &bytes, error)) return false;
            if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
                return fail(error, "too many bytes");
            }
            status = AParcel_writeByteArray(parcel, reinterpret_cast<const int8_t*>(bytes.data()),
                                            static_cast<int32_t>(bytes.size()));
            break;
        }
        case K::kEnumeration: {
            const Description::Enumeration* e = description_.findEnumeration(field.type.name);
            int32_t number = 0;
            const Description::Enumerator* named =
                    e != nullptr && value.is_string()
                            ? e->find(std::string_view(value.get_ref<const std::string&>()))
                            : nullptr;
            if (named != nullptr) {
                number = named->value;
            } else if (!int32Of(value, &number)) {
                return fail(error, "expected an enumerator of " + field.type.name + " or an int32");
            }
            status = AParcel_writeInt32(parcel, number);
            break;
        }
        case K::kBinder: {
            AIBinder* binder = nullptr;
            if (value.is_string()) {
                auto it = binders != nullptr ? binders->find(value.get_ref<const std::string&>())
                                             : BinderTable::const_iterator();
                if (binders == nullptr || it == binders->end()) {
                    return fail(error, "no binder named " + safeDump(value));
                }
                binder = it->second;
            } else if (!value.is_null()) {
                return fail(error, "expected null or the name of a binder");
            }
            status = AParcel_writeStrongBinder(parcel, binder);
            break;
        }
        case K::kStringList: {
            if (!value.is_array()) return fail(error, "expected an array of strings");
            if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
                return fail(error, "too many strings");
            }
            status = AParcel_writeInt32(parcel, static_cast<int32_t>(value.size()));
            for (const json& element : value) {
                std::string bytes;
                if (status != STATUS_OK) break;
                if (!stringBytesOf(element, &bytes, error)) return false;
                status = writeString(parcel, bytes);
            }
            break;
        }
        case K::kFd:
            return fail(error, "descriptors cannot be written with the public parcel calls");
    }
    if (status != STATUS_OK) return fail(error, "the write failed with " + statusText(status));
    return true;
}

bool ParcelCodec::readToken(const Description::Group& group, const AParcel* parcel,
                            std::string* error) const {
    if (!group.token) return true;
    StringRead token;
    const binder_status_t status = readString(parcel, &token);
    if (status != STATUS_OK) return fail(error, "no interface token: " + statusText(status));
    if (token.isNull || token.bytes != group.descriptor) {
        return fail(error, "the interface token is not " + group.descriptor);
    }
    return true;
}

bool ParcelCodec::decodeArguments(const Description::Transaction& transaction,
                                  const AParcel* parcel, json* out, std::string* error) const {
    json values = json::array();
    for (const Description::Field& field : transaction.arguments) {
        json value;
        std::string why;
        if (!decodeValue(field, parcel, &value, &why)) {
            return fail(error, "argument " + fieldLabel(field) + ": " + why);
        }
        values.push_back(std::move(value));
    }
    if (!atEnd(parcel, "the last argument", error)) return false;
    *out = std::move(values);
    return true;
}

bool ParcelCodec::decodeValue(const Description::Field& field, const AParcel* parcel, json* out,
                              std::string* error) const {
    binder_status_t status = STATUS_OK;
    switch (field.type.kind) {
        case K::kInt32:
        case K::kEnumeration: {
            int32_t number = 0;
            status = AParcel_readInt32(parcel, &number);
            if (status != STATUS_OK) break;
            const Description::Enumeration* e =
                    field.type.kind == K::kEnumeration
                            ? description_.findEnumeration(field.type.name)
                            : nullptr;
            const Description::Enumerator* named = e != nullptr ? e->find(number) : nullptr;
            *out = named != nullptr ? json(named->name) : json(number);
            break;
        }
        case K::kBool: {
            bool flag = false;
            status = AParcel_readBool(parcel, &flag);
            if (status == STATUS_OK) *out = flag;
            break;
        }
        case K::kString: {
            StringRead read;
            status = readString(parcel, &read);
            if (status == STATUS_OK) *out = read.isNull ? json(nullptr) : textValue(read.bytes);
            break;
        }
        case K::kByteArray: {
            BytesRead read;
            status = AParcel_readByteArray(parcel, &read, allocateBytes);
            if (status == STATUS_OK) *out = read.isNull ? json(nullptr) : json(hex(read.bytes));
            break;
        }
        case K::kBinder: {
            AIBinder* binder = nullptr;
            status = AParcel_readStrongBinder(parcel, &binder);
            if (status != STATUS_OK) break;
            if (binder == nullptr) {
                *out = nullptr;
            } else {
                *out = json{{"binder", AIBinder_isRemote(binder) ? "remote" : "local"}};
                AIBinder_decStrong(binder);
            }
            break;
        }
        case K::kStringList: {
            int32_t count = 0;
            status = AParcel_readInt32(parcel, &count);
            if (status != STATUS_OK) break;
            // Each string takes at least its 4-byte length: a count beyond that is a lie,
            // refused before anything is reserved for it.
            if (count < 0 || static_cast<size_t>(count) > remaining(parcel) / 4) {
                return fail(error, "a count of " + std::to_string(count) +
                                           " strings does not fit the parcel");
            }
            json strings = json::array();
            for (int32_t i = 0; i < count && status == STATUS_OK; ++i) {
                StringRead read;
                status = readString(parcel, &read);
                if (status == STATUS_OK && read.isNull) return fail(error, "a null string");
                if (status == STATUS_OK) strings.push_back(textValue(read.bytes));
            }
            if (status == STATUS_OK) *out = std::move(strings);
            break;
        }
        case K::kFd:
            return fail(error, "descriptors cannot be read with the public parcel calls");
    }
    if (status != STATUS_OK) return fail(error, "the read failed with " + statusText(status));
    return true;
}

bool ParcelCodec::decodeReply(const Description::Group& group,
                              const Description::Transaction& transaction, const AParcel* reply,
                              json* out, std::string* error) const {
    json decoded = json::object();
    bool succeeded = true;
    if (group.statusHeader) {
        AStatus* status = nullptr;
        const binder_status_t read = AParcel_readStatusHeader(reply, &status);
        if (read != STATUS_OK) return fail(error, "no status header: " + statusText(read));
        const binder_exception_t exception = AStatus_getExceptionCode(status);
        json header = {{"exception", exception}, {"exceptionName", exceptionName(exception)}};
        if (exception == EX_SERVICE_SPECIFIC) {
            header["serviceSpecific"] = AStatus_getServiceSpecificError(status);
        }
        if (exception == EX_TRANSACTION_FAILED) header["transport"] = AStatus_getStatus(status);
        const char* message = AStatus_getMessage(status);
        if (message != nullptr && message[0] != '\0') header["message"] = textValue(message);
        succeeded = AStatus_isOk(status);
        AStatus_delete(status);
        decoded["status"] = std::move(header);
    }
    if (succeeded && transaction.result) {
        json value;
        std::string why;
        if (!decodeValue(*transaction.result, reply, &value, &why)) {
            return fail(error, "result " + fieldLabel(*transaction.result) + ": " + why);
        }
        decoded["result"] = std::move(value);
    }
    if (!atEnd(reply, "the reply", error)) return false;
    *out = std::move(decoded);
    return true;
}

}  // namespace orvek::describe
