#pragma once
// Pens and brushes of the device contexts, and their two small caches.
//
// Drawing happens in pictures; a pen or brush here is the bookkeeping a
// device context keeps while a paint runs: its colour in the platform's
// 0x00BBGGRR order, width and raster mode, and the list of device contexts
// that have it selected. Destroying a pen or brush first makes every one of
// those contexts select the stock object instead, so no context is left
// pointing at it.
//
// The caches hold 10 pens and 10 brushes by colour, the most recently used
// first; a new colour when all 10 are in use takes the least recently used
// entry, whose object is destroyed (and so deselected) first.
//
// GUI thread only; nothing is locked.

#include <cstddef>
#include <cstdint>

namespace Hcy::UIA {

class GDIObject;

// Raster modes a device context can draw lines with.
enum RasterMode : int32_t {
    RasterNot = 6,      // inverts the destination
    RasterXorPen = 7,   // destination XOR pen
    RasterCopyPen = 13, // the pen's colour (the default)
};

// The colour key a device context holds while no pen or brush is selected;
// no 24-bit colour has it.
constexpr uint32_t kNoColourKey = 0x1000000;

// An ARGB colour in the platform's order: red and blue swapped, alpha
// dropped.
constexpr uint32_t toPlatformColour(uint32_t argb)
{
    return ((argb & 0xFF) << 16) | (argb & 0xFF00) | ((argb >> 16) & 0xFF);
}

// Something that can have a pen or brush selected: one link of the object's
// owner list.
class GDIObjectOwner {
public:
    virtual ~GDIObjectOwner() = default;
    // The owner stops using the object (selects the stock object instead)
    // and leaves its owner list.
    virtual void release(GDIObject& object) = 0;

private:
    friend class GDIObject;
    GDIObjectOwner* m_previous = nullptr;
    GDIObjectOwner* m_next = nullptr;
};

class GDIObject {
public:
    GDIObject() = default;
    GDIObject(const GDIObject&) = delete;
    GDIObject& operator=(const GDIObject&) = delete;
    virtual ~GDIObject() = default;

    // With a native object: every owner is released, first to last, then
    // the native object is deleted.
    void destroy();
    virtual bool hasNative() const = 0;

    void linkOwner(GDIObjectOwner& owner); // at the end of the list
    void unlinkOwner(GDIObjectOwner& owner);
    GDIObjectOwner* firstOwner() const { return m_firstOwner; }
    GDIObjectOwner* lastOwner() const { return m_lastOwner; }
    size_t ownerCount() const;

protected:
    virtual void deleteNative() = 0;

private:
    GDIObjectOwner* m_firstOwner = nullptr;
    GDIObjectOwner* m_lastOwner = nullptr;
};

// How a pen is to be made. Mode 0 draws with the colour (RasterCopyPen),
// 1 inverts (RasterNot), 2 XORs (RasterXorPen); other values act as 0.
struct PenDescription {
    uint32_t colour = 0; // ARGB
    int32_t width = 1;
    int32_t mode = 0;
};

class Pen : public GDIObject {
public:
    ~Pen() override;
    // Only when no native pen exists yet: a solid pen of the description.
    void create(const PenDescription& description);
    bool hasNative() const override { return m_created; }
    uint32_t platformColour() const { return m_platformColour; }
    int32_t width() const { return m_width; }
    int32_t rasterMode() const { return m_rasterMode; }
    static int32_t rasterModeFor(int32_t mode);

protected:
    void deleteNative() override { m_created = false; }

private:
    bool m_created = false;
    uint32_t m_platformColour = 0;
    int32_t m_width = 0;
    int32_t m_rasterMode = RasterCopyPen;
};

class Brush : public GDIObject {
public:
    ~Brush() override;
    // Only when no native brush exists yet: a solid brush of the colour.
    void create(uint32_t colour);
    bool hasNative() const override { return m_created; }
    uint32_t platformColour() const { return m_platformColour; }

protected:
    void deleteNative() override { m_created = false; }

private:
    bool m_created = false;
    uint32_t m_platformColour = 0;
};

namespace DETAIL {

// A fixed table of Size entries {key, object}, most recently used first.
template <class Key, class Value, size_t Size>
class MRUMap {
public:
    struct Entry {
        Key key{};
        Value* value = nullptr;
    };
    static constexpr size_t kSize = Size;

