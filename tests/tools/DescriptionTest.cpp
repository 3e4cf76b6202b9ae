// The interfaces' description against the library itself: every transaction it describes,
// encoded by it, reaches the real stubs through a remote view as the right method with the
// right arguments, and the real reply decodes by it; every code the stubs answer is
// described; and the codec refuses what does not match the described types.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Description.h"
#include "ParcelCodec.h"
#include "nfc_test_support.h"

namespace nfc_test {
namespace {

using nlohmann::json;
using orvek::describe::Description;
using orvek::describe::ParcelCodec;

// The outcome of one call sent by the description.
struct Sent {
    binder_status_t result = STATUS_OK;
    ndk::OwnedAParcel reply;
};

// Each test gets the embedded description parsed anew and a codec built from it. The codec is
// declared after the description, so it is destroyed first.
class DescriptionTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        std::string error;
        description = Description::embedded(&error);
        // A fatal failure here keeps the test body from running, so the tests may dereference both
        // optionals without checking them.
        ASSERT_TRUE(description.has_value()) << error;
        codec.emplace(*description);
    }

    // Returns a reference, so it cannot use ASSERT, which needs a void function. A missing
    // interface is recorded as a failure and the platform group stands in, so that the caller
    // still has an object to read.
    const Description::Group& group(const char* name) {
        const Description::Group* g = description->findInterface(name);
        EXPECT_NE(g, nullptr) << name;
        return g != nullptr ? *g : description->platform();
    }

    // Prepares a request on `remote` (associated with `local`'s class), appends `arguments`
    // encoded by the description and sends it with the described flags.
    Sent send(const ndk::SpAIBinder& local, const ndk::SpAIBinder& remote,
              const Description::Transaction& t, const json& arguments,
              const ParcelCodec::BinderTable* binders = nullptr) {
        // The checks in here do not stop the call, since the function returns a value; a caller
        // looks at the result and the reply itself.
        Sent sent;
        // Preparing the transaction needs the class, because it writes that class's interface
        // token at the head of the request. The arguments are then appended behind the token.
        EXPECT_TRUE(
                AIBinder_associateClass(remote.rawHandle(), AIBinder_getClass(local.rawHandle())));
        ndk::OwnedAParcel request;
        EXPECT_EQ(AIBinder_prepareTransaction(remote.rawHandle(), request.outParam()), STATUS_OK);
        std::string error;
        EXPECT_TRUE(codec->encodeArguments(t, arguments, request.rawHandle(), &error, binders))
                << error;
        // The transaction takes over the request parcel, so a request can be sent once and each
        // call needs one of its own.
        sent.result = AIBinder_transact(remote.rawHandle(), t.code, request.outParam(),
                                        sent.reply.outParam(), t.flags);
        return sent;
    }

    std::optional<Description> description;
    std::optional<ParcelCodec> codec;
};

// Arrays built explicitly: nlohmann's brace lists turn a leading string pair into an object.
template <typename... Values>
json args(Values&&... values) {
    // Each value becomes a json of its own first, so an argument that is itself an array stays one
    // element: args(7, "010203") is [7,"010203"], and args(args("a", "b")) is [["a","b"]].
    return json::array({json(std::forward<Values>(values))...});
}
// JSON text must be UTF-8, so a string with other bytes travels as an object holding its hex
// digits: the letter k followed by 0xff is {"hex":"6bff"}.
json hexText(const char* digits) { return json{{"hex", digits}}; }

json okHeader() { return {{"exception", EX_NONE}, {"exceptionName", "EX_NONE"}}; }
json okReply() { return {{"status", okHeader()}}; }
// A method that returns nothing has no "result" key at all, which is why the overload above leaves
// it out instead of setting it to null.
json okReply(json result) { return {{"status", okHeader()}, {"result", std::move(result)}}; }

// One call of the table: what is sent, what the stub's implementation must have received
// (none for the meta-transactions, which the stub answers itself) and the decoded reply.
struct CallCase {
    // Shown by SCOPED_TRACE when a check in the loop fails, so it should tell apart the rows that
    // call the same method.
    const char* name;
    const char* interface;
    const char* method;
    json arguments;
    json decodedArguments;  // the same request as the codec reads it back
    // Runs on the row's own fakes before the call, to set what they will answer.
    std::function<void(FakeNfcService&, FakeClientCallback&)> arrange;
    // Entries of the target fake's call log, in order, with the arguments as the implementation
    // received them after decoding.
    std::vector<std::string> expectedCalls;
    // Compared as a whole, so an extra or a missing key in the decoded reply fails the row.
    json expectedReply;
};

