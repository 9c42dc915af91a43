/*
 * Turns text, file lists and in-process drag payloads into memory blocks and back, and hands out
 * the numeric ids the formats go by. A format that is one run of bytes supplies its size, a writer
 * and a reader, and shared base code builds the block from them; the file list lays out and walks
 * its block itself. Registered names live in one process-wide table without a lock, and the
 * internal format takes its id from that table at first use.
 */
#include "libs/uia/ClipBoardFormat.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <new>

#include "libs/gp/FileType.h"

namespace Hcy::UIA {

namespace {

const char* const TextFormatName = "halcyra.unicodetext";
const char* const FileListFormatName = "halcyra.filelist";

// The two maps mirror each other and must be filled together. next is wider than an id so that it
// can reach 0x10000, which marks the range as used up, instead of wrapping to 0.
struct FormatNames {
    std::map<std::string, uint16_t> ids;
    std::map<uint16_t, std::string> names;
    uint32_t next = ClipboardFormatFirstRegistered;
};

FormatNames& formatNames()
{
    static FormatNames names;
    return names;
}

// The caller must have checked that four bytes lie at this position. The copy works at an
// unaligned offset and takes the bytes in the machine's own order.
uint32_t readU32(const MemoryBlock& block, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, block.data() + at, 4);
    return value;
}

bool isFolder(const Hcy::GP::String& path)
{
    struct stat info{};
    return ::stat(Hcy::GP::pathToNative(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

namespace DETAIL {

namespace {
constexpr size_t HugePage = size_t(2) << 20;
// Each mapping starts with its length, so deallocate needs nothing else.
constexpr size_t MappedHeader = 64;
} // namespace

uint8_t* BlockAllocator::allocate(size_t count)
{
    if (count < HugePage) return static_cast<uint8_t*>(::operator new(count));
    // Adds room for the length header, then rounds up to whole huge pages: a count of 2097152
    // gives 4194367 / 2097152 = 2 pages, so 4194304 bytes.
    const size_t length = (count + MappedHeader + HugePage - 1) / HugePage * HugePage;
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    ::madvise(mapped, length, MADV_HUGEPAGE);
    std::memcpy(mapped, &length, sizeof length);
    return static_cast<uint8_t*>(mapped) + MappedHeader;
}

void BlockAllocator::deallocate(uint8_t* block, size_t count) noexcept
{
    // Must stay the same test as in allocate, since count alone tells which of the two sources the
    // block came from.
    if (count < HugePage) {
        ::operator delete(block);
        return;
    }
    uint8_t* mapped = block - MappedHeader;
    size_t length = 0;
    std::memcpy(&length, mapped, sizeof length);
    ::munmap(mapped, length);
}

} // namespace DETAIL

uint16_t registerClipboardFormat(const std::string& name)
{
    if (name.empty()) return 0;
    if (name == TextFormatName) return ClipboardFormatText;
    if (name == FileListFormatName) return ClipboardFormatFileList;
    FormatNames& names = formatNames();
    if (const auto it = names.ids.find(name); it != names.ids.end()) return it->second;
    // The last id is 0xFFFF, which leaves room for 16384 names. After that new names get 0, while
    // known ones were already answered above.
    if (names.next > 0xFFFF) return 0;
    const auto id = uint16_t(names.next++);
    names.ids.emplace(name, id);
    names.names.emplace(id, name);
    return id;
}

uint16_t findClipboardFormat(const std::string& name)
{
    if (name == TextFormatName) return ClipboardFormatText;
    if (name == FileListFormatName) return ClipboardFormatFileList;
    const FormatNames& names = formatNames();
    const auto it = names.ids.find(name);
    return it == names.ids.end() ? 0 : it->second;
}

std::string clipboardFormatName(uint16_t id)
{
    if (id == ClipboardFormatText) return TextFormatName;
    if (id == ClipboardFormatFileList) return FileListFormatName;
    const FormatNames& names = formatNames();
    const auto it = names.names.find(id);
    return it == names.names.end() ? std::string() : it->second;
}

// ---- raw data ------------------------------------------------------------------

bool RawDataClipBoardFormat::readFromHandle(const MemoryBlock& block)
{
    return setRawData(block.data(), block.size());
}

// rawSize and getRawData must agree: the block is exactly rawSize() bytes long, and the writer is
// given no length to check against.
MemoryHandle RawDataClipBoardFormat::createHandle() const
{
    auto block = std::make_shared<MemoryBlock>(rawSize());
    getRawData(block->data());
    return block;
}

// ---- text ------------------------------------------------------------------------

namespace {
// The base class keeps this pointer, not the value, so it has to point at something that outlives
// the format objects.
const uint16_t* textId()
{
    static const uint16_t id = ClipboardFormatText;
    return &id;
}
} // namespace

TextClipBoardFormat::TextClipBoardFormat() : RawDataClipBoardFormat(textId()) {}

TextClipBoardFormat::TextClipBoardFormat(const Hcy::GP::String& text) : RawDataClipBoardFormat(textId()), m_text(text)
{
}

uint16_t TextClipBoardFormat::formatIdValue() { return ClipboardFormatText; }

bool TextClipBoardFormat::setRawData(const uint8_t* data, size_t byteCount)
{
    // Copied whole, then cut at the first zero unit: clipboard texts run to
    // megabytes.
    const size_t units = byteCount / 2;
    if (reinterpret_cast<uintptr_t>(data) % alignof(char16_t) == 0) {
        m_text.assign(reinterpret_cast<const char16_t*>(data), units);
    } else {
        m_text.resize(units);
        if (units) std::memcpy(m_text.data(), data, units * 2);
    }
    // The units 'a', 0, 'b' leave the text "a"; without a zero unit the whole run stays.
    if (const size_t zero = m_text.find(u'\0'); zero != Hcy::GP::String::npos) m_text.resize(zero);
    return true;
}

void TextClipBoardFormat::getRawData(uint8_t* destination) const
{
    std::memcpy(destination, m_text.data(), m_text.size() * 2);
    destination[m_text.size() * 2] = 0;
    destination[m_text.size() * 2 + 1] = 0;
}

// ---- file list -------------------------------------------------------------------

namespace {
const uint16_t* fileListId()
{
    static const uint16_t id = ClipboardFormatFileList;
    return &id;
}
} // namespace

FileListClipBoardFormat::FileListClipBoardFormat() : ClipBoardFormat(fileListId()) {}

FileListClipBoardFormat::FileListClipBoardFormat(std::vector<Hcy::GP::FileName> files)
    : ClipBoardFormat(fileListId()), m_files(std::move(files))
{
}

uint16_t FileListClipBoardFormat::formatIdValue() { return ClipboardFormatFileList; }

MemoryHandle FileListClipBoardFormat::createHandle() const
{
    // The extra 2 is the closing empty string. For the single path "/a" the size is 22 + 6 = 28:
    // the path at 20, its zero unit at 24, the empty string at 26.
    size_t size = HeaderSize + 2;
    for (const auto& file : m_files) size += file.fullPath().size() * 2 + 2;
    // Zero-filled from the start: the loop below copies just the paths and steps over their
    // terminators, which are already there.
    auto block = std::make_shared<MemoryBlock>(size, uint8_t(0));
    const uint32_t header[5] = {uint32_t(HeaderSize), 0, 0, 0, 1};
    std::memcpy(block->data(), header, sizeof header);
    size_t at = HeaderSize;
    for (const auto& file : m_files) {
        const auto& path = file.fullPath();
        std::memcpy(block->data() + at, path.data(), path.size() * 2);
        at += path.size() * 2 + 2;
    }
    return block;
}

// The old list is dropped before the block is checked, so a refused block leaves an empty list,
// not the previous one.
bool FileListClipBoardFormat::readFromHandle(const MemoryBlock& block)
{
    m_files.clear();
    if (block.size() < HeaderSize) return false;
    const uint32_t offset = readU32(block, 0);
    const bool wide = readU32(block, 16) != 0;
    if (offset > block.size()) return false;
    const size_t unitSize = wide ? 2 : 1;

    // The strings lying wholly inside the block; one cut by its end is
    // dropped, and nothing past the end is read.
    std::vector<Hcy::GP::String> paths;
    size_t at = offset;
    for (;;) {
        Hcy::GP::String path;
        bool ended = false;
        // at starts no higher than the block size and moves on by unitSize only after a whole unit
        // was seen to fit, so it never passes the end.
        while (at + unitSize <= block.size()) {
            char16_t unit = 0;
            if (wide) std::memcpy(&unit, block.data() + at, 2);
            else unit = char16_t(block[at]);
            at += unitSize;
            if (unit == 0) {
                ended = true;
                break;
            }
            path.push_back(unit);
        }
        if (!ended || path.empty()) break;
        paths.push_back(std::move(path));
    }

    // Room for the strings found, never for a count the block only claims.
    m_files.reserve(paths.size());
    for (auto& path : paths) {
        // back() is valid here because the walk above never stores an empty path.
        if (path.back() != u'/' && isFolder(path)) path.push_back(u'/');
        m_files.emplace_back(path);
    }
    for (auto& file : m_files) file.isKnownFileType();
    return true;
}

// ---- drag payload types ------------------------------------------------------------

uint32_t registerDragDataType(const std::string& typeName)
{
    static std::map<std::string, uint32_t> types;
    const auto it = types.find(typeName);
    if (it != types.end()) return it->second;
    // Entries are never removed, so size() + 1 is always a new id: the first name gets 1, the
    // second 2. No name gets 0, the default typeId of DragDropData.
    const auto id = uint32_t(types.size() + 1);
    types.emplace(typeName, id);
    return id;
}

// ---- internal --------------------------------------------------------------------

namespace {
// The datum whose place in the program image names the internal format.
const char g_imageDatum = 0;

const uint16_t* internalId()
{
    static const uint16_t id = registerClipboardFormat(InternalClipBoardFormat::formatName());
    return &id;
}
} // namespace

const std::string& InternalClipBoardFormat::formatName()
{
    static const std::string name = [] {
        // The image is loaded at a different address in every run; its
        // offset inside the image is what one build shares.
        uintptr_t offset = reinterpret_cast<uintptr_t>(&g_imageDatum);
        Dl_info info{};
        if (::dladdr(&g_imageDatum, &info) && info.dli_fbase)
            offset -= reinterpret_cast<uintptr_t>(info.dli_fbase);
        // An offset of 0x1A2B0 is printed as 0001A2B0; larger values take more digits, up to 16,
        // which the buffer holds with its closing zero.
        char hex[24];
        std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(offset));
        std::string text = "application.internalclipboardformat.%1%";
        text.replace(text.find("%1%"), 3, hex);
        return "halcyra." + text;
    }();
    return name;
}

InternalClipBoardFormat::InternalClipBoardFormat() : RawDataClipBoardFormat(internalId()) {}

InternalClipBoardFormat::InternalClipBoardFormat(DragDropData* payload, WindowBase* sourceWindow)
    : RawDataClipBoardFormat(internalId()), m_payload(payload), m_sourceWindow(sourceWindow)
{
}

uint16_t InternalClipBoardFormat::formatIdValue() { return *internalId(); }

bool InternalClipBoardFormat::setRawData(const uint8_t* data, size_t byteCount)
{
    // Needs both pointers, 16 bytes on a 64-bit system. A shorter run is refused before either
    // member changes; bytes beyond them are ignored.
    if (byteCount < rawSize()) return false;
    std::memcpy(&m_payload, data, sizeof m_payload);
    std::memcpy(&m_sourceWindow, data + sizeof m_payload, sizeof m_sourceWindow);
    return true;
}

// Writes the two addresses, not what they point to, so both objects must still exist when a reader
// uses the block.
void InternalClipBoardFormat::getRawData(uint8_t* destination) const
{
    std::memcpy(destination, &m_payload, sizeof m_payload);
    std::memcpy(destination + sizeof m_payload, &m_sourceWindow, sizeof m_sourceWindow);
}

} // namespace Hcy::UIA
