#pragma once
// What the program puts on the clipboard or drags between its windows, and
// what it makes of a drop.
//
// Payloads travel as text, as a file list (text/uri-list between programs)
// or, inside the program, as a drag-data object tagged with one of the five
// type tags registered at start-up. An object's address never leaves the
// process: the internal format keeps a full pointer and is never offered
// to another program, and an offer from another program that claims it
// gives no object.
//
// Dropped files become a track entry (a deck takes the first track file)
// or a temporary "$DnD" list (a list takes tracks and folders, in the
// order they were dropped).
//
// GUI thread only.

#include <cstdint>
#include <functional>
#include <vector>

#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"
#include "libs/uia/ClipBoardFormat.h"

namespace Hcy::UIA {
class Picture;
struct DragDropEvent;
}
namespace Hcy::TKL {
class ResourceManager;
}
class ContentEntry;
class ContentList;
class IAppBase;

// The drag-data object types, in the order their tags are registered
// (tags 1 to 5 in a fresh process).
enum class AppDragFormat : int32_t {
    SourcePath = 0,
    SetupBrowser,
    DuplicateDeck,
    DuplicateSampleSlot,
    LoopRecorder,
};
constexpr int32_t kAppDragFormatCount = 5;

// The type name of a format: "Hcy::SORVANE::SourcePathFormat" ...
const char* appDragFormatName(AppDragFormat format);
// Registers the five names in order (once; later calls keep the tags) and
// keeps their tags. True once all five have one.
bool registerAppDragFormats();
// The tag of a format; 0 before registerAppDragFormats.
uint32_t appDragFormatTag(AppDragFormat format);

// A deck's track dragged onto another deck or a list: the index of the
// deck whose track is dragged.
class DuplicateDeckDragData : public Hcy::UIA::DragDropData {
public:
    explicit DuplicateDeckDragData(int32_t deck);
    int32_t deckIndex;
};

// True when the drag offers a file list with at least one track file, or
// an in-process deck object.
bool canAcceptDrop(const Hcy::UIA::DragDropEvent& drag);

// The first track file of the dropped list as an entry: the collection's
// own when it holds the file, else a new track read from the file (a CD
// audio track when the file is one). Null without a file list, or when no
// entry could be made; a list without a track file also logs
// IDS_ERR_UNKNOWN_FORMAT at level 1.
SmartPtr<ContentEntry> trackFromDrop(IAppBase* app, const Hcy::UIA::DragDropEvent& drag);

// The entry loaded in a deck; null when none.
using DeckEntrySource = std::function<SmartPtr<ContentEntry>(int32_t deck)>;
// The dropped tracks and folders as a "$DnD" list of a temporary manager,
// in drop order (folders as folder entries), or, with no files but a deck
// object, a "$DnD" list holding that deck's entry. Null for anything else.
SmartPtr<ContentList> playlistFromDrop(IAppBase* app, const Hcy::UIA::DragDropEvent& drag,
                                       const DeckEntrySource& deckEntry);

// The file names of the list's selected rows, in order, for a file-list
// drag out of it; stops at the first selected row that is not a track.
void fileNamesOfList(std::vector<Hcy::GP::FileName>& names, const ContentList& list);

// The drag picture for several tracks: "1 Track" or "N Tracks" over skin
// picture 3, in skin font 23; as high as the picture, as wide as the text
// plus 10 (50 without the font). False when no picture could be made.
bool trackCountDragImage(Hcy::TKL::ResourceManager* resources, int32_t count, Hcy::UIA::Picture& picture);
// The drag picture for one entry: the icon frame of skin picture 159 and
// the text in skin font 14 beside it; 32 high, icon width + 4 + the text's
// width (32 without the font) wide.
bool entryDragImage(Hcy::TKL::ResourceManager* resources, const Hcy::GP::String& text, int32_t iconFrame,
                    Hcy::UIA::Picture& picture);
// Their texts.
Hcy::GP::String trackCountText(int32_t count);
