#include "libs/gp/Resources.h"

#include <cstring>
#include <vector>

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

// strcmp for the short type names, inline: a lookup compares a few.
inline int compareTypes(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return int(static_cast<unsigned char>(*a)) - int(static_cast<unsigned char>(*b));
}

// The program's table holds a dozen types, each a run of entries in id
// order: a lookup finds the type's run among the runs first and then halves
// the run comparing ids alone, where a search of the whole table compared
// type names at every step. Made on the first lookup.
struct TypeRun {
    const char* type;
    uint32_t first, end;
};

const std::vector<TypeRun>& programTypeRuns()
{
    static const std::vector<TypeRun> runs = [] {
        std::vector<TypeRun> out;
        const ResourceTable& table = programResources();
        for (uint32_t i = 0; i < table.count; ++i) {
            if (!table.entries[i].type) continue;
            if (out.empty() || compareTypes(out.back().type, table.entries[i].type) != 0)
                out.push_back({table.entries[i].type, i, i + 1});
            else
                out.back().end = i + 1;
        }
        return out;
    }();
    return runs;
}

// A numeric resource in the program's table.
bool findNumericInProgram(const char* type, uint32_t key, ResourceBytes& out)
{
    const std::vector<TypeRun>& runs = programTypeRuns();
    size_t low = 0, high = runs.size();
    const TypeRun* run = nullptr;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const int order = compareTypes(runs[middle].type, type);
        if (order == 0) {
            run = &runs[middle];
            break;
        }
        if (order < 0) low = middle + 1;
        else high = middle;
    }
    if (!run) return false;
    // The first entry of the run whose id is not below the key; a numeric
    // one comes before the named ones of its id.
    // (Written without a branch on the comparison: with the keys in no
    // particular order a branch there is mispredicted every other step.)
    const ResourceEntry* base = programResources().entries + run->first;
    const ResourceEntry* const end = programResources().entries + run->end;
    uint32_t count = run->end - run->first;
    while (count > 1) {
        const uint32_t half = count / 2;
        base = base[half].id < key ? base + half : base;
        count -= half;
    }
    base += base->id < key ? 1 : 0;
    if (base == end || base->id != key || base->name) return false;
    return found(*base, out);
}

} // namespace

bool findResource(ModuleHandle module, const char* type, ResourceId id, ResourceBytes& out)
{
    out = ResourceBytes{};
    if (!type) return false;
    if (!id.isNumeric() && !id.name()) return false;
    const ResourceTable& table = module ? *module : programResources();
    if (&table == &programResources() && table.sorted && id.isNumeric())
        return findNumericInProgram(type, id.id(), out);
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
