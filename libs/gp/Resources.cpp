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

int compareResourceKeys(const char* typeA, uint32_t idA, const char* nameA, const char* typeB, uint32_t idB,
                        const char* nameB)
{
    if (const int byType = std::strcmp(typeA, typeB)) return byType;
    if (idA != idB) return idA < idB ? -1 : 1;
    if (!nameA || !nameB) return nameA ? 1 : (nameB ? -1 : 0);
    return std::strcmp(nameA, nameB);
}

namespace {

bool found(const ResourceEntry& e, ResourceBytes& out)
{
    if (!e.data) return false;
    out.data = e.data;
    out.size = e.size;
    return true;
}

} // namespace

bool findResource(ModuleHandle module, const char* type, ResourceId id, ResourceBytes& out)
{
    out = ResourceBytes{};
    if (!type) return false;
    if (!id.isNumeric() && !id.name()) return false;
    const ResourceTable& table = module ? *module : programResources();
    if (table.sorted) {
        // A named resource has id 0 in the table.
        const uint32_t key = id.isNumeric() ? id.id() : 0;
        const char* name = id.isNumeric() ? nullptr : id.name();
        uint32_t low = 0;
        uint32_t high = table.count;
        while (low < high) {
            const uint32_t middle = low + (high - low) / 2;
            const ResourceEntry& e = table.entries[middle];
            const int order = compareResourceKeys(e.type, e.id, e.name, type, key, name);
            if (order == 0) return found(e, out);
            if (order < 0) low = middle + 1;
            else high = middle;
        }
        return false;
    }
    for (uint32_t i = 0; i < table.count; ++i) {
        const ResourceEntry& e = table.entries[i];
        if (!e.type || std::strcmp(e.type, type) != 0) continue;
        bool match = id.isNumeric() ? (e.name == nullptr && e.id == id.id())
                                    : (e.name != nullptr && std::strcmp(e.name, id.name()) == 0);
        if (!match) continue;
        return found(e, out);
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
