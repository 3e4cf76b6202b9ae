/*
 * Turns a parcel into one flat run of bytes and back, leaving the meaning of binders and
 * descriptors to the codec. Encoding writes header, data and object table in a single pass over a
 * buffer sized beforehand. Decoding walks the table twice: the first pass checks it against the
 * data, the second has the codec translate each entry and gives the result to the parcel.
 */
#include "wire.h"

#include <cstring>

#include "parcel.h"
#include "spares.h"
#include "unaligned.h"

namespace binder_host {

namespace {

constexpr uint32_t kWireTypeBinder = 1;
constexpr uint32_t kWireTypeFd = 2;

struct DecodedObject {
    uint32_t offset;
    uint32_t type;
    WireObject wire;
};

// Needs kWireObjectSize readable bytes at `at`. Bytes 12 to 15 are not returned; decodeParcel()
// checks them itself.
DecodedObject readObject(const uint8_t* at) {
    DecodedObject object;
    object.offset = loadUnaligned<uint32_t>(at);
    object.type = loadUnaligned<uint32_t>(at + 4);
    object.wire.kind = loadUnaligned<uint32_t>(at + 8);
    object.wire.value = loadUnaligned<uint64_t>(at + 16);
    return object;
}

}  // namespace

binder_status_t encodeParcel(const AParcel& parcel, WireCodec& codec, ByteBuffer* bytes) {
    const std::vector<ParcelObject>& objects = parcel.objects();
    const size_t dataSize = parcel.dataSize();
    // Sized once and written in place: a reused buffer of the same size is neither
    // zero-filled nor grown, and no byte is appended one insert at a time.
    const size_t total = kWireHeaderSize + dataSize + objects.size() * kWireObjectSize;
    if (bytes->capacity() < total) {
        // A large buffer the process kept rather than fresh pages; what it held is stale.
        giveSpareBuffer(*bytes);
        takeSpareBuffer(bytes, total);
    }
    bytes->clear();
    // With 100 data bytes and two objects the total is 8 + 100 + 2 * 24 = 156, and `at` ends
    // exactly there.
    bytes->resize(total);
    uint8_t* at = bytes->data();
    storeUnaligned<uint32_t>(at, static_cast<uint32_t>(dataSize));
    storeUnaligned<uint32_t>(at + 4, static_cast<uint32_t>(objects.size()));
    at += kWireHeaderSize;
    // An empty parcel may have no data pointer, and memcpy requires valid pointers even for zero
    // bytes.
    if (dataSize > 0) std::memcpy(at, parcel.data(), dataSize);
    at += dataSize;
    // Entries keep the order of parcel.objects(), and decodeParcel() refuses offsets that go
    // backwards, so that list must already be sorted by offset.
    for (const ParcelObject& object : objects) {
        WireObject wire;
        binder_status_t status = object.kind == ParcelObject::Kind::kBinder
                                         ? codec.encodeBinder(object.binder, &wire)
                                         : codec.encodeFd(object.fd, &wire);
        if (status != STATUS_OK) return status;
        storeUnaligned<uint32_t>(at, object.offset);
        storeUnaligned<uint32_t>(
                at + 4, object.kind == ParcelObject::Kind::kBinder ? kWireTypeBinder : kWireTypeFd);
        storeUnaligned<uint32_t>(at + 8, wire.kind);
        // Written explicitly because the buffer may hold stale bytes, and the decoder rejects any
        // value but zero here.
        storeUnaligned<uint32_t>(at + 12, 0);
        storeUnaligned<uint64_t>(at + 16, wire.value);
        at += kWireObjectSize;
    }
    return STATUS_OK;
}

binder_status_t decodeParcel(const uint8_t* bytes, size_t size, WireCodec& codec, AParcel* parcel) {
    if (size < kWireHeaderSize) return STATUS_BAD_VALUE;
    const uint32_t dataSize = loadUnaligned<uint32_t>(bytes);
    const uint32_t count = loadUnaligned<uint32_t>(bytes + 4);
    if (dataSize > kMaxParcelDataSize) return STATUS_BAD_VALUE;
    const size_t rest = size - kWireHeaderSize;
    // Dividing the space left avoids multiplying an unchecked count. With size 80, rest is 72; for
    // dataSize 20, 52 bytes remain and at most 2 entries fit, so a count of 3 fails here. A count
    // of 2 passes but fails the next test, as 20 + 48 is not 72.
    if (dataSize > rest || count > (rest - dataSize) / kWireObjectSize) return STATUS_BAD_VALUE;
    if (rest != dataSize + size_t{count} * kWireObjectSize) return STATUS_BAD_VALUE;
    const uint8_t* data = bytes + kWireHeaderSize;
    const uint8_t* table = data + dataSize;

    // Everything is checked before anything is translated, so a malformed message makes
    // no remote views and takes no references.
    uint64_t nextFree = 0;  // the first offset a following record may use
    for (uint32_t i = 0; i < count; ++i) {
        const DecodedObject object = readObject(table + size_t{i} * kWireObjectSize);
        const uint32_t reserved = loadUnaligned<uint32_t>(table + size_t{i} * kWireObjectSize + 12);
        // Starting at or after nextFree rules out overlapping and duplicate records. The sum is
        // made in 64 bits, since an offset near the top of uint32_t would wrap and seem to fit.
        if (reserved != 0 || object.offset % 4 != 0 || object.offset < nextFree ||
            uint64_t{object.offset} + kObjectRecordSize > dataSize) {
            return STATUS_BAD_VALUE;
        }
        const uint32_t tag = loadUnaligned<uint32_t>(data + object.offset);
        // The table's type must agree with the tag inside the data, so a descriptor record cannot
        // be presented as a binder or the reverse.
        const bool binderRecord = object.type == kWireTypeBinder && tag == kTagBinder;
        const bool fdRecord = object.type == kWireTypeFd && tag == kTagFd;
        if (!binderRecord && !fdRecord) return STATUS_BAD_VALUE;
        nextFree = uint64_t{object.offset} + kObjectRecordSize;
    }

    parcel->assignData(data, dataSize);
    for (uint32_t i = 0; i < count; ++i) {
        const DecodedObject object = readObject(table + size_t{i} * kWireObjectSize);
        // The first pass let only two types through, so the else branch is always a descriptor.
        if (object.type == kWireTypeBinder) {
            AIBinder* binder = nullptr;
            binder_status_t status = codec.decodeBinder(object.wire, &binder);
            if (status != STATUS_OK) return status;
            // A codec that reports success without an object still fails the decode, so no null
            // binder reaches adoptBinder().
            if (binder == nullptr) return STATUS_BAD_VALUE;
            parcel->adoptBinder(object.offset, binder);
        } else {
            int fd = -1;
            binder_status_t status = codec.decodeFd(object.wire, &fd);
            if (status != STATUS_OK) return status;
            if (fd < 0) return STATUS_BAD_VALUE;
            parcel->adoptFd(object.offset, fd);
        }
    }
    return STATUS_OK;
}

}  // namespace binder_host
