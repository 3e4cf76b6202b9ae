// The ids that pair a call's trace lines across processes. The calling process numbers its
// calls: (pid << 32) | n, n a per-process counter; the request carries the id
// (FrameHeader::callId), the reply echoes it, and the serving thread remembers it while it
// serves, so that a call it makes meanwhile names it as its parent.
//
// Only the trace numbers calls: while it is off nothing here is called but takeOutgoing()
// and the Serving mark, both a thread-local read or write.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace binder_host::ipc::call_ids {

// A new id of this process: any thread.
uint64_t next();

// The id the next transaction this thread sends carries; set by the traced send just
// before it hands the request to the transport, which takes it (once per call, so a nested
// call that is not numbered cannot reuse it).
void setOutgoing(uint64_t id);
uint64_t takeOutgoing();

// The call this thread is serving (0: none).
uint64_t serving();

// Marks the length of serving a call on this thread; nests.
class Serving {
public:
    explicit Serving(uint64_t id);
    ~Serving();
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

private:
    uint64_t outer_;
};

}  // namespace binder_host::ipc::call_ids
