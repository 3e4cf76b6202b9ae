// The timeline of a real run, as a user opens it: the sample service and client run with
// the trace on, a callback nested in the client's registration included; `nfcctl trace
// --chrome` of both trace files must hold their tracks, slices and flows, and `nfcctl trace
// --svg` must render in headless Chromium as a picture of the calls, not a blank or an
// error page.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "PngImage.h"
#include "Processes.h"

namespace orvek::nfc_test {
namespace {

using nlohmann::json;
using orvek_test::PngImage;
using orvek_test::SpawnOptions;
using orvek_test::Stream;
using orvek_test::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// One Chromium run takes a second or two; more is a hung browser, not a slow one.
constexpr std::chrono::seconds kChromiumWait(60);
constexpr int kWindowWidth = 1600;
constexpr int kWindowHeight = 900;
// Enough of each request and reply to decode the demo's arguments and results.
constexpr const char kTraceBytes[] = "BINDER_HOST_TRACE_BYTES=8192";

// One run of the sample pair with the trace on: the service's and the client's trace files.
class TimelineViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty()) << dir_.error();
        serviceTrace_ = dir_.path() + "/service.trace";
        clientTrace_ = dir_.path() + "/client.trace";
        const std::string instance = "vendor.orvek.hardware.nfc.IOvNfc/timeline";
        std::string error;
        std::unique_ptr<ChildProcess> service =
                ChildProcess::start({NFC_SERVICE_PATH, "--instance", instance},
                                    {"BINDER_HOST_DIR=" + binderDirectory(),
                                     "BINDER_HOST_TRACE=" + serviceTrace_, kTraceBytes},
                                    &error);
        ASSERT_NE(service, nullptr) << error;
        ASSERT_TRUE(service->waitForOutput("nfc_service: published", kProcessWait))
                << service->transcript();
        servicePid_ = service->pid();
        std::unique_ptr<ChildProcess> client =
                ChildProcess::start({NFC_CLIENT_PATH, "--instance", instance},
                                    {"BINDER_HOST_DIR=" + binderDirectory(),
                                     "BINDER_HOST_TRACE=" + clientTrace_, kTraceBytes},
                                    &error);
        ASSERT_NE(client, nullptr) << error;
        clientPid_ = client->pid();
        ASSERT_EQ(client->wait(kProcessWait), std::optional<int>(0)) << client->transcript();
        ASSERT_EQ(stopProcess(*service), std::optional<int>(0)) << service->transcript();
    }

    // nfcctl trace with `option` over both files; its standard output.
    std::string drawn(const std::string& option) {
        const Finished run = runToEnd({NFCCTL_PATH, "trace", option, serviceTrace_, clientTrace_});
        EXPECT_EQ(run.exitCode, std::optional<int>(0)) << run.transcript;
        return run.out;
    }

    TempDir dir_{"orvek-timeline"};
    std::string serviceTrace_;
    std::string clientTrace_;
    int64_t servicePid_ = 0;
    int64_t clientPid_ = 0;
};

struct Slice {
    json event;
    double start() const { return event["ts"].get<double>(); }
    double end() const { return start() + event["dur"].get<double>(); }
};

// The innermost slice of a thread enclosing `ts`, the one a flow point there binds to.
const Slice* enclosing(const std::vector<Slice>& slices, const json& pid, const json& tid,
                       double ts) {
    const Slice* best = nullptr;
    for (const Slice& s : slices) {
        if (s.event["pid"] != pid || s.event["tid"] != tid || ts < s.start() || ts > s.end()) {
            continue;
        }
        if (best == nullptr || s.start() >= best->start()) best = &s;
    }
    return best;
}

