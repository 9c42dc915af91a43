// The track list's rows dragged out of the list page: the selected tracks'
// files as a file list.

#include "Base/Database/ContentEntry.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/Utils/Log.h"
#include "libs/tkl/ListControlBase.h"
#include "libs/uia/ClipBoardFormat.h"
#include "libs/uia/DragDrop.h"

#include <cstdio>

// True means that a drag really took place; a request with no usable file is answered with false,
// like an event of another control.
bool BrowserPageList::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    (void)event;
    if (widgetKey != kListKey || eventType != Hcy::TKL::DETAIL::ListDragRequested) return false;
    return startListDrag();
}

std::vector<Hcy::GP::FileName> BrowserPageList::selectedFiles() const
{
    std::vector<Hcy::GP::FileName> files;
    SorvaneListControl* control = listControl();
    const SmartPtr<ContentList> list = control ? control->list() : nullptr;
    if (!list) return files;
    for (int32_t row = list->firstSelected(); row >= 0; row = list->nextSelected(row)) {
        const SmartPtr<ContentEntry> entry = list->getEntry(row);
        // Rows without an entry, entries that are not tracks and tracks without a file name are
        // left out, so the result can be shorter than the selection, or empty.
        if (!entry || !entry->asTrack()) continue;
        const Hcy::GP::FileName& file = entry->getLocation();
        if (!file.isEmpty()) files.push_back(file);
    }
    return files;
}

bool BrowserPageList::startListDrag()
{
    SorvaneListControl* control = listControl();
    const SmartPtr<ContentList> list = control ? control->list() : nullptr;
    if (!list) return false;
    char address[32];
    // The address serves only the trace line.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(list.get()));
    writeLog(kLogTrace, Hcy::GP::String(u"Creating List-D'n'D Data (Copying ContentList ") +
                            Hcy::GP::W(address) + u"h).");
    std::vector<Hcy::GP::FileName> files = selectedFiles();
    if (files.empty()) return false;
    // Read before the drag, since the tree's current node may change while the drag runs; the path
    // is handed back to the tree afterwards.
    const Hcy::GP::String source = m_currentTreePath ? m_currentTreePath() : Hcy::GP::String();
    const Hcy::UIA::FileListClipBoardFormat payload(std::move(files));
    ++m_dragsStarted;
    // The drag runs inside the call.
    Hcy::UIA::startDragDrop(payload, Hcy::UIA::DropEffectCopy | Hcy::UIA::DropEffectLink, nullptr);
    if (m_selectTreePath) m_selectTreePath(source);
    return true;
}
