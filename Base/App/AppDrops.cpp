// Files dropped on the main window where no panel takes them: the tracks
// and folders (in the order they were dropped) are added to the
// collection, a folder with the track files inside it.
#include "Base/App/AppDragDrop.h"
#include "Base/App/FileTypeTable.h"
#include "Base/App/SorvaneApp.h"
#include "Base/Audio/Mixer/MixerDeck.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentList.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/uia/DragDrop.h"

#include <string>

namespace {

DeckEntrySource deckEntries(SorvaneApp& app)
{
    return [&app](int32_t deck) -> SmartPtr<ContentEntry> {
        auto* mixer = dynamic_cast<MixerDeck*>(app.mixerDeck());
        return mixer ? mixer->getDeckTrackEntry(deck) : nullptr;
    };
}

bool offersDroppableFiles(const Hcy::UIA::DragDropEvent& drag)
{
    if (!drag.hasFormat(Hcy::UIA::FileListClipBoardFormat::formatIdValue())) return false;
    Hcy::UIA::FileListClipBoardFormat list;
    return drag.getData(list) && Hcy::GP::fileNamesHaveTypeInGroup(list.files(), FileTypeTable::dropFiles());
}

} // namespace

const Hcy::GP::FileTypeGroup* SorvaneApp::getFileTypes() { return FileTypeTable::trackFiles(); }

int32_t SorvaneApp::frameDragOver(const Hcy::UIA::DragDropEvent& drag)
{
    if (!m_started || isShuttingDown() || !FileTypeTable::dropFiles()) return 0;
    return offersDroppableFiles(drag) ? Hcy::UIA::DropEffectCopy : 0;
}

bool SorvaneApp::frameDrop(const Hcy::UIA::DragDropEvent& drag)
{
    if (!m_started || isShuttingDown()) return false;
    SmartPtr<ContentList> dropped = playlistFromDrop(this, drag, deckEntries(*this));
    SmartPtr<ContentCollectionMgr> manager = getCollectionMgr();
    SmartPtr<ContentList> collection = manager ? manager->getSharedMember() : nullptr;
    if (!dropped || !collection) {
        writeLog(kLogWarning, StringTable::lookup("IDS_ERR_UNKNOWN_FORMAT"));
        return false;
    }
    // What arrived, in order, for the log: the user can see what a drop
    // from another program brought.
    Hcy::GP::String names;
    for (int32_t row = 0; row < dropped->rowCount(); ++row) {
        SmartPtr<ContentEntry> entry = dropped->getEntry(row);
        if (!entry) continue;
        if (!names.empty()) names += u", ";
        names += u"\"" + entry->getLocation().fullPath() + u"\"";
    }
    const int32_t before = collection->rowCount();
    collection->insertFromList(dropped, -1, true, false, true, true, -1);
    const int32_t added = collection->rowCount() - before;
    writeLog(kLogInfo, u"Dropped on the main window: " + names + u"; " +
                           Hcy::GP::toWideString(std::to_string(added)) + u" track(s) added to the collection.");
    return true;
}
