/*
 * Turns JSON text into a checked Description and answers lookups on the result. parse() works in a
 * fixed order: format number, flags, enumerations, interface names, interfaces, platform, because
 * later sections refer to names that earlier ones put into Names. The read functions fill a
 * caller's object and stop at the first problem; Reader stores one message with the path to the
 * faulty spot, and false or null travels up until parse() returns nullopt. The find functions are
 * linear scans that return pointers into the Description's own vectors.
 */
#include "Description.h"

#include <cstddef>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

// Generated at build time from interfaces/description.json (embed_description.cmake).
extern const char kOrvekEmbeddedDescription[];
// The length comes separately from the text, so embeddedText() needs no terminating zero.
extern const std::size_t kOrvekEmbeddedDescriptionSize;

namespace orvek::describe {
namespace {

using nlohmann::json;

// Compared for equality in parse(), so lower and higher format numbers are both refused.
constexpr int64_t kFormat = 1;

// Every accessor checks the JSON type first: nlohmann's throwing accessors are never
// reached, whatever the text holds.
class Reader {
public:
    // The string is borrowed and must outlive the Reader. Null is allowed and merely drops the
    // message.
    explicit Reader(std::string* error) : error_(error) {}

    // The result is always false, so a bool function can report and leave in one statement: return
    // r.fail(...). The string is written only here, so a successful parse leaves the caller's text
    // untouched.
    bool fail(const std::string& where, const std::string& why) {
        if (error_ != nullptr) *error_ = where + ": " + why;
        return false;
    }
    // The pointer leads into the parsed document and is valid only while that lives. Null means
    // the error has already been reported, so callers just return. A member whose value is JSON
    // null still counts as present, which readTransaction() needs for "result".
    const json* member(const json& object, const char* key, const std::string& where) {
        if (!object.is_object()) {
            fail(where, "not an object");
            return nullptr;
        }
        auto it = object.find(key);
        if (it == object.end()) {
            fail(where, std::string("no \"") + key + "\"");
            return nullptr;
        }
        return &*it;
    }
    // As with the other typed readers, *out is written only on success.
    bool string(const json& object, const char* key, const std::string& where, std::string* out) {
        const json* value = member(object, key, where);
        if (value == nullptr) return false;
        if (!value->is_string()) return fail(where, std::string("\"") + key + "\" is not a string");
        *out = value->get_ref<const std::string&>();
        return true;
    }
    bool boolean(const json& object, const char* key, const std::string& where, bool* out) {
        const json* value = member(object, key, where);
        if (value == nullptr) return false;
        if (!value->is_boolean()) return fail(where, std::string("\"") + key + "\" is not a bool");
        *out = value->get_ref<const bool&>();
        return true;
    }
    // Both bounds are inclusive. A number written as 1.0 is a float to the JSON library and is
    // refused as not an integer.
    bool integer(const json& object, const char* key, const std::string& where, int64_t low,
                 int64_t high, int64_t* out) {
        const json* value = member(object, key, where);
        if (value == nullptr) return false;
        int64_t number = 0;
        // The library's is_number_integer() is true for unsigned values too, so the unsigned case
        // must be tested first.
        if (value->is_number_unsigned()) {
            const uint64_t u = value->get_ref<const json::number_unsigned_t&>();
            // Without this test the cast below could wrap: 18446744073709551615 would become -1
            // and pass the int32 range that "version" allows.
            if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                return fail(where, std::string("\"") + key + "\" is out of range");
            }
            number = static_cast<int64_t>(u);
        } else if (value->is_number_integer()) {
            number = value->get_ref<const json::number_integer_t&>();
        } else {
            return fail(where, std::string("\"") + key + "\" is not an integer");
        }
        if (number < low || number > high) {
            return fail(where, std::string("\"") + key + "\" is out of range");
        }
        *out = number;
        return true;
    }
    // Checks the container only. An empty array passes, and the elements are left for the caller's
    // loop to check.
    const json* array(const json& object, const char* key, const std::string& where) {
        const json* value = member(object, key, where);
        if (value == nullptr) return nullptr;
        if (!value->is_array()) {
            fail(where, std::string("\"") + key + "\" is not an array");
            return nullptr;
        }
        return value;
    }

private:
    std::string* error_;
};

// What a description has declared so far. parse() completes the flags, the enumerations and all
// interface names before it reads the first transaction, so a name not found here is an error and
// not a forward reference.
struct Names {
    std::map<std::string, binder_flags_t> flags;
    std::set<std::string> enumerations;
    std::set<std::string> interfaces;
};

// Resolves a type name by trying the built-in names, then enumerations, then interfaces. The kind
// does not say which enumeration or interface is meant; for that, type->name keeps the name as
// written, which findEnumeration() and findInterface() accept.
bool readType(Reader& r, const std::string& name, const Names& names, const std::string& where,
              Description::Type* type) {
    using K = Description::TypeKind;
    static const std::map<std::string, K> builtins = {
            {"int32", K::kInt32},      {"bool", K::kBool}, {"string", K::kString},
            {"byte[]", K::kByteArray}, {"fd", K::kFd},     {"string[]", K::kStringList},
    };
    type->name = name;
    if (auto it = builtins.find(name); it != builtins.end()) {
        type->kind = it->second;
    } else if (names.enumerations.count(name) != 0) {
        type->kind = K::kEnumeration;
    } else if (names.interfaces.count(name) != 0) {
        type->kind = K::kBinder;
    } else {
        return r.fail(where, "unknown type \"" + name + "\"");
    }
    return true;
}

// The name is read before the type is resolved so that the message can carry it, as in "interface
// IOvNfc.open.mode: unknown type ...".
bool readField(Reader& r, const json& object, const Names& names, const std::string& where,
               Description::Field* field) {
    std::string typeName;
    if (!r.string(object, "name", where, &field->name)) return false;
    if (!r.string(object, "type", where, &typeName)) return false;
    return readType(r, typeName, names, where + "." + field->name, &field->type);
}

// Expects a fresh Transaction, since arguments are appended to it. The platform parameter tells
// which group is being read and decides the permitted kind, the code range and whether a "fourcc"
// is required.
bool readTransaction(Reader& r, const json& object, const Names& names, bool platform,
                     const std::string& groupWhere, Description::Transaction* t) {
    if (!r.string(object, "name", groupWhere, &t->name)) return false;
    const std::string where = groupWhere + "." + t->name;
    int64_t code = 0;
    // The upper bound is the largest 32-bit value, so the cast to transaction_code_t loses
    // nothing.
    if (!r.integer(object, "code", where, 0, std::numeric_limits<uint32_t>::max(), &code)) {
        return false;
    }
    t->code = static_cast<transaction_code_t>(code);
    std::string kind;
    if (!r.string(object, "kind", where, &kind)) return false;
    if (kind == "method") {
        t->kind = Description::Kind::kMethod;
    } else if (kind == "meta") {
        t->kind = Description::Kind::kMeta;
    } else if (kind == "platform") {
        t->kind = Description::Kind::kPlatform;
    } else {
        return r.fail(where, "unknown kind \"" + kind + "\"");
    }
    // Works in both directions: an interface may not hold a platform transaction, and the platform
    // group may hold nothing else.
    if ((t->kind == Description::Kind::kPlatform) != platform) {
        return r.fail(where, "platform transactions belong to the platform alone");
    }
    // The two ranges do not overlap, and findTransaction() depends on that: it picks the platform
    // from the code alone. For interfaces, code 0 is refused as well, because
    // FIRST_CALL_TRANSACTION is 1.
    if (platform ? t->code <= LAST_CALL_TRANSACTION
                 : (t->code < FIRST_CALL_TRANSACTION || t->code > LAST_CALL_TRANSACTION)) {
        return r.fail(where, "code outside its group's range");
    }
    if (platform) {
        std::string fourcc;
        if (!r.string(object, "fourcc", where, &fourcc)) return false;
        transaction_code_t packed = 0;
        // The first character ends up in the highest byte: "_PNG" gives 0x5f, 0x5f50, 0x5f504e and
        // then 0x5f504e47, which is 1599098439. The cast to unsigned char stops a byte of 0x80 or
        // more from being sign-extended over the bytes before it.
        for (char c : fourcc) packed = (packed << 8) | static_cast<unsigned char>(c);
        // The length needs its own test, because a fifth character shifts the first one out:
        // "x_PNG" packs to the same number as "_PNG".
        if (fourcc.size() != 4 || packed != t->code) {
            return r.fail(where, "\"fourcc\" does not spell the code");
        }
    }
    if (!r.boolean(object, "oneway", where, &t->oneway)) return false;
    const json* flags = r.array(object, "flags", where);
    if (flags == nullptr) return false;
    t->flags = 0;
    for (const json& flag : *flags) {
        // An element that is not a string is mapped to end(), so it takes the same error path as
        // an unknown name and get_ref() is not reached.
        auto it = flag.is_string() ? names.flags.find(flag.get_ref<const std::string&>())
                                   : names.flags.end();
        if (it == names.flags.end()) return r.fail(where, "unknown flag " + flag.dump());
        t->flags |= it->second;
    }
    auto oneway = names.flags.find("FLAG_ONEWAY");
    // The file states one-way twice and both must agree: with FLAG_ONEWAY as 1, a flags word of 1
    // needs "oneway" true and a word of 0 needs false. The flag must also be defined at the top,
    // or even a two-way transaction is refused.
    if (oneway == names.flags.end() || ((t->flags & oneway->second) != 0) != t->oneway) {
        return r.fail(where, "\"oneway\" disagrees with \"flags\"");
    }
    const json* arguments = r.array(object, "arguments", where);
    if (arguments == nullptr) return false;
    for (const json& argument : *arguments) {
        Description::Field field;
        if (!readField(r, argument, names, where, &field)) return false;
        t->arguments.push_back(std::move(field));
    }
    // The member is required even for a call without a result, which states it as null. Leaving it
    // out is an error.
    const json* result = r.member(object, "result", where);
    if (result == nullptr) return false;
    if (!result->is_null()) {
        Description::Field field;
        if (!readField(r, *result, names, where + ".result", &field)) return false;
        t->result = std::move(field);
    }
    return true;
}

// Expects a fresh Group, as transactions are appended. For the platform, descriptor, version and
// hash are not read and keep their defaults.
bool readGroup(Reader& r, const json& object, const Names& names, bool platform,
               const std::string& where, Description::Group* group) {
    if (!r.string(object, "name", where, &group->name)) return false;
    const std::string here = where + " " + group->name;
    if (!platform) {
        int64_t version = 0;
        if (!r.string(object, "descriptor", here, &group->descriptor)) return false;
        // findTransaction() may be called with an empty descriptor for a binder of unknown class,
        // and an interface with an empty one would match that call.
        if (group->descriptor.empty()) return r.fail(here, "empty descriptor");
        if (!r.integer(object, "version", here, std::numeric_limits<int32_t>::min(),
                       std::numeric_limits<int32_t>::max(), &version)) {
            return false;
        }
        group->version = static_cast<int32_t>(version);
        if (!r.string(object, "hash", here, &group->hash)) return false;
    }
    if (!r.boolean(object, "token", here, &group->token)) return false;
    if (!r.boolean(object, "statusHeader", here, &group->statusHeader)) return false;
    const json* transactions = r.array(object, "transactions", here);
    if (transactions == nullptr) return false;
    // Uniqueness holds within one group only, so two interfaces may both use code 1. It makes the
    // first match in Group::find() the sole match.
    std::set<transaction_code_t> codes;
    std::set<std::string> transactionNames;
    for (const json& entry : *transactions) {
        Description::Transaction t;
        if (!readTransaction(r, entry, names, platform, here, &t)) return false;
        if (!codes.insert(t.code).second) return r.fail(here + "." + t.name, "code used twice");
        if (!transactionNames.insert(t.name).second) {
            return r.fail(here + "." + t.name, "name used twice");
        }
        group->transactions.push_back(std::move(t));
    }
    return true;
}

bool readEnumeration(Reader& r, const json& object, Description::Enumeration* e) {
    if (!r.string(object, "name", "enumeration", &e->name)) return false;
    const std::string where = "enumeration " + e->name;
    std::string underlying;
    if (!r.string(object, "underlying", where, &underlying)) return false;
    if (underlying != "int32") return r.fail(where, "underlying type is not int32");
    const json* enumerators = r.array(object, "enumerators", where);
    if (enumerators == nullptr) return false;
    for (const json& entry : *enumerators) {
        Description::Enumerator enumerator;
        int64_t value = 0;
        if (!r.string(entry, "name", where, &enumerator.name)) return false;
        if (!r.integer(entry, "value", where + "." + enumerator.name,
                       std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                       &value)) {
            return false;
        }
        enumerator.value = static_cast<int32_t>(value);
        // Searches the enumerators accepted so far. Two names for one value are refused too, so
        // that find(value) has a single answer.
        if (e->find(enumerator.name) != nullptr || e->find(enumerator.value) != nullptr) {
            return r.fail(where + "." + enumerator.name, "name or value used twice");
        }
        e->enumerators.push_back(std::move(enumerator));
    }
    return true;
}

}  // namespace