TEST_F(TimelineViewTest, ChromeTraceHoldsTheTracksSlicesAndFlowsOfEveryCall) {
    const std::string text = drawn("--chrome");
    json document;
    ASSERT_NO_THROW(document = json::parse(text)) << text.substr(0, 2000);
    EXPECT_EQ(document["displayTimeUnit"], "ms");
    std::map<int64_t, std::string> processNames;
    std::set<std::pair<int64_t, int64_t>> namedThreads;
    std::vector<Slice> slices;
    std::vector<json> starts;
    std::map<json, json> ends;  // by flow id
    for (const json& event : document.at("traceEvents")) {
        const std::string ph = event.at("ph");
        if (ph == "M" && event["name"] == "process_name") {
            processNames[event["pid"]] = event["args"]["name"];
        } else if (ph == "M" && event["name"] == "thread_name") {
            namedThreads.insert({event["pid"].get<int64_t>(), event["tid"].get<int64_t>()});
        } else if (ph == "X") {
            slices.push_back({event});
        } else if (ph == "s") {
            starts.push_back(event);
        } else if (ph == "f") {
            ends[event["id"]] = event;
        }
    }
    // A track for each process and each of their threads that took part.
    EXPECT_EQ(processNames.size(), 2u);
    EXPECT_TRUE(processNames.count(clientPid_) && processNames.count(servicePid_));
    for (const Slice& s : slices) {
        EXPECT_TRUE(
                namedThreads.count({s.event["pid"].get<int64_t>(), s.event["tid"].get<int64_t>()}))
                << s.event.dump();
    }
    // Both sides of the client's calls, on its main thread and in the service, and both
    // sides of the service's callbacks.
    std::map<std::string, std::set<std::string>> sides;  // "pid side" by slice name
    for (const Slice& s : slices) {
        const bool inClient = s.event["pid"] == clientPid_;
        sides[s.event["name"]].insert(std::string(inClient ? "client " : "service ") +
                                      s.event["args"]["side"].get<std::string>());
        if (inClient && s.event["args"]["side"] == "caller") {
            EXPECT_EQ(s.event["tid"], clientPid_) << "the client calls from its main thread";
        }
    }
    for (const char* method : {"IOvNfc.registerCallback", "IOvNfc.getVendorProp",
                               "IOvNfc.halNfcCtl", "IOvNfc.unregisterCallback"}) {
        EXPECT_EQ(sides[method], (std::set<std::string>{"client caller", "service callee"}))
                << method;
    }
    for (const char* method :
         {"IOvNfcClientCallback.sendEvent", "IOvNfcClientCallback.OvFetchSystemProp"}) {
        EXPECT_EQ(sides[method], (std::set<std::string>{"service caller", "client callee"}))
                << method;
    }
    // Arguments decoded, on both sides.
    for (const Slice& s : slices) {
        if (s.event["name"] == "IOvNfc.getVendorProp") {
            EXPECT_TRUE(s.event["args"]["arguments"].contains("key")) << s.event.dump();
        }
    }
    // A refusal the client provokes shows as one.
    EXPECT_TRUE(std::any_of(slices.begin(), slices.end(), [](const Slice& s) {
        return s.event["args"]["outcome"] == "exception";
    }));
    // Every call seen from both sides has one flow, from its caller's slice to its callee's.
    std::map<std::string, int> callersOf;
    for (const Slice& s : slices) {
        if (s.event["args"]["side"] == "caller") ++callersOf[s.event["args"]["call"]];
    }
    std::set<std::string> flowed;
    for (const json& s : starts) {
        ASSERT_TRUE(ends.count(s["id"])) << s.dump();
        const json& f = ends[s["id"]];
        EXPECT_EQ(f["bp"], "e");
        const Slice* from = enclosing(slices, s["pid"], s["tid"], s["ts"].get<double>());
        const Slice* to = enclosing(slices, f["pid"], f["tid"], f["ts"].get<double>());
        ASSERT_TRUE(from != nullptr && to != nullptr) << s.dump() << " " << f.dump();
        EXPECT_EQ(from->event["args"]["side"], "caller");
        EXPECT_EQ(to->event["args"]["side"], "callee");
        EXPECT_EQ(from->event["args"]["call"], to->event["args"]["call"]);
        EXPECT_NE(from->event["pid"], to->event["pid"]);
        flowed.insert(from->event["args"]["call"]);
    }
    EXPECT_EQ(flowed.size(), starts.size()) << "one flow per call";
    EXPECT_EQ(flowed.size(), callersOf.size()) << "every call traced on both sides flows";
    // The nested callback lies inside its parent's slice on the same thread.
    std::size_t nested = 0;
    for (const Slice& child : slices) {
        const json& parent = child.event["args"]["parent"];
        if (!parent.is_string()) continue;
        ++nested;
        const auto around = std::find_if(slices.begin(), slices.end(), [&](const Slice& p) {
            return p.event["args"]["call"] == parent && p.event["pid"] == child.event["pid"] &&
                   p.event["tid"] == child.event["tid"];
        });
        ASSERT_NE(around, slices.end()) << child.event.dump();
        EXPECT_GE(child.start(), around->start()) << child.event.dump();
        EXPECT_LE(child.end(), around->end()) << child.event.dump();
    }
    EXPECT_GT(nested, 0u) << "the run has no nested call";
}

// One drawing at a time, and not with --json: each is a whole document of its own.
TEST(TimelineOptionsTest, TheDrawingsAreRefusedWithEachOtherOrWithJson) {
    TempDir dir("orvek-timeline");
    const std::string file = dir.path() + "/empty.trace";
    std::ofstream(file) << "";
    const std::vector<std::string> rows[] = {
            {NFCCTL_PATH, "trace", "--chrome", "--svg", file},
            {NFCCTL_PATH, "--json", "trace", "--chrome", file},
            {NFCCTL_PATH, "--json", "trace", "--svg", file},
    };
    for (const std::vector<std::string>& argv : rows) {
        SCOPED_TRACE(argv[1] + " " + argv[2] + " " + argv[3]);
        const Finished run = runToEnd(argv);
        EXPECT_EQ(run.exitCode, std::optional<int>(2)) << run.transcript;
        EXPECT_THAT(run.err, HasSubstr("nfcctl --help")) << run.transcript;
    }
    // An empty trace still makes whole documents.
    const Finished chrome = runToEnd({NFCCTL_PATH, "trace", "--chrome", file});
    ASSERT_EQ(chrome.exitCode, std::optional<int>(0)) << chrome.transcript;
    EXPECT_EQ(json::parse(chrome.out)["traceEvents"], json::array());
    const Finished svg = runToEnd({NFCCTL_PATH, "trace", "--svg", file});
    ASSERT_EQ(svg.exitCode, std::optional<int>(0)) << svg.transcript;
    EXPECT_THAT(svg.out, HasSubstr("0 calls between 0 processes"));
    EXPECT_THAT(svg.out, HasSubstr("</svg>"));
}

