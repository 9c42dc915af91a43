#pragma once
// The handle in which a load request hands a deck the track (or sample) to
// load: a counted reference to the collection entry, taken only while the
// entry is alive. A reference built from an entry that is already being
// destroyed stays empty, and decks refuse an empty one.
//
// Threads: built where a load job starts, read on the load thread; the
// field is read and replaced by atomic exchanges, so dropping the reference
// releases the entry exactly once whoever drops it.

#include "Base/Database/ContentEntry.h"
#include "Base/Utils/SmartPtr.h"

class MediaReference {
public:
    MediaReference() = default;
    // Takes its own reference (a non-forcing one: an entry whose count has
    // reached 0 is refused and the reference stays empty); the argument's
    // reference goes when the constructor returns.
    explicit MediaReference(SmartPtr<ContentEntry> record);
    virtual ~MediaReference();
    MediaReference(const MediaReference&) = delete;
    MediaReference& operator=(const MediaReference&) = delete;

    // A counted reference to the entry (empty when none).
    SmartPtr<ContentEntry> record() const { return m_record; }
    bool isEmpty() const { return !m_record; }

private:
    SmartPtr<ContentEntry> m_record;
};