// Each row goes through two stages: its arguments are encoded and read back locally, then sent to
// a fake through the remote view. After the rows, the description is walked to make sure that none
// of its interface methods lacks one.
TEST_F(DescriptionTest, EveryDescribedCallReachesTheRealStubAndItsReplyDecodes) {
    const auto none = [](FakeNfcService&, FakeClientCallback&) {};
    const std::vector<CallCase> cases = {
            {"halNfcCtl",
             "IOvNfc",
             "halNfcCtl",
             args(7, "010203"),
             args(7, "010203"),
             [](FakeNfcService& s, FakeClientCallback&) {
                 // The two bytes come back as hex digits, so 9 and 8 are expected as "0908".
                 s.halResponse = {9, 8};
             },
             {"halNfcCtl(7,[01 02 03])"},
             okReply("0908")},
            {"halNfcCtl from text and a byte list, empty result",
             "IOvNfc",
             "halNfcCtl",
             args("-0x10", json::array({255, 0})),
             args(-16, "ff00"),
             [](FakeNfcService& s, FakeClientCallback&) { s.halResponse = {}; },
             {"halNfcCtl(-16,[ff 00])"},
             okReply("")},
            {"registerCallback with a callback",
             "IOvNfc",
             "registerCallback",
             args("callback"),
             args(json{{"binder", "local"}}),
             none,
             {"registerCallback(callback)"},
             okReply()},
            {"registerCallback with a null binder",
             "IOvNfc",
             "registerCallback",
             args(nullptr),
             args(nullptr),
             none,
             {"registerCallback(null)"},
             okReply()},
            {"unregisterCallback",
             "IOvNfc",
             "unregisterCallback",
             json::array(),
             json::array(),
             none,
             {"unregisterCallback()"},
             okReply()},
            {"getVendorProp",
             "IOvNfc",
             "getVendorProp",
             args("persist.vendor.nfc.rf_power"),
             args("persist.vendor.nfc.rf_power"),
             [](FakeNfcService& s, FakeClientCallback&) { s.vendorValue = "high"; },
             {"getVendorProp(persist.vendor.nfc.rf_power)"},
             okReply("high")},
            {"getVendorProp with bytes that are not UTF-8 both ways",
             "IOvNfc",
             "getVendorProp",
             args(hexText("6bff")),
             args(hexText("6bff")),
             [](FakeNfcService& s, FakeClientCallback&) { s.vendorValue = "\xc0\x80"; },
             {"getVendorProp(k\xff)"},
             okReply(hexText("c080"))},
            {"getVendorProp failing with a service-specific error",
             "IOvNfc",
             "getVendorProp",
             args("k"),
             args("k"),
             [](FakeNfcService& s, FakeClientCallback&) { s.status = [] { return failWith(5); }; },
             {"getVendorProp(k)"},
             {{"status",
               {{"exception", EX_SERVICE_SPECIFIC},
                {"exceptionName", "EX_SERVICE_SPECIFIC"},
                {"serviceSpecific", 5}}}}},
            {"setVendorProp",
             "IOvNfc",
             "setVendorProp",
             args("key", "value"),
             args("key", "value"),
             [](FakeNfcService& s, FakeClientCallback&) {
                 s.touchStored = true;
                 s.setStoredTo = true;
             },
             {"setVendorProp(key,value)"},
             okReply(true)},
            {"setVendorProp failing with a message that is not UTF-8",
             "IOvNfc",
             "setVendorProp",
             args("", ""),
             args("", ""),
             [](FakeNfcService& s, FakeClientCallback&) {
                 // A callable that makes a new status, because an owned status cannot be copied.
                 // The message is the bytes 6e 6f fe, and 0xfe never occurs in UTF-8, so the
                 // decoded reply must carry it as "6e6ffe" in hex form.
                 s.status = [] {
                     return ndk::OwnedAStatus(
                             AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "no\xfe"));
                 };
             },
             {"setVendorProp(,)"},
             {{"status",
               {{"exception", EX_ILLEGAL_ARGUMENT},
                {"exceptionName", "EX_ILLEGAL_ARGUMENT"},
                {"message", hexText("6e6ffe")}}}}},
            {"getNfcChipCapability",
             "IOvNfc",
             "getNfcChipCapability",
             args("rf"),
             args("rf"),
             [](FakeNfcService& s, FakeClientCallback&) { s.capability = "iso-dep"; },
             {"getNfcChipCapability(rf)"},
             okReply("iso-dep")},
            {"IOvNfc version",
             "IOvNfc",
             "getInterfaceVersion",
             json::array(),
             json::array(),
             none,
             {},
             okReply(IOvNfc::version)},
            {"IOvNfc hash",
             "IOvNfc",
             "getInterfaceHash",
             json::array(),
             json::array(),
             none,
             {},
             okReply(kHash)},
            {"sendData",
             "IOvNfcClientCallback",
             "sendData",
             args("de:ad:be:ef"),
             args("deadbeef"),
             none,
             {"sendData([de ad be ef])"},
             okReply()},
            {"sendEvent by enumerator names",
             "IOvNfcClientCallback",
             "sendEvent",
             args("RF_FIELD_ON", "RF_TIMEOUT_ERROR"),
             args("RF_FIELD_ON", "RF_TIMEOUT_ERROR"),
             none,
             {"sendEvent(5,178)"},
             okReply()},
            {"sendEvent with values no enumerator has",
             "IOvNfcClientCallback",
             "sendEvent",
             args(12345, -1),
             args(12345, -1),
             none,
             {"sendEvent(12345,-1)"},
             okReply()},
            {"OvFetchSystemProp",
             "IOvNfcClientCallback",
             "OvFetchSystemProp",
             args("01"),
             args("01"),
             [](FakeNfcService&, FakeClientCallback& c) {
                 // Expected in the decoded reply as the hex digits "cafe".
                 c.systemProp = {0xca, 0xfe};
             },
             {"OvFetchSystemProp([01])"},
             okReply("cafe")},
            {"IOvNfcClientCallback version",
             "IOvNfcClientCallback",
             "getInterfaceVersion",
             json::array(),
             json::array(),
             none,
             {},
             okReply(IOvNfcClientCallback::version)},
            {"IOvNfcClientCallback hash",
             "IOvNfcClientCallback",
             "getInterfaceHash",
             json::array(),
             json::array(),
             none,
             {},
             okReply(kHash)},
    };

    // Interface and method names that have a row, for the completeness check after the loop. Names
    // such as getInterfaceVersion occur in both interfaces, so the method name alone would not do
    // as a key.
    std::set<std::pair<std::string, std::string>> covered;
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled in by the lookup beside the transaction; it decides which fake is called, and
        // decodeReply() needs it too.
        const Description::Group* g = nullptr;
        const Description::Transaction* t = description->findByName(c.interface, c.method, &g);
        ASSERT_NE(t, nullptr) << c.interface << "." << c.method;
        covered.emplace(c.interface, c.method);

        // New fakes for each row, so that neither an arranged answer nor a logged call carries
        // over to the next one.
        auto service = ndk::SharedRefBase::newShared<FakeNfcService>();
        auto callback = ndk::SharedRefBase::newShared<FakeClientCallback>();
        c.arrange(*service, *callback);
        // The described descriptor is a std::string, so this compares the text and not two
        // pointers.
        const bool toService = g->descriptor == IOvNfc::descriptor;
        const ndk::SpAIBinder local = toService ? service->asBinder() : callback->asBinder();
        const ndk::SpAIBinder remote = remoteView(local);
        // The table below holds a raw handle, so this named reference keeps the binder alive while
        // the row uses it. The rows refer to it by the name "callback".
        const ndk::SpAIBinder callbackBinder = callback->asBinder();
        const ParcelCodec::BinderTable binders = {{"callback", callbackBinder.rawHandle()}};

        // The request as the codec reads it back.
        {
            // A parcel of its own without an interface token, so that the first argument stands at
            // position 0, where decodeArguments() starts here.
            ndk::OwnedAParcel request(AParcel_create());
            std::string error;
            ASSERT_TRUE(
                    codec->encodeArguments(*t, c.arguments, request.rawHandle(), &error, &binders))
                    << error;
            // Writing leaves the position at the end of the data; without the rewind the decoder
            // would find nothing to read.
            AParcel_setDataPosition(request.rawHandle(), 0);
            json decoded;
            ASSERT_TRUE(codec->decodeArguments(*t, request.rawHandle(), &decoded, &error)) << error;
            // What comes back is the codec's own spelling, not the row's input: "-0x10" returns as
            // -16, "de:ad:be:ef" as "deadbeef", and the name "callback" as {"binder":"local"}.
            EXPECT_EQ(decoded, c.decodedArguments);
            // nlohmann's dump() throws on a string that is not UTF-8, so this shows that such
            // bytes were turned into their hex form.
            EXPECT_NO_THROW(decoded.dump());
        }

        // The arguments are encoded a second time, since the request that is sent must begin with
        // the token.
        const Sent sent = send(local, remote, *t, c.arguments, &binders);
        // The transport's result, not the method's: a row whose implementation fails still gets
        // STATUS_OK here, and its exception arrives in the reply's status header.
        ASSERT_EQ(sent.result, STATUS_OK);
        EXPECT_EQ(toService ? service->calls() : callback->calls(), c.expectedCalls);
        // The fake that was not addressed must have logged nothing, which would show a call going
        // to the wrong interface.
        EXPECT_TRUE((toService ? callback->calls() : service->calls()).empty());

        json reply;
        std::string error;
        ASSERT_TRUE(codec->decodeReply(*g, *t, sent.reply.rawHandle(), &reply, &error)) << error;
        EXPECT_EQ(reply, c.expectedReply);
        EXPECT_NO_THROW(reply.dump());
    }

    // The opposite direction of the table: a method added to the description without a row fails
    // here. The platform's transactions are not part of interfaces() and are tried in
    // ExactlyTheDescribedCodesAreKnownToTheStubs.
    for (const Description::Group& g : description->interfaces()) {
        for (const Description::Transaction& t : g.transactions) {
            EXPECT_EQ(covered.count({g.name, t.name}), 1u)
                    << g.name << "." << t.name << " has no case";
        }
    }
}

