#include "libs/tkl/SystemFonts.h"

#include "libs/gp/DirectoryIterator.h"
#include "libs/gp/FileStorage.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/FileType.h"
#include "libs/gp/LibraryLog.h"
#include "libs/tkl/FontData.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace Hcy::TKL {

namespace {

// FreeType reads a system font file through the base library's file storage
// (which refuses pipes and devices) while the face lives.
struct FontFileStream {
    GP::FileStorage storage;
    FT_StreamRec record{};

    // Opens the file and prepares the stream record; false when the file
    // does not open or is empty.
    bool open(const GP::FileName& file)
    {
        if (!storage.open(file, GP::StorageModeRead) || !storage.isGood()) return false;
        const int64_t size = storage.getSize();
        if (size <= 0 || size > int64_t(0x7FFFFFFF)) return false;
        std::memset(&record, 0, sizeof record);
        record.size = static_cast<unsigned long>(size);
        record.pos = 0;
        record.descriptor.pointer = &storage;
        record.read = &readCallback;
        record.close = &closeCallback;
        return true;
    }

    // A count of 0 is a seek: 0 for success. Otherwise the bytes read.
    static unsigned long readCallback(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                                      unsigned long count)
    {
        auto* storage = static_cast<GP::FileStorage*>(stream->descriptor.pointer);
        if (!storage) return count == 0 ? 1 : 0;
        storage->seek64(int64_t(offset), GP::SeekFromStart);
        if (count == 0) return storage->hasFailed() ? 1 : 0;
        if (storage->hasFailed()) return 0;
        return storage->read(buffer, uint32_t(count));
    }

    // FreeType is done with the stream: the file is closed (the record and
    // the storage object belong to their owner).
    static void closeCallback(FT_Stream stream)
    {
        if (auto* storage = static_cast<GP::FileStorage*>(stream->descriptor.pointer)) storage->close();
        stream->descriptor.pointer = nullptr;
    }
};

// Opens the face of the index (0 for a single font) through the stream;
// null on failure.
FT_Face openFace(FT_Library library, FontFileStream& stream, const GP::FileName& file, int32_t faceIndex = 0)
{
    if (!library || faceIndex < 0 || !stream.open(file)) return nullptr;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &stream.record;
    FT_Face face = nullptr;
    if (FT_Open_Face(library, &args, FT_Long(faceIndex), &face) != 0) return nullptr;
    return face;
}

// A face of a system font file: it owns the stream FreeType reads through
// and one use of the FreeType library, so it outlives neither.
class FileSizedFontData : public DETAIL::SizedFontData {
public:
    FileSizedFontData(FT_Face face, uint32_t pixelSize, std::unique_ptr<FontFileStream> stream,
                      std::unique_ptr<DETAIL::FreeTypeUse> freeType)
        : SizedFontData(face, pixelSize), m_stream(std::move(stream)), m_freeType(std::move(freeType))
    {
    }
    // The face reads through the stream until it is closed.
    ~FileSizedFontData() override { closeFace(); }

private:
    std::unique_ptr<FontFileStream> m_stream;
    std::unique_ptr<DETAIL::FreeTypeUse> m_freeType;
};

bool hasUnicodeCharmap(FT_Face face)
{
    for (FT_Int i = 0; i < face->num_charmaps; ++i)
        if (face->charmaps[i]->encoding == FT_ENCODING_UNICODE) return true;
    return false;
}

// The face of normal weight and width, as the font's OS/2 table states it.
bool isRegularFace(FT_Face face)
{
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    return os2 && os2->version != 0xFFFF && os2->usWeightClass == 400 && os2->usWidthClass == 5;
}

struct Probe {
    bool opened = false;
    bool usable = false;
    bool regular = false;
    GP::String name;
};

Probe probeFontFile(FT_Library library, const GP::FileName& file)
{
    Probe probe;
    FontFileStream stream;
    FT_Face face = openFace(library, stream, file);
    if (!face) return probe;
    probe.opened = true;
    if (face->family_name) {
        // Family names are 8-bit text; each byte becomes one character.
        for (const char* c = face->family_name; *c; ++c) probe.name.push_back(char16_t(uint8_t(*c)));
    } else {
        probe.name = u"Unknown Font";
    }
    probe.usable = (face->style_flags & (FT_STYLE_FLAG_ITALIC | FT_STYLE_FLAG_BOLD)) == 0 && hasUnicodeCharmap(face);
    probe.regular = isRegularFace(face);
    FT_Done_Face(face);
    return probe;
}

void appendFolder(std::vector<GP::FileName>& folders, const std::string& base)
{
    // Relative entries are not valid XDG data folders.
    if (base.empty() || base[0] != '/') return;
    std::string path = base;
    if (path.back() != '/') path += '/';
    path += "fonts/";
    GP::String wide;
    wide.appendUtf8(path.c_str(), int32_t(path.size()));
    folders.emplace_back(wide);
}

} // namespace

