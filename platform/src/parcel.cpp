/*
 * Stores and reads back the items of a transaction in one flat byte buffer, with binders and
 * descriptors tracked beside it in a table sorted by offset. Writes get their bytes from
 * claimForWrite, which drops the table entries it overwrites, grows the buffer when needed and
 * moves the position. Reads check the remaining bytes with peek and move the position once an item
 * is accepted. A binder or descriptor read needs both a tag in the bytes and a table entry at the
 * same offset. The wire decoder fills a parcel by calling assignData first and the adopt methods
 * after it.
 */
#include "parcel.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "binder.h"
#include "errno_status.h"
#include "spares.h"
#include "status.h"
#include "unaligned.h"

using binder_host::kMaxParcelDataSize;
using binder_host::kObjectRecordSize;
using binder_host::loadUnaligned;
using binder_host::ParcelObject;
using binder_host::storeUnaligned;

namespace {

// A parcel's first write reserves this much, so that a token and a few arguments do not
// reallocate on every write.
constexpr size_t kInitialCapacity = 128;
// Up to this size the buffer grows to twice its size at once.
constexpr size_t kStepGrowthLimit = 64 * 1024;

// Rounds up to a multiple of 4: 0 stays 0, 4 stays 4, and 5 becomes 8.
constexpr size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

}  // namespace

AParcel::~AParcel() {
    for (ParcelObject& object : objects_) release(object);
    binder_host::giveSpareBuffer(data_);
}

void* AParcel::operator new(std::size_t size) { return binder_host::takeParcelBlock(size); }

void AParcel::operator delete(void* block, std::size_t size) noexcept {
    binder_host::giveParcelBlock(block, size);
}

// Gives up what one entry owns. Resetting the field to null or -1 makes a second release of the
// same entry do nothing.
void AParcel::release(ParcelObject& object) {
    if (object.kind == ParcelObject::Kind::kBinder) {
        if (object.binder != nullptr) object.binder->decStrong();
        object.binder = nullptr;
    } else {
        if (object.fd >= 0) ::close(object.fd);
        object.fd = -1;
    }
}

// The sign is checked before the cast, which would turn a negative position into a huge one. A
// position equal to size_ is accepted: the next write appends there. Keeping position_ <= size_ is
// what lets claimForWrite and peek subtract without wrapping.
binder_status_t AParcel::setPosition(int64_t position) const {
    if (position < 0 || static_cast<uint64_t>(position) > size_) return STATUS_BAD_VALUE;
    position_ = static_cast<size_t>(position);
    return STATUS_OK;
}

uint8_t* AParcel::claimForWrite(size_t n) {
    const size_t begin = position_;
    // Compares with the room left rather than with begin + n, so a very large n cannot wrap around
    // and pass.
    if (n > kMaxParcelDataSize - begin) return nullptr;
    const size_t end = begin + n;
    // An append cannot touch an existing record, so the table is searched just for writes that
    // begin inside the data.
    if (begin < size_ && !objects_.empty()) dropObjectsIn(begin, end);
    if (end > size_) {
        if (end > data_.capacity()) grow(end);
        size_ = end;
    }
    // size_ and position_ change after the buffer has grown, so an exception out of grow leaves
    // both as they were.
    position_ = end;
    return data_.data() + begin;
}

void AParcel::grow(size_t end) {
    // A parcel that has no buffer yet tries a spare first; the spare may still be smaller than
    // end, hence the check that follows.
    if (data_.capacity() == 0) binder_host::takeSpareBuffer(&data_, end);
    if (end <= data_.capacity()) return;
    if (end > binder_host::kMaxSpareBufferCapacity) {
        // A large buffer the process kept, so that a large parcel made again and again
        // touches fresh pages only the first time.
        binder_host::ByteBuffer kept;
        binder_host::takeSpareBuffer(&kept, end);
        if (kept.capacity() >= end) {
            // Just the first size_ bytes are data, so the stale rest of the old buffer is not
            // copied.
            if (size_ > 0) std::memcpy(kept.data(), data_.data(), size_);
            data_.swap(kept);
            binder_host::giveSpareBuffer(kept);
            return;
        }
    }
    // In steps while small, so that a run of writes does not resize on each; a large
    // parcel doubles too (a run of small writes stays linear), and the storage it has not
    // written yet is not touched: a large block's pages come only when written.
    size_t size = std::max(end, kInitialCapacity);
    // With capacity 128 and end 132, the size becomes 256. With capacity 40000 and end 40004,
    // doubling is cut to 65536. Past that limit the cap is kMaxParcelDataSize, which claimForWrite
    // has already checked end against, so the size is at least end in both branches.
    if (end <= kStepGrowthLimit) {
        size = std::max(size, std::min(2 * data_.capacity(), kStepGrowthLimit));
    } else {
        size = std::max(size, std::min(2 * data_.capacity(), kMaxParcelDataSize));
    }
    data_.reserve(size, size_);
}

