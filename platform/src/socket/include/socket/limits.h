// Every bound a peer can meet: sizes, counts, caps, timeouts and the poll's window.
#pragma once

#include <cstddef>
#include <cstdint>

namespace binder_host::ipc {

// Each value with its reason. The transport owns one (Transport::limits(), the defaults)
// and hands each piece the values it keeps (ServingPool::Limits, GrantIndex::Limits, the
// looper's, the handshakes', the calls' through CallLinks::limits()), so that a test can make
// a piece with any of those bounds lowered: a call connection's frame and kept buffer, a
// peer's release queues, the connects' waits, the pending hellos' wait (the looper wakes
// for the oldest one) are all read from here. The names the pieces' headers keep
// (kMaxFramePayload, kHandshakeTimeoutMs, ...) are these defaults. What stays fixed at
// compile time says why where it is kept: what a well-formed frame may hold and a name's
// length (frame.h, instance_name.h: the protocol, shared by every process of a host), and
// the poll's window (spin_window.h, call_spin.h: this process's own CPU).
// README.md and platform/README.md list them in their Limits tables; a test
// (transport_unit_tests, LimitsTables) fails when a row and a value here differ.
// A plain value: copied freely, any thread.
struct Limits {
    // ---- frames ----
    // A transaction's parcel data is bounded like the device's transaction buffer: a larger
    // request fails with STATUS_FAILED_TRANSACTION before anything is sent.
    std::size_t maxTransactionData = 1024 * 1024;
    // What a receiver accepts as one frame's payload: the data plus the encoded object
    // table. A larger frame is malformed and closes its connection.
    std::size_t maxFramePayload = 1024 * 1024 + 64 * 1024;
    // Descriptors one frame may carry (SCM_RIGHTS): the control buffer is sized for them.
    std::size_t maxFdsPerFrame = 16;
    // Binders of a third process one frame may forward, each a grant and an acquire.
    std::size_t maxForwardedPerFrame = 256;
    // Objects one kGrant names (uint64 ids, the whole payload): one frame's forwarded ones.
    std::size_t maxGrantedPerFrame = 256;
    // The largest receive buffer a connection keeps while no frame is being read; a larger
    // one, grown for a large frame, goes back once read (to the process's kept buffers).
    std::size_t keptReceiveCapacity = 64 * 1024;
    // A frame's payload of more bytes than this travels in a sealed memfd, not inline
    // (sealed_payload.h); BINDER_HOST_SEALED_BYTES replaces it for a process. By default
    // none does (no payload is larger than the largest frame): on the machines measured a
    // fresh memfd's pages cost about 1 µs each to allocate, so a sealed 64 KiB call took
    // 170 µs against 27 µs inline, and 1 MiB - 1 KiB 1347 µs against 832 µs; a socket,
    // whose buffers the kernel reuses, is faster at every size up to the transaction limit.
    std::size_t defaultSealedPayloadThreshold = 1024 * 1024 + 64 * 1024;
    // Buffers grown past 64 KiB by large frames and parcels, kept for the whole process so
    // that a steady exchange of large calls neither allocates nor faults in fresh pages:
    // at most this many, this many bytes together, each freed once unused this long, so an
    // idle process holds none (the core's spares.h keeps them; a check there holds the two
    // equal).
    std::size_t maxKeptLargeBuffers = 16;
    std::size_t maxKeptLargeBufferBytes = 16 * 1024 * 1024;
    int keptLargeBufferIdleMs = 1000;

    // ---- calls ----
    // Requests one thread serves inside its own calls at once (a peer calling back while it
    // serves our call, ...). Each level holds a frame of this thread's stack (a few KiB
    // under AddressSanitizer), so a peer that nests deeper is ended for this process.
    uint32_t maxNestedRequests = 256;
    // How long an owner has to answer an acquire or a grant with its kReply. These are the
    // platform's own exchanges, not user calls: the thread waiting may be serving another
    // peer's frame, so an owner silent this long is ended for this process.
    int referenceExchangeTimeoutMs = 10000;

