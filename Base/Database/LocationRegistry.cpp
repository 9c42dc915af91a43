#include "Base/Database/LocationRegistry.h"

#include <algorithm>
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

// Path texts are kept in blocks of this many units; a longer path gets a
// block of its own.
constexpr size_t kTextBlock = 64 * 1024;

// Whether splitting the path again (and giving it its type) makes exactly
// this FileName: then its text is all the registry needs to keep.
bool rebuildsFromPath(const FileName& location)
{
    if (!location.containerPart().empty() || location.shortcut() || location.kind() != FileName::File) return false;
    const FileName split(location.fullPath());
    return split.kind() == location.kind() && split.isRelative() == location.isRelative() &&
           split.containerPart().empty() && split.volume() == location.volume() &&
           split.directoryPart() == location.directoryPart() && split.namePart() == location.namePart() &&
           split.extension() == location.extension();
}

FileName rebuild(std::u16string_view path, Hcy::GP::FileType* type)
{
    FileName made{String(path)};
    made.setChild(type);
    return made;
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
    m_blocks.push_back(std::make_unique<Record[]>(kReserveStep));
    // id 0: no location, the empty name.
    m_count = 1;
    ++m_generation;
    m_initialised.store(true, std::memory_order_release);
}

void LocationRegistry::clearLocked()
{
    std::vector<PathSlot>().swap(m_paths);
    m_pathCount = 0;
    m_index.clear();
    m_composedKeys.clear();
    for (uint32_t id = 0; id < m_count; ++id) delete record(id).held.exchange(nullptr, std::memory_order_relaxed);
    std::vector<std::unique_ptr<Record[]>>().swap(m_blocks);
    std::vector<std::unique_ptr<char16_t[]>>().swap(m_texts);
    m_count = 0;
    m_textUsed = m_textBlockSize = 0;
}

void LocationRegistry::shutdown()
{
    if (!isInitialised()) return;
    {
        TableLock::WriteSection write(m_lock);
        if (!write.held()) return;
        m_initialised.store(false, std::memory_order_release);
        clearLocked();
        ++m_generation;
    }
    m_lock.closeEvent();
}

const FileName& LocationRegistry::heldLocation(Record& entry)
{
    if (const FileName* held = entry.held.load(std::memory_order_acquire)) return *held;
    auto made = std::make_unique<FileName>(rebuild(entry.path(), entry.type));
    FileName* expected = nullptr;
    if (entry.held.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) return *made.release();
    return *expected; // another reader built it first
}

const FileName& LocationRegistry::getLocation(uint32_t id)
{
    TableLock::ReadSection read(m_lock);
    if (id != 0 && id < m_count) return heldLocation(record(id));
    return emptyLocation();
}

void LocationRegistry::getLocations(const std::vector<uint32_t>& ids, std::vector<const FileName*>& out)
{
    out.resize(ids.size());
    TableLock::ReadSection read(m_lock);
    for (size_t i = 0; i < ids.size(); ++i)
        out[i] = ids[i] != 0 && ids[i] < m_count ? &heldLocation(record(ids[i])) : &emptyLocation();
}

void LocationRegistry::getLocationPaths(const std::vector<uint32_t>& ids, std::vector<std::u16string_view>& out)
{
    out.resize(ids.size());
    TableLock::ReadSection read(m_lock);
    for (size_t i = 0; i < ids.size(); ++i)
        out[i] = ids[i] < m_count ? record(ids[i]).path() : std::u16string_view();
}

std::u16string_view LocationRegistry::getLocationPath(uint32_t id)
{
    TableLock::ReadSection read(m_lock);
    return id < m_count ? record(id).path() : std::u16string_view();
}

FileName LocationRegistry::copyLocation(uint32_t id)
{
    TableLock::ReadSection read(m_lock);
    if (id == 0 || id >= m_count) return FileName();
    Record& entry = record(id);
    if (const FileName* held = entry.held.load(std::memory_order_acquire)) return *held;
    return rebuild(entry.path(), entry.type);
}

bool LocationRegistry::isLocation(uint32_t id, const FileName& location)
{
    TableLock::ReadSection read(m_lock);
    if (id == 0 || id >= m_count) return false;
    Record& entry = record(id);
    if (const FileName* held = entry.held.load(std::memory_order_acquire)) return held->equals(location);
    // Kept as text: no container part.
    return location.containerPart().empty() && entry.path() == std::u16string_view(location.fullPath());
}

bool LocationRegistry::isHiddenFile(uint32_t id)
{
    TableLock::ReadSection read(m_lock);
    if (id == 0 || id >= m_count) return false;
    const Record& entry = record(id);
    return entry.kind == FileName::File && entry.nameStart == u'.';
}

