/*
 * Serves a resource's bytes through the storage interface by passing reads and seeks to an inner
 * memory storage. The inner state is copied out after each of them, while a refused write marks
 * only the outer state, until a seek copies the inner one again.
 */
#include "libs/gp/ResourceStorage.h"

#include "libs/gp/MemoryStorage.h"

namespace Hcy::GP {

ResourceStorage::ResourceStorage() = default;

ResourceStorage::~ResourceStorage()
{
    close();
}

bool ResourceStorage::loadResource(ModuleHandle module, ResourceId id, const char* type)
{
    // Closing before the lookup leaves no earlier resource readable when this one is missing.
    close();
    ResourceBytes bytes;
    if (!findResource(module, type, id, bytes)) return false;
    return open(bytes.data, bytes.size);
}

bool ResourceStorage::open(const void* data, uint32_t size)
{
    close();
    if (!data) return false;
    m_inner = std::make_unique<MemoryStorage>();
    // The bytes are read-only; write() never reaches the inner storage.
    m_inner->attach(StorageModeRead, const_cast<void*>(data), size);
    m_mode = StorageModeRead;
    m_state = m_inner->state();
    return isGood();
}

void ResourceStorage::close()
{
    m_inner.reset();
    m_mode = StorageModeNone;
    m_state = StorageClosed;
}

uint32_t ResourceStorage::read(void* buffer, uint32_t count)
{
    if (!m_inner || !isGood()) return 0;
    uint32_t n = m_inner->read(buffer, count);
    m_state = m_inner->state();
    return n;
}

uint32_t ResourceStorage::write(const void*, uint32_t count)
{
    // The bytes belong to the module and may lie in read-only memory.
    if (count > 0 && isOpen()) m_state = StorageFailed;
    return 0;
}

int64_t ResourceStorage::getPosition64()
{
    return m_inner && isOpen() ? m_inner->getPosition64() : -1;
}

void ResourceStorage::seek64(int64_t offset, int origin)
{
    if (!m_inner) return;
    // The inner storage never learns of a refused write, so a relative seek has to be stopped
    // here; the other origins go through and can recover.
    if (origin == SeekFromCurrent && !isGood()) return;
    m_inner->seek64(offset, origin);
    m_state = m_inner->state();
}

} // namespace Hcy::GP
