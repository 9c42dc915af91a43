#pragma once
// The browser's track editor (form 10): views and changes the metadata of
// one or several collection tracks at once. Each field is a toggle switch
// carrying its caption followed by its edit control(s); a switch that is on
// means the field has a value.
//
// The form never edits the collection's tracks: it copies the selected
// tracks into the list "$TRACKEDIT" of a private collection manager of its
// own and edits those working copies; nothing the user types reaches the
// collection before "Apply"/"OK", and Cancel drops the copies. "Apply"/"OK"
// take a fresh copy of each entry from its collection manager, give it the
// attributes the user changed on the working copy (and nothing else, so a
// value changed in the background meanwhile stays) and commit it through
// that manager (and into the main collection when the tracks came from
// another manager); a copy the user left unchanged is not committed at all.
// What the user changed is decided field by field: a field entered and
// left unchanged keeps its switch and its stored value, a numeric field is
// cleared only when the user switched it off, and a track whose loudness was never analysed keeps
// "not analysed". A track that vanished while the editor was open is
// skipped with the logged error kVanishedError; the others are committed.
//
// With several tracks the editor starts in all-mode (index -1, counter
// "ALL"): texts that differ show empty with their switch off, date parts
// and numbers that differ are unknown, BPM and autogain are off.
// "Previous", "Next" and "Sel. All" write the form into the working copies
// and move between all-mode and single tracks.
//
// GUI thread only.

#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentList.h"
#include "Base/GUI/Browser/BrowserComponents.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/String.h"
#include "libs/tkl/Control.h"

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

class ContentEntryTrack;
class IAppBase;

namespace Hcy::TKL {
class PopupMenu;
}

class BrowserTrackEditSink {
public:
    virtual ~BrowserTrackEditSink() = default;
    virtual void onTrackEditDone() = 0;
    virtual void onTrackEditCancelled() = 0;
};

class BrowserTrackEdit : public BrowserComponentBase, public Hcy::TKL::ControlListener, public BrowserTrackEditor {
public:
    static constexpr int32_t kForm = 10;
    static constexpr uint32_t kBackground = 0xFF3A3F40;
    static constexpr const char16_t* kWorkingListName = u"$TRACKEDIT";
    static constexpr const char16_t* kVanishedError = u"Could not apply edit: Data has been changed in the background.";
    static constexpr int32_t kMaxShownPath = 120;
    static constexpr float kBpmTolerance = 0.0009f;
    static constexpr int32_t kRankingPerStar = 51;

    // Control ids of the form.
    enum Keys : int32_t {
        SwTitle = 1, EdTitle = 3, SwArtist = 2, EdArtist = 4, MenuArtist = 5, SwRelease = 6, EdRelease = 7,
        MenuRelease = 8, SwGenre = 9, EdGenre = 10, MenuGenre = 11, SwLabel = 12, EdLabel = 13, MenuLabel = 14,
        SwProducer = 15, EdProducer = 16, SwRemixer = 17, EdRemixer = 18, SwComment = 19, EdComment = 20,
        SwLyrics = 21, EdLyrics = 22, SwComment2 = 23, EdComment2 = 24, PathLabel = 25, PathCaption = 26,
        PathChooser = 27, EdReleaseYear = 29, SwTrackNo = 30, SwReleased = 31, EdReleaseMonth = 33,
        EdReleaseDay = 35, SwBpm = 36, EdAutogain = 37, SwKey = 38, EdKey = 39, MenuKey = 40, SwRating = 41,
        EdRating = 42, SwLastPlayed = 43, EdLastYear = 44, SwAutogain = 45, EdLastMonth = 46, EdLastDay = 48,
        SwImported = 49, EdImportYear = 50, EdImportMonth = 52, EdImportDay = 53, SwPlaycount = 55,
        EdPlaycount = 56, SwMix = 57, EdMix = 58, BtRestore = 59, Counter = 60, BtPrevious = 61, BtSelectAll = 62,
        BtNext = 63, BtOk = 64, BtCancel = 65, BitrateLabel = 66, EdBpm = 67, DbLabel = 68, BitrateCaption = 69,
        BtApply = 72, SwCatalogNo = 75, EdCatalogNo = 76, EdTrackNo = 80
    };
    static constexpr int32_t kMenuArtists = 5556, kMenuReleases = 5557, kMenuGenres = 5558, kMenuLabels = 5559,
                             kMenuKeys = 5560;

    // (switch, edit) pairs, searched front to back for an edit id.
    static constexpr std::array<std::pair<int32_t, int32_t>, 27> kSwitchOfEdit = {{
        {1, 3},   {2, 4},   {6, 7},   {9, 10},  {12, 13}, {15, 16}, {17, 18}, {57, 58}, {19, 20},
        {21, 22}, {75, 76}, {23, 24}, {30, 80}, {31, 29}, {31, 33}, {31, 35}, {43, 44}, {43, 46},
        {43, 48}, {49, 50}, {49, 52}, {49, 53}, {55, 56}, {36, 67}, {41, 42}, {38, 39}, {45, 37},
    }};
    static constexpr std::array<int32_t, 26> kTabOrder = {3,  58, 7,  4,  80, 18, 56, 37, 16, 29, 33, 35, 67,
                                                          10, 44, 46, 48, 39, 13, 50, 52, 53, 76, 20, 24, 22};
    // The text fields: switch, edit and the track attribute written.
    struct TextField {
        int32_t switchId;
        int32_t editId;
        int32_t attribute;
    };
    static const std::array<TextField, 13> kTextFields;
    // The key menu: "off", the 17 names, the same names followed by "m".
    static std::vector<Hcy::GP::String> keyNames();
    static const std::array<const char16_t*, 21> kDefaultGenres;

