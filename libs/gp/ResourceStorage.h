#pragma once
// ResourceStorage: read-only bytes of a resource of a module (the program's
// embedded resource table, see Resources.h). Reads and seeks go to an inner
// memory storage over the resource's bytes; the bytes are never written.

#include "libs/gp/Resources.h"
#include "libs/gp/Storage.h"

#include <memory>

namespace Hcy::GP {

class MemoryStorage;

class ResourceStorage : public IStorage {
public:
    ResourceStorage();
    ~ResourceStorage() override;

    // Finds the resource of the type (e.g. "STAB", "LOCA", "FRM", "PICTURE",
    // "TTFd") and opens the storage over its bytes. False, storage closed,
    // when the resource is missing.
    bool loadResource(ModuleHandle module, ResourceId id, const char* type);
    // Opens the storage over the bytes in mode 1. False at once for null data.
    bool open(const void* data, uint32_t size);
    // Frees the inner memory storage; mode and state 0.
    void close();

    uint32_t read(void* buffer, uint32_t count) override;
    // Resource bytes are read-only: every write is refused (0 bytes, state 3).
    uint32_t write(const void* data, uint32_t count) override;
    int64_t getPosition64() override;
    void seek64(int64_t offset, int origin) override;

private:
    std::unique_ptr<MemoryStorage> m_inner;
};

} // namespace Hcy::GP
