#include "libs/gp/Resources.h"

#include <cstring>

namespace Hcy::GP {

namespace Generated {
// Defined in the source generated from the files below resources/.
extern const ResourceTable programResourceTable;
} // namespace Generated

const ResourceTable& programResources()
{
    return Generated::programResourceTable;
}

bool findResource(ModuleHandle module, const char* type, ResourceId id, ResourceBytes& out)
{
    out = ResourceBytes{};
    if (!type) return false;
    if (!id.isNumeric() && !id.name()) return false;
    const ResourceTable& table = module ? *module : programResources();
    for (uint32_t i = 0; i < table.count; ++i) {
        const ResourceEntry& e = table.entries[i];
        if (!e.type || std::strcmp(e.type, type) != 0) continue;
        bool match = id.isNumeric() ? (e.name == nullptr && e.id == id.id())
                                    : (e.name != nullptr && std::strcmp(e.name, id.name()) == 0);
        if (!match) continue;
        if (!e.data) return false;
        out.data = e.data;
        out.size = e.size;
        return true;
    }
    return false;
}

ResourceBytes findResource(const char* type, ResourceId id)
{
    ResourceBytes bytes;
    findResource(nullptr, type, id, bytes);
    return bytes;
}

} // namespace Hcy::GP