// Compares the description with the constants the library is compiled with, so that a change of
// version, hash or descriptor on one side alone is noticed.
TEST_F(DescriptionTest, InterfacesMatchTheLibrarysConstantsAndFlags) {
    const Description::Group& nfc = group("IOvNfc");
    const Description::Group& callback = group("IOvNfcClientCallback");
    EXPECT_STREQ(nfc.descriptor.c_str(), IOvNfc::descriptor);
    EXPECT_EQ(nfc.version, IOvNfc::version);
    EXPECT_EQ(nfc.hash, IOvNfc::hash);
    EXPECT_STREQ(callback.descriptor.c_str(), IOvNfcClientCallback::descriptor);
    EXPECT_EQ(callback.version, IOvNfcClientCallback::version);
    EXPECT_EQ(callback.hash, IOvNfcClientCallback::hash);
    for (const Description::Group* g : {&nfc, &callback}) {
        // The tests above and below build on both facts: send() lets the prepared request write
        // the token, and the expected replies begin with a status.
        EXPECT_TRUE(g->token);
        EXPECT_TRUE(g->statusHeader);
        for (const Description::Transaction& t : g->transactions) {
            SCOPED_TRACE(g->name + "." + t.name);
            // What the library's proxies send: two-way, the vendor flag alone.
            EXPECT_FALSE(t.oneway);
            EXPECT_EQ(t.flags, static_cast<binder_flags_t>(FLAG_PRIVATE_VENDOR));
            // Comparing the two conditions checks both directions: a meta-transaction must have a
            // code from 0xFFFFFE up, and no ordinary method may have one.
            EXPECT_EQ(t.kind == Description::Kind::kMeta, t.code >= 0xFFFFFE);
        }
    }
    // Has to stop the test when the code is missing, because the next line dereferences the same
    // lookup.
    ASSERT_NE(nfc.find(0xFFFFFF), nullptr);
    EXPECT_EQ(nfc.find(0xFFFFFF)->name, "getInterfaceVersion");
    ASSERT_NE(nfc.find(0xFFFFFE), nullptr);
    EXPECT_EQ(nfc.find(0xFFFFFE)->name, "getInterfaceHash");
}

