#pragma once
// IStorage: a positioned sequence of bytes that can be read, written and
// sought; the layer under every binary reader and writer.
//
// Every storage carries two words:
//   mode   0 closed; bit 0 readable, bit 1 writable (1 read, 2 write, 3 both).
//          Informational only: transfers are not refused because of it.
//   state  0 closed, 1 good, 2 good and at the end of the data, 3 failed.
// Failure is reported through the state, never by exceptions or log lines.
// Reads and writes transfer nothing unless the state is 1 or 2; a transfer
// that moves fewer bytes than asked sets state 3, and the storage refuses
// transfers until a seek succeeds. Absolute (origin 0) and end-relative
// (origin 2) seeks work in any state of an open storage and recover it.
//
// Not thread-safe: one thread uses a storage at a time.

#include <cstdint>

namespace Hcy::GP {

enum StorageState : int32_t {
    StorageClosed = 0,
    StorageGood = 1,
    StorageAtEnd = 2,
    StorageFailed = 3,
};

enum StorageMode : int32_t {
    StorageModeNone = 0,
    StorageModeRead = 1,
    StorageModeWrite = 2,
    StorageModeReadWrite = 3,
};

enum SeekOrigin : int32_t {
    SeekFromStart = 0,
    SeekFromCurrent = 1,
    SeekFromEnd = 2,
};

class IStorage {
public:
    IStorage() = default;
    IStorage(const IStorage&) = delete;
    IStorage& operator=(const IStorage&) = delete;

    // Closes the storage and frees what it owns.
    virtual ~IStorage() = default;

    // Default: the state is not 0.
    virtual bool isOpen() const { return m_state != StorageClosed; }
    // Bytes read into the buffer from the position; advances the position.
    virtual uint32_t read(void* buffer, uint32_t count) = 0;
    // Bytes written at the position; advances the position.
    virtual uint32_t write(const void* data, uint32_t count) = 0;
    // The low 32 bits of getPosition64.
    virtual uint32_t getPosition() { return uint32_t(getPosition64()); }
    // The position, or -1 when the storage is not open or the position is
    // not valid.
    virtual int64_t getPosition64() = 0;
    // seek64 with the offset sign-extended.
    virtual void seek(int32_t offset, int origin) { seek64(int64_t(offset), origin); }
    // Moves the position; success or failure shows in the state.
    virtual void seek64(int64_t offset, int origin) = 0;

    int32_t mode() const { return m_mode; }
    int32_t state() const { return m_state; }
    bool isGood() const { return m_state == StorageGood || m_state == StorageAtEnd; }
    bool hasFailed() const { return m_state == StorageClosed || m_state == StorageFailed; }

    // Marks an open storage failed (state 3). Readers above the storage use
    // it when the bytes they read are malformed (a count or size that cannot
    // be right), so that callers see the failure in the usual place.
    void setFailed()
    {
        if (m_state != StorageClosed) m_state = StorageFailed;
    }

protected:
    int32_t m_mode = StorageModeNone;
    int32_t m_state = StorageClosed;
};

// The size of a storage: remembers the position, seeks to the end, takes the
// position there and seeks back. -1 when the storage is not open.
int64_t storageSize64(IStorage& storage);

} // namespace Hcy::GP
