#pragma once
// Collection entries: one item of a collection, a track (ContentEntryTrack)
// or a folder (ContentEntryDir). Entries are reference-counted and held
// through SmartPtr by every table, list and job; each refers to its file or
// folder by a location id of the LocationRegistry.
//
// An entry's fields are not locked by the entry. A stored entry is changed
// only on its manager's owner thread; other threads work on clones and hand
// their changes back as commits. The location id is read by every thread
// that holds a reference.

#include <cstdint>

#include "Base/Database/ContentCollection.h"
#include "Base/Utils/RefCount.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"

class IAppBase;
class ContentCollectionMgr;
class ContentEntryTrack;
class SearchExpression;

// The kind of an entry. The collection file names kind 1 "TRACK".
enum EContentEntryTypes : int32_t {
    ContentEntryTypeNone = 0,
    ContentEntryTypeTrack = 1,
    ContentEntryTypeDir = 2,
};

// "TRACK" for kind 1, "???" for every other value.
const char* entryTypeName(int32_t kind);
// 1 when the text is exactly "TRACK", else 0 (a null text included).
int32_t entryTypeFromName(const char* name);
int32_t entryTypeFromName(const char16_t* name);

class ContentEntry : public RefCount {
public:
    // A new entry has the count 0; its creator takes the first reference
    // with addRef(true). The engine and the collection are not counted.
    ContentEntry(IAppBase* engine, ContentCollection* collection);
    ~ContentEntry() override = default;

    virtual EContentEntryTypes getType() const = 0;
    virtual bool isType(int32_t kind) const;
    // A new entry of this kind with this engine and collection, holding the
    // values of this one; null when the copy fails or the copy is refused.
    virtual SmartPtr<ContentEntry> clone() const;
    // Copies this entry into `target`: both location ids, then what the
    // kind adds (a folder its name; a track its attributes, only the changed
    // ones when changedOnly). False for a null target or one of another kind.
    virtual bool copyTo(const SmartPtr<ContentEntry>& target, bool changedOnly) const;
    virtual bool clearVerified() = 0;
    virtual bool isVerified() const = 0;
    virtual bool isPresent() const = 0;
    virtual void clearChangedAttributes() = 0;
    virtual bool isAttributeChanged(int32_t attribute) const = 0;
    // Stores the id when it differs from the current one.
    virtual void setLocationId(uint32_t id);
    // The committed location id becomes the location id.
    virtual void commitLocationId();
    // The same item: the same kind and the same location id. A track
    // compares a track's values too.
    virtual bool equals(const SmartPtr<ContentEntry>& other) const;
    // Whether the entry satisfies the search expression whose first node is
    // `first`, evaluated left to right (SearchExpression.h).
    virtual bool matches(const SearchExpression* first) const = 0;

    uint32_t getLocationId() const { return m_locationId; }
    uint32_t getCommittedLocationId() const { return m_committedLocationId; }
    IAppBase* getEngine() const { return m_engine; }
    ContentCollection* getCollection() const { return m_collection; }
    // The collection sets it when it stores the entry and clears it when it
    // lets the entry go.
    void setCollection(ContentCollection* collection) { m_collection = collection; }

    // The location registry's name for the location id (the empty name for
    // id 0 and unknown ids).
    const Hcy::GP::FileName& getLocation() const;
    // The location's full path, without building its FileName (see
    // LocationRegistry): for readers of the path alone.
    std::u16string_view getLocationPath() const;
    // A copy of the location, which the registry does not keep: for a
    // caller that passes it on once (a copy of the entry sets it again).
    Hcy::GP::FileName getLocationCopy() const;
    // The entry itself when it is a track, else null. Works on an entry that
    // has no reference yet (the first reference is forced).
    SmartPtr<ContentEntryTrack> asTrack();
    // False, `out` untouched, when the entry is not a track; otherwise `out`
    // holds the entry (empty when it is being deleted) and the result is true.
    bool toTrack(SmartPtr<ContentEntryTrack>& out);
    // The manager owning the entry's collection; null without a collection
    // and while the manager is being deleted.
    SmartPtr<ContentCollectionMgr> getManager() const;

private:
    uint32_t m_locationId = 0;
    uint32_t m_committedLocationId = 0;
    IAppBase* m_engine;
    ContentCollection* m_collection;
};

// A folder of the collection, named by its path.
class ContentEntryDir : public ContentEntry {
public:
    ContentEntryDir(IAppBase* engine, ContentCollection* collection);

    EContentEntryTypes getType() const override { return ContentEntryTypeDir; }
    bool isType(int32_t kind) const override { return kind == ContentEntryTypeDir; }
    bool copyTo(const SmartPtr<ContentEntry>& target, bool changedOnly) const override;
    // A folder is never checked: always verified and present, and every
    // attribute counts as changed (a folder has no change tracking).
    bool clearVerified() override { return false; }
    bool isVerified() const override { return true; }
    bool isPresent() const override { return true; }
    void clearChangedAttributes() override {}
    bool isAttributeChanged(int32_t) const override { return true; }
    // Searches find tracks only.
    bool matches(const SearchExpression*) const override { return false; }

    // A new name is registered with the location registry and its id
    // becomes the folder's location id; an equal name changes nothing.
    // Always true.
    bool setPath(const Hcy::GP::FileName& path);
    const Hcy::GP::FileName& getPath() const { return m_path; }
    const Hcy::GP::String& getPathText() const { return m_path.fullPath(); }

private:
    Hcy::GP::FileName m_path;
};

// The entry as a folder when it is one (type 2); null otherwise, for no
// entry and for one being deleted.
SmartPtr<ContentEntryDir> asFolderEntry(const SmartPtr<ContentEntry>& entry);

// A new entry of the kind, with no reference taken: kind 1 a track created
// at `location`, kind 2 a folder (whose name starts empty; `location` is not
// used); null for any other kind. The collection is kept as a plain pointer.
ContentEntry* createContentEntry(IAppBase* engine, int32_t kind, const SmartPtr<ContentCollection>& collection,
                                 const Hcy::GP::FileName& location);
// The same, held in `out` with its first reference; `out` is emptied when
// nothing was made. True when an entry was made.
bool createContentEntryOfKind(SmartPtr<ContentEntry>& out, IAppBase* engine, int32_t kind,
                              const SmartPtr<ContentCollection>& collection, const Hcy::GP::FileName& location);

// The collection entry of a file the program writes itself (a recording): a
// new track at `file`, present, titled with the file's name part (no folder,
// no extension), entered into the engine's main collection manager
// (engineCollectionMgr) without tag upkeep. Answers the entry the
// collection holds: on the manager's owner thread the live one; on another
// thread the commit first waits until the owner has applied it, and the new
// track itself is what the collection stores (a file already in the
// collection answers the new track, not the stored one). Without a manager
// the track is made outside any collection. Null when no track could be
// made.
SmartPtr<ContentEntryTrack> createContentEntryDir(IAppBase* engine, const Hcy::GP::FileName& file);