// The pointer refers to an element of this group's vector, so it must not outlive the group. A
// copied group returns pointers to its own elements.
const Description::Transaction* Description::Group::find(transaction_code_t code) const {
    for (const Transaction& t : transactions) {
        if (t.code == code) return &t;
    }
    return nullptr;
}

const Description::Transaction* Description::Group::find(std::string_view transactionName) const {
    for (const Transaction& t : transactions) {
        if (t.name == transactionName) return &t;
    }
    return nullptr;
}

const Description::Enumerator* Description::Enumeration::find(int32_t value) const {
    for (const Enumerator& e : enumerators) {
        if (e.value == value) return &e;
    }
    return nullptr;
}

const Description::Enumerator* Description::Enumeration::find(
        std::string_view enumeratorName) const {
    for (const Enumerator& e : enumerators) {
        if (e.name == enumeratorName) return &e;
    }
    return nullptr;
}

std::optional<Description> Description::parse(std::string_view text, std::string* error) {
    Reader r(error);
    // With exceptions off, malformed text gives a discarded value instead of a throw, so
    // is_discarded() must be checked before anything is read from it.
    const json document =
            json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) {
        r.fail("description", "not valid JSON");
        return std::nullopt;
    }
    int64_t format = 0;
    if (!r.integer(document, "format", "description", 0, std::numeric_limits<int32_t>::max(),
                   &format)) {
        return std::nullopt;
    }
    // Tested before the other sections, so a file of another format is reported as such and not as
    // one with missing members.
    if (format != kFormat) {
        r.fail("description",
               "format " + std::to_string(format) + " is not " + std::to_string(kFormat));
        return std::nullopt;
    }

    Names names;
    const json* flags = r.member(document, "flags", "description");
    if (flags == nullptr) return std::nullopt;
    if (!flags->is_object()) {
        r.fail("description", "\"flags\" is not an object");
        return std::nullopt;
    }
    for (auto it = flags->begin(); it != flags->end(); ++it) {
        int64_t value = 0;
        // The lower bound of 1 keeps out a zero flag, which would add nothing to a flags word and,
        // as FLAG_ONEWAY, could not be detected there.
        if (!r.integer(*flags, it.key().c_str(), "flags", 1, std::numeric_limits<uint32_t>::max(),
                       &value)) {
            return std::nullopt;
        }
        names.flags[it.key()] = static_cast<binder_flags_t>(value);
    }

    Description d;
    const json* enumerations = r.array(document, "enumerations", "description");
    if (enumerations == nullptr) return std::nullopt;
    for (const json& entry : *enumerations) {
        Enumeration e;
        if (!readEnumeration(r, entry, &e)) return std::nullopt;
        if (!names.enumerations.insert(e.name).second) {
            r.fail("enumeration " + e.name, "name used twice");
            return std::nullopt;
        }
        d.enumerations_.push_back(std::move(e));
    }
    const json* interfaces = r.array(document, "interfaces", "description");
    if (interfaces == nullptr) return std::nullopt;
    // Names first: an interface's arguments may be binders of one declared after it.
    for (const json& entry : *interfaces) {
        std::string name;
        if (!r.string(entry, "name", "interface", &name)) return std::nullopt;
        // Enumerations and interfaces share one set of names because readType() has only the name
        // to tell them apart.
        if (names.enumerations.count(name) != 0 || !names.interfaces.insert(name).second) {
            r.fail("interface " + name, "name used twice");
            return std::nullopt;
        }
    }
    std::set<std::string> descriptors;
    for (const json& entry : *interfaces) {
        Group group;
        if (!readGroup(r, entry, names, /*platform=*/false, "interface", &group)) {
            return std::nullopt;
        }
        // Lookups by descriptor rely on this: findTransaction() must find at most one owner.
        if (!descriptors.insert(group.descriptor).second) {
            r.fail("interface " + group.name, "descriptor used twice");
            return std::nullopt;
        }
        d.interfaces_.push_back(std::move(group));
    }
    // Read last, so platform fields may also use the enumerations and interfaces. It fills d
    // directly; if it fails, the whole of d is discarded.
    const json* platform = r.member(document, "platform", "description");
    if (platform == nullptr ||
        !readGroup(r, *platform, names, /*platform=*/true, "platform", &d.platform_)) {
        return std::nullopt;
    }
    return d;
}