    BrowserTrackEdit();
    ~BrowserTrackEdit() override;

    // The engine and an opaque context word of the page.
    using BrowserComponentBase::setContext;
    void setContext(IAppBase* engine, int32_t context);
    void addSink(BrowserTrackEditSink* sink) { m_sinks.addSink(sink); }
    void removeSink(BrowserTrackEditSink* sink) { m_sinks.removeSink(sink); }

    // Starts editing the selected tracks of the list (all of them when
    // selectedOnly is false). False when none is left to edit.
    bool editEntries(const SmartPtr<ContentList>& source, bool selectedOnly);
    // The first activation dresses the form and listens to its controls.
    void onActivate();
    void onDeactivate();
    void setActive(bool on) override;
    void initControls() override { onActivate(); }

    void fillForm();
    void writeForm();
    // Writes the form and commits the changed copies; the number of tracks
    // that could not be written because they vanished.
    int32_t apply();
    void confirm();
    void cancel();
    // Moves to the previous / next track or all-mode, writing first.
    void previous();
    void next();
    void selectAll();

    // ---- BrowserTrackEditor (the side column's buttons) ----
    void restoreAttributes() override { fillForm(); }
    void applyChanges() override { apply(); }
    // Leaves the editor: done when the edit was applied, else cancelled.
    void leaveEditor() override { finish(m_applied); }

    bool handleEvent(int32_t type, void* event) override;
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

    // The switch of an edit control; -1 for none.
    static int32_t switchOf(int32_t editId);
    // The field the tab key moves to from `from`.
    static int32_t nextField(int32_t from, bool backwards);
    void focusNextField(int32_t from, bool backwards);
    // What the path label shows of a path.
    static Hcy::GP::String shownPath(const Hcy::GP::String& path);
    // Stars of a ranking (0..255; 51 per star, rounded up).
    static int32_t starsOfRanking(int32_t ranking) { return (ranking + kRankingPerStar - 1) / kRankingPerStar; }

    // ---- state, for the page and the tests ----
    int32_t currentIndex() const { return m_index; }
    int32_t trackCount() const { return int32_t(m_working.size()); }
    const std::vector<SmartPtr<ContentEntryTrack>>& workingCopies() const { return m_working; }
    // The private manager holding the working copies and its "$TRACKEDIT"
    // list (null before the first context and after a deactivation that
    // ended no edit).
    const SmartPtr<ContentCollectionMgr>& privateManager() const { return m_privateManager; }
    const SmartPtr<ContentList>& workingList() const { return m_workingList; }
    const SmartPtr<ContentList>& selection() const { return m_selection; }
    const std::set<Hcy::GP::String>& valueSet(int32_t menu) const;
    const Hcy::GP::String& pathText() const { return m_pathText; }
    bool switchOn(int32_t switchId) const;
    void setSwitch(int32_t switchId, bool on);
    Hcy::GP::String fieldText(int32_t id) const;
    void setFieldText(int32_t id, const Hcy::GP::String& text);
    float fieldValue(int32_t id) const;
    void setFieldValue(int32_t id, float value);
    Hcy::GP::String labelText(int32_t id) const;
    Hcy::TKL::PopupMenu* menu() const { return m_menu; }
    // Opens a value menu under its field; false without the field.
    bool showValueMenu(int32_t menuId);
    // What a menu choice does: the text into the menu's field.
    void chooseMenuText(int32_t menuId, const Hcy::GP::String& text);

private:
    struct Gathered;
    void gather(Gathered& g) const;
    void showDate(int32_t switchId, int32_t year, int32_t month, int32_t day, int32_t yearId, int32_t monthId,
                  int32_t dayId, int32_t defaultYear);
    void recordInitial(int32_t switchId) { m_initial[switchId] = switchOn(switchId) ? 1 : 0; }
    bool userChanged(int32_t switchId) const;
    bool turnedOff(int32_t switchId) const;
    struct FormWrite;
    void readForm(FormWrite& w) const;
    void writeTrack(ContentEntryTrack& track, const FormWrite& w, bool allMode) const;
    void commitTo(const SmartPtr<ContentCollectionMgr>& manager, bool main, int32_t& vanished);
    // A new private manager and its empty "$TRACKEDIT" list; false when
    // either could not be made.
    bool makePrivateManager();
    void keepCopiesOutOfTheTables();
    // Empties the working list and lets the private copies go.
    void dropWorkingCopies();
    void finish(bool done);
    void refillValueSets();

    CallbackSink m_sinks;
    bool m_setUp = false;
    std::set<Hcy::GP::String> m_artists, m_releases, m_genres, m_labels;
    // The value sets wait for their first use after an edit begins.
    bool m_valueSetsStale = false;
    SmartPtr<ContentList> m_selection;
    SmartPtr<ContentCollectionMgr> m_selectionManager;
    SmartPtr<ContentCollectionMgr> m_privateManager;
    SmartPtr<ContentList> m_workingList;
    // Entry i is the working copy of row i of the selection.
    std::vector<SmartPtr<ContentEntryTrack>> m_working;
    std::vector<uint32_t> m_ids;
    Hcy::GP::String m_pathText;
    Hcy::GP::String m_focusText;
    int32_t m_focusedField = -1;
    // The switch state when the current edit began.
    int32_t m_switchBeforeEdit = -1;
    std::set<int32_t> m_edited;
    int32_t m_index = -1;
    Hcy::TKL::PopupMenu* m_menu = nullptr;
    int32_t m_openMenu = 0;
    IAppBase* m_engine = nullptr;
    int32_t m_contextWord = 0;
    std::map<int32_t, int32_t> m_initial;
    bool m_loudnessSet = true;
    bool m_applied = false;
};