    MRUMap() = default;
    MRUMap(const MRUMap&) = delete;
    MRUMap& operator=(const MRUMap&) = delete;
    virtual ~MRUMap() = default;

    // False when already initialised, or when an entry cannot be made
    // (nothing is left half made). Otherwise every entry made, none in use.
    bool init()
    {
        if (m_initialised) return false;
        for (size_t i = 0; i < Size; ++i) {
            if (!constructEntry(m_entries[i])) {
                while (i > 0) destructEntry(m_entries[--i]);
                return false;
            }
        }
        m_count = 0;
        m_initialised = true;
        return true;
    }
    // Releases the objects of the entries in use; none in use afterwards.
    void clear()
    {
        for (size_t i = 0; i < m_count; ++i) release(m_entries[i]);
        m_count = 0;
    }
    // clear, then every entry freed; not initialised afterwards.
    void shutdown()
    {
        if (!m_initialised) return;
        clear();
        for (Entry& entry : m_entries) destructEntry(entry);
        m_initialised = false;
    }
    // The object for the key, made when it is not in the table; null when
    // the table is not initialised.
    Value* get(Key key)
    {
        if (!m_initialised) return nullptr;
        for (size_t i = 0; i < m_count; ++i) {
            if (keysEqual(m_entries[i].key, normalise(key))) {
                moveToFront(i);
                return m_entries[0].value;
            }
        }
        size_t slot;
        if (m_count < Size) {
            slot = m_count++;
        } else {
            slot = Size - 1;
            release(m_entries[slot]);
        }
        moveToFront(slot);
        create(m_entries[0], key);
        return m_entries[0].value;
    }

    bool isInitialised() const { return m_initialised; }
    size_t count() const { return m_count; }
    const Entry& entry(size_t i) const { return m_entries[i]; }

protected:
    virtual void create(Entry& entry, Key key) = 0;
    virtual void release(Entry& entry) = 0;
    virtual bool keysEqual(Key a, Key b) const = 0;
    virtual void copyEntry(Entry& target, const Entry& source) = 0;
    virtual bool constructEntry(Entry& entry) = 0;
    virtual void destructEntry(Entry& entry) = 0;
    virtual Key normalise(Key key) const { return key; }

private:
    void moveToFront(size_t i)
    {
        Entry moved;
        copyEntry(moved, m_entries[i]);
        for (; i > 0; --i) copyEntry(m_entries[i], m_entries[i - 1]);
        copyEntry(m_entries[0], moved);
    }

    Entry m_entries[Size];
    size_t m_count = 0;
    bool m_initialised = false;
};

// Keys are 24-bit colours 0xRRGGBB (the alpha byte of a colour is ignored).
class MRUPens : public MRUMap<uint32_t, Pen, 10> {
protected:
    void create(Entry& entry, uint32_t key) override;
    void release(Entry& entry) override;
    bool keysEqual(uint32_t a, uint32_t b) const override { return a == b; }
    void copyEntry(Entry& target, const Entry& source) override { target = source; }
    bool constructEntry(Entry& entry) override;
    void destructEntry(Entry& entry) override;
    uint32_t normalise(uint32_t key) const override { return key & 0xFFFFFF; }
};

class MRUBrushes : public MRUMap<uint32_t, Brush, 10> {
protected:
    void create(Entry& entry, uint32_t key) override;
    void release(Entry& entry) override;
    bool keysEqual(uint32_t a, uint32_t b) const override { return a == b; }
    void copyEntry(Entry& target, const Entry& source) override { target = source; }
    bool constructEntry(Entry& entry) override;
    void destructEntry(Entry& entry) override;
    uint32_t normalise(uint32_t key) const override { return key & 0xFFFFFF; }
};

// The process's two caches.
MRUPens& penCache();
MRUBrushes& brushCache();

} // namespace DETAIL

// Initialises the pen cache, then the brush cache. False, with both shut
// down, when either fails (a second call fails: both are initialised).
bool initGDICaches();
// Each initialised cache: its objects destroyed, its entries freed.
void shutdownGDICaches();

// A solid pen (width 1, copy mode) or brush of the colour from the caches;
// null while the caches are not initialised.
Pen* cachedPen(uint32_t colour);
Brush* cachedBrush(uint32_t colour);

} // namespace Hcy::UIA
