// Parcels: the flat containers that carry a transaction's request and reply.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

struct AIBinder;
typedef struct AIBinder AIBinder;

struct AParcel;
typedef struct AParcel AParcel;

// A reader asks for `length` bytes including the terminator (-1 for a null string) and
// writes length - 1 bytes and a NUL into *buffer. Returning false fails the read.
typedef bool (*AParcel_stringAllocator)(void* stringData, int32_t length, char** buffer);
// A reader asks for `length` elements (-1 for a null array) and copies them into *buffer.
// Returning false fails the read; for length 0 *buffer is not used.
typedef bool (*AParcel_byteArrayAllocator)(void* arrayData, int32_t length, int8_t** buffer);

// Returns a new, empty parcel owned by the caller, or null when memory runs out.
AParcel* AParcel_create(void);
// Null allowed.
void AParcel_delete(AParcel* parcel);

int32_t AParcel_getDataSize(const AParcel* parcel);
int32_t AParcel_getDataPosition(const AParcel* parcel);
// Reads on a const parcel still move its position; so does this.
binder_status_t AParcel_setDataPosition(const AParcel* parcel, int32_t position);

binder_status_t AParcel_writeInt32(AParcel* parcel, int32_t value);
binder_status_t AParcel_readInt32(const AParcel* parcel, int32_t* value);
binder_status_t AParcel_writeBool(AParcel* parcel, bool value);
binder_status_t AParcel_readBool(const AParcel* parcel, bool* value);

// length -1 with a null string writes a null string.
binder_status_t AParcel_writeString(AParcel* parcel, const char* string, int32_t length);
binder_status_t AParcel_readString(const AParcel* parcel, void* stringData,
                                   AParcel_stringAllocator allocator);

// length -1 writes a null array; length 0 an empty one, whatever arrayData is.
binder_status_t AParcel_writeByteArray(AParcel* parcel, const int8_t* arrayData, int32_t length);
binder_status_t AParcel_readByteArray(const AParcel* parcel, void* arrayData,
                                      AParcel_byteArrayAllocator allocator);

// The parcel keeps its own strong reference to the binder; null allowed.
binder_status_t AParcel_writeStrongBinder(AParcel* parcel, AIBinder* binder);
// Stores a new strong reference (or null) into *binder.
binder_status_t AParcel_readStrongBinder(const AParcel* parcel, AIBinder** binder);

// A status carrying EX_TRANSACTION_FAILED writes nothing and returns its status code.
binder_status_t AParcel_writeStatusHeader(AParcel* parcel, const AStatus* status);
// Stores a new status owned by the caller into *status.
binder_status_t AParcel_readStatusHeader(const AParcel* parcel, AStatus** status);

#ifdef __cplusplus
}  // extern "C"
#endif
