/*
 * Builds collection entries, copies and compares them, and enters a file the program wrote into
 * the collection as a track. makeEntry picks the class for a kind, and both clone and the factory
 * functions go through it; the pointer it returns has no reference until a RefPtr forces the first
 * one. clone fills the new entry through the virtual copyTo, so a folder or track adds its own
 * values after the shared location ids. Those ids are numbers of the LocationRegistry, which
 * supplies the names behind them.
 */
#include "Base/Database/ContentEntry.h"

#include <cstring>

#include "Base/Database/CollectionChanges.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"

using Hcy::GP::FileName;

namespace {

// The location reaches tracks only. A kind without a class gives null, so callers must test the
// result before using it.
ContentEntry* makeEntry(IAppBase* engine, int32_t kind, ContentCollection* collection, const FileName& location)
{
    switch (kind) {
    case ContentEntryTypeTrack: return new ContentEntryTrack(engine, collection, location);
    case ContentEntryTypeDir: return new ContentEntryDir(engine, collection);
    default: return nullptr;
    }
}

} // namespace

const char* entryTypeName(int32_t kind) { return kind == ContentEntryTypeTrack ? "TRACK" : "???"; }

int32_t entryTypeFromName(const char* name)
{
    return name && std::strcmp(name, "TRACK") == 0 ? ContentEntryTypeTrack : ContentEntryTypeNone;
}

int32_t entryTypeFromName(const char16_t* name)
{
    // The null test has to come first, since a string_view cannot be built from a null pointer.
    return name && std::u16string_view(name) == u"TRACK" ? ContentEntryTypeTrack : ContentEntryTypeNone;
}

// ---- ContentEntry ---------------------------------------------------------------

ContentEntry::ContentEntry(IAppBase* engine, ContentCollection* collection)
    : m_engine(engine), m_collection(collection)
{
}

bool ContentEntry::isType(int32_t) const { return false; }

SmartPtr<ContentEntry> ContentEntry::clone() const
{
    // The forced reference keeps the new entry only while it is filled: when
    // the copy fails, dropping it deletes the entry.
    RefPtr<ContentEntry> made(makeEntry(m_engine, getType(), m_collection, FileName()));
    if (!made) return nullptr;
    SmartPtr<ContentEntry> held(made.get());
    // Passing false asks for all values the kind copies, not just those marked as changed. On
    // success `made` lets go at the return and `held` keeps the entry alive.
    if (!held || !copyTo(held, false)) return nullptr;
    return held;
}

bool ContentEntry::copyTo(const SmartPtr<ContentEntry>& target, bool) const
{
    ContentEntry* t = target.get();
    if (!t) return false;
    // Written straight to the fields instead of through setLocationId, so copying the ids does not
    // count as a collection change by itself.
    t->m_locationId = m_locationId;
    t->m_committedLocationId = m_committedLocationId;
    return true;
}

void ContentEntry::setLocationId(uint32_t id)
{
    // Setting the same id again must not count as a change of the collection.
    if (id == m_locationId) return;
    m_locationId = id;
    noteCollectionChange();
}

void ContentEntry::commitLocationId()
{
    // With location id 7 and committed id 3, both are 7 afterwards. The location id itself stays
    // as it is, and no collection change is counted.
    if (m_committedLocationId != m_locationId) m_committedLocationId = m_locationId;
}

bool ContentEntry::equals(const SmartPtr<ContentEntry>& other) const
{
    // The committed id takes no part, so entries that differ in nothing else still compare as
    // equal.
    const ContentEntry* o = other.get();
    return o && o->getType() == getType() && o->m_locationId == m_locationId;
}

const FileName& ContentEntry::getLocation() const { return LocationRegistry::instance().getLocation(m_locationId); }

FileName ContentEntry::getLocationCopy() const { return LocationRegistry::instance().copyLocation(m_locationId); }

std::u16string_view ContentEntry::getLocationPath() const
{
    return LocationRegistry::instance().getLocationPath(m_locationId);
}

SmartPtr<ContentEntryTrack> ContentEntry::asTrack()
{
    SmartPtr<ContentEntryTrack> track;
    // The result can be ignored: for an entry of another kind `track` simply stays empty.
    toTrack(track);
    return track;
}

