#pragma once
// The named attributes of a WMA (ASF) file's header, edited as a metadata
// editor does: open, get by name, list the indices of a name, modify by
// index, add, delete by index, flush (every change since opening saved in
// one step) and close. Built on TagLib's ASF classes.
//
// Values are bytes in the file's own form: STRING UTF-16LE with a
// terminating zero (its length counts the zero), DWORD 4 and QWORD 8 bytes
// little-endian, WORD 2, BOOL 4, BINARY as stored. "Title", "Author" and
// "Description" live in the content-description object and exist (also
// empty) when the file has one; "Duration" (QWORD, 100 ns units, the
// play time without the preroll) and "Bitrate" (DWORD, bits per second)
// come from the file's properties and cannot be changed. "WM/Picture" is
// the picture descriptor: type byte, DWORD data length, MIME type and
// description as zero-terminated UTF-16LE, then the data. Values above
// 65,535 bytes are saved in the metadata library object.
//
// Indices stay valid until close: a deleted attribute keeps its index and
// is no longer found. Everything is file-level (stream 0); new and modified
// attributes get language 0.
//
// Threads: one editor per call on one thread; never the audio thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class WmaAttributeType : int32_t { Dword = 0, String = 1, Binary = 2, Bool = 3, Qword = 4, Word = 5, Guid = 6 };

class WmaHeaderEditor {
public:
    virtual ~WmaHeaderEditor() = default;
    // False when the file cannot be opened for editing (missing, not an
    // ASF file, its header unreadable).
    virtual bool open(const std::string& nativePath) = 0;
    // False when there is no attribute of the name.
    virtual bool getAttributeByName(const std::string& name, WmaAttributeType& type,
                                    std::vector<uint8_t>& value) = 0;
    virtual std::vector<uint16_t> getAttributeIndices(const std::string& name) = 0;
    // False for an unknown or deleted index, a read-only attribute or a
    // value that does not fit the type.
    virtual bool modifyAttribute(uint16_t index, WmaAttributeType type, const uint8_t* value, size_t length) = 0;
    virtual bool addAttribute(const std::string& name, WmaAttributeType type, const uint8_t* value,
                              size_t length) = 0;
    virtual bool deleteAttribute(uint16_t index) = 0;
    // Saves the changes (nothing to save: nothing written) and closes;
    // false when the save fails.
    virtual bool flush() = 0;
    // Closes without saving.
    virtual void close() = 0;
};

// The editor over TagLib.
std::unique_ptr<WmaHeaderEditor> makeTagLibWmaHeaderEditor();

// What the WMA tag makes its editors with: makeTagLibWmaHeaderEditor unless a
// test wraps it to see failing calls. Null restores the default. Set before
// any tag call.
using WmaHeaderEditorMaker = std::unique_ptr<WmaHeaderEditor> (*)();
void setWmaHeaderEditorMaker(WmaHeaderEditorMaker maker);
std::unique_ptr<WmaHeaderEditor> makeWmaHeaderEditor();
