#pragma once
// FileStorage: a file on disk through the C library's buffered file functions,
// with 64-bit positions (files above 4 GiB work).
//
// open modes: 1 reads ("rb"); 2 writes, creating or truncating the file
// ("wb"), and needs a name that denotes a file (not a folder); 3 reads and
// writes, creating the file when it is missing ("r+b"). An unknown mode or a
// refused name leaves the storage closed (state 0); a file that cannot be
// opened leaves it open but failed (state 3) without a file, until close()
// or another open(). Only regular files open: the name is opened without
// waiting and checked before anything is truncated, so a named pipe, socket
// or device is refused at once (with an error in the log) instead of
// blocking the caller or reading without end.

#include "libs/gp/Storage.h"

#include <cstdio>
#include <memory>

namespace Hcy::GP {

class FileName;

class FileStorage : public IStorage {
public:
    FileStorage();
    ~FileStorage() override;

    // A name with a container part is refused (state 0): items of container
    // files are opened through their own storage.
    bool open(const FileName& name, int32_t mode);
    // Only when open: closes the file and clears the name, size, mode and
    // state. False when bytes still buffered could not be written (a full
    // disk shows here at the latest), so a writer never takes a lost tail
    // for success.
    bool close();
    // Flushes the buffers and re-reads the file's size; state 3 (and false)
    // without an open file or when the buffered bytes could not be written.
    bool flush();
    // Writable with a file: the file's current size (cached); writable
    // without a file: 0; read-only: the size taken at open.
    int64_t getSize();

    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* data, uint32_t count) override;
    int64_t getPosition64() override;
    void seek64(int64_t offset, int origin) override;

    // The name given to the latest successful open (an empty name otherwise).
    const FileName& fileName() const;

private:
    int64_t querySize() const;
    // The C library needs a seek or flush between a write and a read on one
    // handle (and back); this inserts one when the direction changes.
    void switchDirection(int8_t direction);

    std::unique_ptr<FileName> m_name;
    std::FILE* m_file = nullptr;
    int64_t m_size = 0;
    int8_t m_lastDirection = 0; // 0 none or after a seek, 1 read, 2 write
};

} // namespace Hcy::GP