TEST_F(DescriptionTest, EnumerationsNameTheHeadersEnumerators) {
    using Table = std::vector<std::pair<std::string, int32_t>>;
    // The expected numbers come from the header's scoped enumerators, which need a cast to become
    // integers; just their names are spelled out below.
    const auto v = [](auto e) { return static_cast<int32_t>(e); };
    const std::vector<std::pair<const char*, Table>> expected = {
            {"NfcEvent",
             {{"OPEN_COMPLETE", v(NfcEvent::OPEN_COMPLETE)},
              {"CLOSE_COMPLETE", v(NfcEvent::CLOSE_COMPLETE)},
              {"POST_INIT_COMPLETE", v(NfcEvent::POST_INIT_COMPLETE)},
              {"DISCOVERY_STARTED", v(NfcEvent::DISCOVERY_STARTED)},
              {"DISCOVERY_STOPPED", v(NfcEvent::DISCOVERY_STOPPED)},
              {"RF_FIELD_ON", v(NfcEvent::RF_FIELD_ON)},
              {"RF_FIELD_OFF", v(NfcEvent::RF_FIELD_OFF)},
              {"HCI_NETWORK_RESET", v(NfcEvent::HCI_NETWORK_RESET)},
              {"FIRMWARE_DOWNLOAD_COMPLETE", v(NfcEvent::FIRMWARE_DOWNLOAD_COMPLETE)},
              {"CONTROLLER_ERROR", v(NfcEvent::CONTROLLER_ERROR)}}},
            {"NfcStatus",
             {{"OK", v(NfcStatus::OK)},
              {"REJECTED", v(NfcStatus::REJECTED)},
              {"RF_FRAME_CORRUPTED", v(NfcStatus::RF_FRAME_CORRUPTED)},
              {"FAILED", v(NfcStatus::FAILED)},
              {"NOT_INITIALIZED", v(NfcStatus::NOT_INITIALIZED)},
              {"SYNTAX_ERROR", v(NfcStatus::SYNTAX_ERROR)},
              {"SEMANTIC_ERROR", v(NfcStatus::SEMANTIC_ERROR)},
              {"INVALID_PARAM", v(NfcStatus::INVALID_PARAM)},
              {"MESSAGE_SIZE_EXCEEDED", v(NfcStatus::MESSAGE_SIZE_EXCEEDED)},
              {"RF_TRANSMISSION_ERROR", v(NfcStatus::RF_TRANSMISSION_ERROR)},
              {"RF_PROTOCOL_ERROR", v(NfcStatus::RF_PROTOCOL_ERROR)},
              {"RF_TIMEOUT_ERROR", v(NfcStatus::RF_TIMEOUT_ERROR)}}},
    };
    // The loop looks up the enumerations listed here, so without this count an additional one in
    // the description would go unnoticed.
    ASSERT_EQ(description->enumerations().size(), expected.size());
    for (const auto& [name, table] : expected) {
        SCOPED_TRACE(name);
        const Description::Enumeration* e = description->findEnumeration(name);
        ASSERT_NE(e, nullptr);
        // Rebuilt as name and value pairs in the description's order, so that a single comparison
        // covers names, values, count and order, and a failure prints both lists.
        Table described;
        for (const Description::Enumerator& enumerator : e->enumerators) {
            described.emplace_back(enumerator.name, enumerator.value);
        }
        EXPECT_EQ(described, table);
    }
}

