#include "Base/Database/LocationRegistry.h"

#include <mutex>

#include "Base/Utils/Log.h"

using Hcy::GP::FileName;
using Hcy::GP::String;

namespace {

constexpr const char* kRegistrySource = "Base/Database/LocationRegistry.cpp";

std::atomic<LocationRegistry*> g_instance{nullptr};
std::mutex g_instanceLock;

const FileName& emptyLocation()
{
    static const FileName empty;
    return empty;
}

// The key text of a location: its full path as it stands. An item inside a
// container file adds its container part after a zero unit, which no path
// holds: two items of one container stay two locations, and neither meets a
// plain file whose name happens to read like "path<item>".
std::u16string_view keyOf(const FileName& location, String& composed)
{
    if (location.containerPart().empty()) return location.fullPath();
    composed = location.fullPath();
    composed.push_back(u'\0');
    composed += location.containerPart();
    return composed;
}

bool isNoLocation(const FileName& location)
{
    return location.fullPath().empty() && location.containerPart().empty();
}

} // namespace

LocationRegistry& LocationRegistry::instance()
{
    LocationRegistry* registry = g_instance.load(std::memory_order_acquire);
    if (registry) return *registry;
    std::lock_guard<std::mutex> hold(g_instanceLock);
    registry = g_instance.load(std::memory_order_relaxed);
    if (!registry) {
        registry = new LocationRegistry;
        g_instance.store(registry, std::memory_order_release);
    }
    return *registry;
}

void LocationRegistry::destroyInstance()
{
    std::lock_guard<std::mutex> hold(g_instanceLock);
    delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
}

LocationRegistry::LocationRegistry() = default;

LocationRegistry::~LocationRegistry() { shutdown(); }

void LocationRegistry::init()
{
    if (isInitialised()) return;
    // The lock prepares itself when built; only a shutdown closes it.
    if (!m_lock.isPrepared() && !m_lock.createEvent()) {
        RTCheckMessage(kRegistrySource, __LINE__, "LocationRegistry: the lock could not be prepared");
        return;
    }
    TableLock::WriteSection write(m_lock);
    if (!write.held() || isInitialised()) return;
    m_table.reserve(kReserveStep);
    m_paths.reserve(kReserveStep);
    m_table.push_back(std::make_unique<FileName>()); // id 0: no location
    m_paths.emplace_back();
    ++m_generation;
    m_initialised.store(true, std::memory_order_release);
}

void LocationRegistry::shutdown()
{
    if (!isInitialised()) return;
    {
        TableLock::WriteSection write(m_lock);
        if (!write.held()) return;
        m_initialised.store(false, std::memory_order_release);
        m_index.clear();
        m_composedKeys.clear();
        std::vector<std::unique_ptr<FileName>>().swap(m_table);
        std::vector<std::u16string_view>().swap(m_paths);
        ++m_generation;
    }
    m_lock.closeEvent();
}

const FileName& LocationRegistry::getLocation(uint32_t id)
{
    TableLock::ReadSection read(m_lock);
    if (id != 0 && id < m_table.size()) return *m_table[id];
    return emptyLocation();
}

void LocationRegistry::getLocations(const std::vector<uint32_t>& ids, std::vector<const FileName*>& out)
{
    out.resize(ids.size());
    TableLock::ReadSection read(m_lock);
    const size_t size = m_table.size();
    for (size_t i = 0; i < ids.size(); ++i)
        out[i] = ids[i] != 0 && ids[i] < size ? m_table[ids[i]].get() : &emptyLocation();
}

void LocationRegistry::getLocationPaths(const std::vector<uint32_t>& ids, std::vector<std::u16string_view>& out)
{
    out.resize(ids.size());
    TableLock::ReadSection read(m_lock);
    const size_t size = m_paths.size();
    for (size_t i = 0; i < ids.size(); ++i) out[i] = ids[i] < size ? m_paths[ids[i]] : std::u16string_view();
}

uint32_t LocationRegistry::refuseUninitialised()
{
    RTCheckMessage(kRegistrySource, __LINE__, "LocationRegistry: location registered before init or after shutdown");
    return 0;
}

uint32_t LocationRegistry::addLocation(const FileName& location)
{
    if (isNoLocation(location)) return 0;
    String composed;
    const std::u16string_view key = keyOf(location, composed);
    bool looked = false;
    uint64_t seenGeneration;
    {
        TableLock::ReadSection read(m_lock);
        if (isInitialised()) {
            const auto found = m_index.find(key);
            if (found != m_index.end()) return found->second;
            looked = true;
        }
        seenGeneration = m_generation;
    }
    return registerUnderWriteLock(location, key, looked, seenGeneration);
}

uint32_t LocationRegistry::findLocation(std::u16string_view path)
{
    if (path.empty()) return 0;
    TableLock::ReadSection read(m_lock);
    if (!isInitialised()) return 0;
    const auto found = m_index.find(path);
    return found == m_index.end() ? 0 : found->second;
}

uint32_t LocationRegistry::lookupOrAddLocation(const FileName& location)
{
    if (isNoLocation(location)) return 0;
    String composed;
    return registerUnderWriteLock(location, keyOf(location, composed), false, 0);
}

uint32_t LocationRegistry::registerUnderWriteLock(const FileName& location, std::u16string_view key, bool looked,
                                                  uint64_t seenGeneration)
{
    // Checked before locking too: after shutdown the lock is closed.
    if (!isInitialised()) return refuseUninitialised();
    TableLock::WriteSection write(m_lock);
    if (!write.held()) return 0;
    if (!isInitialised()) return refuseUninitialised();
    // Another thread may have registered the key since the look under the
    // read lock: look again, unless nothing was added since (the generation
    // is unchanged).
    if (!looked || m_generation != seenGeneration) {
        const auto found = m_index.find(key);
        if (found != m_index.end()) return found->second;
    }
    return insertLocked(location, key);
}

uint32_t LocationRegistry::insertLocked(const FileName& location, std::u16string_view key)
{
    const uint32_t id = uint32_t(m_table.size());
    if (id % kReserveStep == 0) {
        m_table.reserve(size_t(id) + kReserveStep);
        m_paths.reserve(size_t(id) + kReserveStep);
    }
    // The index grows by doubling as it fills: reserved step by step like
    // the table, each step re-hashed every key again, which made the
    // registrations of a large collection's read quadratic.
    m_table.push_back(std::make_unique<FileName>(location));
    bool composedKept = false, pathKept = false;
    try {
        const FileName& stored = *m_table.back();
        m_paths.emplace_back(stored.fullPath());
        pathKept = true;
        std::u16string_view storedKey = stored.fullPath();
        if (!stored.containerPart().empty()) {
            m_composedKeys.emplace_back(key);
            composedKept = true;
            storedKey = m_composedKeys.back();
        }
        m_index.emplace(storedKey, id);
    } catch (...) {
        // Out of memory while indexing: the id is not handed out, so nothing
        // of it may stay behind.
        if (composedKept) m_composedKeys.pop_back();
        if (pathKept) m_paths.pop_back();
        m_table.pop_back();
        throw;
    }
    ++m_generation;
    return id;
}

uint32_t LocationRegistry::size()
{
    TableLock::ReadSection read(m_lock);
    return uint32_t(m_table.size());
}

size_t LocationRegistry::reservedPlaces()
{
    TableLock::ReadSection read(m_lock);
    return m_table.capacity();
}
