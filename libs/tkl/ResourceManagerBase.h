#pragma once
// Shared, counted resources of the toolkit: skin pictures, fonts, TrueType
// font bytes and FreeType faces are loaded on first use, shared by every
// user of the same 32-bit resource id and freed after the last user lets
// them go.
//
// A manager maps an id to an entry; the entry owns the loaded object (or
// none) and counts its users, and may carry per-id properties read from an
// index resource before any object exists. Entries live until the manager is
// closed or destroyed; objects live while their use count is above zero, or
// until close, which deletes them even while references still point at them
// (so a manager is closed only after every user has released).
//
// Index resource ("PM", "FM"; little-endian, no gaps):
//   u32 version   3 in every index written; 0, 1 and 2 read as an empty index
//   u32 count
//   count x { u32 id, the entry's record }
// The plain entry's record is one u32 (written 0, ignored when read), so an
// FM entry is 8 bytes; a picture entry's record is 33 bytes (PictureManager.h).
//
// Users do not own these objects: they hold a ResourceRef (an id and the
// borrowed object) and ask the manager to fill and empty it.
//
// GUI thread only; no locks.

#include "libs/gp/BinaryStream.h"

#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>

namespace Hcy::TKL::DETAIL {

// What every manager shares, whatever its entries.
class ResourceManagerStatic {
public:
    // A little-endian stream over the resource (id, type) of the application
    // module; null when there is no module or no such resource.
    static std::unique_ptr<GP::ResourceStream> openResourceStream(uint32_t id, const char* type);
};

// One id's entry: the loaded object (null while not loaded) and its users.
template <class ObjectType>
class ResourceEntry {
public:
    using Object = ObjectType;

    ResourceEntry() = default;
    ResourceEntry(const ResourceEntry&) = delete;
    ResourceEntry& operator=(const ResourceEntry&) = delete;
    // Deletes the object, whatever its use count.
    virtual ~ResourceEntry() = default;

    // Takes the object (null forgets it).
    virtual void setObject(std::unique_ptr<Object> object) { m_object = std::move(object); }
    // The entry's index record; false when the stream failed inside it.
    virtual bool readRecord(GP::Stream& stream)
    {
        stream.readInt32();
        return !streamFailed(stream);
    }
    virtual bool writeRecord(GP::Stream& stream) const { return stream.writeInt32(0) == 4; }

    Object* object() const { return m_object.get(); }
    uint32_t useCount() const { return m_useCount; }

    // The manager's bookkeeping.
    void addUse() { ++m_useCount; }
    void dropUse()
    {
        if (m_useCount > 0) --m_useCount;
    }

protected:
    static bool streamFailed(GP::Stream& stream) { return !stream.storage() || stream.storage()->hasFailed(); }

private:
    std::unique_ptr<Object> m_object;
    uint32_t m_useCount = 0;
};

template <class EntryType>
class ResourceManagerBase : public ResourceManagerStatic {
public:
    using Entry = EntryType;
    using Object = typename Entry::Object;
    using EntryMap = std::map<uint32_t, std::unique_ptr<Entry>>;

    // The resource-writing version of the index.
    static constexpr uint32_t kIndexVersion = 3;

    ResourceManagerBase() = default;
    ResourceManagerBase(const ResourceManagerBase&) = delete;
    ResourceManagerBase& operator=(const ResourceManagerBase&) = delete;
    // Closes the manager when it is open, then frees the map. A derived
    // manager whose close does more closes itself in its own destructor.
    virtual ~ResourceManagerBase()
    {
        if (m_open) ResourceManagerBase::close();
    }

    // Id 0: open with the map as it is. Otherwise reads the index resource
    // (id, indexTypeName()) into the map; open exactly when it exists and was
    // read. Entries already in the map stay. Returns the open flag.
    virtual bool open(uint32_t indexId)
    {
        if (indexId == 0) {
            m_open = true;
            return true;
        }
        m_open = readIndexResource(indexId);
        return m_open;
    }