// Every code a stub answers as anything but unknown is described, and every described code
// is answered: requests of the token alone, so that a described method fails its first
// read (or runs, when it takes nothing) instead of being unknown.
TEST_F(DescriptionTest, ExactlyTheDescribedCodesAreKnownToTheStubs) {
    // Codes 0 to 64 and 0xFFFF00 to 0xFFFFFF, 65 + 256 = 321 probes for each stub: the low range
    // where methods are numbered and the top one that holds the meta-transactions.
    std::vector<transaction_code_t> probes;
    for (transaction_code_t code = 0; code <= 64; ++code) probes.push_back(code);
    for (transaction_code_t code = 0xFFFF00; code <= 0xFFFFFF; ++code) probes.push_back(code);

    auto service = ndk::SharedRefBase::newShared<FakeNfcService>();
    auto callback = ndk::SharedRefBase::newShared<FakeClientCallback>();
    // Both stubs take the same probes, so each is also asked for codes that are described just for
    // the other one, and must not know them.
    for (const ndk::SpAIBinder& local : {service->asBinder(), callback->asBinder()}) {
        const char* descriptor = AIBinder_Class_getDescriptor(AIBinder_getClass(local.rawHandle()));
        SCOPED_TRACE(descriptor);
        const ndk::SpAIBinder remote = remoteView(local);
        ASSERT_TRUE(
                AIBinder_associateClass(remote.rawHandle(), AIBinder_getClass(local.rawHandle())));
        // Counts the probes the description knows, for the check after the loop.
        int described = 0;
        for (transaction_code_t code : probes) {
            // A new pair for each code, as the transaction consumes the request.
            ndk::OwnedAParcel request;
            ndk::OwnedAParcel reply;
            ASSERT_EQ(AIBinder_prepareTransaction(remote.rawHandle(), request.outParam()),
                      STATUS_OK);
            // The vendor flag is sent with each code, because a code without a description has no
            // flags to look up.
            const binder_status_t result =
                    AIBinder_transact(remote.rawHandle(), code, request.outParam(),
                                      reply.outParam(), FLAG_PRIVATE_VENDOR);
            const bool isDescribed = description->findTransaction(descriptor, code) != nullptr;
            described += isDescribed ? 1 : 0;
            // Both directions at once: a described code answered as unknown fails, and so does an
            // undescribed one that gets any other answer. A failed read of the arguments counts as
            // known.
            EXPECT_EQ(result != STATUS_UNKNOWN_TRANSACTION, isDescribed)
                    << "code " << code << " answered " << result;
        }
        // Makes sure the probes reached the whole interface: a method described with code 65 would
        // never have been tried, and the count would be one short. The lookup is given the
        // descriptor here, not the short name used elsewhere, so findInterface() has to accept
        // both.
        EXPECT_EQ(static_cast<size_t>(described), group(descriptor).transactions.size());

        // The platform's own codes are answered by every binder; a four-character code the
        // platform does not have is unknown.
        for (const Description::Transaction& t : description->platform().transactions) {
            SCOPED_TRACE(t.name);
            // Created directly and not prepared, since these codes belong to no interface and take
            // no token.
            ndk::OwnedAParcel request(AParcel_create());
            ndk::OwnedAParcel reply;
            const binder_status_t result = AIBinder_transact(
                    remote.rawHandle(), t.code, request.outParam(), reply.outParam(), t.flags);
            EXPECT_NE(result, STATUS_UNKNOWN_TRANSACTION);
            // Compares addresses: the lookup has to return the very entry of the platform's list,
            // which is why the loop variable must stay a reference.
            EXPECT_EQ(description->findTransaction("", t.code), &t);
            // The one platform reply whose content is known in advance: the descriptor of the
            // binder that was asked.
            if (t.name == "interface") {
                ASSERT_EQ(result, STATUS_OK);
                json decoded;
                std::string error;
                ASSERT_TRUE(codec->decodeReply(description->platform(), t, reply.rawHandle(),
                                               &decoded, &error))
                        << error;
                // There is no "status" key, because platform replies do not begin with a status
                // header.
                EXPECT_EQ(decoded, json({{"result", descriptor}}));
            }
        }
        ndk::OwnedAParcel request(AParcel_create());
        ndk::OwnedAParcel reply;
        // The four characters give 0x5F58595A, far above 0xFFFFFF and so outside the range of
        // interface methods.
        EXPECT_EQ(
                AIBinder_transact(remote.rawHandle(), ('_' << 24) | ('X' << 16) | ('Y' << 8) | 'Z',
                                  request.outParam(), reply.outParam(), 0),
                STATUS_UNKNOWN_TRANSACTION);
    }
}

