// What the benchmark programs agree on: instance names, sizes, client thread counts.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace orvek_bench {

constexpr int kMaxClientThreads = 8;

// The payloads of halNfcCtl, in and out.
constexpr size_t kSmall = 32;
constexpr size_t kLarge = 4096;
// The large payloads: 64 KiB, and 1 KiB under the transaction limit of 1 MiB, which
// leaves room for the rest of the request's parcel and of the reply's.
constexpr size_t kPayload64K = 64 * 1024;
constexpr size_t kPayload1M = 1024 * 1024 - 1024;

// The socket floor moves as many bytes each way as the transport's request frame of a
// halNfcCtl of each size (48-byte frame header, then the encoded parcel: interface token,
// the int32, the array and its count), so that the ratio charges the stack for its work,
// not for a larger copy. The reply frame is 40 bytes shorter; the echo sends back the
// request's count. Same socket type as the transport.
constexpr int kFloorSocketType = SOCK_STREAM;
constexpr size_t kSocketBytes32 = kSmall + 104;
constexpr size_t kSocketBytes4K = kLarge + 104;
constexpr size_t kSocketBytes64K = kPayload64K + 104;
constexpr size_t kSocketBytes1M = kPayload1M + 104;

// Published by orvek_bench_service; the one started with the poll before a blocking read
// (BINDER_HOST_SPIN_US as this program's, or its default) adds kSpinSuffix to both, the
// one with BINDER_HOST_SPIN_US=0 publishes them as they are.
constexpr const char* kLibraryInstance = "vendor.orvek.hardware.nfc.IOvNfc/bench";
constexpr const char* kRawInstance = "vendor.orvek.hardware.nfc.IOvNfc/bench-raw";
constexpr const char* kSpinSuffix = "-spin";
// Three more with the poll on: one whose threads all run on one CPU, and one for each of
// the large payloads.
constexpr const char* kPinnedSuffix = "-pinned";
constexpr const char* kLarge64KSuffix = "-spin-64KiB";
constexpr const char* kLarge1MSuffix = "-spin-1MiB";

// halNfcCtl arguments that the bench service answers with its allocation count (eight
// bytes) instead of an echo, switching its counting on or off.
constexpr int32_t kAllocQueryStart = -1001;
constexpr int32_t kAllocQueryStop = -1002;

}  // namespace orvek_bench
