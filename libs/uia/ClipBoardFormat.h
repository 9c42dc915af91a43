#pragma once
// What leaves a control through the clipboard or by drag and drop: a format
// object that knows its format id and turns its content into a memory block
// and back. The blocks keep fixed byte layouts whatever carries them:
//
//   text (id 13)       UTF-16 units, then one zero unit;
//   file list (id 15)  a 20-byte header {u32 offset of the list = 20, i32 x,
//                      i32 y, u32 non-client flag, u32 wide flag}, then each
//                      path (UTF-16 with a zero unit, or 8-bit bytes with a
//                      zero byte when the wide flag is 0), then one empty
//                      string;
//   internal           the addresses of a DragDropData and of its source
//                      window, meaningful only inside this process: the
//                      X transport never sends them (DragDropX11.h).
//
// Other names get ids from 0xC000 up, once per process; the same name gives
// the same id again.
//
// GUI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

namespace Hcy::UIA {

class WindowBase;

namespace DETAIL {
// Blocks of megabytes (a clipboard text) are mapped with huge pages where
// the system allows: a fresh block of small pages costs a fault per 4 KiB.
struct BlockAllocator {
    using value_type = uint8_t;
    template <class U>
    struct rebind {
        static_assert(std::is_same_v<U, uint8_t>, "blocks hold bytes");
        using other = BlockAllocator;
    };
    BlockAllocator() = default;
    uint8_t* allocate(size_t count);
    void deallocate(uint8_t* block, size_t count) noexcept;
    bool operator==(const BlockAllocator&) const { return true; }
};
} // namespace DETAIL

// An owned block of bytes; shared so that a reader's view never frees the
// block its data object stores.
using MemoryBlock = std::vector<uint8_t, DETAIL::BlockAllocator>;
using MemoryHandle = std::shared_ptr<const MemoryBlock>;

constexpr uint16_t ClipboardFormatText = 13;
constexpr uint16_t ClipboardFormatFileList = 15;
constexpr uint16_t ClipboardFormatFirstRegistered = 0xC000;

// The id of a format name: "halcyra.unicodetext" 13, "halcyra.filelist" 15,
// any other name an id from 0xC000 up (the same name, the same id); 0 for an
// empty name or when the 16-bit range is used up.
uint16_t registerClipboardFormat(const std::string& name);
// The id of a name registered already; 0 when none. Names other programs
// offer are looked up with this, never registered.
uint16_t findClipboardFormat(const std::string& name);
// The name a registered id stands for ("halcyra.unicodetext" for 13,
// "halcyra.filelist" for 15); empty for an unknown id.
std::string clipboardFormatName(uint16_t id);

class ClipBoardFormat {
public:
    virtual ~ClipBoardFormat() = default;
    // Replaces the content with what the block holds; false when the block
    // holds nothing this format can read.
    virtual bool readFromHandle(const MemoryBlock& block) = 0;
    // A new block holding the content; null when it cannot be made.
    virtual MemoryHandle createHandle() const = 0;

    uint16_t formatId() const { return *m_formatId; }

protected:
    explicit ClipBoardFormat(const uint16_t* formatId) : m_formatId(formatId) {}

private:
    // Set up once per process and shared by every object of the format.
    const uint16_t* m_formatId;
};

// A format whose data is one block of bytes.
class RawDataClipBoardFormat : public ClipBoardFormat {
public:
    bool readFromHandle(const MemoryBlock& block) override;
    MemoryHandle createHandle() const override;

    virtual bool setRawData(const uint8_t* data, size_t byteCount) = 0;
    // Writes rawSize() bytes to destination.
    virtual void getRawData(uint8_t* destination) const = 0;
    virtual size_t rawSize() const = 0;

protected:
    using ClipBoardFormat::ClipBoardFormat;
};

class TextClipBoardFormat : public RawDataClipBoardFormat {
public:
    TextClipBoardFormat();
    explicit TextClipBoardFormat(const Hcy::GP::String& text);

    // Units up to the first zero unit, or byteCount / 2 units (an odd last
    // byte is no unit).
    bool setRawData(const uint8_t* data, size_t byteCount) override;
    void getRawData(uint8_t* destination) const override;
    size_t rawSize() const override { return (m_text.size() + 1) * 2; }

    static uint16_t formatIdValue();
    const Hcy::GP::String& text() const { return m_text; }
    void setText(const Hcy::GP::String& text) { m_text = text; }
    void setText(Hcy::GP::String&& text) { m_text = std::move(text); }

private:
    Hcy::GP::String m_text;
};

class FileListClipBoardFormat : public ClipBoardFormat {
public:
    FileListClipBoardFormat();
    explicit FileListClipBoardFormat(std::vector<Hcy::GP::FileName> files);

    // The list as the block names it: the walk stops at the empty string or
    // at the block's end (a string cut by the end is dropped); a header
    // offset outside the block or a block shorter than its header gives
    // false. A folder's path gets a trailing "/"; every name gets the file
    // type of its extension.
    bool readFromHandle(const MemoryBlock& block) override;
    MemoryHandle createHandle() const override;

    static uint16_t formatIdValue();
    static constexpr size_t HeaderSize = 20;
    const std::vector<Hcy::GP::FileName>& files() const { return m_files; }
    void setFiles(std::vector<Hcy::GP::FileName> files) { m_files = std::move(files); }

private:
    std::vector<Hcy::GP::FileName> m_files;
};

// The payload of a drag inside the program: the type id says what it is
// (registerDragDataType).
class DragDropData {
public:
    explicit DragDropData(uint32_t typeId = 0) : typeId(typeId) {}
    virtual ~DragDropData() = default;
    uint32_t typeId;
};

// The id of a payload type name: a new name gets the next id, counting from
// 1; a known name its id again.
uint32_t registerDragDataType(const std::string& typeName);

class InternalClipBoardFormat : public RawDataClipBoardFormat {
public:
    InternalClipBoardFormat();
    InternalClipBoardFormat(DragDropData* payload, WindowBase* sourceWindow);

    bool setRawData(const uint8_t* data, size_t byteCount) override;
    void getRawData(uint8_t* destination) const override;
    size_t rawSize() const override { return sizeof(DragDropData*) + sizeof(WindowBase*); }

    // "halcyra." and the internal format text with the offset of a datum of
    // the program image: one build's instances share the name, other
    // programs (and other builds) do not.
    static const std::string& formatName();
    static uint16_t formatIdValue();
    DragDropData* payload() const { return m_payload; }
    WindowBase* sourceWindow() const { return m_sourceWindow; }

private:
    DragDropData* m_payload = nullptr;
    WindowBase* m_sourceWindow = nullptr;
};

} // namespace Hcy::UIA
