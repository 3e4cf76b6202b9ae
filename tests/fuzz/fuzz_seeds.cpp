// Writes the seed corpora: for each target a few meaningful inputs (valid call frames, a
// valid request per method), made with the platform's own encoder so that they follow the
// wire form as it is.
//   fuzz_seeds DIR   writes DIR/<target>/<seed>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>

#include "binder.h"
#include "parcel.h"
#include "socket/frame.h"
#include "socket/socket_codec.h"
#include "wire.h"

namespace {

using namespace binder_host;
using namespace binder_host::ipc;
using Bytes = std::vector<uint8_t>;

// Set once, in main, before the first seed is written; writeSeed() builds every path from it.
std::string gRoot;

// Creates one directory level under gRoot and ignores mkdir's result, because the folder exists
// from the second seed on. A folder that could not be made shows up as a failed fopen() below.
// Writing over an existing seed replaces it, so the tool can be run again on the same directory.
void writeSeed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::string folder = gRoot + "/" + target;
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    // A short write ends the run just like a failed open, so the tool does not go on after a
    // truncated seed.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fclose(file);
}

// Copies raw memory, so headers and table entries land in the seed with this machine's layout and
// byte order.
void append(Bytes& to, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    to.insert(to.end(), bytes, bytes + size);
}

// Binders encode as the wire objects queued for them, descriptors by their index.
class SeedCodec final : public WireCodec {
public:
    // The queue must follow the order in which the parcel holds its binders, since nothing else
    // ties a wire object to its binder.
    explicit SeedCodec(std::initializer_list<WireObject> binders) : binders_(binders) {}
    // The binder itself is never looked at. at() throws if the parcel holds more binders than were
    // queued, so a mismatch ends the run instead of producing a wrong seed.
    binder_status_t encodeBinder(AIBinder*, WireObject* object) override {
        *object = binders_.at(next_++);
        return STATUS_OK;
    }
    // Seeds are only encoded here, so both decoding directions refuse.
    binder_status_t decodeBinder(const WireObject&, AIBinder**) override {
        return STATUS_INVALID_OPERATION;
    }
    // Numbers descriptors 0, 1, 2 in the order they are written; the descriptor's own value does
    // not reach the seed. The frame that carries the parcel has to state the same count in its
    // fdCount.
    binder_status_t encodeFd(int, WireObject* object) override {
        *object = {kWireFd, fds_++};
        return STATUS_OK;
    }
    binder_status_t decodeFd(const WireObject&, int*) override { return STATUS_INVALID_OPERATION; }

private:
    std::vector<WireObject> binders_;
    size_t next_ = 0;
    uint64_t fds_ = 0;
};

// Each call makes its own codec, so binder and descriptor positions start at 0 again and one
// parcel can be encoded several times with different wire objects. The parcel stays the caller's
// to free.
Bytes encoded(const AParcel& parcel, std::initializer_list<WireObject> binders = {}) {
    SeedCodec codec(binders);
    ByteBuffer bytes;
    if (encodeParcel(parcel, codec, &bytes) != STATUS_OK) std::exit(1);
    return Bytes(bytes.data(), bytes.data() + bytes.size());
}

// Only the length is worked out from the payload. fdCount and forwardCount are written as given,
// so the caller must keep them in step with what the payload holds, and must append any forwarded
// entries before calling this, or the length leaves them out.
Bytes frame(FrameType type, uint64_t target, uint32_t code, uint32_t flags, const Bytes& payload,
            uint16_t fdCount = 0, uint32_t forwardCount = 0) {
    FrameHeader header;
    header.type = static_cast<uint16_t>(type);
    header.fdCount = fdCount;
    header.length = static_cast<uint32_t>(payload.size());
    header.code = code;
    header.flags = flags;
    header.forwardCount = forwardCount;
    header.target = target;
    Bytes bytes;
    append(bytes, &header, sizeof header);
    append(bytes, payload.data(), payload.size());
    return bytes;
}

