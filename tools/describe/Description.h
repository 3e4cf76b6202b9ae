// The transactions of the NFC interfaces and of the platform, as interfaces/description.json
// states them: what tools need to name a call by its descriptor and code and to know the
// types of its fields in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <android/binder_ibinder.h>

namespace orvek::describe {

// An immutable value: built once by parse() or embedded() and then only read, so any number
// of threads may read one object at once. Everything it hands out (groups, transactions,
// enumerations) is owned by it and valid while it lives; it holds no pointers into itself,
// so copies are independent.
class Description {
public:
    enum class TypeKind {
        kInt32,
        kBool,
        kString,       // bytes with their length; usually UTF-8, not necessarily
        kByteArray,    // "byte[]"
        kFd,           // a file descriptor record
        kStringList,   // "string[]": an int32 count, then that many strings
        kEnumeration,  // carried as its int32 value
        kBinder,       // a strong binder of the named interface, null allowed
    };
    struct Type {
        TypeKind kind = TypeKind::kInt32;
        // As written in the file: "int32", "byte[]", "NfcEvent", "IOvNfcClientCallback".
        std::string name;
    };
    struct Field {
        std::string name;
        Type type;
    };
    enum class Kind { kMethod, kMeta, kPlatform };
    struct Transaction {
        std::string name;
        transaction_code_t code = 0;
        Kind kind = Kind::kMethod;
        bool oneway = false;
        binder_flags_t flags = 0;      // the flags word callers send
        std::vector<Field> arguments;  // in request order
        std::optional<Field> result;   // none for a call without a result
    };
    // An interface, or the platform's own transactions that every binder answers.
    struct Group {
        std::string name;        // "IOvNfc"; "platform"
        std::string descriptor;  // empty for the platform
        int32_t version = 0;
        std::string hash;
        bool token = false;         // requests begin with the descriptor as interface token
        bool statusHeader = false;  // replies begin with a status header
        std::vector<Transaction> transactions;

        const Transaction* find(transaction_code_t code) const;
        const Transaction* find(std::string_view transactionName) const;
    };
    struct Enumerator {
        std::string name;
        int32_t value = 0;
    };
    struct Enumeration {
        std::string name;
        std::vector<Enumerator> enumerators;

        // Null for a value no enumerator has.
        const Enumerator* find(int32_t value) const;
        const Enumerator* find(std::string_view enumeratorName) const;
    };

    // Reads and checks a description: every type resolves, codes are unique in their group,
    // interface codes lie in the call range and the platform's above it, flag names are
    // known and the one-way flag agrees with them. Never throws; on failure says why.
    static std::optional<Description> parse(std::string_view json, std::string* error);
    // The description built into this binary from interfaces/description.json.
    static std::optional<Description> embedded(std::string* error);
    // The embedded file's text, for tools that print it.
    static std::string_view embeddedText();

    const std::vector<Group>& interfaces() const { return interfaces_; }
    const Group& platform() const { return platform_; }
    const std::vector<Enumeration>& enumerations() const { return enumerations_; }

    // By descriptor ("vendor.orvek.hardware.nfc.IOvNfc") or by name ("IOvNfc").
    const Group* findInterface(std::string_view descriptorOrName) const;
    const Enumeration* findEnumeration(std::string_view name) const;
    // What a binder whose class has `descriptor` does with `code`: the interface's
    // transaction, or the platform's for a platform code (whatever the descriptor, which
    // may be unknown or empty). Null when neither has it; *group, when given, is set to the
    // group the transaction belongs to.
    const Transaction* findTransaction(std::string_view descriptor, transaction_code_t code,
                                       const Group** group = nullptr) const;
    // By interface (descriptor or name) and transaction name.
    const Transaction* findByName(std::string_view descriptorOrName,
                                  std::string_view transactionName,
                                  const Group** group = nullptr) const;

private:
    std::vector<Group> interfaces_;
    Group platform_;
    std::vector<Enumeration> enumerations_;
};

}  // namespace orvek::describe