// ---- the SVG in headless Chromium ----

std::optional<std::string> chromiumPath() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/chromium";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Runs headless Chromium on `page` with `what` (--screenshot=..., --dump-dom); its output.
std::optional<std::string> chromium(const std::string& browser, const std::string& page,
                                    const std::string& what, std::string* transcript) {
    TempDir profile("orvek-chromium");
    SpawnOptions options;
    options.argv = {
            browser,
            "--headless",
            "--disable-gpu",
            "--hide-scrollbars",
            "--no-first-run",
            "--user-data-dir=" + profile.path(),
            "--window-size=" + std::to_string(kWindowWidth) + "," + std::to_string(kWindowHeight),
            what,
            "file://" + page};
    // The sandbox needs user namespaces, which a root process may not make.
    if (geteuid() == 0) options.argv.insert(options.argv.begin() + 1, "--no-sandbox");
    options.buildMachineProgram = true;
    std::string error;
    std::unique_ptr<ChildProcess> browserProcess = ChildProcess::start(options, &error);
    if (!browserProcess) {
        *transcript = error;
        return std::nullopt;
    }
    const std::optional<int> code = browserProcess->wait(kChromiumWait);
    *transcript = browserProcess->transcript();
    if (code != std::optional<int>(0)) return std::nullopt;
    return browserProcess->out();
}

std::optional<PngImage> screenshot(const std::string& browser, const std::string& page,
                                   const std::string& png) {
    std::string transcript;
    if (!chromium(browser, page, "--screenshot=" + png, &transcript)) {
        ADD_FAILURE() << "chromium did not take the screenshot of " << page << " within "
                      << kChromiumWait.count() << " s:\n"
                      << transcript;
        return std::nullopt;
    }
    std::string error;
    std::optional<PngImage> image = PngImage::read(png, &error);
    EXPECT_TRUE(image) << error;
    return image;
}

TEST_F(TimelineViewTest, TheSvgRendersInHeadlessChromiumAsAPictureOfTheCalls) {
    const std::optional<std::string> browser = chromiumPath();
    if (!browser) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") {
            FAIL() << "chromium is not installed; scripts/install-deps.sh brings it";
        }
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh brings it): the SVG "
                        "was not rendered";
    }
    const std::string svg = dir_.path() + "/calls.svg";
    std::ofstream(svg, std::ios::binary) << drawn("--svg");
    // The same canvas with nothing on it, to tell a drawing from a blank page.
    const std::string blank = dir_.path() + "/blank.svg";
    std::ofstream(blank) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" "
                            "height=\"100\"><rect width=\"100%\" height=\"100%\" "
                            "fill=\"#ffffff\"/></svg>\n";

    // A document Chromium reads as SVG, with no parser error, holding the drawing's parts.
    std::string transcript;
    const std::optional<std::string> dom = chromium(*browser, svg, "--dump-dom", &transcript);
    ASSERT_TRUE(dom) << transcript;
    EXPECT_THAT(*dom, Not(HasSubstr("parsererror"))) << dom->substr(0, 2000);
    EXPECT_THAT(*dom, HasSubstr("<svg"));
    EXPECT_THAT(*dom, HasSubstr("IOvNfc.registerCallback"));

    const std::optional<PngImage> picture = screenshot(*browser, svg, dir_.path() + "/calls.png");
    const std::optional<PngImage> empty = screenshot(*browser, blank, dir_.path() + "/blank.png");
    ASSERT_TRUE(picture && empty);
    EXPECT_EQ(picture->width, static_cast<uint32_t>(kWindowWidth));
    EXPECT_EQ(picture->height, static_cast<uint32_t>(kWindowHeight));
    ASSERT_EQ(empty->pixels.size(), picture->pixels.size());
    std::size_t differing = 0;
    std::map<uint32_t, std::size_t> colours;
    for (std::size_t i = 0; i < picture->pixels.size(); ++i) {
        if (picture->pixels[i] != empty->pixels[i]) ++differing;
        ++colours[picture->pixels[i]];
    }
    EXPECT_GT(differing, picture->pixels.size() / 50) << "hardly anything drawn";
    // The boxes of successful calls, the callers' light and the callees' dark.
    EXPECT_GT(colours[0xc6dbef], 100u) << "no caller's box";
    EXPECT_GT(colours[0x3182bd], 100u) << "no callee's box";
}

}  // namespace
}  // namespace orvek::nfc_test
