/*
 * Keeps the list of owners that have a pen or brush selected, and fills and empties the entries of
 * the two colour caches. Destructors and cache eviction both go through destroy, which detaches
 * the owners before the native state is dropped. The caches must be initialised before cachedPen
 * or cachedBrush can return an object.
 */
#include "libs/uia/GDIObjects.h"

#include <new>

namespace Hcy::UIA {

void GDIObject::destroy()
{
    // Makes a repeated destroy do nothing, as when a released cache entry is later deleted.
    if (!hasNative()) return;
    while (GDIObjectOwner* owner = m_firstOwner) {
        owner->release(*this);
        // An owner that did not leave the list would be released forever.
        if (m_firstOwner == owner) unlinkOwner(*owner);
    }
    deleteNative();
}

// An owner has a single pair of links, so it must leave one object's list before it joins another.
void GDIObject::linkOwner(GDIObjectOwner& owner)
{
    owner.m_previous = m_lastOwner;
    owner.m_next = nullptr;
    if (m_lastOwner) m_lastOwner->m_next = &owner;
    else m_firstOwner = &owner;
    m_lastOwner = &owner;
}

// The owner must be in this list: one whose links are both null would set both ends to null and
// lose the other owners.
void GDIObject::unlinkOwner(GDIObjectOwner& owner)
{
    if (owner.m_previous) owner.m_previous->m_next = owner.m_next;
    else m_firstOwner = owner.m_next;
    if (owner.m_next) owner.m_next->m_previous = owner.m_previous;
    else m_lastOwner = owner.m_previous;
    owner.m_previous = owner.m_next = nullptr;
}

size_t GDIObject::ownerCount() const
{
    size_t n = 0;
    for (GDIObjectOwner* o = m_firstOwner; o; o = o->m_next) ++n;
    return n;
}

Pen::~Pen()
{
    // Called here and not in the base destructor, where hasNative and deleteNative are pure
    // virtual again.
    destroy();
}

int32_t Pen::rasterModeFor(int32_t mode)
{
    switch (mode) {
    case 1: return RasterNot;
    case 2: return RasterXorPen;
    default: return RasterCopyPen;
    }
}

void Pen::create(const PenDescription& description)
{
    // An existing pen keeps its colour, so a reused cache entry must be released before it is
    // created anew.
    if (m_created) return;
    m_platformColour = toPlatformColour(description.colour);
    m_width = description.width;
    m_rasterMode = rasterModeFor(description.mode);
    m_created = true;
}

Brush::~Brush()
{
    destroy();
}

void Brush::create(uint32_t colour)
{
    if (m_created) return;
    m_platformColour = toPlatformColour(colour);
    m_created = true;
}

namespace DETAIL {

void MRUPens::create(Entry& entry, uint32_t key)
{
    // Stored without alpha because get compares it with the normalised key; 0xFF112233 kept whole
    // would never match 0x112233.
    entry.key = key & 0xFFFFFF;
    entry.value->create(PenDescription{key, 1, 0});
}

void MRUPens::release(Entry& entry)
{
    entry.value->destroy();
}

bool MRUPens::constructEntry(Entry& entry)
{
    entry.key = 0;
    // A failed allocation gives null instead of throwing, so init can free the entries already
    // made.
    entry.value = new (std::nothrow) Pen;
    return entry.value != nullptr;
}

void MRUPens::destructEntry(Entry& entry)
{
    delete entry.value; // destroys the native pen first
    entry.value = nullptr;
}

void MRUBrushes::create(Entry& entry, uint32_t key)
{
    entry.key = key & 0xFFFFFF;
    entry.value->create(key);
}

void MRUBrushes::release(Entry& entry)
{
    entry.value->destroy();
}

bool MRUBrushes::constructEntry(Entry& entry)
{
    entry.key = 0;
    entry.value = new (std::nothrow) Brush;
    return entry.value != nullptr;
}

void MRUBrushes::destructEntry(Entry& entry)
{
    delete entry.value;
    entry.value = nullptr;
}

MRUPens& penCache()
{
    static MRUPens cache;
    return cache;
}

MRUBrushes& brushCache()
{
    static MRUBrushes cache;
    return cache;
}

} // namespace DETAIL

bool initGDICaches()
{
    // If the pens fail, the brushes are not tried; shutdown skips a cache that is not initialised,
    // so it fits either failure.
    if (DETAIL::penCache().init() && DETAIL::brushCache().init()) return true;
    shutdownGDICaches();
    return false;
}

void shutdownGDICaches()
{
    DETAIL::penCache().shutdown();
    DETAIL::brushCache().shutdown();
}

Pen* cachedPen(uint32_t colour)
{
    return DETAIL::penCache().get(colour);
}

Brush* cachedBrush(uint32_t colour)
{
    return DETAIL::brushCache().get(colour);
}

} // namespace Hcy::UIA