void writeString(AParcel* parcel, const char* text) {
    AParcel_writeString(parcel, text, static_cast<int32_t>(std::strlen(text)));
}

// A parcel that starts with `descriptor` as its interface token.
AParcel* request(const char* descriptor) {
    // The caller owns the result and frees it with AParcel_delete().
    AParcel* parcel = AParcel_create();
    writeString(parcel, descriptor);
    return parcel;
}

void serveCallsSeeds() {
    const std::string t = "serve_calls";
    constexpr transaction_code_t kEcho = FIRST_CALL_TRANSACTION;
    constexpr transaction_code_t kCallBack = FIRST_CALL_TRANSACTION + 1;
    // A control byte leads the file and the frames follow back to back with nothing between them,
    // each delimited only by the length in its own header.
    auto seed = [&](const std::string& name, std::initializer_list<Bytes> frames,
                    uint8_t control = 0) {
        Bytes bytes{control};
        for (const Bytes& f : frames) append(bytes, f.data(), f.size());
        writeSeed(t, name, bytes);
    };

    AParcel* echo = request("fuzz.IEcho");
    AParcel_writeInt32(echo, 42);
    writeString(echo, "hello");
    const int8_t data[] = {1, 2, 3, 4, 5};
    AParcel_writeByteArray(echo, data, 5);
    const Bytes echoBytes = encoded(*echo);
    seed("echo", {frame(FrameType::kTransaction, 1, kEcho, 0, echoBytes)});
    seed("echo-oneway", {frame(FrameType::kTransaction, 2, kEcho, FLAG_ONEWAY, echoBytes)});
    seed("echo-twice", {frame(FrameType::kTransaction, 1, kEcho, 0, echoBytes),
                        frame(FrameType::kTransaction, 2, kEcho, 0, echoBytes)});

    // Hands object 2 a binder of the peer (its id 7): the nested call comes back on this
    // connection and the next frame answers it.
    AIBinder* any =
            AIBinder_new(AIBinder_Class_define("fuzz.ISeed", nullptr, nullptr, nullptr), nullptr);
    // This one parcel serves three seeds: each encoding below replaces its binder with another
    // wire object, so it has to live until the last of them is written.
    AParcel* callBack = request("fuzz.IEcho");
    AParcel_writeStrongBinder(callBack, any);  // encoded as the wire object queued for it
    Bytes emptyReply;
    {
        // The reply starts from a bare parcel and not from request(), so it carries no interface
        // token, just one int32.
        AParcel* reply = AParcel_create();
        AParcel_writeInt32(reply, 7);
        emptyReply = encoded(*reply);
        AParcel_delete(reply);
    }
    seed("call-back",
         {frame(FrameType::kTransaction, 2, kCallBack, 0, encoded(*callBack, {{kSenderBinder, 7}})),
          frame(FrameType::kReply, 0, STATUS_OK, 0, emptyReply)});
    // Object 1 handed back to itself: the binder comes home and the call stays local.
    seed("call-home", {frame(FrameType::kTransaction, 2, kCallBack, 0,
                             encoded(*callBack, {{kReceiverBinder, 1}}))});
    // A binder of a third process, named in the forwarded table.
    {
        // The table entry goes after the parcel's bytes and counts towards the frame's length; the
        // last argument of frame(), 1, announces that single entry.
        Bytes payload = encoded(*callBack, {{kForwardedBinder, 0}});
        const ForwardedBinder entry{0x1234567890abcdefull, 1, 0, 3};
        append(payload, &entry, sizeof entry);
        seed("call-forwarded", {frame(FrameType::kTransaction, 2, kCallBack, 0, payload, 0, 1)});
    }
    AParcel_delete(callBack);
    AIBinder_decStrong(any);
    AParcel_delete(echo);

    const std::string name = "fuzz.echo";
    // The name travels as bare bytes, with no length field or terminator: the 9 in the header's
    // length is what delimits "fuzz.echo".
    seed("get-service", {frame(FrameType::kGetService, 0, 0, 0, Bytes(name.begin(), name.end())),
                         frame(FrameType::kTransaction, 1, kEcho, 0, echoBytes)});
    seed("acquire", {frame(FrameType::kAcquire, 1, 0, 0, {})});
    seed("ping", {frame(FrameType::kTransaction, 1, kPingTransaction, 0, encoded(AParcel()))});
    {
        AParcel dump;
        // A dump request is the descriptor, the argument count, then the arguments. The codec
        // writes the descriptor as index 0, and the frame below claims one descriptor to match.
        dump.writeDupFd(1);
        AParcel_writeInt32(&dump, 1);
        writeString(&dump, "--all");
        seed("dump-with-fd",
             {frame(FrameType::kTransaction, 1, kDumpTransaction, 0, encoded(dump), 1)},
             /*control=*/1);
    }
}