// A parcel that does not hold what the description says is refused, naming the field, and
// the real stub refuses the same request without calling its implementation.
TEST_F(DescriptionTest, MismatchedRequestsAndRepliesFailCleanly) {
    const Description::Group& nfc = group("IOvNfc");
    const Description::Transaction& setProp = *nfc.find("setVendorProp");
    const Description::Transaction& getProp = *nfc.find("getVendorProp");
    const Description::Transaction& ctl = *nfc.find("halNfcCtl");
    const Description::Transaction& version = *nfc.find("getInterfaceVersion");

    struct RequestCase {
        const char* name;
        const Description::Transaction* transaction;
        // Writes the arguments alone, without a token, so that the same function can fill a local
        // parcel here and the body of a real request further down.
        std::function<void(AParcel*)> write;
        // A part of the message that names the field or the reason, so that a refusal on other
        // grounds does not pass for the expected one.
        const char* errorMentions;
    };
    const std::vector<RequestCase> requests = {
            {"setVendorProp short by its second string", &setProp,
             [](AParcel* p) { AParcel_writeString(p, "key", 3); }, "value (string)"},
            {"halNfcCtl short by its byte array", &ctl,
             [](AParcel* p) { AParcel_writeInt32(p, 7); }, "request (byte[])"},
            {"getVendorProp with a field too many", &getProp,
             [](AParcel* p) {
                 // This string is a complete request for getVendorProp, so the int32 after it is
                 // what must be reported as left over.
                 AParcel_writeString(p, "key", 3);
                 AParcel_writeInt32(p, 1);
             },
             "left after the last argument"},
            {"getVendorProp whose string length runs past the end", &getProp,
             [](AParcel* p) { AParcel_writeInt32(p, 1000); }, "key (string)"},
    };
    for (const RequestCase& c : requests) {
        SCOPED_TRACE(c.name);
        ndk::OwnedAParcel parcel(AParcel_create());
        c.write(parcel.rawHandle());
        AParcel_setDataPosition(parcel.rawHandle(), 0);
        // A marker value: after a refusal the output must still hold it, so no half-decoded
        // arguments reach the caller.
        json decoded = "untouched";
        std::string error;
        EXPECT_FALSE(codec->decodeArguments(*c.transaction, parcel.rawHandle(), &decoded, &error));
        EXPECT_NE(error.find(c.errorMentions), std::string::npos) << error;
        EXPECT_EQ(decoded, "untouched");
    }

    // The truncated request sent to the real stub: refused by its read, nothing called.
    auto service = ndk::SharedRefBase::newShared<FakeNfcService>();
    // Uses the first row's writer together with setProp's code, so the setVendorProp row has to
    // stay first in the table.
    const RawReply refused = rawTransact(remoteView(service->asBinder()),
                                         AIBinder_getClass(service->asBinder().rawHandle()),
                                         setProp.code, requests[0].write);
    // The request holds the key and no value, so the stub's second string read runs past the end,
    // and that code is the result of the transaction itself.
    EXPECT_EQ(refused.result, readPastEndCode());
    EXPECT_TRUE(service->calls().empty());

    // Replies: an OK header without the result, and a result where none may follow.
    const auto okHeaderThen = [](std::function<void(AParcel*)> rest) {
        // Captures the function by value, because the returned writer outlives this parameter.
        return [rest](AParcel* p) {
            AStatus* ok = AStatus_newOk();
            AParcel_writeStatusHeader(p, ok);
            // Writing the header copies the status into the parcel and leaves the object with its
            // owner, so it must be deleted here.
            AStatus_delete(ok);
            // An empty function stands for a reply that ends after the header, as in the row that
            // passes nullptr.
            if (rest) rest(p);
        };
    };
    struct ReplyCase {
        const char* name;
        // Given to decodeReply() along with the transaction, since whether a reply starts with a
        // status header is described for the group.
        const Description::Group* group;
        const Description::Transaction* transaction;
        std::function<void(AParcel*)> write;
        const char* errorMentions;
    };
    // The three ways a reply can disagree: the result is missing, the header is missing, or data
    // follows where the method returns nothing.
    const std::vector<ReplyCase> replies = {
            {"version without its int32", &nfc, &version, okHeaderThen(nullptr),
             "result out (int32)"},
            {"no status header at all", &nfc, &version, [](AParcel*) {}, "no status header"},
            {"unregisterCallback with a result", &nfc, nfc.find("unregisterCallback"),
             okHeaderThen([](AParcel* p) { AParcel_writeInt32(p, 1); }), "left after the reply"},
    };
    for (const ReplyCase& c : replies) {
        SCOPED_TRACE(c.name);
        ndk::OwnedAParcel parcel(AParcel_create());
        c.write(parcel.rawHandle());
        AParcel_setDataPosition(parcel.rawHandle(), 0);
        json decoded;
        std::string error;
        EXPECT_FALSE(
                codec->decodeReply(*c.group, *c.transaction, parcel.rawHandle(), &decoded, &error));
        EXPECT_NE(error.find(c.errorMentions), std::string::npos) << error;
    }
}