    // Reads one more index into the map of an open manager; false when
    // closed, for id 0, or when the index is missing or damaged.
    virtual bool loadIndex(uint32_t indexId)
    {
        if (!m_open || indexId == 0) return false;
        return readIndexResource(indexId);
    }

    // Deletes every entry and its object and closes. Nothing when closed.
    virtual void close()
    {
        if (!m_open) return;
        clearEntries();
        m_open = false;
    }

    // The object of the id, loaded when the entry holds none; null when
    // loading failed. Counts a use in either case, so a failed load is
    // tried again by the next acquire and each acquire pairs with a release.
    virtual Object* acquire(uint32_t id)
    {
        Entry& entry = *findOrCreateEntry(id).first;
        if (!entry.object()) {
            if (std::unique_ptr<Object> object = loadObject(entry, id)) entry.setObject(std::move(object));
        }
        entry.addUse();
        return entry.object();
    }

    // Counts a use down (never below 0); at 0 the object is deleted and the
    // entry, with its properties, stays. True when the count is 0, and for an
    // id without entry.
    virtual bool release(uint32_t id)
    {
        bool freed = false;
        return releaseEntry(id, freed);
    }

    // Version 0, 1 or 2: true at once, map unchanged. Otherwise every entry
    // in turn; false at the first one cut short (those before it stay).
    virtual bool readIndex(GP::Stream& stream)
    {
        const uint32_t version = uint32_t(stream.readInt32());
        if (streamFailed(stream)) return false;
        if (version <= 2) return true;
        const uint32_t count = uint32_t(stream.readInt32());
        // The count comes from the resource: the loop ends at the first
        // entry the data does not hold, however large the count claims.
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t id = uint32_t(stream.readInt32());
            if (streamFailed(stream)) return false;
            if (!findOrCreateEntry(id).first->readRecord(stream)) return false;
        }
        return !streamFailed(stream);
    }

    // Version 3, the count and every entry in ascending id order; whether the
    // stream took everything.
    virtual bool writeIndex(GP::Stream& stream) const
    {
        bool good = stream.writeInt32(int32_t(kIndexVersion)) == 4;
        good = stream.writeInt32(int32_t(m_entries.size())) == 4 && good;
        for (const auto& [id, entry] : m_entries) {
            good = stream.writeInt32(int32_t(id)) == 4 && good;
            good = entry->writeRecord(stream) && good;
        }
        return good && !streamFailed(stream);
    }

    // A new entry of the manager's entry type: no object, no use, default
    // properties.
    virtual std::unique_ptr<Entry> createEntry() { return std::make_unique<Entry>(); }

    // The object of an id, or null. Here an empty object; every manager
    // loads its own.
    virtual std::unique_ptr<Object> loadObject(Entry& entry, uint32_t id)
    {
        (void)entry;
        (void)id;
        if constexpr (std::is_default_constructible_v<Object>) return std::make_unique<Object>();
        else return nullptr;
    }

    // The resource type of the manager's index ("PM", "FM", ...).
    virtual const char* indexTypeName() const = 0;

    // The entry of the id, made (and reported as made) when missing.
    std::pair<Entry*, bool> findOrCreateEntry(uint32_t id)
    {
        auto found = m_entries.find(id);
        if (found != m_entries.end()) return {found->second.get(), false};
        Entry* entry = m_entries.emplace(id, createEntry()).first->second.get();
        return {entry, true};
    }
    // The entry of the id, or null.
    Entry* findEntry(uint32_t id) const
    {
        auto found = m_entries.find(id);
        return found == m_entries.end() ? nullptr : found->second.get();
    }
    bool hasEntry(uint32_t id) const { return m_entries.count(id) != 0; }
    const EntryMap& entries() const { return m_entries; }
    bool isOpen() const { return m_open; }

protected:
    // Deletes every entry and its object, open or not.
    void clearEntries()
    {
        // Taken out of the map first: an object's destructor may call back
        // into this manager (a font gives its faces back).
        EntryMap doomed;
        doomed.swap(m_entries);
        doomed.clear();
    }