const uint8_t* AParcel::peek(size_t n) const {
    if (n > size_ - position_) return nullptr;
    return data_.data() + position_;
}

void AParcel::dropObjectsIn(size_t begin, size_t end) {
    auto overlaps = [&](const ParcelObject& object) {
        return object.offset < end && object.offset + kObjectRecordSize > begin;
    };
    auto first = std::find_if(objects_.begin(), objects_.end(), overlaps);
    if (first == objects_.end()) return;
    // remove_if keeps the order of the remaining entries, so the table stays sorted for the binary
    // searches.
    auto kept = std::remove_if(first, objects_.end(), [&](ParcelObject& object) {
        if (!overlaps(object)) return false;
        release(object);
        return true;
    });
    objects_.erase(kept, objects_.end());
}

// Finds the entry that starts exactly at offset; an offset in the middle of a record gives null.
// The binary search relies on objects_ being sorted.
const ParcelObject* AParcel::objectAt(size_t offset) const {
    auto it = std::lower_bound(
            objects_.begin(), objects_.end(), offset,
            [](const ParcelObject& object, size_t value) { return object.offset < value; });
    if (it == objects_.end() || it->offset != offset) return nullptr;
    return &*it;
}

binder_status_t AParcel::writeInt32(int32_t value) {
    uint8_t* at = claimForWrite(sizeof value);
    if (at == nullptr) return STATUS_NO_MEMORY;
    storeUnaligned<int32_t>(at, value);
    return STATUS_OK;
}

binder_status_t AParcel::readInt32(int32_t* value) const {
    const uint8_t* at = peek(sizeof *value);
    if (at == nullptr) return STATUS_NOT_ENOUGH_DATA;
    *value = loadUnaligned<int32_t>(at);
    position_ += sizeof *value;
    return STATUS_OK;
}

binder_status_t AParcel::writeBool(bool value) { return writeInt32(value ? 1 : 0); }

binder_status_t AParcel::readBool(bool* value) const {
    int32_t raw;
    // Reads into a local, so a failed read leaves the caller's bool untouched.
    binder_status_t status = readInt32(&raw);
    if (status != STATUS_OK) return status;
    *value = raw != 0;
    return STATUS_OK;
}

binder_status_t AParcel::writeString(const char* string, int32_t length) {
    if (length < -1) return STATUS_BAD_VALUE;
    if (length == -1) {
        if (string != nullptr) return STATUS_BAD_VALUE;
        return writeInt32(-1);
    }
    if (string == nullptr && length > 0) return STATUS_UNEXPECTED_NULL;
    const size_t bytes = static_cast<size_t>(length);
    // The terminator is counted before padding: "abc" takes 4 + 4 = 8 bytes, "abcd" 4 + 8 = 12,
    // and an empty string 4 + 4 = 8, against 4 for a null one.
    uint8_t* at = claimForWrite(sizeof(int32_t) + padded(bytes + 1));
    if (at == nullptr) return STATUS_NO_MEMORY;
    storeUnaligned<int32_t>(at, length);
    // The string may be null when the length is 0, so memcpy is skipped then.
    if (bytes > 0) std::memcpy(at + sizeof(int32_t), string, bytes);
    // The terminator and the padding: claimed bytes hold whatever the buffer held before.
    std::memset(at + sizeof(int32_t) + bytes, 0, padded(bytes + 1) - bytes);
    return STATUS_OK;
}