uint32_t LocationRegistry::heldFileNames()
{
    TableLock::ReadSection read(m_lock);
    uint32_t held = 0;
    for (uint32_t id = 1; id < m_count; ++id) held += record(id).held.load(std::memory_order_acquire) != nullptr;
    return held;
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
            if (const uint32_t found = findKey(key)) return found;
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
    return findKey(path);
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
        if (const uint32_t found = findKey(key)) return found;
    }
    return insertLocked(location, key);
}

uint32_t LocationRegistry::hashOf(std::u16string_view key)
{
    const uint64_t h = std::hash<std::u16string_view>()(key);
    return uint32_t(h ^ (h >> 32));
}

uint32_t LocationRegistry::findPath(std::u16string_view path, uint32_t hash)
{
    if (m_paths.empty()) return 0;
    const size_t mask = m_paths.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const PathSlot& slot = m_paths[i];
        if (slot.id == 0) return 0;
        if (slot.hash == hash && record(slot.id).path() == path) return slot.id;
    }
}

void LocationRegistry::indexPath(uint32_t id, uint32_t hash)
{
    if ((m_pathCount + 1) * 2 > m_paths.size()) {
        // Doubled, each id placed again by its kept hash: no key is read.
        std::vector<PathSlot> wider(std::max<size_t>(1024, m_paths.size() * 2));
        const size_t mask = wider.size() - 1;
        for (const PathSlot& slot : m_paths) {
            if (slot.id == 0) continue;
            size_t i = slot.hash & mask;
            while (wider[i].id != 0) i = (i + 1) & mask;
            wider[i] = slot;
        }
        m_paths.swap(wider);
    }
    const size_t mask = m_paths.size() - 1;
    size_t i = hash & mask;
    while (m_paths[i].id != 0) i = (i + 1) & mask;
    m_paths[i] = PathSlot{id, hash};
    ++m_pathCount;
}

uint32_t LocationRegistry::findKey(std::u16string_view key)
{
    // A composed key holds a zero unit, which no plain path does: the two
    // kinds never meet.
    if (const uint32_t found = findPath(key, hashOf(key))) return found;
    if (m_index.empty()) return 0;
    const auto found = m_index.find(key);
    return found == m_index.end() ? 0 : found->second;
}

const char16_t* LocationRegistry::keepText(std::u16string_view text)
{
    if (text.size() > kTextBlock / 4) {
        // A path longer than any the system takes: a block of its own, and
        // the next path opens a new shared block.
        m_texts.push_back(std::make_unique<char16_t[]>(text.size()));
        m_textBlockSize = m_textUsed = 0;
        std::copy(text.begin(), text.end(), m_texts.back().get());
        return m_texts.back().get();
    }
    if (m_textUsed + text.size() > m_textBlockSize) {
        m_texts.push_back(std::make_unique<char16_t[]>(kTextBlock));
        m_textBlockSize = kTextBlock;
        m_textUsed = 0;
    }
    char16_t* kept = m_texts.back().get() + m_textUsed;
    std::copy(text.begin(), text.end(), kept);
    m_textUsed += text.size();
    return kept;
}

uint32_t LocationRegistry::insertLocked(const FileName& location, std::u16string_view key)
{
    const uint32_t id = m_count;
    // The blocks of records are taken step by step and never move, so a
    // reader's reference into one stays valid. The index grows by doubling
    // as it fills: reserved step by step like the records, each step
    // re-hashed every key again, which made the registrations of a large
    // collection's read quadratic.
    if (id / kReserveStep >= m_blocks.size()) m_blocks.push_back(std::make_unique<Record[]>(kReserveStep));
    Record& entry = record(id);
    std::unique_ptr<FileName> held;
    if (rebuildsFromPath(location)) entry.text = keepText(location.fullPath());
    else {
        held = std::make_unique<FileName>(location);
        entry.text = held->fullPath().data();
    }
    entry.length = uint32_t(location.fullPath().size());
    entry.kind = int8_t(location.kind());
    const String& name = location.namePart().empty() ? location.extension() : location.namePart();
    entry.nameStart = name.empty() ? u'\0' : name[0];
    entry.type = location.fileType();
    bool composedKept = false;
    try {
        if (!location.containerPart().empty()) {
            m_composedKeys.emplace_back(key);
            composedKept = true;
            m_index.emplace(std::u16string_view(m_composedKeys.back()), id);
        } else {
            indexPath(id, hashOf(entry.path()));
        }
    } catch (...) {
        // Out of memory while indexing: the id is not handed out, so nothing
        // of it may stay behind (a kept text is only unused room).
        if (composedKept) m_composedKeys.pop_back();
        entry.text = nullptr;
        entry.length = 0;
        throw;
    }
    entry.held.store(held.release(), std::memory_order_release);
    ++m_count;
    ++m_generation;
    return id;
}

uint32_t LocationRegistry::size()
{
    TableLock::ReadSection read(m_lock);
    return m_count;
}

size_t LocationRegistry::reservedPlaces()
{
    TableLock::ReadSection read(m_lock);
    return m_blocks.size() * kReserveStep;
}
