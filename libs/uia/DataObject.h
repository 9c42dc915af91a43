#pragma once
// Data on its way through the clipboard or a drag: a data object offers
// blocks by format id, in the order they were added (the order a peer sees
// as the list of offered types). DirectDataObject is the program's own,
// built around one format; the platform layer makes objects over what other
// programs offer. DataObjectReader reads a format back out of any of them.
//
// setClipboard puts one format on the system clipboard; getClipboard reads
// one from it. Without a display the clipboard is the process's own.
//
// GUI thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "libs/uia/ClipBoardFormat.h"

namespace Hcy::UIA {

class DataObject {
public:
    virtual ~DataObject() = default;
    // The stored block of a format (a view: the object keeps its copy);
    // null when the object does not offer the format or cannot get it.
    virtual MemoryHandle getData(uint16_t formatId) = 0;
    // Whether the object offers the format (without reading it).
    virtual bool queryGetData(uint16_t formatId) const = 0;
    // The offered formats, in order.
    virtual std::vector<uint16_t> formats() const = 0;
};

namespace DETAIL {

class DirectDataObject final : public DataObject {
public:
    // One entry with the format's block; none when the block could not be
    // made (every read then fails).
    explicit DirectDataObject(const ClipBoardFormat& format);
    DirectDataObject() = default;

    MemoryHandle getData(uint16_t formatId) override;
    bool queryGetData(uint16_t formatId) const override;
    std::vector<uint16_t> formats() const override;
    // Stores the block under the format (replacing the old one, or as a new
    // entry at the end). The object takes the block over only when
    // `release` says it may; otherwise nothing changes and the answer is
    // false.
    bool setData(uint16_t formatId, MemoryHandle block, bool release);

private:
    struct Entry {
        uint16_t formatId;
        MemoryHandle block;
    };
    std::vector<Entry> m_entries;
};

} // namespace DETAIL

class DataObjectReader {
public:
    explicit DataObjectReader(std::shared_ptr<DataObject> object) : m_object(std::move(object)) {}
    // Reads the format's block into the format object; false when the
    // object does not have it or the format cannot read it.
    bool getData(ClipBoardFormat& format) const;
    bool hasFormat(uint16_t formatId) const;
    DataObject* object() const { return m_object.get(); }

private:
    std::shared_ptr<DataObject> m_object;
};

// The format becomes the clipboard's content (the only one).
void setClipboard(const ClipBoardFormat& format);
// Reads the clipboard into the format; false when it holds no such data, or
// the program owning it does not answer in time.
bool getClipboard(ClipBoardFormat& format);

namespace DETAIL {

// The platform's clipboard (the X selections); registered by the display
// connection, null without one.
class ClipboardBackend {
public:
    // Take the clipboard over for this object.
    virtual bool take(std::shared_ptr<DataObject> object) = 0;
    // Whether we own the clipboard still (no other program took it).
    virtual bool ownsClipboard() const = 0;
    // Reads the clipboard owner's data into the format; false when it has
    // none in that format or did not answer (the format is left as it was).
    virtual bool read(ClipBoardFormat& format) = 0;

protected:
    ~ClipboardBackend() = default;
};
void setClipboardBackend(ClipboardBackend* backend);
// The object on our clipboard; null when none (or another program took it).
std::shared_ptr<DataObject> ownedClipboard();
// Another program took the clipboard: our object is freed.
void clipboardOwnershipLost();

} // namespace DETAIL

} // namespace Hcy::UIA