// Covers the sending side: a bad value must be caught while the request is encoded, with a message
// naming the argument, so the parcels here are never sent.
TEST_F(DescriptionTest, ArgumentsThatDoNotFitTheirTypesAreRefusedBeforeSending) {
    const Description::Group& nfc = group("IOvNfc");
    const Description::Group& callback = group("IOvNfcClientCallback");
    struct Case {
        const char* name;
        const Description::Transaction* transaction;
        json arguments;
        const char* errorMentions;
    };
    // The numeric rows sit just beyond a limit: 1 << 31 is 2147483648, one more than an int32
    // holds, and 256 is one more than a byte holds. The shift is done in 64 bits so that it does
    // not overflow itself.
    const std::vector<Case> cases = {
            {"an int32 that is text", nfc.find("halNfcCtl"), args("seven", ""), "command (int32)"},
            {"an int32 out of range", nfc.find("halNfcCtl"), args(int64_t{1} << 31, ""),
             "command (int32)"},
            {"malformed hex", nfc.find("halNfcCtl"), args(1, "xyz"), "request (byte[])"},
            {"a byte over 255", nfc.find("halNfcCtl"), args(1, json::array({256})),
             "request (byte[])"},
            {"too few arguments", nfc.find("setVendorProp"), args("key"), "takes 2 arguments"},
            {"a binder nobody named", nfc.find("registerCallback"), args("elsewhere"),
             "callback (IOvNfcClientCallback)"},
            {"a binder name that is not UTF-8", nfc.find("registerCallback"),
             args(std::string("\xff")), "callback (IOvNfcClientCallback)"},
            {"an unknown enumerator", callback.find("sendEvent"), args("NO_SUCH_EVENT", "OK"),
             "event (NfcEvent)"},
            {"a string that is a number", nfc.find("getVendorProp"), args(5), "key (string)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ndk::OwnedAParcel parcel(AParcel_create());
        std::string error;
        // No binder table is passed, so a name such as "elsewhere" has nothing to resolve to and
        // must be refused, not sent as a null binder.
        EXPECT_FALSE(
                codec->encodeArguments(*c.transaction, c.arguments, parcel.rawHandle(), &error));
        EXPECT_NE(error.find(c.errorMentions), std::string::npos) << error;
    }

    // Text from a command line: a string argument keeps its bytes; other types are parsed.
    json values;
    std::string error;
    // The first text is the bytes 6b ff, which are not UTF-8, so it has to come out in hex form,
    // while "v" stays plain text.
    ASSERT_TRUE(ParcelCodec::argumentsFromText(*nfc.find("setVendorProp"), {"k\xff", "v"}, &values,
                                               &error));
    EXPECT_EQ(values, args(hexText("6bff"), "v"));
    // The same byte is refused for halNfcCtl, whose first argument is an int32 and has to be
    // parsed as a number.
    EXPECT_FALSE(
            ParcelCodec::argumentsFromText(*nfc.find("halNfcCtl"), {"\xff", ""}, &values, &error));
}

// Descriptions that contradict themselves are refused with the reason; a string list whose
// count the parcel cannot hold is refused before anything is reserved for it.
TEST_F(DescriptionTest, ParseRefusesInconsistentDescriptions) {
    // Places the given text into a description that is otherwise complete, so that a refusal can
    // be traced to the transaction. The text is inserted as it is, so several transactions joined
    // by commas work too.
    const auto withTransaction = [](const std::string& transaction) {
        return R"({"format": 1, "flags": {"FLAG_ONEWAY": 1, "FLAG_PRIVATE_VENDOR": 268435456},
                   "enumerations": [],
                   "interfaces": [{"name": "I", "descriptor": "d.I", "version": 1, "hash": "",
                                   "token": true, "statusHeader": true,
                                   "transactions": [)" +
               transaction + R"(]}],
                   "platform": {"name": "platform", "token": false, "statusHeader": false,
                                "transactions": []}})";
    };
    // Used twice: doubled, it gives the repeated code that must be refused, and alone it must be
    // accepted further down, which shows that the surrounding description is not what the other
    // rows fail on.
    const std::string good =
            R"({"name": "m", "code": 1, "kind": "method", "oneway": false, "flags": [],
                "arguments": [{"name": "list", "type": "string[]"}], "result": null})";
    struct Case {
        const char* name;
        std::string text;
        const char* errorMentions;
    };
    // The rows that use the wrapper break one rule each. The code 16777216 is 0x1000000, the first
    // number past 0xFFFFFF.
    const std::vector<Case> cases = {
            {"not JSON", "{\"format\": 1,", "not valid JSON"},
            {"another format", R"({"format": 2})", "format 2"},
            {"an unknown type", withTransaction(R"({"name": "m", "code": 1, "kind": "method",
                "oneway": false, "flags": [], "arguments": [{"name": "a", "type": "int64"}],
                "result": null})"),
             "unknown type \"int64\""},
            {"a code used twice", withTransaction(good + "," + good), "code used twice"},
            {"a code outside the call range", withTransaction(R"({"name": "m", "code": 16777216,
                "kind": "method", "oneway": false, "flags": [], "arguments": [], "result": null})"),
             "outside"},
            {"oneway without its flag",
             withTransaction(R"({"name": "m", "code": 1, "kind": "method",
                "oneway": true, "flags": [], "arguments": [], "result": null})"),
             "\"oneway\" disagrees"},
            {"an unknown flag", withTransaction(R"({"name": "m", "code": 1, "kind": "method",
                "oneway": false, "flags": ["FLAG_FAST"], "arguments": [], "result": null})"),
             "unknown flag"},
            {"a code that is text", withTransaction(R"({"name": "m", "code": "1", "kind": "method",
                "oneway": false, "flags": [], "arguments": [], "result": null})"),
             "\"code\" is not an integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(Description::parse(c.text, &error).has_value());
        // Checks the reason too, as a slip in a row's own JSON would also make parse() fail, but
        // with another message.
        EXPECT_NE(error.find(c.errorMentions), std::string::npos) << error;
    }

    std::string error;
    // The accepted counterpart of the rows above, and the source of a method with a string[]
    // argument for the codec checks that follow.
    const std::optional<Description> small = Description::parse(withTransaction(good), &error);
    ASSERT_TRUE(small.has_value()) << error;
    const ParcelCodec smallCodec(*small);
    // Refers into the parsed description, so that has to stay alive while t is used.
    const Description::Transaction& t = small->interfaces().at(0).transactions.at(0);
    ndk::OwnedAParcel parcel(AParcel_create());
    // The outer args() is the argument list and the inner one the value of its single string[]
    // argument. Its second string is the byte ff, so the list has to carry strings with and
    // without a text form.
    ASSERT_TRUE(smallCodec.encodeArguments(t, args(args("a", hexText("ff"))), parcel.rawHandle(),
                                           &error))
            << error;
    AParcel_setDataPosition(parcel.rawHandle(), 0);
    json decoded;
    ASSERT_TRUE(smallCodec.decodeArguments(t, parcel.rawHandle(), &decoded, &error)) << error;
    // The round trip must give back the same nesting and the same hex form.
    EXPECT_EQ(decoded, args(args("a", hexText("ff"))));

    ndk::OwnedAParcel lying(AParcel_create());
    // Claims 2147483647 strings with no byte behind the count, so the decoder has to compare the
    // count with what the parcel still holds before it trusts it.
    AParcel_writeInt32(lying.rawHandle(), 0x7FFFFFFF);
    AParcel_setDataPosition(lying.rawHandle(), 0);
    EXPECT_FALSE(smallCodec.decodeArguments(t, lying.rawHandle(), &decoded, &error));
    // The message must be about the count, which tells this refusal apart from an ordinary failed
    // read of the first string.
    EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
}

}  // namespace
}  // namespace nfc_test
