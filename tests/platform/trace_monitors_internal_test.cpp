// The trace's monitors over real socket pairs: lines arrive whole, a monitor that does not
// read never holds a sender and is told exactly how many lines it missed, and the slots give
// way only to a stalled monitor.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trace.h"
#include "trace_monitors.h"

namespace binder_host::trace {
namespace {

// The process's end (sent to, blocking like the accepted socket it stands for) and the
// monitor's end of one monitor connection.
struct Pair {
    int process = -1;
    int monitor = -1;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            process = fds[0];
            monitor = fds[1];
        }
    }
    ~Pair() {
        if (process >= 0) ::close(process);
        if (monitor >= 0) ::close(monitor);
    }
    // Everything the monitor can read now, without waiting.
    std::string drain() const {
        std::string text;
        char buffer[65536];
        while (true) {
            const ssize_t n = ::recv(monitor, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) return text;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "a line was cut: " << text.substr(start, 80);
    return lines;
}

// The count of a "dropped" line, or -1 when the line is none.
long long droppedCount(const std::string& line) {
    const std::size_t at = line.find(" event=dropped count=");
    if (line.rfind("binder_host: t=", 0) != 0 || at == std::string::npos) return -1;
    return std::stoll(line.substr(at + std::string(" event=dropped count=").size()));
}

std::string numbered(int i) { return "binder_host: line " + std::to_string(i) + " of a test\n"; }

// What the owner of the sockets was asked: how often to wait for room, and whether it waits.
struct Notified {
    int calls = 0;
    int fd = -1;
    bool waiting = false;
};
void countNotice(void* context, int fd, bool waitForRoom) {
    auto* notified = static_cast<Notified*>(context);
    if (waitForRoom) ++notified->calls;
    notified->fd = fd;
    notified->waiting = waitForRoom;
}

TEST(TraceMonitors, EveryAttachedMonitorGetsEachLineWholeUntilDetached) {
    TraceMonitors monitors(4);
    Pair a, b;
    ASSERT_TRUE(monitors.attach(a.process, nullptr, nullptr).attached);
    ASSERT_TRUE(monitors.attach(b.process, nullptr, nullptr).attached);
    EXPECT_EQ(monitors.attachedCount(), 2u);
    monitors.send(numbered(1).data(), numbered(1).size());
    monitors.detach(a.process);
    monitors.send(numbered(2).data(), numbered(2).size());
    EXPECT_EQ(a.drain(), numbered(1));
    EXPECT_EQ(b.drain(), numbered(1) + numbered(2));
    monitors.detach(a.process);  // again: ignored
    EXPECT_EQ(monitors.attachedCount(), 1u);
}

TEST(TraceMonitors, AMonitorThatDoesNotReadMissesLinesAndIsToldHowManyBeforeTheNext) {
    TraceMonitors monitors(4);
    Pair stalled, reading;
    Notified notified;
    ASSERT_TRUE(monitors.attach(stalled.process, countNotice, &notified).attached);
    ASSERT_TRUE(monitors.attach(reading.process, nullptr, nullptr).attached);
    // Far more than a socket buffer holds; a sender that waited would hang here.
    constexpr int kLines = 20000;
    std::string toReading;
    for (int i = 0; i < kLines; ++i) {
        monitors.send(numbered(i).data(), numbered(i).size());
        if (i % 64 == 0) toReading += reading.drain();
    }
    toReading += reading.drain();
    EXPECT_EQ(linesOf(toReading).size(), static_cast<std::size_t>(kLines))
            << "the monitor that reads lost lines to the one that does not";
    // The first drop asked its owner to wait for room, once for the whole run of drops.
    EXPECT_EQ(notified.calls, 1);
    EXPECT_EQ(notified.fd, stalled.process);

    const std::vector<std::string> received = linesOf(stalled.drain());
    ASSERT_GT(received.size(), 0u);
    ASSERT_LT(received.size(), static_cast<std::size_t>(kLines)) << "nothing was dropped";
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i] + "\n", numbered(static_cast<int>(i))) << "line " << i;
    }
    // Until its owner sees room, a line is counted, not sent.
    monitors.send(numbered(kLines).data(), numbered(kLines).size());
    EXPECT_EQ(stalled.drain(), "");
    // Room again, as the owner sees it: the count comes first, then the lines that fit.
    monitors.flushDropped(stalled.process);
    EXPECT_FALSE(notified.waiting);
    monitors.send(numbered(kLines + 1).data(), numbered(kLines + 1).size());
    const std::vector<std::string> after = linesOf(stalled.drain());
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(droppedCount(after[0]),
              static_cast<long long>(kLines) + 1 - static_cast<long long>(received.size()));
    EXPECT_EQ(after[1] + "\n", numbered(kLines + 1));
    // Told once.
    monitors.send(numbered(1).data(), numbered(1).size());
    EXPECT_EQ(stalled.drain(), numbered(1));
}

TEST(TraceMonitors, TheCountGoesOutAsSoonAsTheOwnerSeesRoomWithoutAnotherLine) {
    TraceMonitors monitors(1);
    Pair pair;
    Notified notified;
    ASSERT_TRUE(monitors.attach(pair.process, countNotice, &notified).attached);
    int sent = 0;
    while (notified.calls == 0) {
        monitors.send(numbered(sent).data(), numbered(sent).size());
        ++sent;
        ASSERT_LT(sent, 1000000) << "a socket buffer never filled";
    }
    monitors.send(numbered(sent).data(), numbered(sent).size());
    ++sent;
    EXPECT_EQ(notified.calls, 1);
    monitors.flushDropped(pair.process);
    EXPECT_TRUE(notified.waiting) << "no room yet: the count is still owed";
    const std::size_t received = linesOf(pair.drain()).size();
    monitors.flushDropped(pair.process);
    EXPECT_FALSE(notified.waiting);
    const std::vector<std::string> count = linesOf(pair.drain());
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(droppedCount(count[0]), sent - static_cast<long long>(received));
    monitors.flushDropped(pair.process);
    EXPECT_EQ(pair.drain(), "");
    EXPECT_EQ(notified.calls, 1);
}