bool ContentEntry::toTrack(SmartPtr<ContentEntryTrack>& out)
{
    if (!isType(ContentEntryTypeTrack)) return false;
    auto* track = static_cast<ContentEntryTrack*>(this);
    // The forced reference lets an entry that has no reference yet be held;
    // it is dropped again once `out` holds its own.
    RefPtr<ContentEntryTrack> forced(track);
    out = track;
    return true;
}

SmartPtr<ContentCollectionMgr> ContentEntry::getManager() const
{
    if (!m_collection) return nullptr;
    return m_collection->getManager();
}

// ---- ContentEntryDir ------------------------------------------------------------

ContentEntryDir::ContentEntryDir(IAppBase* engine, ContentCollection* collection) : ContentEntry(engine, collection)
{
}

bool ContentEntryDir::copyTo(const SmartPtr<ContentEntry>& target, bool changedOnly) const
{
    // The base call rejects a null target, which is why the next line can use it untested. It also
    // hands over the location ids before setPath runs.
    if (!ContentEntry::copyTo(target, changedOnly)) return false;
    if (!target->isType(ContentEntryTypeDir)) return false;
    // A target being deleted counts as no folder.
    SmartPtr<ContentEntryDir> dir(static_cast<ContentEntryDir*>(target.get()));
    if (!dir) return false;
    dir->setPath(m_path);
    return true;
}

bool ContentEntryDir::setPath(const FileName& path)
{
    // An equal name leaves the location id alone too: a new folder given the empty name keeps id
    // 0.
    if (path.equals(m_path)) return true;
    m_path = path;
    setLocationId(LocationRegistry::instance().addLocation(m_path));
    return true;
}

SmartPtr<ContentEntryDir> asFolderEntry(const SmartPtr<ContentEntry>& entry)
{
    if (!entry || !entry->isType(ContentEntryTypeDir)) return nullptr;
    return SmartPtr<ContentEntryDir>(static_cast<ContentEntryDir*>(entry.get()));
}

// ---- factory --------------------------------------------------------------------

ContentEntry* createContentEntry(IAppBase* engine, int32_t kind, const SmartPtr<ContentCollection>& collection,
                                 const FileName& location)
{
    return makeEntry(engine, kind, collection.get(), location);
}

bool createContentEntryOfKind(SmartPtr<ContentEntry>& out, IAppBase* engine, int32_t kind,
                              const SmartPtr<ContentCollection>& collection, const FileName& location)
{
    // `made` carries the first reference until `out` has taken its own. For an unknown kind both
    // are empty and the answer is false.
    RefPtr<ContentEntry> made(createContentEntry(engine, kind, collection, location));
    out = made.get();
    return bool(out);
}

SmartPtr<ContentEntryTrack> createContentEntryDir(IAppBase* engine, const FileName& file)
{
    SmartPtr<ContentEntry> made;
    if (file.isEmpty() || !createContentEntryOfKind(made, engine, ContentEntryTypeTrack, nullptr, file)) return nullptr;
    SmartPtr<ContentEntryTrack> track = made->asTrack();
    if (!track) return nullptr;
    // The location given at creation sets just the track's hint name; its location id is 0 until
    // this call.
    track->setLocation(file, Hcy::GP::String());
    track->setTitle(file.namePart());
    track->setPresent(true);
    SmartPtr<ContentCollectionMgr> manager = engineCollectionMgr(engine);
    if (!manager) return track;
    // Adopted: nothing else holds the new track, so the collection stores it
    // rather than a copy.
    if (!manager->commitChange(made, ContentCollectionMgr::CommitNoUpkeep | ContentCollectionMgr::CommitAdopt))
        return track;
    if (!manager->isOwnerThread()) return track;
    // The lookup goes by location id, so setLocation must have run before. If it finds no track,
    // the new one is answered instead.
    SmartPtr<ContentEntry> stored = manager->lookupEntry(track->getLocationId());
    SmartPtr<ContentEntryTrack> held = stored ? stored->asTrack() : nullptr;
    return held ? held : track;
}