binder_status_t AParcel::readStringView(std::string_view* view, bool* isNull) const {
    const uint8_t* at = peek(sizeof(int32_t));
    if (at == nullptr) return STATUS_NOT_ENOUGH_DATA;
    const int32_t length = loadUnaligned<int32_t>(at);
    if (length == -1) {
        *view = {};
        *isNull = true;
        position_ += sizeof(int32_t);
        return STATUS_OK;
    }
    if (length < -1) return STATUS_BAD_VALUE;
    const size_t bytes = static_cast<size_t>(length);
    const size_t total = sizeof(int32_t) + padded(bytes + 1);
    // Peeks again from the same position, this time for the length and the text together. A length
    // that runs past the data is refused here, before text[bytes] is looked at.
    at = peek(total);
    if (at == nullptr) return STATUS_NOT_ENOUGH_DATA;
    const char* text = reinterpret_cast<const char*>(at + sizeof(int32_t));
    if (text[bytes] != '\0') return STATUS_BAD_VALUE;
    *view = std::string_view(text, bytes);
    *isNull = false;
    position_ += total;
    return STATUS_OK;
}

// The allocator is asked for the length plus one for the terminator, or is passed -1 for a null
// string. readStringView has already moved past the item by then, so each refusal has to put the
// position back.
binder_status_t AParcel::readString(void* stringData, AParcel_stringAllocator allocator) const {
    const size_t start = position_;
    std::string_view view;
    bool isNull = false;
    binder_status_t status = readStringView(&view, &isNull);
    if (status != STATUS_OK) return status;
    char* buffer = nullptr;
    if (isNull) {
        if (!allocator(stringData, -1, &buffer)) {
            position_ = start;
            return STATUS_UNEXPECTED_NULL;
        }
        return STATUS_OK;
    }
    if (!allocator(stringData, static_cast<int32_t>(view.size() + 1), &buffer)) {
        position_ = start;
        return STATUS_NO_MEMORY;
    }
    if (buffer == nullptr) {
        position_ = start;
        return STATUS_UNEXPECTED_NULL;
    }
    std::memcpy(buffer, view.data(), view.size());
    buffer[view.size()] = '\0';
    return STATUS_OK;
}

binder_status_t AParcel::writeByteArray(const int8_t* arrayData, int32_t length) {
    if (length < -1) return STATUS_BAD_VALUE;
    if (length == -1) return writeInt32(-1);
    if (arrayData == nullptr && length > 0) return STATUS_UNEXPECTED_NULL;
    const size_t bytes = static_cast<size_t>(length);
    // No terminator here, unlike a string: 3 bytes take 4 + 4 = 8, and an empty array takes just
    // its 4-byte length.
    uint8_t* at = claimForWrite(sizeof(int32_t) + padded(bytes));
    if (at == nullptr) return STATUS_NO_MEMORY;
    storeUnaligned<int32_t>(at, length);
    if (bytes > 0) std::memcpy(at + sizeof(int32_t), arrayData, bytes);
    std::memset(at + sizeof(int32_t) + bytes, 0, padded(bytes) - bytes);
    return STATUS_OK;
}

binder_status_t AParcel::readByteArray(void* arrayData,
                                       AParcel_byteArrayAllocator allocator) const {
    const uint8_t* at = peek(sizeof(int32_t));
    if (at == nullptr) return STATUS_NOT_ENOUGH_DATA;
    const int32_t length = loadUnaligned<int32_t>(at);
    int8_t* buffer = nullptr;
    if (length == -1) {
        if (!allocator(arrayData, -1, &buffer)) return STATUS_UNEXPECTED_NULL;
        position_ += sizeof(int32_t);
        return STATUS_OK;
    }
    if (length < -1) return STATUS_BAD_VALUE;
    const size_t bytes = static_cast<size_t>(length);
    const size_t total = sizeof(int32_t) + padded(bytes);
    at = peek(total);
    if (at == nullptr) return STATUS_NOT_ENOUGH_DATA;
    // The position has not moved yet, so the failure returns need no rollback. An empty array
    // still reaches the allocator with length 0, and may be left with a null buffer.
    if (!allocator(arrayData, length, &buffer)) return STATUS_NO_MEMORY;
    if (bytes > 0) {
        if (buffer == nullptr) return STATUS_UNEXPECTED_NULL;
        std::memcpy(buffer, at + sizeof(int32_t), bytes);
    }
    position_ += total;
    return STATUS_OK;
}

