/*
 * Fixes glibc's mmap threshold through mallopt, which answers 1 on success.
 */
#include "libs/gp/HeapPolicy.h"

#include <malloc.h>

namespace Hcy::GP {

bool keepLargeBlocksMapped() { return ::mallopt(M_MMAP_THRESHOLD, int(kLargeBlockBytes)) == 1; }

} // namespace Hcy::GP