TEST(TraceMonitors, ALineIsNotEvenMadeWhenEveryMonitorWaitsForRoom) {
    TraceMonitors monitors(2);
    EXPECT_FALSE(monitors.dropIfAllStalled()) << "no monitor: the line goes to the file";
    Pair stalled, reading;
    Notified notified;
    ASSERT_TRUE(monitors.attach(stalled.process, countNotice, &notified).attached);
    ASSERT_TRUE(monitors.attach(reading.process, countNotice, &notified).attached);
    int sent = 0;
    for (; !notified.waiting; ++sent) {
        monitors.send(numbered(sent).data(), numbered(sent).size());
        reading.drain();
    }
    EXPECT_FALSE(monitors.dropIfAllStalled()) << "one monitor still reads";
    monitors.detach(reading.process);
    EXPECT_TRUE(monitors.dropIfAllStalled());
    EXPECT_TRUE(monitors.dropIfAllStalled());
    const std::size_t received = linesOf(stalled.drain()).size();
    monitors.flushDropped(stalled.process);
    const std::vector<std::string> count = linesOf(stalled.drain());
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(droppedCount(count[0]), sent + 2 - static_cast<long long>(received));
    EXPECT_FALSE(monitors.dropIfAllStalled()) << "it has room again";
}

TEST(TraceMonitors, ALineLongerThanAMonitorTakesWholeIsCountedNotCut) {
    TraceMonitors monitors(1);
    Pair pair;
    ASSERT_TRUE(monitors.attach(pair.process, nullptr, nullptr).attached);
    std::string longLine(kMaxMonitorLine + 1, 'x');
    longLine.back() = '\n';
    monitors.send(longLine.data(), longLine.size());
    EXPECT_EQ(pair.drain(), "");
    monitors.send(numbered(1).data(), numbered(1).size());
    const std::vector<std::string> lines = linesOf(pair.drain());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(droppedCount(lines[0]), 1);
    EXPECT_EQ(lines[1] + "\n", numbered(1));
}

TEST(TraceMonitors, WithEverySlotTakenOnlyAStalledMonitorGivesWay) {
    TraceMonitors monitors(2);
    Pair first, second, newcomer, another;
    ASSERT_TRUE(monitors.attach(first.process, nullptr, nullptr).attached);
    ASSERT_TRUE(monitors.attach(second.process, nullptr, nullptr).attached);
    EXPECT_FALSE(monitors.hasRoom());
    const TraceMonitors::Attached refused = monitors.attach(newcomer.process, nullptr, nullptr);
    EXPECT_FALSE(refused.attached);
    EXPECT_EQ(refused.gaveWay, -1);

    // `second` stops reading; `first` reads.
    for (int i = 0; i < 20000 && !monitors.hasRoom(); ++i) {
        monitors.send(numbered(i).data(), numbered(i).size());
        first.drain();
    }
    ASSERT_TRUE(monitors.hasRoom()) << "the stalled monitor never dropped a line";
    const TraceMonitors::Attached attached = monitors.attach(newcomer.process, nullptr, nullptr);
    EXPECT_TRUE(attached.attached);
    EXPECT_EQ(attached.gaveWay, second.process);
    EXPECT_EQ(monitors.attachedCount(), 2u);
    EXPECT_FALSE(monitors.attach(another.process, nullptr, nullptr).attached);
}

TEST(TraceMonitors, TheTraceIsOnWithTheBytesAskedForWhileAMonitorOfTheProcessIsAttached) {
    static TraceMonitors monitors(2);  // the process's, for the rest of it
    TraceMonitors notTheProcesss(2);
    setMonitors(&monitors);
    ASSERT_FALSE(enabled()) << "BINDER_HOST_TRACE is set for this test";
    ASSERT_EQ(traceBytes(), 0u) << "BINDER_HOST_TRACE_BYTES is set for this test";
    Pair a, b, other;
    ASSERT_TRUE(notTheProcesss.attach(other.process, nullptr, nullptr, 64).attached);
    EXPECT_FALSE(enabled());
    EXPECT_EQ(traceBytes(), 0u);
    // The bytes the lines carry are the most any attached monitor asks for.
    ASSERT_TRUE(monitors.attach(a.process, nullptr, nullptr, 32).attached);
    EXPECT_TRUE(enabled());
    EXPECT_EQ(traceBytes(), 32u);
    ASSERT_TRUE(monitors.attach(b.process, nullptr, nullptr, 16).attached);
    EXPECT_EQ(traceBytes(), 32u);
    monitors.detach(a.process);
    EXPECT_TRUE(enabled());
    EXPECT_EQ(traceBytes(), 16u);
    event("published", "instance=%s", "x");
    monitors.detach(b.process);
    EXPECT_FALSE(enabled());
    EXPECT_EQ(traceBytes(), 0u);
    const std::vector<std::string> lines = linesOf(b.drain());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" event=published instance=x"), std::string::npos) << lines[0];
    EXPECT_EQ(a.drain(), "");
    EXPECT_EQ(other.drain(), "") << "a line went to monitors that are not the process's";
}

}  // namespace
}  // namespace binder_host::trace
