#pragma once
// A count of every change made to what a collection file holds: an entry's
// stored values, the entries of a collection, a list's rows and play
// records, the playlist tree, the music folders. Every such change, on any
// thread and in any manager (copies and private managers included), adds
// one, so a count that has not moved since a collection file was read or
// written proves that nothing it holds changed meanwhile; a count that moved
// only says that something may have. The shut-down uses it to leave a
// current file alone without writing the collection to learn that.

#include <cstdint>

// Adds one. Lock-free; any thread.
void noteCollectionChange();
// The count so far.
uint64_t collectionChangeCount();

// While one lives, the calling thread's changes are not counted: only for
// building what no collection file holds (the manager's own top-level
// lists), where nothing else is changed meanwhile. Nests.
class CollectionChangeExemption {
public:
    CollectionChangeExemption();
    ~CollectionChangeExemption();
    CollectionChangeExemption(const CollectionChangeExemption&) = delete;
    CollectionChangeExemption& operator=(const CollectionChangeExemption&) = delete;
};
