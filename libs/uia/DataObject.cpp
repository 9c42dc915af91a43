/*
 * Holds the process's clipboard object and reads formats back from it or from the registered
 * backend. setClipboard wraps the format in a new object and offers that to the backend;
 * getClipboard chooses between the stored object and the backend, and the format parses the block
 * it is given. The object and the backend pointer are unlocked globals shared by these functions.
 */
#include "libs/uia/DataObject.h"

namespace Hcy::UIA {

namespace DETAIL {

DirectDataObject::DirectDataObject(const ClipBoardFormat& format)
{
    if (MemoryHandle block = format.createHandle()) m_entries.push_back({format.formatId(), std::move(block)});
}

MemoryHandle DirectDataObject::getData(uint16_t formatId)
{
    for (const Entry& entry : m_entries)
        if (entry.formatId == formatId) return entry.block;
    return nullptr;
}

bool DirectDataObject::queryGetData(uint16_t formatId) const
{
    // An entry may hold a null block, since setData stores what it is given; such an entry counts
    // as not offered, here and in formats().
    for (const Entry& entry : m_entries)
        if (entry.formatId == formatId && entry.block) return true;
    return false;
}

std::vector<uint16_t> DirectDataObject::formats() const
{
    std::vector<uint16_t> ids;
    for (const Entry& entry : m_entries)
        if (entry.block) ids.push_back(entry.formatId);
    return ids;
}

bool DirectDataObject::setData(uint16_t formatId, MemoryHandle block, bool release)
{
    // A block the object may not keep could be freed under it.
    if (!release) return false;
    for (Entry& entry : m_entries)
        if (entry.formatId == formatId) {
            // Replaced in place, so the format keeps its position in formats().
            entry.block = std::move(block);
            return true;
        }
    m_entries.push_back({formatId, std::move(block)});
    return true;
}

namespace {
ClipboardBackend* g_backend = nullptr;
std::shared_ptr<DataObject> g_clipboard;
} // namespace

void setClipboardBackend(ClipboardBackend* backend) { g_backend = backend; }

std::shared_ptr<DataObject> ownedClipboard() { return g_clipboard; }

void clipboardOwnershipLost() { g_clipboard.reset(); }

} // namespace DETAIL

bool DataObjectReader::getData(ClipBoardFormat& format) const
{
    if (!m_object) return false;
    const MemoryHandle block = m_object->getData(format.formatId());
    return block && format.readFromHandle(*block);
}

bool DataObjectReader::hasFormat(uint16_t formatId) const { return m_object && m_object->queryGetData(formatId); }

void setClipboard(const ClipBoardFormat& format)
{
    auto object = std::make_shared<DETAIL::DirectDataObject>(format);
    // Stored before take runs, so ownedClipboard already returns it during that call. A refusal
    // leaves the clipboard empty; the previous object is not restored.
    DETAIL::g_clipboard = object;
    if (DETAIL::g_backend && !DETAIL::g_backend->take(object)) DETAIL::g_clipboard.reset();
}

bool getClipboard(ClipBoardFormat& format)
{
    // While we own it the data is read here: asking the server would make
    // us wait for our own answer.
    std::shared_ptr<DataObject> object = DETAIL::g_clipboard;
    // Both references go: the global so that later calls see no stale object, the local so that
    // this call falls through to the backend.
    if (object && DETAIL::g_backend && !DETAIL::g_backend->ownsClipboard()) {
        DETAIL::g_clipboard.reset();
        object.reset();
    }
    if (!object && DETAIL::g_backend) return DETAIL::g_backend->read(format);
    return object && DataObjectReader(object).getData(format);
}

} // namespace Hcy::UIA