// One stub request: [method index][flags][ops] (stub_requests.h).
struct Request {
    std::string name;
    Bytes bytes;
};

Bytes op(uint8_t code, std::initializer_list<uint8_t> rest = {}) {
    Bytes bytes{code};
    bytes.insert(bytes.end(), rest);
    return bytes;
}
// The length takes a single byte, so the text must not exceed 255 bytes. For example,
// stringOp("uid") gives 3, 3, 'u', 'i', 'd': the op code, the length, the text.
Bytes stringOp(const std::string& text, uint8_t code = 3) {
    Bytes bytes{code, static_cast<uint8_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}
Bytes edgeInt(uint8_t index) { return op(1, {index}); }  // kEdges: 1 is the value 1
Bytes binderOp(uint8_t choice) { return op(5, {choice}); }

void stubSeeds(const std::string& target,
               std::initializer_list<std::pair<std::string, Bytes>> rows) {
    for (const auto& [name, body] : rows) writeSeed(target, name, body);
}

// `method` is a position in the target's method table, not a transaction code.
Bytes req(uint8_t method, uint8_t flags, std::initializer_list<Bytes> ops) {
    Bytes bytes{method, flags};
    for (const Bytes& o : ops) append(bytes, o.data(), o.size());
    return bytes;
}

// In the 4097 row, the bytes 0x01 0x10 read in little-endian order are 0x1001, which is 4097.
void ovNfcSeeds() {
    stubSeeds("ov_nfc_stub",
              {{"halNfcCtl", req(0, 0, {edgeInt(0), stringOp("abcd", 4)})},
               {"halNfcCtl-callback", req(0, 0, {edgeInt(1), stringOp("event", 4)})},
               {"halNfcCtl-oneway", req(0, 1, {edgeInt(1), stringOp("x", 4)})},
               {"halNfcCtl-4097", req(0, 0, {edgeInt(0), op(6, {0x01, 0x10, 0x55})})},
               {"registerCallback-local", req(1, 0, {binderOp(1)})},
               {"registerCallback-view", req(1, 0, {binderOp(2)})},
               {"registerCallback-other", req(1, 0, {binderOp(4)})},
               {"registerCallback-dead", req(1, 0, {binderOp(5)})},
               {"registerCallback-null", req(1, 0, {binderOp(0)})},
               {"unregisterCallback", req(2, 0, {})},
               {"getVendorProp", req(3, 0, {stringOp("vendor.key")})},
               {"setVendorProp", req(4, 0, {stringOp("vendor.key"), stringOp("value")})},
               {"getNfcChipCapability", req(5, 0, {stringOp("uid")})},
               {"getInterfaceHash", req(6, 0, {})},
               {"getInterfaceVersion", req(7, 0, {})},
               {"ping", req(8, 0, {})},
               {"interface", req(9, 0, {})},
               {"raw-token", req(3, 16, {op(7, {1}), stringOp("vendor.key")})}});
}

// The first number of each request indexes gTarget.methods in client_callback_stub_fuzz.cpp: 3 is
// the interface hash there, although its transaction code is 16777214. Reordering that table
// silently changes what these seeds call, so both must be edited together.
void callbackSeeds() {
    stubSeeds("client_callback_stub", {{"sendData", req(0, 0, {stringOp("data", 4)})},
                                       {"sendData-oneway", req(0, 1, {stringOp("data", 4)})},
                                       {"sendEvent", req(1, 0, {edgeInt(1), edgeInt(0)})},
                                       {"OvFetchSystemProp", req(2, 0, {stringOp("ro.prop", 4)})},
                                       {"getInterfaceHash", req(3, 0, {})},
                                       {"getInterfaceVersion", req(4, 0, {})},
                                       {"ping", req(5, 0, {})},
                                       {"interface", req(6, 0, {})},
                                       {"raw-token", req(0, 16, {op(7, {0}), stringOp("d", 4)})}});
}

void frameReaderSeeds() {
    const std::string t = "frame_reader";
    AParcel* parcel = request("fuzz.IEcho");
    AParcel_writeInt32(parcel, 1);
    const Bytes call =
            frame(FrameType::kTransaction, 1, FIRST_CALL_TRANSACTION, 0, encoded(*parcel));
    AParcel_delete(parcel);
    const HelloPayload hello{kProtocolVersion, static_cast<uint32_t>(ConnectionKind::kCall), 5, 1,
                             0};
    Bytes helloBytes;
    append(helloBytes, &hello, sizeof hello);
    const Bytes helloFrame = frame(FrameType::kHello, 0, 0, 0, helloBytes);
    // Control byte: bits 0-1 descriptors, 2-3 unit (3: the rest), 4-7 units less one.
    auto whole = [](const Bytes& stream, uint8_t fds = 0) {
        // 0x0c sets bits 2-3 to 3, which selects "the rest of the input", so the whole stream goes
        // out in one write and nothing can follow it in the file. `fds` has to stay within 0 to 3,
        // or it would spill into the unit bits.
        Bytes bytes{static_cast<uint8_t>(0x0c | fds)};
        append(bytes, stream.data(), stream.size());
        return bytes;
    };
    writeSeed(t, "call-frame", whole(call));
    // Two frames arrive in one write, so the reader has to hand out the second from bytes it
    // already holds.
    writeSeed(t, "hello-then-call", whole([&] {
                  Bytes b = helloFrame;
                  append(b, call.data(), call.size());
                  return b;
              }()));
    // The call frame in 1-byte, then 16-byte pieces, and with a descriptor.
    Bytes pieces;
    // The first 8 bytes go one at a time, which splits the header itself, and the others in runs
    // of 16. A 40-byte frame would become 8 + 2 chunks, a 50-byte file with the control bytes. The
    // last run may be shorter than its control byte says; the target cuts it to what is left.
    for (size_t i = 0; i < call.size();) {
        const size_t n = i < 8 ? 1 : 16;
        // 0x00 is one unit of 1 byte and 0x04 one unit of 16, both without descriptors.
        pieces.push_back(n == 1 ? 0x00 : 0x04);
        for (size_t k = 0; k < n && i < call.size(); ++k) pieces.push_back(call[i++]);
    }
    writeSeed(t, "call-frame-in-pieces", pieces);
    // The descriptor is stated twice: fdCount 1 in the header, and 1 in the control byte, which
    // makes the target really attach one. check() then expects the first slot filled and the
    // others empty.
    writeSeed(t, "frame-with-fd",
              whole(frame(FrameType::kTransaction, 1, 1, 0, {0, 0, 0, 0, 0, 0, 0, 0}, 1), 1));
    writeSeed(t, "release", whole(frame(FrameType::kRelease, 3, 1, 0, {})));
}

// Ops (endpoint_fuzz.cpp): bits 0-1 the connection, bits 2-3 the action.
Bytes helloOp(uint8_t connection, ConnectionKind kind, uint8_t token, bool wrongPid = false) {
    // Action 0 leaves bits 2-3 clear, so the op byte is just the connection number. Token byte 5
    // becomes token 0x1005 in the target, and wrongPid sets identity bit 0, which makes the hello
    // claim our pid plus one.
    return {connection, static_cast<uint8_t>(kind), token, static_cast<uint8_t>(wrongPid)};
}
Bytes rawOp(uint8_t connection, const Bytes& bytes) {
    // Connection 1 gives 1 | 4 = 5. The length is one byte, so `bytes` must hold at most 255; the
    // target would take the excess as further ops.
    Bytes op{static_cast<uint8_t>(connection | 1 << 2), static_cast<uint8_t>(bytes.size())};
    append(op, bytes.data(), bytes.size());
    return op;
}
// Connection 1 gives 1 | 8 = 9. The target sends nothing more on a connection after this op, so it
// belongs last among that connection's writes.
Bytes endOp(uint8_t connection) { return {static_cast<uint8_t>(connection | 2 << 2)}; }
// Connection 2 gives 2 | 12 = 14. The target waits about a millisecond for an answer, which also
// gives the looper time to handle what was sent before.
Bytes readOp(uint8_t connection) { return {static_cast<uint8_t>(connection | 3 << 2)}; }

void endpointSeeds() {
    auto seed = [](const std::string& name, std::initializer_list<Bytes> ops) {
        Bytes bytes;
        for (const Bytes& o : ops) append(bytes, o.data(), o.size());
        writeSeed("endpoint", name, bytes);
    };
    const std::string name = "fuzz.echo";
    AParcel* parcel = request("fuzz.IEcho");
    AParcel_writeInt32(parcel, 5);
    const Bytes call =
            frame(FrameType::kTransaction, 1, FIRST_CALL_TRANSACTION, 0, encoded(*parcel));
    AParcel_delete(parcel);
    seed("lookup", {helloOp(0, ConnectionKind::kLookup, 1), readOp(0)});
    seed("lifeline", {helloOp(0, ConnectionKind::kLifeline, 2), readOp(0), endOp(0)});
    seed("lifeline-wrong-pid", {helloOp(0, ConnectionKind::kLifeline, 3, true), readOp(0)});
    seed("call-without-lifeline", {helloOp(1, ConnectionKind::kCall, 4), readOp(1)});
    seed("lifeline-release", {helloOp(0, ConnectionKind::kLifeline, 5), readOp(0),
                              rawOp(0, frame(FrameType::kRelease, 1, 1, 0, {}))});
    // Both hellos carry token byte 6, so the call connection names the same peer as the lifeline.
    // The lifeline is opened first and ended last; compare call-without-lifeline, where no
    // lifeline comes before the call.
    seed("lifeline-call-get-service-transact",
         {helloOp(0, ConnectionKind::kLifeline, 6), readOp(0), helloOp(1, ConnectionKind::kCall, 6),
          readOp(1),
          rawOp(1, frame(FrameType::kGetService, 0, 0, 0, Bytes(name.begin(), name.end()))),
          readOp(1), rawOp(1, call), readOp(1), endOp(1), endOp(0)});
    seed("two-lifelines-one-token", {helloOp(0, ConnectionKind::kLifeline, 7), readOp(0),
                                     helloOp(2, ConnectionKind::kLifeline, 7), readOp(2)});
    // A monitor sends nothing after its hello; whatever it does send ends it.
    seed("monitor", {helloOp(0, ConnectionKind::kMonitor, 8), readOp(0), rawOp(0, call), endOp(0)});
}

}  // namespace

// The seed functions do not depend on each other, so their order is free. An encoding or file
// error exits with 1 from inside them, leaving the seeds written so far in place.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    gRoot = argv[1];
    ::mkdir(gRoot.c_str(), 0755);
    frameReaderSeeds();
    serveCallsSeeds();
    endpointSeeds();
    ovNfcSeeds();
    callbackSeeds();
    return 0;
}
