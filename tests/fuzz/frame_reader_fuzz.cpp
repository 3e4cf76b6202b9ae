// A peer's byte stream into FrameReader, over a real socket pair: the input is cut into
// chunks, each sent as one write (some with descriptors attached), and the reader takes
// frames out as they arrive, the way a connection's thread does. Whatever the bytes, a
// frame it returns lies within what was received, claims only descriptors that came, and
// nothing leaks.
//
// Input: repeated [control byte][chunk]. Control: bits 0-1 descriptors attached to the
// chunk (0 to 3), bits 2-3 the size unit (1, 16, 256 bytes, or the rest of the input), bits
// 4-7 the count of units less one.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "socket/frame.h"
#include "socket/frame_reader.h"
#include "socket/unique_fd.h"

namespace {

using binder_host::ipc::Frame;
using binder_host::ipc::FrameReader;
using binder_host::ipc::isWellFormed;
using binder_host::ipc::kMaxFdsPerFrame;
using binder_host::ipc::kMaxFramePayload;
using binder_host::ipc::UniqueFd;
using orvek_fuzz::FuzzInput;
using orvek_fuzz::require;

int gDevNull = -1;

// The reader's state between chunks, and what it has handed out.
struct Reading {
    FrameReader reader;
    Frame frame;
    size_t bytesSent = 0;
    size_t bytesInFrames = 0;
    bool closed = false;  // malformed, or the stream ended
};

void check(const Frame& frame, Reading& r) {
    require(isWellFormed(frame.header), "a returned frame has a well-formed header");
    require(frame.header.length <= kMaxFramePayload, "payload within the limit");
    require(frame.fdSlots == frame.header.fdCount, "descriptor slots match the header");
    for (size_t i = 0; i < kMaxFdsPerFrame; ++i) {
        require(frame.fds[i].valid() == (i < frame.header.fdCount), "exactly the frame's fds");
    }
    r.bytesInFrames += sizeof frame.header + frame.header.length;
    require(r.bytesInFrames <= r.bytesSent, "frames come only from bytes received");
    // Every payload byte is read, so a payload outside the buffer is an ASan report.
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < frame.header.length; ++i) sum = sum + frame.payload[i];
}

// Takes out every frame the buffered bytes hold, receiving while bytes wait.
void drain(int socket, Reading& r, bool wait) {
    while (!r.closed) {
        switch (r.reader.next(&r.frame)) {
            case FrameReader::Parse::kFrame:
                check(r.frame, r);
                continue;
            case FrameReader::Parse::kMalformed:
                r.closed = true;
                return;
            case FrameReader::Parse::kNeedMore:
                break;
        }
        const binder_status_t status = r.reader.fill(socket, wait);
        if (status == STATUS_WOULD_BLOCK && !wait) return;
        if (status != STATUS_OK) {
            require(status == STATUS_DEAD_OBJECT || status == STATUS_BAD_VALUE,
                    "fill fails only with the end of the stream or a protocol fault");
            r.closed = true;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gDevNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    require(gDevNull >= 0, "open /dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int lowestFree = orvek_fuzz::lowestFreeDescriptor();
    {
        int ends[2];
        require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
        UniqueFd writer(ends[0]);
        UniqueFd reader(ends[1]);
        Reading r;
        FuzzInput input(data, size);
        while (!input.empty() && !r.closed) {
            const uint8_t control = input.take<uint8_t>();
            static constexpr size_t kUnits[] = {1, 16, 256, 0};
            const size_t unit = kUnits[(control >> 2) & 3];
            const size_t want = unit == 0 ? input.remaining() : unit * ((control >> 4) + 1u);
            size_t taken = 0;
            const uint8_t* chunk = input.bytes(want, &taken);
            if (taken == 0) break;
            require(orvek_fuzz::sendAttaching(writer.get(), chunk, taken, gDevNull, control & 3),
                    "sendmsg");
            r.bytesSent += taken;
            drain(reader.get(), r, /*wait=*/false);
        }
        writer.reset();
        drain(reader.get(), r, /*wait=*/true);
    }
    require(orvek_fuzz::lowestFreeDescriptor() == lowestFree, "no descriptor leaks");
    return 0;
}
