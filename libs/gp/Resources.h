#pragma once
// The program's embedded resources: string tables, forms, pictures, fonts and
// other read-only blobs compiled into the executable. A resource is found by
// its type name (e.g. "STAB", "XML", "TTFd") and either a numeric id or a name.
//
// The table is generated at build time from the files below resources/: the
// file resources/<TYPE>/<id-or-name>.<anything> becomes the resource of type
// <TYPE>; a stem made only of decimal digits is a numeric id, any other stem a
// name. Types, names and ids are matched exactly (case-sensitive).

#include <cstdint>

namespace Hcy::GP {

struct ResourceEntry {
    const char* type;          // type name, e.g. "STAB"
    const char* name;          // the name, or nullptr for a numeric resource
    uint32_t id;               // the numeric id (0 for a named resource)
    const unsigned char* data; // the bytes; never null (an empty file points at a zero byte)
    uint32_t size;             // number of bytes
};

// A set of resources, the counterpart of a program module. A sorted table
// (the program's own, generated at build time) holds its entries in the
// order of compareResourceKeys and is searched by halving; any other table
// (tests build small ones by hand) is walked from the start.
struct ResourceTable {
    const ResourceEntry* entries = nullptr;
    uint32_t count = 0;
    bool sorted = false;
};

// The order of a sorted table: type (byte order), then id, then name, where
// a numeric resource (no name) comes before every named one of its type and
// id. Below 0, 0 or above 0 as strcmp.
int compareResourceKeys(const char* typeA, uint32_t idA, const char* nameA, const char* typeB, uint32_t idB,
                        const char* nameB);

// The module whose resources are searched; nullptr means the program's own
// embedded table.
using ModuleHandle = const ResourceTable*;

// The table compiled into this program.
const ResourceTable& programResources();

// A resource identifier: a numeric id or a name.
class ResourceId {
public:
    ResourceId(uint32_t id) : m_id(id) {}
    ResourceId(int id) : m_id(uint32_t(id)) {}
    ResourceId(const char* name) : m_name(name) {}

    bool isNumeric() const { return m_name == nullptr; }
    uint32_t id() const { return m_id; }
    const char* name() const { return m_name; }

private:
    uint32_t m_id = 0;
    const char* m_name = nullptr;
};

// The bytes of one resource. They belong to the module and are read-only.
struct ResourceBytes {
    const unsigned char* data = nullptr;
    uint32_t size = 0;
    explicit operator bool() const { return data != nullptr; }
};

// Looks a resource up in the module (nullptr: the program's table). False,
// with out left empty, when the type or the resource is missing or the type
// is null.
bool findResource(ModuleHandle module, const char* type, ResourceId id, ResourceBytes& out);

// The same in the program's table; an empty result when missing.
ResourceBytes findResource(const char* type, ResourceId id);

} // namespace Hcy::GP