    // ---- connections and their hellos ----
    // How long a connecting side waits for the whole answer to its hello.
    int handshakeTimeoutMs = 10000;
    // A connection accepted here whose hello has not arrived this long after its accept is
    // closed: a silent connection costs a descriptor no longer.
    int helloArrivalTimeoutMs = 2000;
    // Connections one process (its kernel pid) may have waiting for their hello; each
    // costs a descriptor and a 256-byte buffer until its hello or its timeout.
    std::size_t maxPendingHellosPerProcess = 16;
    // All processes' together: an eighth of them fills it for one process.
    std::size_t maxPendingHellos = 128;
    // How long a connect waits for a listener that accepts nothing (its backlog is full)
    // before that endpoint or service counts as gone.
    int connectTimeoutMs = 10000;
    // How long the listening sockets rest when accepting fails for want of descriptors or
    // memory, instead of waking the looper again at once.
    int acceptBackoffMs = 100;

    // ---- call connections and their serving threads ----
    // Four times the default binder pool a process would use for calls made in parallel.
    uint32_t maxCallConnectionsPerProcess = 64;
    // The threads' reserved stacks (8 MiB each by default) stay near 2 GiB of address space.
    uint32_t maxCallConnections = 256;
    // Call connections take at most 1/this of the descriptor limit (RLIMIT_NOFILE), so the
    // rest stays for newcomers' accepts and the process's own work.
    std::size_t callConnectionDescriptorShare = 4;
    // Serving threads kept idle after their connection closed, until
    // setThreadPoolMaxThreadCount says otherwise.
    uint32_t defaultMaxIdleThreads = 15;

    // ---- lifelines and release notices ----
    // Lifelines one process may have open with us, whatever tokens it presents: each holds a
    // descriptor and a peer until it closes.
    std::size_t maxLifelinesPerProcess = 256;
    // All processes' together, within their own share of the descriptor limit.
    std::size_t maxLifelines = 1024;
    std::size_t lifelineDescriptorShare = 4;
    // Release notices queued for one peer whose lifeline does not take them (48 bytes
    // each); one more ends the peer, as a peer that stopped reading.
    std::size_t maxQueuedReleases = 4096;
    // The same for all the peers of one process together, so that the tokens a process
    // presents buy it no more.
    std::size_t maxQueuedReleasesPerProcess = 4096;

    // ---- grants ----
    // Distinct (object, grantor, receiver) grants pending from one process's tokens
    // together (about 730 bytes each with their indexes: 3 MiB), and from all (12 MiB).
    std::size_t maxGrantsPerProcess = 4096;
    std::size_t maxGrants = 16384;

    // ---- the poll before a blocking read ----
    // About twice what a blocking wake on another CPU costs on the machines measured (10-50
    // µs a round trip): polling longer saves no more time than it burns.
    uint32_t defaultSpinCeilingUs = 50;
    // The most BINDER_HOST_SPIN_US may ask for, so that a wait burns at most a millisecond.
    uint32_t maxSpinCeilingUs = 1000;
    // The window a fresh connection starts with, and the least non-zero one.
    uint32_t spinGrowStartNs = 4000;
    // One wait in this many probes the whole ceiling while the window is zero.
    uint32_t spinProbeEvery = 64;
    // A gap this long between two polls of one wait (a read and a yield, a few µs) means
    // other threads had this thread's CPU meanwhile: polling only keeps it from the peer.
    uint64_t spinPreemptedNs = 20'000;

    // ---- trace monitors ----
    // Monitors (nfcctl monitor) attached to this process at once: each costs every traced
    // line one send(2) more and a descriptor. A few let several people watch one process.
    std::size_t maxTraceMonitors = 4;
    // Bytes of each request and reply a monitor may ask to have in the lines in hex (the
    // process adds the most any attached monitor asks for): enough for the arguments and
    // results of every method but the largest payloads, a line of at most 20 KiB.
    std::size_t maxTraceMonitorBytes = 4096;

    // ---- names and the service manager ----
    // An instance name's length: its listing link's name ("svc." and the name) stays far
    // within a file name's 255 bytes; the socket's own name is a hash of fixed length.
    std::size_t maxInstanceNameLength = 96;
    // waitForService gives up after this long; getService after the shorter wait.
    int waitForServiceTimeoutMs = 20000;
    int getServiceTimeoutMs = 5000;
};

inline constexpr Limits kDefaultLimits{};

static_assert(kDefaultLimits.maxFramePayload == kDefaultLimits.maxTransactionData + 64 * 1024,
              "a frame holds the largest transaction's data and its object table");
static_assert(kDefaultLimits.defaultSealedPayloadThreshold >= kDefaultLimits.maxFramePayload,
              "by default no payload travels sealed");
static_assert(kDefaultLimits.maxGrantedPerFrame == kDefaultLimits.maxForwardedPerFrame,
              "a grant names at most the binders one frame forwards");

}  // namespace binder_host::ipc
