#pragma once
// An edit of one collection entry on a working copy, committed to the
// entry's manager when the transaction ends:
//
//     {
//         Transaction edit(entry);
//         edit.entry()->asTrack()->setRanking(255);
//     }   // commitChange(copy, 0): on a foreign thread this waits until the
//         // owner has applied it
//
// The source entry is never changed here; what the copy carries reaches the
// collection through the commit. commit() does it early and says whether
// the change was applied; the destructor then commits nothing more.

#include "Base/Utils/SmartPtr.h"

class ContentEntry;

class Transaction {
public:
    // Keeps the source entry and makes the working copy (ContentEntry::clone).
    explicit Transaction(const SmartPtr<ContentEntry>& source);
    // Commits the working copy unless commit() did.
    virtual ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // The working copy; null when the source was none or could not be
    // copied.
    SmartPtr<ContentEntry> entry() const { return m_workingCopy; }
    // Hands the working copy to the manager that owns it, with flags 0.
    // False when there is no copy, no manager (none, or one that is going),
    // or the manager refused or discarded the change (ContentCollectionMgr
    // logs those).
    bool commit();

private:
    SmartPtr<ContentEntry> m_workingCopy;
    SmartPtr<ContentEntry> m_source;
    bool m_committed = false;
};