// Writes a tag and 4 zero bytes and, for a non-null object, adds its table entry. On failure no
// entry has been added, so the caller still owns the binder reference or descriptor it meant to
// hand over.
binder_status_t AParcel::writeRecord(uint32_t tag, ParcelObject* object) {
    const size_t offset = position_;
    // Room in the table first, so that a failure after the bytes are written cannot
    // leave a record without its entry.
    if (object != nullptr) objects_.reserve(objects_.size() + 1);
    uint8_t* at = claimForWrite(kObjectRecordSize);
    if (at == nullptr) return STATUS_NO_MEMORY;
    storeUnaligned<uint32_t>(at, tag);
    std::memset(at + sizeof tag, 0, kObjectRecordSize - sizeof tag);
    if (object != nullptr) {
        // The cast loses nothing, since claimForWrite keeps offsets below kMaxParcelDataSize,
        // which fits in 32 bits.
        object->offset = static_cast<uint32_t>(offset);
        // Searched after claimForWrite, which may have removed entries. A write at an earlier
        // position belongs in the middle of the table, so appending would break the order.
        auto it = std::lower_bound(
                objects_.begin(), objects_.end(), offset,
                [](const ParcelObject& o, size_t value) { return o.offset < value; });
        objects_.insert(it, *object);
    }
    return STATUS_OK;
}

binder_status_t AParcel::peekRecord(uint32_t* tag) const {
    const uint8_t* at = peek(kObjectRecordSize);
    if (at == nullptr) return STATUS_NOT_ENOUGH_DATA;
    *tag = loadUnaligned<uint32_t>(at);
    return STATUS_OK;
}

binder_status_t AParcel::writeStrongBinder(AIBinder* binder) {
    if (binder == nullptr) return writeRecord(binder_host::kTagNullBinder, nullptr);
    ParcelObject object;
    object.kind = ParcelObject::Kind::kBinder;
    object.binder = binder;
    binder_status_t status = writeRecord(binder_host::kTagBinder, &object);
    // Counted once the record is written, so a failed write has no reference to give back.
    if (status == STATUS_OK) binder->incStrong();
    return status;
}

binder_status_t AParcel::readStrongBinder(AIBinder** binder) const {
    uint32_t tag;
    binder_status_t status = peekRecord(&tag);
    if (status != STATUS_OK) return status;
    if (tag == binder_host::kTagNullBinder) {
        *binder = nullptr;
    } else {
        const ParcelObject* object = objectAt(position_);
        // The tag alone is not enough: an int32 with the same value has no table entry and must
        // not be taken for a binder.
        if (tag != binder_host::kTagBinder || object == nullptr ||
            object->kind != ParcelObject::Kind::kBinder) {
            return STATUS_BAD_TYPE;
        }
        // This reference belongs to the caller; the parcel keeps its own, so the same record can
        // be read again.
        object->binder->incStrong();
        *binder = object->binder;
    }
    position_ += kObjectRecordSize;
    return STATUS_OK;
}