std::vector<GP::FileName> fontFolders()
{
    std::vector<GP::FileName> folders;
    GP::FileName dataHome;
    if (GP::getShellFolder(GP::ShellFolderLocalAppData, dataHome)) {
        const std::string home = GP::toUtf8(dataHome.fullPath());
        appendFolder(folders, home);
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share/:/usr/share/";
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        appendFolder(folders, list.substr(start, end - start));
        start = end + 1;
    }
    return folders;
}

std::unique_ptr<DETAIL::SizedFontData> openFontFile(const GP::FileName& file, uint32_t pixelSize, int32_t faceIndex)
{
    auto freeType = std::make_unique<DETAIL::FreeTypeUse>();
    auto stream = std::make_unique<FontFileStream>();
    FT_Face face = openFace(freeType->get(), *stream, file, faceIndex);
    if (!face) return nullptr;
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 || FT_Set_Pixel_Sizes(face, pixelSize, 0) != 0) {
        FT_Done_Face(face);
        return nullptr;
    }
    return std::make_unique<FileSizedFontData>(face, pixelSize, std::move(stream), std::move(freeType));
}

bool isUsableFontFile(GP::String* name, const GP::FileName& file)
{
    DETAIL::FreeTypeUse freeType;
    const Probe probe = probeFontFile(freeType.get(), file);
    if (!probe.opened) return false;
    if (name) *name = probe.name;
    return probe.usable;
}

std::vector<FontFileEntry> enumerateFonts()
{
    std::vector<FontFileEntry> fonts;
    DETAIL::FreeTypeUse freeType;
    if (!freeType.get()) return fonts;
    if (!GP::fileTypesRegistered()) GP::registerStandardFileTypes();
    const GP::FileType* trueType = GP::FileType::byIndex(GP::FileType::TrueTypeFont);
    if (!trueType) return fonts;

    std::map<GP::String, size_t> byFamily;
    std::vector<bool> regular;
    for (const GP::FileName& folder : fontFolders()) {
        if (!GP::directoryExists(folder)) continue;
        GP::DirectoryIterator files(trueType, folder,
                                    GP::DirectoryIterator::Recursive | GP::DirectoryIterator::ResolveShortcuts
                                        | GP::DirectoryIterator::NoUserInterface);
        GP::FileName file;
        while (files.next(file)) {
            if (file.kind() != GP::FileName::File) continue;
            Probe probe = probeFontFile(freeType.get(), file);
            if (!probe.opened) {
                GP::writeLibraryLog(GP::kLogWarning, u"Skipped the font file \"" + file.fullPath()
                                                         + u"\": it cannot be read or is no TrueType font.");
                continue;
            }
            if (!probe.usable) continue;
            auto [found, added] = byFamily.emplace(probe.name, fonts.size());
            if (added) {
                fonts.push_back(FontFileEntry{probe.name, file});
                regular.push_back(probe.regular);
            } else if (probe.regular && !regular[found->second]) {
                // A family's first file may be a light or condensed face;
                // its regular face is what the family's name stands for.
                fonts[found->second].file = file;
                regular[found->second] = true;
            }
        }
    }
    std::stable_sort(fonts.begin(), fonts.end(), [](const FontFileEntry& a, const FontFileEntry& b) {
        return GP::compareStringsLocale(a.name.c_str(), b.name.c_str(), false) < 0;
    });
    return fonts;
}

std::vector<FontFileEntry> getAvailableFonts() { return enumerateFonts(); }

} // namespace Hcy::TKL
