// Recordings and the replay's plan, on calls encoded by the description into real parcels:
// what a recording keeps and refuses, what a reader refuses and where, which calls a replay
// sends, with what, and how answers compare.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ndk/binder_auto_utils.h>
#include <test_support/live_count_test.h>
#include <test_support/temp_dir.h>
#include <nlohmann/json.hpp>

#include "Description.h"
#include "ParcelCodec.h"
#include "Recording.h"
#include "Replay.h"

namespace orvek::nfcctl {
namespace {

using describe::Description;
using describe::ParcelCodec;
using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char kNfc[] = "vendor.orvek.hardware.nfc.IOvNfc";
constexpr const char kCallback[] = "vendor.orvek.hardware.nfc.IOvNfcClientCallback";
constexpr int kClient = 4242;
constexpr int kService = 77;

// Arrays built explicitly: nlohmann's brace lists turn a leading string pair into an object.
template <typename... Values>
json args(Values&&... values) {
    return json::array({json(std::forward<Values>(values))...});
}

std::string hexOf(const AParcel* parcel) {
    std::vector<uint8_t> bytes;
    AParcel_setDataPosition(parcel, 0);
    int32_t word = 0;
    while (AParcel_getDataPosition(parcel) < AParcel_getDataSize(parcel) &&
           AParcel_readInt32(parcel, &word) == STATUS_OK) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(word) >> shift));
        }
    }
    return ParcelCodec::hex(bytes);
}

// A local binder to write into requests, as a client's callback would be.
void* create(void* args) { return args; }
void destroy(void*) {}
binder_status_t transact(AIBinder*, transaction_code_t, const AParcel*, AParcel*) {
    return STATUS_UNKNOWN_TRANSACTION;
}

class RecordingTest : public orvek_test::LiveCountTest {
protected:
    void SetUp() override {
        // The stand-in for recorded binders lives for the process: made before the counts.
        (void)parcelOfBytes({});
        LiveCountTest::SetUp();
        std::string error;
        description = Description::embedded(&error);
        ASSERT_TRUE(description.has_value()) << error;
        codec.emplace(*description);
    }

    const Description::Transaction& method(const char* interface, const char* name) {
        const Description::Group* group = nullptr;
        const Description::Transaction* t = description->findByName(interface, name, &group);
        EXPECT_NE(t, nullptr) << interface << "." << name;
        return *t;
    }

    // The parcel data of a request: the token, then the arguments as the description
    // encodes them; `withBinder` puts a real local binder where "callback" is named.
    std::string request(const char* interface, const char* name, const json& arguments,
                        bool withBinder = false) {
        ndk::OwnedAParcel parcel(AParcel_create());
        EXPECT_EQ(AParcel_writeString(parcel.rawHandle(), interface,
                                      static_cast<int32_t>(std::string(interface).size())),
                  STATUS_OK);
        static AIBinder_Class* const cls =
                AIBinder_Class_define("orvek.test.RecordedCallback", create, destroy, transact);
        ndk::SpAIBinder binder(withBinder ? AIBinder_new(cls, nullptr) : nullptr);
        const ParcelCodec::BinderTable binders = {{"callback", binder.rawHandle()}};
        std::string error;
        EXPECT_TRUE(codec->encodeArguments(method(interface, name), arguments, parcel.rawHandle(),
                                           &error, &binders))
                << error;
        return hexOf(parcel.rawHandle());
    }

    // A reply: the status header, then the result when it is OK.
    std::string reply(const char* interface, const char* name, const AStatus* status,
                      const json& result = nullptr) {
        ndk::OwnedAParcel parcel(AParcel_create());
        EXPECT_EQ(AParcel_writeStatusHeader(parcel.rawHandle(), status), STATUS_OK);
        const Description::Transaction& t = method(interface, name);
        if (AStatus_isOk(status) && t.result) {
            Description::Transaction resultOnly = t;
            resultOnly.arguments = {*t.result};
            std::string error;
            EXPECT_TRUE(
                    codec->encodeArguments(resultOnly, args(result), parcel.rawHandle(), &error))
                    << error;
        }
        return hexOf(parcel.rawHandle());
    }
    std::string okReply(const char* interface, const char* name, const json& result = nullptr) {
        ndk::OwnedAStatus ok(AStatus_newOk());
        return reply(interface, name, ok.rawHandle(), result);
    }