binder_status_t AParcel::writeOwnedFd(int fd) {
    if (fd < 0) return writeRecord(binder_host::kTagNullFd, nullptr);
    ParcelObject object;
    object.kind = ParcelObject::Kind::kFd;
    object.fd = fd;
    binder_status_t status = STATUS_NO_MEMORY;
    // Growing the object table can throw, and the descriptor is already this method's to close.
    try {
        status = writeRecord(binder_host::kTagFd, &object);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (status != STATUS_OK) ::close(fd);
    return status;
}

binder_status_t AParcel::writeDupFd(int fd) {
    if (fd < 0) return writeOwnedFd(-1);
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return binder_host::statusFromErrno(errno);
    // writeOwnedFd closes the copy if the write fails, so there is nothing to clean up here.
    return writeOwnedFd(copy);
}

binder_status_t AParcel::readFd(int* fd) const {
    uint32_t tag;
    binder_status_t status = peekRecord(&tag);
    if (status != STATUS_OK) return status;
    if (tag == binder_host::kTagNullFd) {
        *fd = -1;
    } else {
        const ParcelObject* object = objectAt(position_);
        if (tag != binder_host::kTagFd || object == nullptr ||
            object->kind != ParcelObject::Kind::kFd) {
            return STATUS_BAD_TYPE;
        }
        *fd = object->fd;
    }
    position_ += kObjectRecordSize;
    return STATUS_OK;
}

binder_status_t AParcel::writeStatusHeader(const AStatus& status) {
    // The failure goes back as the return code, for the caller to report in place of a reply.
    if (status.exception == EX_TRANSACTION_FAILED) return status.status;
    const size_t start = position_;
    binder_status_t result = writeInt32(status.exception);
    // EX_NONE is 4 bytes in all. EX_SERVICE_SPECIFIC with the message "no" takes 4 for the
    // exception, 4 + 4 for the string and 4 for the error, 16 together.
    if (result == STATUS_OK && status.exception != EX_NONE) {
        result = writeString(status.message.data(), static_cast<int32_t>(status.message.size()));
        if (result == STATUS_OK && status.exception == EX_SERVICE_SPECIFIC) {
            result = writeInt32(status.serviceSpecific);
        }
    }
    if (result != STATUS_OK) {
        position_ = start;
    } else if (start == 0) {
        startsWithStatusHeader_ = true;
    }
    return result;
}

binder_status_t AParcel::readStatusHeader(std::unique_ptr<AStatus>* status) const {
    const size_t start = position_;
    // The inner reads each move the position when they succeed, so a failure in a later part must
    // return to the start of the whole header.
    auto fail = [&](binder_status_t code) {
        position_ = start;
        return code;
    };
    int32_t exception;
    binder_status_t result = readInt32(&exception);
    if (result != STATUS_OK) return fail(result);
    // Built aside and handed over at the end, so *status is untouched on failure. For EX_NONE it
    // stays as constructed.
    auto read = std::make_unique<AStatus>();
    if (exception != EX_NONE) {
        // A transport failure never travels as a header; such bytes are malformed.
        if (exception == EX_TRANSACTION_FAILED) return fail(STATUS_BAD_VALUE);
        std::string_view message;
        bool isNull = false;
        result = readStringView(&message, &isNull);
        if (result != STATUS_OK) return fail(result);
        read->exception = exception;
        // Copied, because the view points into the parcel's buffer.
        read->message.assign(message.data(), message.size());
        if (exception == EX_SERVICE_SPECIFIC) {
            result = readInt32(&read->serviceSpecific);
            if (result != STATUS_OK) return fail(result);
        }
    }
    *status = std::move(read);
    return STATUS_OK;
}

void AParcel::assignData(const uint8_t* bytes, size_t size) {
    for (ParcelObject& object : objects_) release(object);
    objects_.clear();
    if (data_.capacity() < size) {
        // What it held need not be copied over: a kept buffer large enough, or a new one.
        binder_host::giveSpareBuffer(data_);
        binder_host::takeSpareBuffer(&data_, size);
        data_.reserve(size, 0);
    }
    // With size 0, bytes may be null, so memcpy is skipped.
    if (size > 0) std::memcpy(data_.data(), bytes, size);
    size_ = size;
    position_ = 0;
    // The old hint says nothing about the new data, so markStatusHeader has to come after this
    // call.
    startsWithStatusHeader_ = false;
}

// Appends without sorting or checking the offset. Adopting 16 and then 8 would leave the table out
// of order, and objectAt(8) would find nothing.
void AParcel::adoptBinder(uint32_t offset, AIBinder* strongReference) {
    ParcelObject object;
    object.offset = offset;
    object.kind = ParcelObject::Kind::kBinder;
    object.binder = strongReference;
    try {
        objects_.push_back(object);
    } catch (...) {
        // The reference was handed over with the call, so it is dropped here when the table cannot
        // take it.
        release(object);
        throw;
    }
}

// The same order rule holds as for adoptBinder, across both kinds of object. The descriptor is
// closed if the table cannot grow.
void AParcel::adoptFd(uint32_t offset, int ownedFd) {
    ParcelObject object;
    object.offset = offset;
    object.kind = ParcelObject::Kind::kFd;
    object.fd = ownedFd;
    try {
        objects_.push_back(object);
    } catch (...) {
        release(object);
        throw;
    }
}
