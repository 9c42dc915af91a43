#pragma once
// The toolkit tests' resources: an in-memory resource table handed to an
// application module, and the records the toolkit reads from it (PM and FM
// indexes, FNT records, PICTURE files, TTFd font bytes), written byte by byte
// in the test so the reader's layout is checked against an independent
// writer.

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Resources.h"
#include "libs/uia/Application.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace ToolkitResources {

using Bytes = std::vector<uint8_t>;

// Little-endian record writer.
struct Writer {
    Bytes bytes;
    Writer& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Writer& u8(uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    Writer& append(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
};

// The 33-byte picture-properties record of a PM entry.
struct PictureRecord {
    uint32_t version = 1;
    uint8_t transparent = 0;
    uint32_t layout = 1;
    uint32_t frames = 0;
    uint32_t marginFlags = 0;
    uint32_t top = 0, bottom = 0, left = 0, right = 0;
};

inline Bytes pmIndex(const std::vector<std::pair<uint32_t, PictureRecord>>& entries, uint32_t version = 3)
{
    Writer w;
    w.u32(version).u32(uint32_t(entries.size()));
    for (const auto& [id, r] : entries) {
        w.u32(id).u32(r.version).u8(r.transparent).u32(r.layout).u32(r.frames).u32(r.marginFlags);
        w.u32(r.top).u32(r.bottom).u32(r.left).u32(r.right);
    }
    return w.bytes;
}

inline Bytes fmIndex(const std::vector<uint32_t>& ids, uint32_t version = 3)
{
    Writer w;
    w.u32(version).u32(uint32_t(ids.size()));
    for (uint32_t id : ids) w.u32(id).u32(0);
    return w.bytes;
}

// An FNT record; the TrueType part is written for version 2 and kind 2.
struct FontRecord {
    uint32_t version = 2;
    uint32_t kind = 0;
    uint32_t glyphs = 0, selectedGlyphs = 0, caret = 0;
    uint32_t selectionBackground = 0xFFFFFFFF;
    uint32_t caretColour = 0xFF000000;
    uint32_t trueTypeId = 1, pixelSize = 10;
    uint32_t textColour = 0xFF000000, selectedTextColour = 0;
};

inline Bytes fntRecord(const FontRecord& r)
{
    Writer w;
    w.u32(r.version).u32(r.kind);
    w.u32(1).u32(r.glyphs).u32(1).u32(r.selectedGlyphs).u32(1).u32(r.caret);
    w.u32(r.selectionBackground).u32(r.caretColour);
    if (r.version == 2 && r.kind == 2) w.u32(r.trueTypeId).u32(r.pixelSize).u32(r.textColour).u32(r.selectedTextColour);
    return w.bytes;
}

inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Debian's DejaVu Sans (fonts-dejavu-core).
inline const char* dejaVuSansPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }
inline const Bytes& dejaVuSans()
{
    static const Bytes bytes = readFile(dejaVuSansPath());
    return bytes;
}

// A copy of a TrueType file whose glyph for `character` has an outline
// FreeType refuses (a contour count far beyond the glyph's data), so that
// character does not render while every other one does.
inline Bytes withBrokenGlyph(Bytes font, char16_t character)
{
    auto be16 = [&](size_t at) { return uint32_t(font.at(at) << 8 | font.at(at + 1)); };
    auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) std::abort();
    if (FT_New_Memory_Face(library, font.data(), FT_Long(font.size()), 0, &face) != 0) std::abort();
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    const uint32_t glyph = FT_Get_Char_Index(face, character);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    if (glyph == 0) std::abort();
    size_t glyf = 0, loca = 0, head = 0;
    for (uint32_t i = 0, n = be16(4); i < n; ++i) {
        const size_t record = 12 + 16 * size_t(i);
        const std::string tag(reinterpret_cast<const char*>(&font[record]), 4);
        if (tag == "glyf") glyf = be32(record + 8);
        if (tag == "loca") loca = be32(record + 8);
        if (tag == "head") head = be32(record + 8);
    }
    const bool longOffsets = be16(head + 50) == 1;
    const size_t offset = longOffsets ? be32(loca + 4 * size_t(glyph)) : 2 * size_t(be16(loca + 2 * size_t(glyph)));
    font.at(glyf + offset) = 0x7F; // numberOfContours 0x7FFF
    font.at(glyf + offset + 1) = 0xFF;
    return font;
}

// A PNG of one colour.
inline Bytes solidPng(int width, int height, uint32_t argb)
{
    return PictureFiles::writePngRgba(width, height, std::vector<uint32_t>(size_t(width) * size_t(height), argb));
}

// A fixed-pitch glyph strip for a picture font: 256 cells of advance x
// height pixels (no marker row), every pixel of cell j of the colour
// base + j, so a drawn character names itself by its colour.
inline Bytes fixedPitchStripPng(int32_t advance, int32_t height, uint32_t base)
{
    const int32_t width = 256 * advance;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) pixels[size_t(y) * size_t(width) + size_t(x)] = base | uint32_t(x / advance);
    return PictureFiles::writePngRgba(width, height, pixels);
}

// What a writer put into a memory stream.
template <class Write>
Bytes written(Write&& write)
{
    Hcy::GP::MemoryStream stream;
    stream.memory().allocate(Hcy::GP::StorageModeWrite, 0, 4096);
    EXPECT_TRUE(write(static_cast<Hcy::GP::Stream&>(stream)));
    const unsigned char* data = stream.memory().data();
    return Bytes(data, data + stream.memory().position());
}

// A resource table that the test fills and hands to a module.
class ResourceSet {
public:
    void add(const char* type, uint32_t id, Bytes bytes)
    {
        m_types.emplace_back(type);
        m_blobs.push_back(std::make_unique<Bytes>(std::move(bytes)));
        if (m_blobs.back()->empty()) m_blobs.back()->push_back(0), m_emptyFlags.push_back(true);
        else m_emptyFlags.push_back(false);
        m_ids.push_back(id);
        rebuild();
    }
    const Hcy::GP::ResourceTable* table() const { return &m_table; }

private:
    void rebuild()
    {
        m_entries.clear();
        for (size_t i = 0; i < m_blobs.size(); ++i)
            m_entries.push_back(Hcy::GP::ResourceEntry{m_types[i].c_str(), nullptr, m_ids[i], m_blobs[i]->data(),
                                                       m_emptyFlags[i] ? 0u : uint32_t(m_blobs[i]->size())});
        m_table = Hcy::GP::ResourceTable{m_entries.data(), uint32_t(m_entries.size())};
    }

    std::deque<std::string> m_types;
    std::vector<std::unique_ptr<Bytes>> m_blobs;
    std::vector<bool> m_emptyFlags;
    std::vector<uint32_t> m_ids;
    std::vector<Hcy::GP::ResourceEntry> m_entries;
    Hcy::GP::ResourceTable m_table;
};

// The application module of a test, reading the test's resources.
class TestModule : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

// A fixture holding a module over a resource set: add resources with
// `resources.add`, then `install()` before the code under test reads them.
class ModuleFixture : public ::testing::Test {
protected:
    void install() { module.setInstance(resources.table()); }

    ResourceSet resources;
    TestModule module;
};

} // namespace ToolkitResources