    // release's work; `freed` tells whether this call deleted an object.
    bool releaseEntry(uint32_t id, bool& freed)
    {
        freed = false;
        Entry* entry = findEntry(id);
        if (!entry) return true;
        entry->dropUse();
        if (entry->useCount() != 0) return false;
        if (entry->object()) {
            entry->setObject(nullptr);
            freed = true;
        }
        return true;
    }

    static bool streamFailed(GP::Stream& stream) { return !stream.storage() || stream.storage()->hasFailed(); }

private:
    bool readIndexResource(uint32_t indexId)
    {
        std::unique_ptr<GP::ResourceStream> stream = openResourceStream(indexId, indexTypeName());
        return stream && readIndex(*stream);
    }

    bool m_open = false;
    EntryMap m_entries;
};

// A user's hold on a shared object: the id (0 = none) and the object
// borrowed from a manager (null while not acquired). Destroying a reference
// releases nothing: its owner releases it through the manager first.
class ResourceRefBase {
public:
    ResourceRefBase() = default;
    explicit ResourceRefBase(uint32_t id) : m_id(id) {}
    virtual ~ResourceRefBase() = default;

    uint32_t id() const { return m_id; }

protected:
    uint32_t m_id = 0;
};

template <class ObjectType, class Manager>
class ResourceRef : public ResourceRefBase {
public:
    using Object = ObjectType;

    ResourceRef() = default;
    explicit ResourceRef(uint32_t id) : ResourceRefBase(id) {}

    Object* get() const { return m_object; }

    // The 8-byte record every resource stores a reference as: u32 version
    // (ignored), u32 id. Reading takes the id only; read into a released
    // reference. False when the stream failed.
    bool read(GP::Stream& stream)
    {
        stream.readInt32();
        const uint32_t id = uint32_t(stream.readInt32());
        if (!stream.storage() || stream.storage()->hasFailed()) return false;
        m_id = id;
        return true;
    }
    // u32 1, u32 id.
    bool write(GP::Stream& stream) const
    {
        const bool good = stream.writeInt32(1) == 4;
        return stream.writeInt32(int32_t(m_id)) == 4 && good;
    }

    // With an id and no object held: false without a manager, else holds
    // what the manager's acquire gives (possibly null) and answers true.
    // Otherwise true.
    bool acquire(Manager* manager)
    {
        if (m_id == 0 || m_object) return true;
        if (!manager) return false;
        m_object = manager->acquire(m_id);
        return true;
    }

    // Gives a held object back to the manager.
    void release(Manager* manager)
    {
        if (!manager || !m_object) return;
        manager->release(m_id);
        m_object = nullptr;
    }

    // Another id: a held object is released first (only with a manager).
    // False when an object is still held (the id was already held and
    // loaded) or no manager is given; otherwise a non-zero id is acquired
    // and the answer is true, which callers take as a change of look.
    bool assign(uint32_t id, Manager* manager)
    {
        if (id != m_id) {
            if (m_object && manager) {
                manager->release(m_id);
                m_object = nullptr;
            }
            m_id = id;
        }
        if (m_object || !manager) return false;
        if (m_id != 0) m_object = manager->acquire(m_id);
        return true;
    }

    // Shows an object no manager owns in place of the borrowed one; the id
    // stays, so a later release still gives the id's use back. Null holds
    // nothing (and a later release gives nothing back).
    void replaceObject(Object* object) { m_object = object; }
    // Forgets the id (only while no use of it is held).
    void clearId() { m_id = 0; }

private:
    Object* m_object = nullptr;
};

} // namespace Hcy::TKL::DETAIL
