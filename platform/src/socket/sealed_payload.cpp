#include "socket/sealed_payload.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "errno_status.h"
#include "retry.h"
#include "socket/frame.h"

namespace binder_host::ipc {

std::size_t sealedThresholdFromText(const char* text) {
    if (text == nullptr || text[0] == '\0') return kDefaultSealedPayloadThreshold;
    std::size_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return kDefaultSealedPayloadThreshold;
        value = value * 10 + static_cast<std::size_t>(*c - '0');
        // Anything from the largest payload on means the same: never.
        if (value > kMaxFramePayload) value = kMaxFramePayload;
    }
    return value;
}

std::size_t sealedPayloadThreshold() {
    static const std::size_t threshold =
            sealedThresholdFromText(std::getenv("BINDER_HOST_SEALED_BYTES"));
    return threshold;
}

int requiredSeals() { return F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL; }

binder_status_t sealPayload(const uint8_t* bytes, std::size_t length, UniqueFd* memfd) {
    UniqueFd fd(::memfd_create("binder_host-payload", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd.valid()) return statusFromErrno(errno);
    // Written through the descriptor, never a mapping of ours: F_SEAL_WRITE is refused
    // while any writable mapping exists, and writing allocates the pages in one go.
    std::size_t written = 0;
    while (written < length) {
        const ssize_t n = retryOnEintr(
                [&] { return ::pwrite(fd.get(), bytes + written, length - written, written); });
        if (n <= 0) return n < 0 ? statusFromErrno(errno) : STATUS_NO_MEMORY;
        written += static_cast<std::size_t>(n);
    }
    if (::fcntl(fd.get(), F_ADD_SEALS, requiredSeals()) != 0) return statusFromErrno(errno);
    *memfd = std::move(fd);
    return STATUS_OK;
}

bool readSealedPayload(int fd, std::size_t length, ByteBuffer* into) {
    // F_GET_SEALS fails on anything but a memfd (or shmem file), and a file made without
    // MFD_ALLOW_SEALING reports F_SEAL_SEAL alone.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & requiredSeals()) != requiredSeals()) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) != length) return false;
    // One copy into storage of ours rather than a mapping: a mapping of fresh pages costs
    // a page fault per 64 KiB read (fault-around), every frame, while a kept buffer is
    // faulted in once; and bytes of ours stay as they were read whatever happens to the
    // memfd (a descriptor opened write-only fails here too).
    into->clear();
    into->resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n =
                retryOnEintr([&] { return ::pread(fd, into->data() + done, length - done, done); });
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace binder_host::ipc
