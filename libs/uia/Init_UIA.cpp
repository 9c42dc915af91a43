#include "libs/uia/Init_UIA.h"

#include "libs/gp/Init_GP.h"

namespace Hcy::UIA {

void checkUIAVersion(uint32_t interfaceVersion, uint32_t libraryVersion)
{
    if (interfaceVersion != kUIAInterfaceVersion) GP::reportFatalError("Init_UIA", 188);
    if ((libraryVersion & 0xFFFF) != (kUIALibraryVersion & 0xFFFF)) GP::reportFatalError("Init_UIA", 191);
    if ((libraryVersion >> 16) != (kUIALibraryVersion >> 16)) GP::reportFatalError("Init_UIA", 194);
}

} // namespace Hcy::UIA
