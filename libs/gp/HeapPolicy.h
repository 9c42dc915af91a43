#pragma once
// How the process's heap hands large blocks back.
//
// glibc serves a block of at least its mmap threshold (128 KiB) from a
// mapping of its own, given back to the system when the block is freed, but
// it raises that threshold to the size of every such block freed (up to
// 32 MiB). After the first large block comes back, the large blocks that
// follow (a collection read's sort keys and rank arrays, a query's row
// vectors) come from the heap instead; once they are freed their room
// stays resident between the long-lived blocks around it. A fixed threshold
// keeps every large block in a mapping of its own for the whole run (with
// 100,000 tracks some 10 MB less resident after the start, and about 5 MB
// at an empty start, which frees many large blocks).

#include <cstddef>

namespace Hcy::GP {

// Blocks of at least this many bytes get mappings of their own.
inline constexpr size_t kLargeBlockBytes = 128 * 1024;

// Fixes the heap's mmap threshold at kLargeBlockBytes (which also ends its
// raising); false when the heap refused. Called once, early in main.
bool keepLargeBlocksMapped();

} // namespace Hcy::GP
