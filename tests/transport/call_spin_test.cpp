// The poll before a blocking read: the ceiling's setting, when polling is ruled out, how the
// window adapts, and that a polled read returns exactly what a blocking read returns.
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <test_support/death_tests.h>

#include "socket/call_spin.h"
#include "socket/frame.h"
#include "socket/frame_reader.h"
#include "socket/socket_io.h"
#include "socket/spin_window.h"
#include "socket/unique_fd.h"

namespace binder_host::ipc {
namespace {

// Checks the poll that comes before a blocking read, from its settings to its result. The first
// tests fix how the ceiling is parsed and stored and which CPU masks permit polling. The middle
// ones feed invented wait times to a SpinWindow and compare the window it offers next, so they
// need no clock or socket. The last two run readFramePolling over a socket pair and look at the
// frame and at the window afterwards. A ceiling of zero means no polling in the parsing, window
// and read tests alike.
TEST(SpinCeiling, TheSettingIsMicrosecondsClampedAndAnythingElseIsTheDefault) {
    struct Row {
        const char* text;
        uint32_t ceilingUs;
    };
    // A sign, a space or a unit sends the whole text to the default, so "12us" does not become 12.
    // The long row of nines has more digits than 64 bits can hold and must still clamp to the
    // maximum, not wrap round or fall back to the default.
    const Row kRows[] = {
            {nullptr, kDefaultSpinCeilingUs},
            {"", kDefaultSpinCeilingUs},
            {"0", 0},
            {"000", 0},
            {"1", 1},
            {"50", 50},
            {"999", 999},
            {"1000", kMaxSpinCeilingUs},
            {"1001", kMaxSpinCeilingUs},
            {"99999999999999999999999", kMaxSpinCeilingUs},
            {"-5", kDefaultSpinCeilingUs},
            {"+5", kDefaultSpinCeilingUs},
            {" 5", kDefaultSpinCeilingUs},
            {"5 ", kDefaultSpinCeilingUs},
            {"12us", kDefaultSpinCeilingUs},
            {"0x10", kDefaultSpinCeilingUs},
            {"off", kDefaultSpinCeilingUs},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.text == nullptr ? "(unset)" : row.text);
        EXPECT_EQ(spinCeilingFromText(row.text), row.ceilingUs);
    }
}

// Each row in a child of its own: the environment is read once per process.
TEST(SpinCeiling, TheProcessReadsBinderHostSpinUsOnceAndTheSetterReplacesIt) {
    struct Row {
        const char* value;  // null: unset
        uint32_t ceilingUs;
    };
    GTEST_FLAG_SET(death_test_style, orvek_test::freshProcessDeathTestStyle());
    const Row kRows[] = {{nullptr, kDefaultSpinCeilingUs}, {"0", 0}, {"20", 20}, {"5000", 1000}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.value == nullptr ? "(unset)" : row.value);
        // An EXPECT in the child would not reach the parent's results, so the child folds its
        // checks into ok and reports through its exit status. The 7 put in the environment must
        // have no effect after the first read, while the setter works each time, clamps one over
        // the maximum and takes 0 as it is.
        EXPECT_EXIT(
                {
                    if (row.value == nullptr) {
                        ::unsetenv("BINDER_HOST_SPIN_US");
                    } else {
                        ::setenv("BINDER_HOST_SPIN_US", row.value, 1);
                    }
                    configureSpinFromEnvironment();
                    bool ok = spinCeilingUs() == row.ceilingUs;
                    ::setenv("BINDER_HOST_SPIN_US", "7", 1);
                    configureSpinFromEnvironment();  // read already: no change
                    ok = ok && spinCeilingUs() == row.ceilingUs;
                    setSpinCeilingUs(30);
                    ok = ok && spinCeilingUs() == 30;
                    setSpinCeilingUs(kMaxSpinCeilingUs + 1);
                    ok = ok && spinCeilingUs() == kMaxSpinCeilingUs;
                    setSpinCeilingUs(0);
                    ok = ok && spinCeilingUs() == 0;
                    std::_Exit(ok ? 0 : 1);
                },
                ::testing::ExitedWithCode(0), "");
    }
}

cpu_set_t cpus(std::initializer_list<int> list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : list) CPU_SET(cpu, &set);
    return set;
}

