/*
 * Measures a storage through its own seeks, which may also change its state.
 */
#include "libs/gp/Storage.h"

namespace Hcy::GP {

int64_t storageSize64(IStorage& storage)
{
    if (!storage.isOpen()) return -1;
    int64_t here = storage.getPosition64();
    storage.seek64(0, SeekFromEnd);
    int64_t size = storage.getPosition64();
    // A position of -1 cannot be restored.
    if (here >= 0) storage.seek64(here, SeekFromStart);
    return size;
}

} // namespace Hcy::GP
