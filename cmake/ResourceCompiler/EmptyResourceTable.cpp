// The resource table of a program that embeds no resources: the resource
// compiler, which builds the table of the others (resources/CMakeLists.txt).

#include "libs/gp/Resources.h"

namespace Hcy::GP::Generated {
extern const ResourceTable programResourceTable;
const ResourceTable programResourceTable = {nullptr, 0u, true};
} // namespace Hcy::GP::Generated