std::string_view Description::embeddedText() {
    return std::string_view(kOrvekEmbeddedDescription, kOrvekEmbeddedDescriptionSize);
}

// Parses the text anew on each call, so callers with many lookups should keep the result.
std::optional<Description> Description::embedded(std::string* error) {
    return parse(embeddedText(), error);
}

// One pass tests both forms, so the first group that matches by either descriptor or name is
// returned.
const Description::Group* Description::findInterface(std::string_view descriptorOrName) const {
    for (const Group& g : interfaces_) {
        if (g.descriptor == descriptorOrName || g.name == descriptorOrName) return &g;
    }
    return nullptr;
}

const Description::Enumeration* Description::findEnumeration(std::string_view name) const {
    for (const Enumeration& e : enumerations_) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

const Description::Transaction* Description::findTransaction(std::string_view descriptor,
                                                             transaction_code_t code,
                                                             const Group** group) const {
    // A code above the call range goes to the platform without a look at the descriptor. Code 1
    // instead needs an interface with exactly this descriptor; unlike findInterface(), a bare name
    // does not match here.
    const Group* owner = code > LAST_CALL_TRANSACTION ? &platform_ : nullptr;
    if (owner == nullptr) {
        for (const Group& g : interfaces_) {
            if (g.descriptor == descriptor) owner = &g;
        }
    }
    const Transaction* t = owner != nullptr ? owner->find(code) : nullptr;
    // *group is null whenever the transaction is, even if the interface was found, so it cannot
    // tell an unknown descriptor from an unknown code.
    if (group != nullptr) *group = t != nullptr ? owner : nullptr;
    return t;
}

const Description::Transaction* Description::findByName(std::string_view descriptorOrName,
                                                        std::string_view transactionName,
                                                        const Group** group) const {
    // The platform has no descriptor to be found by, so its name is tested first and takes
    // precedence over an interface of the same name.
    const Group* owner =
            descriptorOrName == platform_.name ? &platform_ : findInterface(descriptorOrName);
    const Transaction* t = owner != nullptr ? owner->find(transactionName) : nullptr;
    if (group != nullptr) *group = t != nullptr ? owner : nullptr;
    return t;
}

}  // namespace orvek::describe