TEST(SpinDecision, PollingWhenTheThreadAndItsPeerCanRunOnDifferentCpus) {
    struct Row {
        const char* what;
        cpu_set_t own;
        bool peerKnown;
        cpu_set_t peer;
        bool polls;
    };
    const Row kRows[] = {
            {"this thread on one CPU, peer not known", cpus({0}), false, cpus({}), false},
            {"this thread on one CPU, peer on another", cpus({3}), true, cpus({4}), true},
            {"this thread on one CPU, peer on others", cpus({3}), true, cpus({4, 5}), true},
            {"this thread on one CPU, peer there or elsewhere", cpus({3}), true, cpus({3, 4}),
             true},
            {"both on the same one CPU", cpus({3}), true, cpus({3}), false},
            {"two CPUs, peer not known", cpus({0, 1}), false, cpus({}), true},
            {"two CPUs, peer on one of them", cpus({0, 1}), true, cpus({1}), true},
            {"both on the same two CPUs", cpus({2, 5}), true, cpus({2, 5}), true},
            {"all of a 15-CPU machine", cpus({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}),
             true, cpus({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), true},
            {"beyond the first 64 CPUs", cpus({100, 900}), true, cpus({900}), true},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(pollingCanHelp(row.own, row.peerKnown ? &row.peer : nullptr), row.polls);
    }
}

// Doubling from 4 µs gives 8, 16, 32 and then 64, so a ceiling of 50 µs is passed and not met
// exactly, which makes the clamp visible.
constexpr uint32_t kCeilingNs = 50'000;
constexpr uint64_t kHitNs = 1'000;     // within the ceiling
constexpr uint64_t kMissNs = 200'000;  // beyond it

// Records `count` waits of `waitedNs` and returns the window after each.
std::vector<uint32_t> windowsAfter(SpinWindow& window, int count, uint64_t waitedNs,
                                   uint32_t ceilingNs = kCeilingNs) {
    std::vector<uint32_t> windows;
    for (int i = 0; i < count; ++i) {
        // The wait is recorded first, so entry i is the window that the wait after it would get.
        // The state lives in the caller's window, so successive calls continue one history.
        window.record(waitedNs, ceilingNs);
        windows.push_back(window.windowNs(ceilingNs));
    }
    return windows;
}

TEST(SpinWindowAdapts, GrowsOnHitsUpToTheCeilingAndShrinksToZeroOnMisses) {
    SpinWindow window;
    EXPECT_EQ(window.windowNs(kCeilingNs), SpinWindow::kSpinGrowStartNs);
    EXPECT_EQ(windowsAfter(window, 6, kHitNs),
              (std::vector<uint32_t>{8'000, 16'000, 32'000, 50'000, 50'000, 50'000}));
    // Each miss halves the window: 25, 12.5, 6.25. The next half, 3.125 µs, is below the 4 µs
    // start and becomes 0, where a further miss leaves it.
    EXPECT_EQ(windowsAfter(window, 5, kMissNs),
              (std::vector<uint32_t>{25'000, 12'500, 6'250, 0, 0}));
    // A frame that came within the ceiling although the wait blocked (the window was too
    // short for it) is a hit too.
    EXPECT_EQ(windowsAfter(window, 2, kCeilingNs), (std::vector<uint32_t>{4'000, 8'000}));
    // The ceiling bounds the window, also when the ceiling comes down.
    EXPECT_EQ(windowsAfter(window, 2, kHitNs, 10'000), (std::vector<uint32_t>{10'000, 10'000}));
    // No wait is recorded here: the 10 µs window is cut to the smaller ceiling when it is asked
    // for, so a lowered ceiling holds from the very next poll.
    EXPECT_EQ(window.windowNs(6'000), 6'000u);
}

TEST(SpinWindowAdapts, AZeroWindowProbesTheWholeCeilingInOneWaitOfEveryProbeInterval) {
    SpinWindow window;
    EXPECT_EQ(windowsAfter(window, 1, kMissNs), (std::vector<uint32_t>{0}));
    // The miss that reached zero had polled: after it, kSpinProbeEvery - 1 waits that do
    // not poll, then the probe.
    std::vector<uint32_t> zeros(SpinWindow::kSpinProbeEvery - 2, 0u);
    // With an interval of N this is N - 2 zeros and then the ceiling, one entry for each of the N
    // - 1 waits recorded next. The ceiling comes last because the window is read after the record,
    // ahead of the wait that probes.
    zeros.push_back(kCeilingNs);
    EXPECT_EQ(windowsAfter(window, SpinWindow::kSpinProbeEvery - 1, kMissNs), zeros);
    // A probe that finds nothing starts another whole interval.
    zeros.insert(zeros.begin(), 0u);
    EXPECT_EQ(windowsAfter(window, SpinWindow::kSpinProbeEvery, kMissNs), zeros);
    // One that finds the frame starts the window again.
    EXPECT_EQ(windowsAfter(window, 1, kHitNs),
              (std::vector<uint32_t>{SpinWindow::kSpinGrowStartNs}));
}

TEST(SpinWindowAdapts, AWaitThatLostItsCpuWhilePollingIsAMiss) {
    SpinWindow window;
    windowsAfter(window, 4, kHitNs);  // the ceiling
    std::vector<uint32_t> windows;
    for (int i = 0; i < 4; ++i) {
        window.recordPreempted(kCeilingNs);
        windows.push_back(window.windowNs(kCeilingNs));
    }
    EXPECT_EQ(windows, (std::vector<uint32_t>{25'000, 12'500, 6'250, 0}));
}

TEST(SpinWindowAdapts, ACeilingOfZeroNeverPollsAndLeavesTheWindowAsItWas) {
    SpinWindow window;
    windowsAfter(window, 2, kHitNs);  // 16 µs
    EXPECT_EQ(windowsAfter(window, 3, kMissNs, 0), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(windowsAfter(window, 3, kHitNs, 0), (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(window.windowNs(kCeilingNs), 16'000u);
    // These misses run under a real ceiling and bring the window to zero (16, 8, 4, 0), the state
    // in which probes come due. Two whole intervals under a zero ceiling must then pass without a
    // probe.
    for (int i = 0; i < 5; ++i) window.record(kMissNs, kCeilingNs);
    EXPECT_EQ(windowsAfter(window, SpinWindow::kSpinProbeEvery * 2, kMissNs, 0),
              std::vector<uint32_t>(SpinWindow::kSpinProbeEvery * 2, 0u));
}

// Leaves magic and fdCount as FrameHeader sets them. The default magic must be valid, since the
// split case writes this struct raw and still expects STATUS_OK.
FrameHeader header(uint32_t length, uint32_t code) {
    FrameHeader h;
    h.type = static_cast<uint16_t>(FrameType::kTransaction);
    h.length = length;
    h.code = code;
    return h;
}

// A failed ASSERT returns only from this helper, so the caller goes on. One write has to take all
// the bytes: a short one counts as a failure and is not continued.
void writeAll(int fd, const void* bytes, size_t size) {
    ASSERT_EQ(::write(fd, bytes, size), static_cast<ssize_t>(size));
}

// Whatever the ceiling and however the bytes arrive, the read returns what a blocking
// read returns.
TEST(SpinRead, AReadAfterPollingReturnsWhatABlockingReadReturns) {
    enum class Arrival { kBuffered, kSplitLater, kWithDescriptor, kEndMidFrame, kMalformed };
    struct Row {
        const char* what;
        Arrival arrival;
        binder_status_t status;
    };
    const Row kRows[] = {
            {"buffered before the wait", Arrival::kBuffered, STATUS_OK},
            {"the rest of the frame from another thread", Arrival::kSplitLater, STATUS_OK},
            {"with a descriptor", Arrival::kWithDescriptor, STATUS_OK},
            {"end of the stream mid-frame", Arrival::kEndMidFrame, STATUS_DEAD_OBJECT},
            {"a bad magic", Arrival::kMalformed, STATUS_BAD_VALUE},
    };
    const std::vector<uint8_t> payload(3000, 0x6b);
    // No polling, 50 µs, and one second. The last is far over the 1000 µs the setting allows; it
    // can be used because the ceiling is handed to the read directly.
    for (const uint32_t ceilingNs : {0u, kCeilingNs, 1'000'000'000u}) {
        for (const Row& row : kRows) {
            SCOPED_TRACE(std::string(row.what) + ", ceiling " + std::to_string(ceilingNs) + " ns");
            int fds[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            UniqueFd writer(fds[0]);
            UniqueFd reading(fds[1]);
            FrameHeader h = header(static_cast<uint32_t>(payload.size()), 42);
            std::thread late;
            UniqueFd pipeRead, pipeWrite;
            switch (row.arrival) {
                case Arrival::kBuffered:
                    ASSERT_EQ(sendFrame(writer.get(), h, payload.data(), payload.size()),
                              STATUS_OK);
                    break;
                case Arrival::kSplitLater:
                    writeAll(writer.get(), &h, sizeof h);
                    late = std::thread([&] {
                        // Late enough that the reader has most likely begun its wait.
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        writeAll(writer.get(), payload.data(), payload.size());
                    });
                    break;
                case Arrival::kWithDescriptor: {
                    int p[2];
                    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
                    pipeRead.reset(p[0]);
                    pipeWrite.reset(p[1]);
                    h.fdCount = 1;
                    const int fd = pipeWrite.get();
                    ASSERT_EQ(sendFrame(writer.get(), h, payload.data(), payload.size(), &fd, 1),
                              STATUS_OK);
                    break;
                }
                case Arrival::kEndMidFrame:
                    writeAll(writer.get(), &h, sizeof h);
                    // Closing the sending end right after the header leaves 3000 announced bytes
                    // that never come, so the reader meets the end of the stream instead.
                    writer.reset();
                    break;
                case Arrival::kMalformed:
                    // No payload follows and the writer stays open, so the read has to fail on the
                    // header alone; waiting for the 3000 bytes would hang the test.
                    h.magic = 0x12345678;
                    writeAll(writer.get(), &h, sizeof h);
                    break;
            }
            FrameReader reader(64);
            SpinWindow window;
            Frame frame;
            // EXPECT and not ASSERT: returning here would destroy late while it is still joinable,
            // which calls std::terminate. The join below also has to come before writer goes, as
            // the thread borrows it by reference.
            EXPECT_EQ(readFramePolling(reader, reading.get(), window, ceilingNs, &frame),
                      row.status);
            if (late.joinable()) late.join();
            if (row.status != STATUS_OK) continue;
            EXPECT_EQ(frame.header.code, 42u);
            ASSERT_EQ(frame.header.length, payload.size());
            EXPECT_EQ(std::memcmp(frame.payload, payload.data(), payload.size()), 0);
            EXPECT_FALSE(reader.hasBufferedBytes());
            if (row.arrival == Arrival::kWithDescriptor) {
                ASSERT_EQ(frame.fdSlots, 1u);
                // A byte written through the received descriptor has to come out of the original
                // pipe, which shows that it refers to that pipe and is not merely some valid
                // number.
                ASSERT_EQ(::write(frame.fds[0].get(), "x", 1), 1);
                char c = 0;
                ASSERT_EQ(::read(pipeRead.get(), &c, 1), 1);
                EXPECT_EQ(c, 'x');
            }
        }
    }
}

TEST(SpinRead, AFrameWithinTheCeilingGrowsTheWindowAndNoCeilingLeavesItAlone) {
    for (const uint32_t ceilingNs : {0u, 1'000'000'000u}) {
        SCOPED_TRACE(ceilingNs);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        UniqueFd writer(fds[0]);
        UniqueFd reading(fds[1]);
        FrameReader reader(2 * sizeof(FrameHeader));
        SpinWindow window;
        for (uint32_t i = 0; i < 2; ++i) {
            ASSERT_EQ(sendFrame(writer.get(), header(0, i), nullptr, 0), STATUS_OK);
        }
        Frame frame;
        // The first waits on the socket; the second is buffered with it and is no wait.
        for (uint32_t i = 0; i < 2; ++i) {
            ASSERT_EQ(readFramePolling(reader, reading.get(), window, ceilingNs, &frame),
                      STATUS_OK);
            EXPECT_EQ(frame.header.code, i);
        }
        EXPECT_EQ(window.windowNs(kCeilingNs),
                  ceilingNs == 0 ? SpinWindow::kSpinGrowStartNs : 2 * SpinWindow::kSpinGrowStartNs);
    }
}

}  // namespace
}  // namespace binder_host::ipc