    // One call as `nfcctl trace --json` prints it, with its bytes whole.
    json call(const std::string& id, int pid, const char* interface, const char* name,
              const std::string& requestHex, const std::string& replyHex) {
        const Description::Transaction& t = method(interface, name);
        return {{"call", id},
                {"parent", nullptr},
                {"depth", 0},
                {"client", {{"pid", pid}, {"tid", pid + 1}}},
                {"server", {{"pid", pid == kService ? kClient : kService}, {"tid", 1}}},
                {"interface", interface},
                {"method", name},
                {"code", t.code},
                {"oneway", false},
                {"arguments", nullptr},
                {"result", nullptr},
                {"status", 0},
                {"exception", nullptr},
                {"outcome", "ok"},
                {"start_us", 1700000000000000},
                {"duration_us", 120},
                {"server_start_us", nullptr},
                {"server_duration_us", nullptr},
                {"request_bytes", requestHex.size() / 2},
                {"reply_bytes", replyHex.size() / 2},
                {"request_hex", requestHex},
                {"reply_hex", replyHex}};
    }

    // The demo client's kind of exchange: its own calls, a callback the service made to it
    // and one it made while serving that callback.
    std::vector<json> exchange() {
        std::vector<json> calls;
        calls.push_back(call("4242-1", kClient, kNfc, "registerCallback",
                             request(kNfc, "registerCallback", args("callback"), true),
                             okReply(kNfc, "registerCallback")));
        json event = call("77-1", kService, kCallback, "sendEvent",
                          request(kCallback, "sendEvent", args("OPEN_COMPLETE", "OK")),
                          okReply(kCallback, "sendEvent"));
        calls.push_back(event);
        calls.push_back(call("4242-2", kClient, kNfc, "getVendorProp",
                             request(kNfc, "getVendorProp", args("ro.vendor.nfc.chip")),
                             okReply(kNfc, "getVendorProp", "OV-N7")));
        ndk::OwnedAStatus missing(
                AStatus_fromServiceSpecificErrorWithMessage(1, "no property \"x\""));
        calls.push_back(call("4242-3", kClient, kNfc, "getVendorProp",
                             request(kNfc, "getVendorProp", args("x")),
                             reply(kNfc, "getVendorProp", missing.rawHandle())));
        json nested = call("4242-4", kClient, kNfc, "getVendorProp",
                           request(kNfc, "getVendorProp", args("ro.vendor.nfc.fw")),
                           okReply(kNfc, "getVendorProp", "2.7.1"));
        nested["parent"] = "77-1";
        nested["depth"] = 1;
        calls.push_back(nested);
        calls.push_back(call("4242-5", kClient, kNfc, "halNfcCtl",
                             request(kNfc, "halNfcCtl", args(3, "02")),
                             okReply(kNfc, "halNfcCtl", "01")));
        return calls;
    }

    static std::string written(const std::vector<json>& calls) {
        std::ostringstream out;
        std::string error;
        EXPECT_TRUE(Recording::write(calls, out, &error)) << error;
        return out.str();
    }

    std::optional<Recording> readBack(const std::string& text, std::string* error) {
        std::istringstream in(text);
        return Recording::read(in, *description, error);
    }

    std::optional<Description> description;
    std::optional<ParcelCodec> codec;
};

