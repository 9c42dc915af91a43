/*
 * Turns a drag event into something the program can load, and produces the names and pictures for
 * drags going out. Incoming file lists all pass through droppedFiles, then are narrowed by a
 * FileTypeTable group: track files for a single entry, the wider drop group for a list. Deck drags
 * take another path, an in-process object found by its tag. Those tags live in g_tags, so
 * registerAppDragFormats has to run before a deck object is built or looked up. The drawing
 * functions share SkinParts, which holds the skin's resources for the length of one call.
 */
#include "Base/App/AppDragDrop.h"

#include "Base/App/FileTypeTable.h"
#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileType.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/PictureManager.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Picture.h"

#include <array>
#include <string>

#include <sys/stat.h>

namespace {

using Hcy::GP::FileName;
using Hcy::GP::String;

// Indexed by the value of AppDragFormat, so the order here must match the enum. It is also the
// order in which the names are registered.
constexpr const char* kFormatNames[kAppDragFormatCount] = {
    "Hcy::SORVANE::SourcePathFormat",    "Hcy::SORVANE::SetupBrowserFormat",
    "Hcy::SORVANE::DuplicateDeckFormat", "Hcy::SORVANE::DuplicateSampleSlotFormat",
    "Hcy::SORVANE::LoopRecorderFormat",
};

// Zero marks a format that has no tag yet. Readers treat it as "do not look up", and registration
// fills only the zero slots.
std::array<uint32_t, kAppDragFormatCount> g_tags{};

// The list the drag offers, with each name's type found by its extension
// (the file-list reader does this; a name typed Unknown is tried again).
bool droppedFiles(const Hcy::UIA::DragDropEvent& drag, std::vector<FileName>& files)
{
    if (!drag.hasFormat(Hcy::UIA::FileListClipBoardFormat::formatIdValue())) return false;
    Hcy::UIA::FileListClipBoardFormat list;
    if (!drag.getData(list)) return false;
    files = list.files();
    return true;
}

// A dropped name that is there but is no regular file (a named pipe, a
// device, a socket under a track's name) is no track: opening it to read
// its tags could wait for good. stat itself never waits on such a file.
// A name that is not there is left to the entry (it shows as missing).
bool isThereButNoFile(const FileName& file)
{
    struct stat st {};
    const std::string path = Hcy::GP::pathToNative(file.fullPath());
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// The skin's picture and font, acquired for one drawing and released after.
class SkinParts {
public:
    // Either part may end up null: without resources there are no managers, and an acquire may
    // give nothing. Callers therefore test picture and font separately and fall back to fixed
    // sizes.
    SkinParts(Hcy::TKL::ResourceManager* resources, uint32_t pictureId, uint32_t fontId)
        : m_pictures(resources ? resources->getPictureManager() : nullptr),
          m_fonts(resources ? resources->getFontManager() : nullptr), m_pictureId(pictureId), m_fontId(fontId)
    {
        if (m_pictures) picture = m_pictures->acquire(pictureId);
        if (m_fonts) font = m_fonts->acquire(fontId);
    }
    ~SkinParts()
    {
        // Release goes by id, not by pointer, and only for a part that was really acquired. A
        // non-null picture also proves that its manager is non-null, so no second test is needed.
        if (picture) m_pictures->release(m_pictureId);
        if (font) m_fonts->release(m_fontId);
    }
    // A copy would release the same ids a second time when it was destroyed.
    SkinParts(const SkinParts&) = delete;
    SkinParts& operator=(const SkinParts&) = delete;

    Hcy::UIA::Picture* picture = nullptr;
    Hcy::TKL::Font* font = nullptr;

private:
    Hcy::TKL::PictureManager* m_pictures;
    Hcy::TKL::FontManager* m_fonts;
    uint32_t m_pictureId;
    uint32_t m_fontId;
};

// Gives the drag pictures a blank canvas: with alpha switched on, pixels of 0 are fully
// transparent, so only what is drawn afterwards shows. A failed resize leaves nothing to draw on,
// and the callers pass that false on.
bool transparentPicture(Hcy::UIA::Picture& picture, int32_t width, int32_t height)
{
    if (!picture.resize(width, height, true)) return false;
    picture.setHasAlpha(true);
    picture.fill(0);
    return true;
}

} // namespace

// A value outside the enum's range gives an empty string rather than null, so the result can
// always be read as text.
const char* appDragFormatName(AppDragFormat format)
{
    const auto index = int32_t(format);
    return index >= 0 && index < kAppDragFormatCount ? kFormatNames[index] : "";
}

bool registerAppDragFormats()
{
    // The loop carries on past a name that got no tag, so one failure does not hold back the
    // others. A later call tries only the slots still at 0.
    for (int32_t i = 0; i < kAppDragFormatCount; ++i)
        if (g_tags[size_t(i)] == 0) g_tags[size_t(i)] = Hcy::UIA::registerDragDataType(kFormatNames[i]);
    for (uint32_t tag : g_tags)
        if (tag == 0) return false;
    return true;
}

uint32_t appDragFormatTag(AppDragFormat format)
{
    const auto index = int32_t(format);
    return index >= 0 && index < kAppDragFormatCount ? g_tags[size_t(index)] : 0;
}

// The tag is read once, at construction. An object built before registration carries 0, a tag the
// drop functions never search for.
DuplicateDeckDragData::DuplicateDeckDragData(int32_t deck)
    : Hcy::UIA::DragDropData(appDragFormatTag(AppDragFormat::DuplicateDeck)), deckIndex(deck)
{
}

// The file list is tried first, but a list without any track file does not end the matter: the
// deck object is still looked for. Nothing is opened or read here, only types are compared.
bool canAcceptDrop(const Hcy::UIA::DragDropEvent& drag)
{
    std::vector<FileName> files;
    if (droppedFiles(drag, files) && Hcy::GP::fileNamesHaveTypeInGroup(files, FileTypeTable::trackFiles()) &&
        FileTypeTable::trackFiles())
        return true;
    const uint32_t deckTag = appDragFormatTag(AppDragFormat::DuplicateDeck);
    return deckTag != 0 && drag.getInternalObject(deckTag) != nullptr;
}

// Walks the dropped names with position as the cursor, which nextFileNameInGroup moves on at each
// call. Given a text file, a named pipe under a track's name and a real track, the first is passed
// over by the group, the second by isThereButNoFile, and the third is used.
SmartPtr<ContentEntry> trackFromDrop(IAppBase* app, const Hcy::UIA::DragDropEvent& drag)
{
    std::vector<FileName> files;
    if (!droppedFiles(drag, files)) return nullptr;
    const Hcy::GP::FileTypeGroup* tracks = FileTypeTable::trackFiles();
    size_t position = 0;
    FileName file;
    bool found = false;
    while (tracks && Hcy::GP::nextFileNameInGroup(files, tracks, position, file))
        if (!isThereButNoFile(file)) {
            found = true;
            break;
        }
    // Also reached when there is no track group at all, since the loop is then never entered.
    if (!found) {
        writeLog(kLogWarning, StringTable::lookup("IDS_ERR_UNKNOWN_FORMAT"));
        return nullptr;
    }
    file.isKnownFileType();
    // The collection's own entry for the file, when it holds one.
    if (SmartPtr<ContentCollectionMgr> manager = engineCollectionMgr(app)) {
        // Id 0 means the location is not registered. A registered id may still have no entry in
        // this manager, in which case a new entry is made below.
        const uint32_t id = LocationRegistry::instance().findLocation(file.fullPath());
        if (id != 0)
            if (SmartPtr<ContentEntry> held = manager->lookupEntry(id)) return held;
    }
    SmartPtr<ContentEntry> made;
    if (!createContentEntryOfKind(made, app, ContentEntryTypeTrack, nullptr, file)) return nullptr;
    SmartPtr<ContentEntryTrack> track = made->asTrack();
    if (!track) return nullptr;
    track->setLocation(file, String());
    // The null test matters: without it, a file with no type would equal a missing CD type and be
    // marked as CD audio.
    track->setAudioCd(file.fileType() != nullptr && file.fileType() == FileTypeTable::cdAudio());
    // Must follow setLocation, which tells the track which file to read. Here the tags are read at
    // once, for this one track.
    track->readTags(false);
    return made;
}

// Tries files first and the deck object second. An item that cannot be made into an entry is
// skipped and the rest go on, so the returned list may hold fewer rows than were dropped, or none.
SmartPtr<ContentList> playlistFromDrop(IAppBase* app, const Hcy::UIA::DragDropEvent& drag,
                                       const DeckEntrySource& deckEntry)
{
    std::vector<FileName> files;
    const Hcy::GP::FileTypeGroup* dropGroup = FileTypeTable::dropFiles();
    if (dropGroup && droppedFiles(drag, files) && Hcy::GP::fileNamesHaveTypeInGroup(files, dropGroup)) {
        SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(app, true);
        if (!manager) return nullptr;
        SmartPtr<ContentList> list = manager->createList(ContentListTypePlain, u"$DnD", false, String());
        if (!list) return nullptr;
        size_t position = 0;
        FileName file;
        while (Hcy::GP::nextFileNameInGroup(files, dropGroup, position, file)) {
            SmartPtr<ContentEntry> entry;
            // Folders have to be sorted out before isThereButNoFile is asked, because a directory
            // is not a regular file either and would be skipped.
            if (file.kind() == FileName::Folder) {
                if (!createContentEntryOfKind(entry, app, ContentEntryTypeDir, nullptr, file)) continue;
                if (SmartPtr<ContentEntryDir> folder = asFolderEntry(entry)) folder->setPath(file);
            } else {
                if (isThereButNoFile(file)) continue;
                file.isKnownFileType();
                if (!createContentEntryOfKind(entry, app, ContentEntryTypeTrack, nullptr, file)) continue;
                SmartPtr<ContentEntryTrack> track = entry->asTrack();
                if (!track) continue;
                // No tags are read here, on the GUI thread: a track new to
                // the collection gets its file facts and tags from the
                // collection's background jobs.
                track->setLocation(file, String());
                track->setAudioCd(file.fileType() != nullptr && file.fileType() == FileTypeTable::cdAudio());
            }
            list->insertEntry(entry, -1, false, false, nullptr, 0);
        }
        return list;
    }
    const uint32_t deckTag = appDragFormatTag(AppDragFormat::DuplicateDeck);
    // The tag picks the object and the cast confirms its class. A missing object or one of another
    // class both end as null.
    const auto* deck = deckTag != 0 ? dynamic_cast<const DuplicateDeckDragData*>(drag.getInternalObject(deckTag))
                                    : nullptr;
    // files is still empty only if no list was read or it held no names. A drop whose files are
    // all of the wrong kind therefore gives null and does not fall back to the deck.
    if (files.empty() && deck && deckEntry) {
        SmartPtr<ContentEntry> entry = deckEntry(deck->deckIndex);
        if (!entry) return nullptr;
        SmartPtr<ContentCollectionMgr> manager = ContentCollectionMgr::create(app, true);
        if (!manager) return nullptr;
        SmartPtr<ContentList> list = manager->createList(ContentListTypePlain, u"$DnD", false, String());
        if (!list) return nullptr;
        list->insertEntry(entry, -1, false, false, nullptr, 0);
        return list;
    }
    return nullptr;
}

// The row count is just an upper bound for the reservation. With rows 2, 5 and 7 selected and a
// folder in row 5, only the name of row 2 is returned; with nothing selected, names comes back
// empty.
void fileNamesOfList(std::vector<FileName>& names, const ContentList& list)
{
    names.clear();
    names.reserve(size_t(list.rowCount()));
    for (int32_t row = list.firstSelected(); row >= 0; row = list.nextSelected(row)) {
        SmartPtr<ContentEntry> entry = list.getEntry(row);
        if (!entry || entry->getType() != ContentEntryTypeTrack) break;
        names.push_back(entry->getLocation());
    }
}

// Only exactly 1 takes the singular, so 0 gives "0 Tracks".
String trackCountText(int32_t count)
{
    if (count == 1) return String(u"1 Track");
    return Hcy::GP::toWideString(std::to_string(count)) + u" Tracks";
}

bool trackCountDragImage(Hcy::TKL::ResourceManager* resources, int32_t count, Hcy::UIA::Picture& picture)
{
    SkinParts skin(resources, 3, 23);
    const String text = trackCountText(count);
    const int32_t width = skin.font ? skin.font->measureText(text) + 10 : 50;
    const int32_t height = skin.picture ? skin.picture->getFrameHeight() : 0;
    if (!transparentPicture(picture, width, height)) return false;
    // The background goes first and is fitted to the whole width, so the text drawn next lies on
    // top of it.
    if (skin.picture) picture.drawFrameInRect(Hcy::UIA::Rect{0, 0, width, height}, *skin.picture, 0);
    if (skin.font) skin.font->drawText(picture, 0, 0, width, height, text);
    return true;
}

// With an icon 16 wide and text measuring 60, the picture is 16 + 4 + 60 = 80 wide and the text
// starts at 20 with 60 left for it. Without the skin picture the gap of 4 stays, so the text
// starts at 4.
bool entryDragImage(Hcy::TKL::ResourceManager* resources, const String& text, int32_t iconFrame,
                    Hcy::UIA::Picture& picture)
{
    SkinParts skin(resources, 159, 14);
    const int32_t iconWidth = skin.picture ? skin.picture->getFrameWidth() : 0;
    const int32_t textWidth = skin.font ? skin.font->measureText(text) : 32;
    const int32_t width = iconWidth + 4 + textWidth;
    constexpr int32_t kHeight = 32;
    if (!transparentPicture(picture, width, kHeight)) return false;
    if (skin.picture) picture.drawFrame(0, 0, *skin.picture, iconFrame);
    if (skin.font) skin.font->drawText(picture, iconWidth + 4, 0, width - (iconWidth + 4), kHeight, text);
    return true;
}