TEST_F(RecordingTest, KeepsEveryCallAndReadsItBackDecoded) {
    const std::string text = written(exchange());
    EXPECT_EQ(text.substr(0, text.find('\n')),
              R"({"calls":6,"format":"nfcctl recording","version":1})");
    std::string error;
    const std::optional<Recording> recording = readBack(text, &error);
    ASSERT_TRUE(recording.has_value()) << error;
    ASSERT_EQ(recording->calls().size(), 6u);

    struct Row {
        size_t index;
        const char* method;
        json arguments;
        json answer;
    };
    const std::vector<Row> rows = {
            {0,
             "registerCallback",
             args(json{{"binder", "recorded"}}),
             {{"outcome", "ok"}, {"result", nullptr}}},
            {1, "sendEvent", args("OPEN_COMPLETE", "OK"), {{"outcome", "ok"}, {"result", nullptr}}},
            {2,
             "getVendorProp",
             args("ro.vendor.nfc.chip"),
             {{"outcome", "ok"}, {"result", "OV-N7"}}},
            {3,
             "getVendorProp",
             args("x"),
             {{"outcome", "exception"},
              {"exception", "EX_SERVICE_SPECIFIC"},
              {"exception_code", EX_SERVICE_SPECIFIC},
              {"service_specific", 1},
              {"message", "no property \"x\""}}},
            {5, "halNfcCtl", args(3, "02"), {{"outcome", "ok"}, {"result", "01"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        const RecordedCall& c = recording->calls()[row.index];
        ASSERT_NE(c.transaction, nullptr);
        EXPECT_EQ(c.transaction->name, row.method);
        EXPECT_TRUE(c.decoded);
        EXPECT_EQ(c.arguments, row.arguments);
        EXPECT_EQ(c.answer, row.answer);
        EXPECT_EQ(c.line, row.index + 2);
    }
    EXPECT_TRUE(recording->calls()[4].nested);
    EXPECT_EQ(recording->calls()[1].client, std::optional<int>(kService));
}

TEST_F(RecordingTest, AFileIsWrittenWholeOrNotAtAll) {
    orvek_test::TempDir dir;
    const std::string path = dir.path() + "/demo.rec";
    std::string error;
    ASSERT_TRUE(Recording::writeFile(exchange(), path, &error)) << error;
    std::optional<Recording> read = Recording::readFile(path, *description, &error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(read->calls().size(), 6u);

    std::vector<json> cut = exchange();
    cut[2]["request_hex"] = cut[2]["request_hex"].get<std::string>().substr(0, 8);
    EXPECT_FALSE(Recording::writeFile(cut, path, &error));
    // The earlier recording stands.
    read = Recording::readFile(path, *description, &error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(read->calls().size(), 6u);
    const std::string elsewhere = dir.path() + "/refused.rec";
    EXPECT_FALSE(Recording::writeFile(cut, elsewhere, &error));
    EXPECT_NE(access(elsewhere.c_str(), F_OK), 0) << "a refused trace left a file";
}

TEST_F(RecordingTest, ACallTheTraceCutIsRefusedWithTheBytesToAskFor) {
    struct Row {
        const char* name;
        const char* member;
        json value;
        const char* said;
    };
    const std::vector<Row> rows = {
            {"request cut", "request_hex", "0000", "holds 2 of its"},
            {"request absent", "request_hex", nullptr, "holds none of its"},
            {"reply cut", "reply_hex", "", "holds 0 of its"},
            {"reply absent", "reply_hex", nullptr, "holds none of its"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<json> calls = exchange();
        calls[2][row.member] = row.value;
        std::ostringstream out;
        std::string error;
        EXPECT_FALSE(Recording::write(calls, out, &error));
        EXPECT_EQ(out.str(), "") << "a refusal writes nothing";
        EXPECT_THAT(error, HasSubstr("call 4242-2 (IOvNfc.getVendorProp) "));
        EXPECT_THAT(error, HasSubstr(row.said));
        size_t largest = 0;
        for (const json& c : exchange()) {
            largest = std::max(
                    {largest, c["request_bytes"].get<size_t>(), c["reply_bytes"].get<size_t>()});
        }
        EXPECT_THAT(error,
                    HasSubstr("BINDER_HOST_TRACE_BYTES=" + std::to_string(largest) + " or more"));
    }
}

TEST_F(RecordingTest, AReaderRefusesWhatIsNotAWholeRecordingNamingTheLine) {
    const std::string whole = written(exchange());
    const auto lines = [&] {
        std::vector<std::string> out;
        std::istringstream in(whole);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }();
    const auto join = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& p : parts) text += p + "\n";
        return text;
    };
    std::vector<std::string> garbage = lines;
    garbage[3] = "binder_host: t=1.0 pid=1 tid=1 event=send";
    std::vector<json> unknown = exchange();
    unknown[2]["code"] = 99;
    std::vector<std::string> shortCall = lines;
    {
        json c = json::parse(lines[3]);
        c["reply_hex"] = c["reply_hex"].get<std::string>().substr(2);
        shortCall[3] = c.dump();
    }
    std::vector<std::string> badRequest = lines;
    {
        json c = json::parse(lines[3]);
        // Whole and hex, but the arguments of another method.
        c["request_hex"] = request(kNfc, "halNfcCtl", args(1, "00"));
        c["request_bytes"] = c["request_hex"].get<std::string>().size() / 2;
        badRequest[3] = c.dump();
    }
    std::vector<std::string> newer = lines;
    newer[0] = R"({"calls":6,"format":"nfcctl recording","version":2})";

    struct Row {
        const char* name;
        std::string text;
        const char* said;
    };
    const std::vector<Row> rows = {
            {"cut inside a line", whole.substr(0, whole.size() - 40),
             "line 7: cut: the file ends inside it"},
            {"cut at a line's end", join({lines.begin(), lines.end() - 2}),
             "the recording is cut: its first line announces 6 calls, it holds 4"},
            {"a call's bytes cut", join(shortCall), "line 4: call 4242-2: it holds"},
            {"a garbage line", join(garbage), "line 4: not JSON"},
            {"an unknown method", written(unknown),
             "line 4: call 4242-2: it calls transaction 99 of IOvNfc, which has no such method"},
            {"a request of another method", join(badRequest),
             "line 4: call 4242-2: its request does not decode as IOvNfc.getVendorProp"},
            {"a trace, not a recording", "binder_host: t=1.0 pid=1 tid=1 event=send\n",
             "line 1: not JSON"},
            {"no header", join({lines.begin() + 1, lines.end()}),
             "line 1: not a recording: the first line must name the format"},
            {"a newer version", join(newer),
             "line 1: a recording of version 2; this nfcctl reads version 1"},
            {"empty", "", "the recording is empty"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_FALSE(readBack(row.text, &error).has_value());
        EXPECT_THAT(error, HasSubstr(row.said));
    }
}

TEST_F(RecordingTest, ALineLongerThanAnyCallIsRefusedBeforeItIsKept) {
    const std::string text = R"({"calls":1,"format":"nfcctl recording","version":1})"
                             "\n" +
                             std::string(Recording::kMaxLineBytes + 1, 'x') + "\n";
    std::string error;
    EXPECT_FALSE(readBack(text, &error).has_value());
    EXPECT_THAT(error, HasSubstr("line 2: longer than"));
}

TEST_F(RecordingTest, ThePlanSendsTheClientsOwnCallsWithNfcctlsCallback) {
    std::string error;
    const std::optional<Recording> recording = readBack(written(exchange()), &error);
    ASSERT_TRUE(recording.has_value()) << error;
    const Description::Group& nfc = *description->findInterface(kNfc);
    const std::optional<ReplayPlan> plan =
            planReplay(*recording, nfc, std::nullopt, {"IOvNfcClientCallback"}, &error);
    ASSERT_TRUE(plan.has_value()) << error;
    EXPECT_EQ(plan->client, kClient);
    std::vector<std::string> sent;
    for (const ReplayStep& step : plan->steps) {
        sent.push_back(step.call->id);
        EXPECT_TRUE(step.compare);
    }
    // Not the service's callback to the client, nor the call made while serving it.
    EXPECT_EQ(sent, (std::vector<std::string>{"4242-1", "4242-2", "4242-3", "4242-5"}));
    EXPECT_EQ(plan->steps[0].arguments, args("IOvNfcClientCallback"));
    EXPECT_EQ(plan->skipped,
              (std::map<std::string, size_t>{{"made while the client served a call", 1}}));

    // Without an object of the callback's interface the registration cannot be sent.
    const std::optional<ReplayPlan> without = planReplay(*recording, nfc, kClient, {}, &error);
    ASSERT_TRUE(without.has_value()) << error;
    EXPECT_EQ(without->steps.size(), 3u);
    EXPECT_EQ(without->skipped.at("carries a binder nfcctl has no object for"), 1u);
}

TEST_F(RecordingTest, ThePlanNeedsOneClientOfTheService) {
    std::vector<json> calls = exchange();
    json other = call("5151-1", 5151, kNfc, "getVendorProp",
                      request(kNfc, "getVendorProp", args("ro.vendor.nfc.chip")),
                      okReply(kNfc, "getVendorProp", "OV-N7"));
    calls.push_back(other);
    std::string error;
    const std::optional<Recording> two = readBack(written(calls), &error);
    ASSERT_TRUE(two.has_value()) << error;
    const std::optional<Recording> one = readBack(written(exchange()), &error);
    ASSERT_TRUE(one.has_value()) << error;
    const Description::Group& nfc = *description->findInterface(kNfc);
    const Description::Group& callbacks = *description->findInterface(kCallback);

    struct Row {
        const char* name;
        const Recording* recording;
        const Description::Group* service;
        std::optional<int> client;
        std::optional<int> chosen;  // nullopt: refused
        const char* said;
    };
    const std::vector<Row> rows = {
            {"two clients, none chosen", &*two, &nfc, std::nullopt, std::nullopt,
             "the recording holds calls of 2 clients of vendor.orvek.hardware.nfc.IOvNfc: pid "
             "4242 (4 calls), pid 5151 (1 call); choose one with --client PID"},
            {"two clients, one chosen", &*two, &nfc, 5151, 5151, ""},
            {"a pid that made no call", &*one, &nfc, 99, std::nullopt,
             "pid 99 made no call to vendor.orvek.hardware.nfc.IOvNfc in the recording; its "
             "clients: pid 4242 (4 calls)"},
            // The service's own calls to its client are the only ones to that interface.
            {"the callback interface", &*one, &callbacks, std::nullopt, kService, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string why;
        const std::optional<ReplayPlan> plan =
                planReplay(*row.recording, *row.service, row.client, {}, &why);
        EXPECT_EQ(plan.has_value(), row.chosen.has_value()) << why;
        if (plan && row.chosen) {
            EXPECT_EQ(plan->client, *row.chosen);
        }
        if (!plan) {
            EXPECT_EQ(why, row.said);
        }
    }
}

TEST_F(RecordingTest, AOneWayCallIsSentAndNotCompared) {
    std::vector<json> calls = exchange();
    calls[2]["oneway"] = true;
    calls[2]["outcome"] = "one-way";
    calls[2]["reply_bytes"] = 0;
    calls[2]["reply_hex"] = nullptr;
    std::string error;
    const std::optional<Recording> recording = readBack(written(calls), &error);
    ASSERT_TRUE(recording.has_value()) << error;
    EXPECT_EQ(recording->calls()[2].answer, (json{{"outcome", "one-way"}}));
    const std::optional<ReplayPlan> plan =
            planReplay(*recording, *description->findInterface(kNfc), std::nullopt,
                       {"IOvNfcClientCallback"}, &error);
    ASSERT_TRUE(plan.has_value()) << error;
    ASSERT_GE(plan->steps.size(), 2u);
    EXPECT_EQ(plan->steps[1].call->id, "4242-2");
    EXPECT_FALSE(plan->steps[1].compare);
}

TEST_F(RecordingTest, AnswersDifferByOutcomeCodesMessageAndResultButABinderOnlyByNull) {
    const Description::Transaction& get = method(kNfc, "getVendorProp");
    Description::Transaction binderResult = get;
    binderResult.result = Description::Field{
            "callback", {Description::TypeKind::kBinder, "IOvNfcClientCallback"}};
    const json ok = {{"outcome", "ok"}, {"result", "OV-N7"}};
    const json refused = {{"outcome", "exception"},
                          {"exception", "EX_SERVICE_SPECIFIC"},
                          {"exception_code", -8},
                          {"service_specific", 1},
                          {"message", "no property"}};
    json otherCode = refused;
    otherCode["service_specific"] = 2;
    json otherMessage = refused;
    otherMessage["message"] = "none";
    const json dead = {
            {"outcome", "transport error"}, {"status", "STATUS_DEAD_OBJECT"}, {"status_code", -32}};
    struct Row {
        const char* name;
        const Description::Transaction* transaction;
        json expected;
        json got;
        bool differ;
    };
    const std::vector<Row> rows = {
            {"same result", &get, ok, ok, false},
            {"another result", &get, ok, {{"outcome", "ok"}, {"result", "OV-N8"}}, true},
            {"refused instead", &get, ok, refused, true},
            {"another service code", &get, refused, otherCode, true},
            {"another message", &get, refused, otherMessage, true},
            {"a transport error", &get, ok, dead, true},
            {"another binder",
             &binderResult,
             {{"outcome", "ok"}, {"result", {{"binder", "recorded"}}}},
             {{"outcome", "ok"}, {"result", {{"binder", "remote"}}}},
             false},
            {"a binder gone null",
             &binderResult,
             {{"outcome", "ok"}, {"result", {{"binder", "recorded"}}}},
             {{"outcome", "ok"}, {"result", nullptr}},
             true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(answersDiffer(*row.transaction, row.expected, row.got), row.differ);
    }
    EXPECT_EQ(answerText(refused), "EX_SERVICE_SPECIFIC 1: no property");
    EXPECT_EQ(answerText(dead), "transport error STATUS_DEAD_OBJECT (-32)");
    EXPECT_EQ(answerText(ok), "\"OV-N7\"");
    EXPECT_EQ(answerText({{"outcome", "ok"}, {"result", nullptr}}), "ok");
}

TEST_F(RecordingTest, RecordedBytesComeBackAsTheSameParcelData) {
    const std::string hex = request(kNfc, "registerCallback", args("callback"), true);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    ndk::OwnedAParcel parcel = parcelOfBytes(bytes);
    ASSERT_NE(parcel.rawHandle(), nullptr);
    EXPECT_EQ(hexOf(parcel.rawHandle()), hex);
    bytes.pop_back();
    EXPECT_EQ(parcelOfBytes(bytes).rawHandle(), nullptr) << "not whole words";
}

}  // namespace
}  // namespace orvek::nfcctl
