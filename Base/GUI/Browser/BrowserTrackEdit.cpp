/*
 * Edits the tags of one or several tracks on private copies and hands back only the attributes
 * that changed. editEntries copies the selected entries into a private manager, gather and
 * fillForm carry the copies' values into the controls, and writeForm carries them back. Stepping
 * between tracks touches only the copies; apply then commits them to the selection's manager and,
 * where it is another one, to the engine's. m_index picks one copy, or the whole group when
 * negative, and m_ids runs parallel to m_working. A field's switch, compared with its state at the
 * last fill, decides what is written.
 */
#include "Base/GUI/Browser/BrowserTrackEdit.h"

#include "Base/Controls/EngineHooks.h"
#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollection.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/TrackAttributes.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/tkl/ValueEditControl.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <cmath>

// The row index is shared: gather, fillForm, readForm and writeTrack use it for their text arrays
// too. Gathered::texts has its size written out as 13 and must grow with this table, while
// FormWrite derives its size from it. A new attribute also needs a case in storeText, or its edits
// are dropped without a word.
const std::array<BrowserTrackEdit::TextField, 13> BrowserTrackEdit::kTextFields = {{
    {SwTitle, EdTitle, kAttrTitle},
    {SwArtist, EdArtist, kAttrArtist},
    {SwRelease, EdRelease, kAttrAlbum},
    {SwLabel, EdLabel, kAttrLabel},
    {SwComment, EdComment, kAttrComment},
    {SwComment2, EdComment2, kAttrComment2},
    {SwGenre, EdGenre, kAttrGenre},
    {SwKey, EdKey, kAttrKey},
    {SwLyrics, EdLyrics, kAttrKeyLyrics},
    {SwRemixer, EdRemixer, kAttrRemixer},
    {SwProducer, EdProducer, kAttrProducer},
    {SwMix, EdMix, kAttrMix},
    {SwCatalogNo, EdCatalogNo, kAttrCatalogNumber},
}};

// refillValueSets merges these into the genres found in the collection, so the genre menu has
// entries even for an empty collection. They land in a set: a genre that tracks already use
// appears once, and the menu follows the set's order, not this one.
const std::array<const char16_t*, 21> BrowserTrackEdit::kDefaultGenres = {
    u"Blues", u"Country", u"Disco",  u"Metal",   u"Rock",  u"Hard Rock", u"Punk Rock",
    u"Pop",   u"Industrial", u"Alternative", u"House", u"Techno", u"Trance", u"Jungle",
    u"D&B",   u"Ambient", u"R&B", u"Hip-Hop", u"Reggae", u"Jazz", u"Trip-Hop"};

namespace {

// Twelve notes in seventeen spellings: the five black keys are listed under both names, such as A#
// and Bb, with Ab at the start and G# at the end.
constexpr const char16_t* kKeyNames[17] = {u"Ab", u"A", u"A#", u"Bb", u"B",  u"C", u"C#", u"Db", u"D",
                                           u"D#", u"Eb", u"E", u"F", u"F#", u"Gb", u"G", u"G#"};

// Attributes are reached through named setters, so the choice is made here once for writeTrack's
// loop over kTextFields. An attribute without a case changes nothing.
void storeText(ContentEntryTrack& track, int32_t attribute, const Hcy::GP::String& text)
{
    switch (attribute) {
    case kAttrTitle: track.setTitle(text); break;
    case kAttrArtist: track.setArtist(text); break;
    case kAttrAlbum: track.setAlbum(text); break;
    case kAttrGenre: track.setGenre(text); break;
    case kAttrLabel: track.setLabel(text); break;
    case kAttrComment: track.setComment(text); break;
    case kAttrKeyLyrics: track.setKeyLyrics(text); break;
    // The second comment is stored through setRating. The stars of the form are another value,
    // which writeTrack stores through setRanking.
    case kAttrComment2: track.setRating(text); break;
    case kAttrRemixer: track.setRemixer(text); break;
    case kAttrProducer: track.setProducer(text); break;
    case kAttrMix: track.setMix(text); break;
    case kAttrCatalogNumber: track.setCatalogNumber(text); break;
    case kAttrKey: track.setKey(text); break;
    default: break;
    }
}

// A date's parts as the validity limits of the collection take them; 0 for
// an invalid date.
int32_t packDate(int32_t day, int32_t month, int32_t year)
{
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1 || year > 3000) return 0;
    // The day takes the low byte, the month the next and the year the bits from 16 up. 15 June
    // 2004 gives 15 | 6 << 8 | 2004 << 16, which is 0x07D4060F. With the year on top, packed dates
    // compare in calendar order, and 0 lies below any valid one.
    return day | (month << 8) | (year << 16);
}

// A numeric field's date or value triple ids.
struct DateField {
    // One switch governs the three parts together. defaultYear is what showDate puts in the year
    // field while the date is unknown.
    int32_t switchId, yearId, monthId, dayId, defaultYear;
};
// The position is the "which" that packedDateOf, storeDate, Gathered::dates and FormWrite::dates
// share: 0 release, 1 last played, 2 import. Reordering the rows means reordering those switches
// as well.
constexpr DateField kDates[3] = {
    {BrowserTrackEdit::SwReleased, BrowserTrackEdit::EdReleaseYear, BrowserTrackEdit::EdReleaseMonth,
     BrowserTrackEdit::EdReleaseDay, 1900},
    {BrowserTrackEdit::SwLastPlayed, BrowserTrackEdit::EdLastYear, BrowserTrackEdit::EdLastMonth,
     BrowserTrackEdit::EdLastDay, 1950},
    {BrowserTrackEdit::SwImported, BrowserTrackEdit::EdImportYear, BrowserTrackEdit::EdImportMonth,
     BrowserTrackEdit::EdImportDay, 1950},
};

// Anything but 0 and 1 falls through to the import date, so callers keep which within 0 to 2.
int32_t packedDateOf(const ContentEntryTrack& track, int32_t which)
{
    switch (which) {
    case 0: return track.getReleaseDatePacked();
    case 1: return track.getLastPlayedPacked();
    default: return track.getImportDatePacked();
    }
}

// The counterpart of packedDateOf. A packed value of 0 is what writeTrack passes to remove a date.
void storeDate(ContentEntryTrack& track, int32_t which, int32_t packed)
{
    switch (which) {
    case 0: track.setReleaseDatePacked(packed); break;
    case 1: track.setLastPlayedPacked(packed); break;
    default: track.setImportDatePacked(packed); break;
    }
}

} // namespace

// What the form shows, gathered from the track(s).
struct BrowserTrackEdit::Gathered {
    // In the order of kTextFields. With several tracks, an empty string stands for texts that
    // differ as well as for one that is missing.
    std::array<Hcy::GP::String, 13> texts;
    // A part becomes -1 when the tracks disagree on it; showDate treats that like a missing date.
    int32_t dates[3][3] = {}; // [which][day, month, year]
    // gather sets -1 for several tracks, and fillForm tests for exactly that value to leave the
    // switch off.
    float bpm = 0.0f;
    int32_t trackNumber = 0;
    int32_t bitrate = 0;
    float loudness = 0.0f;
    bool loudnessSet = true;
    int32_t playCount = 0;
    // -1 means no ranking, or rankings that differ between the tracks; 0 is a real ranking of no
    // stars.
    int32_t ranking = -1;
    // Compared only when several tracks are shown together; folder is that of the first one and
    // counts for the group only while this stays true.
    bool sameFolder = true;
    Hcy::GP::String folder;
    Hcy::GP::String fullPath;
};

// Builds the key menu from top to bottom: "off", the 17 plain names, then the same 17 with "m"
// appended, 35 entries in all.
std::vector<Hcy::GP::String> BrowserTrackEdit::keyNames()
{
    std::vector<Hcy::GP::String> names{Hcy::GP::String(u"off")};
    for (const char16_t* name : kKeyNames) names.emplace_back(name);
    for (const char16_t* name : kKeyNames) names.push_back(Hcy::GP::String(name) + u"m");
    return names;
}

BrowserTrackEdit::BrowserTrackEdit() = default;

BrowserTrackEdit::~BrowserTrackEdit()
{
    // The menu was popped up with this form as its argument, so it is closed before the form goes
    // away.
    if (m_menu) m_menu->closeAll();
}

// A failure to make the manager is not reported here; editEntries tries again when it finds none.
void BrowserTrackEdit::setContext(IAppBase* engine, int32_t context)
{
    m_engine = engine;
    m_contextWord = context;
    // A new context brings a new private manager; an edit under way keeps
    // the copies it holds until it ends.
    if (m_working.empty()) makePrivateManager();
}

// Afterwards the private manager and its working list either both exist or are both empty. The
// other methods rely on that: they test the manager alone and then use the list.
bool BrowserTrackEdit::makePrivateManager()
{
    m_workingList.reset();
    m_privateManager = ContentCollectionMgr::create(m_engine, true);
    if (!m_privateManager) return false;
    // The copies are no tracks of a collection of the user's: no tag, file
    // check or analysis jobs, and no import date of today on arrival.
    m_privateManager->setOptionA(false);
    m_privateManager->setOptionB(false);
    m_privateManager->setOptionC(false);
    m_workingList = m_privateManager->createList(0, Hcy::GP::String(kWorkingListName), false, Hcy::GP::String());
    if (!m_workingList) {
        // A manager without its list would pass the test in editEntries and fail at the first
        // insertEntry, so it goes too.
        m_privateManager.reset();
        return false;
    }
    keepCopiesOutOfTheTables();
    return true;
}

void BrowserTrackEdit::keepCopiesOutOfTheTables()
{
    // Nothing searches or sorts the private copies, and the form changes
    // them in place (which no table follows): their values are never
    // indexed, which would be most of the work of copying a large
    // selection. Emptying the manager ends the bulk mode; it starts again.
    if (m_privateManager && m_privateManager->getCollection()) m_privateManager->getCollection()->beginBulkIndexing();
}

void BrowserTrackEdit::dropWorkingCopies()
{
    // Cleared together, because commitTo pairs a copy with its id by position.
    m_working.clear();
    m_ids.clear();
    // The manager is emptied only on its owner thread. On another thread it is left as it is, and
    // editEntries replaces it with a new one.
    if (m_privateManager && m_privateManager->isOwnerThread() && m_privateManager->countEntries() > 0) {
        m_privateManager->removeAllEntries(ContentCollectionMgr::RemoveEntriesOnly);
        keepCopiesOutOfTheTables();
    }
}

// ---- small control helpers ------------------------------------------------------------------

bool BrowserTrackEdit::switchOn(int32_t switchId) const
{
    const auto* control = dynamic_cast<const Hcy::TKL::SwitchControl*>(findControl(switchId));
    // A control that is missing or is no switch reads as off, so readForm takes no value from its
    // field.
    return control && control->value() != 0;
}

void BrowserTrackEdit::setSwitch(int32_t switchId, bool on)
{
    if (auto* control = dynamic_cast<Hcy::TKL::SwitchControl*>(findControl(switchId))) control->setValue(on ? 1 : 0);
}

// Text as the user sees it, used both for storing and for telling whether an edit changed
// anything. A value field gives its edit value formatted; a control that is neither kind gives an
// empty string.
Hcy::GP::String BrowserTrackEdit::fieldText(int32_t id) const
{
    const Hcy::TKL::Control* control = findControl(id);
    if (const auto* text = dynamic_cast<const Hcy::TKL::TextEditControl*>(control)) return text->getText();
    if (const auto* value = dynamic_cast<const Hcy::TKL::ValueEditControl*>(control))
        return value->formatValue(value->editValue());
    return Hcy::GP::String();
}

void BrowserTrackEdit::setFieldText(int32_t id, const Hcy::GP::String& text)
{
    if (auto* control = dynamic_cast<Hcy::TKL::TextEditControl*>(findControl(id))) control->setTextString(text);
}

// A missing control gives 0, the same as a field that holds 0, so callers ask the switch first
// whether the value counts.
float BrowserTrackEdit::fieldValue(int32_t id) const
{
    const Hcy::TKL::Control* control = findControl(id);
    if (const auto* value = dynamic_cast<const Hcy::TKL::ValueEditControl*>(control)) return value->value();
    if (const auto* selector = dynamic_cast<const Hcy::TKL::SelectorControl*>(control)) return selector->getValue();
    return 0.0f;
}

void BrowserTrackEdit::setFieldValue(int32_t id, float value)
{
    Hcy::TKL::Control* control = findControl(id);
    if (auto* edit = dynamic_cast<Hcy::TKL::ValueEditControl*>(control)) edit->setValue(value);
    else if (auto* selector = dynamic_cast<Hcy::TKL::SelectorControl*>(control)) selector->setValue(value);
}

Hcy::GP::String BrowserTrackEdit::labelText(int32_t id) const
{
    const auto* label = dynamic_cast<const Hcy::TKL::LabelControl*>(findControl(id));
    return label ? label->textPanel().text() : Hcy::GP::String();
}

static void setLabel(Hcy::TKL::Form& form, int32_t id, const Hcy::GP::String& text)
{
    if (auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(id))) label->setTextString(text);
}

// The -1 matters to onControlEvent: it separates the edit fields, which have a switch, from the
// buttons handled further down.
int32_t BrowserTrackEdit::switchOf(int32_t editId)
{
    for (const auto& [sw, edit] : kSwitchOfEdit)
        if (edit == editId) return sw;
    return -1;
}

// Moves around kTabOrder as a ring. Going back adds n - 1 instead of subtracting 1, which keeps
// the remainder from turning negative: with 5 fields, back from position 0 is (0 + 4) % 5 = 4. A
// field outside the order leads to the first one in either direction.
int32_t BrowserTrackEdit::nextField(int32_t from, bool backwards)
{
    const auto found = std::find(kTabOrder.begin(), kTabOrder.end(), from);
    if (found == kTabOrder.end()) return kTabOrder.front();
    const int32_t n = int32_t(kTabOrder.size());
    const int32_t at = int32_t(found - kTabOrder.begin());
    return kTabOrder[size_t((at + (backwards ? n - 1 : 1)) % n)];
}

// Takes one step only: if the next control is missing or is neither a text nor a value field, no
// edit begins and the search does not go on.
void BrowserTrackEdit::focusNextField(int32_t from, bool backwards)
{
    Hcy::TKL::Control* control = findControl(nextField(from, backwards));
    if (!control) return;
    const Hcy::UIA::Rect rect = control->getRect();
    // Starting an edit takes a position, as a click would give; one pixel in from the corner lies
    // within the field.
    const Hcy::UIA::Point inside{rect.left + 1, rect.top + 1};
    if (auto* text = dynamic_cast<Hcy::TKL::TextEditControl*>(control)) text->beginEdit(inside);
    else if (auto* value = dynamic_cast<Hcy::TKL::ValueEditControl*>(control)) value->beginEditAt(inside);
}

// Keeps the end of a long path, where the file name is: one that is 10 characters over the limit
// loses its first 10 and gains the "[...]" in front. This is for the label alone. m_pathText keeps
// the whole path, since writeTrack builds locations from it.
Hcy::GP::String BrowserTrackEdit::shownPath(const Hcy::GP::String& path)
{
    if (path.size() <= size_t(kMaxShownPath)) return path;
    return Hcy::GP::String(u"[...]") + Hcy::GP::String(path.substr(path.size() - size_t(kMaxShownPath)));
}

const std::set<Hcy::GP::String>& BrowserTrackEdit::valueSet(int32_t menu) const
{
    // Filled on first use after an edit begins: most edits never open a
    // value menu, and the sets take a walk over the whole collection.
    if (m_valueSetsStale) const_cast<BrowserTrackEdit*>(this)->refillValueSets();
    // An unknown menu id gets the labels. The key menu has no set here, and showValueMenu handles
    // it before coming this far.
    switch (menu) {
    case kMenuArtists: return m_artists;
    case kMenuReleases: return m_releases;
    case kMenuGenres: return m_genres;
    default: return m_labels;
    }
}

// ---- activation -----------------------------------------------------------------------------

void BrowserTrackEdit::onActivate()
{
    // The set-up runs once in the form's life; a second pass would register the listeners again.
    if (m_setUp) return;
    m_setUp = true;
    setBackgroundColour(kBackground);
    // The menu joins the form's controls once its resource is loaded (a load
    // replaces the controls).
    m_menu = dynamic_cast<Hcy::TKL::PopupMenu*>(findControl(kMenuArtists));
    if (!m_menu)
        m_menu = static_cast<Hcy::TKL::PopupMenu*>(
            addControl(std::make_unique<Hcy::TKL::PopupMenu>("PopupMenu", kMenuArtists)));
    for (int32_t key : {MenuArtist, MenuRelease, MenuGenre, MenuLabel, MenuKey, BtPrevious, BtNext, BtSelectAll,
                        BtApply, BtOk, BtCancel, BtRestore})
        if (Hcy::TKL::Control* control = findControl(key)) control->addListener(this);
    if (m_menu) m_menu->addListener(this);
    for (const auto& [sw, edit] : kSwitchOfEdit) {
        (void)sw;
        if (Hcy::TKL::Control* control = findControl(edit)) control->addListener(this);
    }
    m_edited.clear();
    // Choosing another file or folder is not offered.
    if (Hcy::TKL::Control* chooser = findControl(PathChooser)) chooser->setEnabled(false);
}

void BrowserTrackEdit::onDeactivate()
{
    // Told to each edit field without asking which one has the keyboard, and before the commits
    // are processed and the manager may go.
    for (const auto& [sw, edit] : kSwitchOfEdit) {
        (void)sw;
        if (Hcy::TKL::Control* control = findControl(edit)) control->handleEvent(Hcy::TKL::EventKeyboardControlLost, nullptr);
    }
    if (!m_privateManager) return;
    m_privateManager->processCommits();
    // Hidden with no edit under way: the private manager goes; the next
    // edit makes a new one.
    if (m_working.empty()) {
        m_workingList.reset();
        m_privateManager.reset();
    }
}

void BrowserTrackEdit::setActive(bool on)
{
    if (on) onActivate();
    else onDeactivate();
}

// ---- starting -------------------------------------------------------------------------------

void BrowserTrackEdit::refillValueSets()
{
    // Only editEntries marks the sets stale. Once filled, they stay as they are for the rest of
    // the edit, so a value applied meanwhile reaches the menus with the next one.
    m_valueSetsStale = false;
    m_artists.clear();
    m_releases.clear();
    m_genres.clear();
    m_labels.clear();
    // Prefers the engine's collection, so the menus offer more than the values of the manager
    // being edited; without an engine, the selection's manager has to do.
    SmartPtr<ContentCollectionMgr> main = m_engine ? engineCollectionMgr(m_engine) : m_selectionManager;
    if (main) {
        main->readEntries(
            [&] {
                std::vector<uint32_t> ids;
                if (SmartPtr<ContentList> all = main->getSharedMember())
                    all->collectRowIds(ids);
                return ids;
            }(),
            [&](size_t, const ContentEntry* entry) {
                const auto* track = dynamic_cast<const ContentEntryTrack*>(entry);
                if (!track) return;
                // Empty values are left out, or the menus would open with a blank line.
                if (!track->getArtist().empty()) m_artists.insert(track->getArtist());
                if (!track->getAlbum().empty()) m_releases.insert(track->getAlbum());
                if (!track->getLabel().empty()) m_labels.insert(track->getLabel());
                if (!track->getGenre().empty()) m_genres.insert(track->getGenre());
            });
    }
    for (const char16_t* genre : kDefaultGenres) m_genres.insert(Hcy::GP::String(genre));
}

// Starts an edit and returns false if no track can be edited. An earlier edit is over even then,
// since its copies are dropped before the checks. A selection is cloned first: rows of vanished
// tracks are removed from the clone below, not from the caller's list.
bool BrowserTrackEdit::editEntries(const SmartPtr<ContentList>& source, bool selectedOnly)
{
    m_selection = source ? source->clone(selectedOnly) : SmartPtr<ContentList>();
    dropWorkingCopies();
    m_selectionManager = m_selection ? m_selection->getManager() : SmartPtr<ContentCollectionMgr>();
    if (!m_selection || !m_selectionManager) return false;
    if ((!m_privateManager || !m_privateManager->isOwnerThread()) && !makePrivateManager()) return false;
    m_privateManager->setOptionB(false);
    const int32_t rows = m_selection->rowCount();
    std::vector<SmartPtr<ContentEntry>> copies(size_t(rows > 0 ? rows : 0));
    std::vector<uint32_t> ids(copies.size(), 0);
    for (int32_t row = 0; row < rows; ++row) {
        const std::optional<ListEntryRecord> record = m_selection->entryRecordAt(row);
        // A row without a record keeps id 0 and an empty slot. The slots stay aligned with the
        // rows, and the loop over stored sorts the empty ones out.
        uint32_t id = record ? record->locationId : 0;
        // The entry as its file now is (a file changed since it was read has
        // its tags read again; a moved one its new id) before it is copied:
        // the form shows and edits what is there.
        if (id != 0) {
            uint32_t refreshed = id;
            if (m_selectionManager->recheckTrack(&refreshed)) id = refreshed;
        }
        SmartPtr<ContentEntry> copy = m_selectionManager->lookupEntryCopy(id);
        // The copy is ours alone and of no collection once let go of its
        // own: the private manager keeps it itself rather than a copy of it.
        if (copy && copy->asTrack()) {
            copy->setCollection(nullptr);
            copies[size_t(row)] = std::move(copy);
        }
        ids[size_t(row)] = id;
    }
    // The copies enter the private manager together, whose live entries are
    // the working copies (their change marks reset on the way in): the
    // marks gathered from here on are the user's edits alone.
    std::vector<SmartPtr<ContentEntry>> stored;
    m_privateManager->adoptEntries(copies, stored);
    copies.clear();
    m_working.reserve(stored.size());
    m_ids.reserve(stored.size());
    // i counts the rows as they were, row the ones still in m_selection. A removal moves later
    // rows up, so row advances only past a track that is kept: with rows 0, 1, 2 and the middle
    // one gone, i = 1 removes row 1, and i = 2 is then row 1. ids is read with i, which needs
    // stored to match copies slot for slot.
    for (size_t i = 0, row = 0; i < stored.size(); ++i) {
        SmartPtr<ContentEntryTrack> working = stored[i] ? stored[i]->asTrack() : SmartPtr<ContentEntryTrack>();
        if (!working) {
            // Gone (or not a track) before the edit began: never shown.
            m_selection->removeEntry(int32_t(row));
            continue;
        }
        m_workingList->insertEntry(stored[i], -1, false, false, nullptr, 0);
        m_working.push_back(working);
        m_ids.push_back(ids[i]);
        ++row;
    }
    // The listeners of the private manager hear of the copies.
    ContentCollectionMgr::CommitHandle handle;
    m_privateManager->beginCommit(handle);
    m_privateManager->endCommit(handle);
    if (m_working.empty()) return false;
    m_applied = false;
    // A single track is shown by itself; several begin in the mode for the whole group, where
    // fillForm shows "ALL".
    m_index = m_working.size() == 1 ? 0 : -1;
    m_valueSetsStale = true;
    const bool several = m_working.size() > 1;
    for (int32_t key : {BtPrevious, BtSelectAll, BtNext, Counter})
        if (Hcy::TKL::Control* control = findControl(key)) {
            control->setVisible(several);
            control->setEnabled(several);
        }
    fillForm();
    return true;
}

// ---- filling --------------------------------------------------------------------------------

void BrowserTrackEdit::gather(Gathered& g) const
{
    // Reads everything from one track and, for a group, then blanks what the others do not share.
    // It dereferences that track at once, so m_working must not be empty and m_index must be in
    // range; fillForm sees to both before the call.
    const bool allMode = m_index < 0;
    const size_t first = allMode ? 0 : size_t(m_index);
    const ContentEntryTrack& t = *m_working[first];
    for (size_t i = 0; i < kTextFields.size(); ++i) g.texts[i] = t.getTextAttribute(kTextFields[i].attribute);
    for (int32_t which = 0; which < 3; ++which) {
        const UnpackedDate d = unpackDate(packedDateOf(t, which));
        g.dates[which][0] = d.day;
        g.dates[which][1] = d.month;
        g.dates[which][2] = d.year;
    }
    g.bpm = t.getBpm();
    g.trackNumber = t.getTrackNumber();
    g.bitrate = t.getBitrate();
    g.loudness = t.getPerceivedDb();
    // Not analysed is not 0 dB: the switch stays off so that OK keeps it so.
    g.loudnessSet = t.hasPerceivedDb();
    g.playCount = t.getPlayCount();
    // Negative rankings become -1, so that the comparison with other tracks and the test in
    // fillForm meet a single value.
    g.ranking = t.getRanking() < 0 ? -1 : t.getRanking();
    g.fullPath = t.getLocation().fullPath();
    t.getLocation().getFolderPath(g.folder, true);
    if (!allMode || m_working.size() < 2) return;
    // Tempo and loudness are not compared: a group starts with both switches off even where its
    // tracks agree.
    g.bpm = -1.0f;
    g.loudness = 0.0f;
    g.loudnessSet = false;
    for (size_t i = 1; i < m_working.size(); ++i) {
        const ContentEntryTrack& o = *m_working[i];
        // An empty text stays empty. "House", "House", "Techno" is cleared at the third track, and
        // a first track without a genre leaves the field blank whatever the others hold.
        for (size_t f = 0; f < kTextFields.size(); ++f)
            if (!g.texts[f].empty() && o.getTextAttribute(kTextFields[f].attribute) != g.texts[f]) g.texts[f].clear();
        for (int32_t which = 0; which < 3; ++which) {
            const UnpackedDate d = unpackDate(packedDateOf(o, which));
            const int32_t parts[3] = {d.day, d.month, d.year};
            // Compared part by part, but one -1 is enough for showDate to call the whole date
            // unknown: 5 March 2001 and 5 March 2003 leave 5, 3, -1.
            for (int32_t p = 0; p < 3; ++p)
                if (parts[p] != g.dates[which][p]) g.dates[which][p] = -1;
        }
        if (o.getTrackNumber() != g.trackNumber) g.trackNumber = -1;
        if (o.getPlayCount() != g.playCount) g.playCount = -1;
        if (o.getBitrate() != g.bitrate) g.bitrate = -1;
        if (o.getRanking() < 0 || o.getRanking() != g.ranking) g.ranking = -1;
        // Once two folders differ the answer is settled, and the remaining tracks are spared the
        // path work.
        if (g.sameFolder) {
            Hcy::GP::String folder;
            o.getLocation().getFolderPath(folder, true);
            if (folder != g.folder) g.sameFolder = false;
        }
    }
}

// A date counts as known only if its three parts are at least 1, which rules out both 0 for none
// and -1 for differing. Otherwise the fields show 1 January of defaultYear with the switch off, so
// the placeholder is not written back. recordInitial comes after setSwitch, as it has to record
// the state just shown.
void BrowserTrackEdit::showDate(int32_t switchId, int32_t year, int32_t month, int32_t day, int32_t yearId,
                                int32_t monthId, int32_t dayId, int32_t defaultYear)
{
    const bool known = year >= 1 && month >= 1 && day >= 1;
    setFieldValue(yearId, float(known ? year : defaultYear));
    setFieldValue(monthId, float(known ? month : 1));
    setFieldValue(dayId, float(known ? day : 1));
    setSwitch(switchId, known);
    recordInitial(switchId);
}

// Shows the copies again and makes that the new starting point: userChanged and turnedOff measure
// from the switch states recorded here. Typed values that writeForm has not stored yet are lost,
// which is why the stepping methods call it first.
void BrowserTrackEdit::fillForm()
{
    m_edited.clear();
    m_focusText.clear();
    // With no focused field, an edit that began before this fill and ends after it is not taken
    // for a change.
    m_focusedField = -1;
    if (m_working.empty()) return;
    // Only an index past the end is pulled back; a negative one has to survive, as it stands for
    // the group.
    if (m_index >= trackCount()) m_index = trackCount() - 1;
    setSwitch(BtSelectAll, m_index < 0);
    Gathered g;
    gather(g);
    for (size_t i = 0; i < kTextFields.size(); ++i) {
        setFieldText(kTextFields[i].editId, g.texts[i]);
        setSwitch(kTextFields[i].switchId, !g.texts[i].empty());
        recordInitial(kTextFields[i].switchId);
    }
    // For a group only the folder can be shared. An empty path, as for tracks in different
    // folders, makes writeTrack leave the locations alone.
    if (m_index >= 0) m_pathText = g.fullPath;
    else m_pathText = g.sameFolder ? g.folder : Hcy::GP::String();
    setLabel(*this, PathLabel, shownPath(m_pathText));

    setFieldValue(EdTrackNo, float(std::max(g.trackNumber, 0)));
    // A track number of 0 means none, so its switch is off. A play count of 0 below is a real
    // count and keeps its switch on; only the -1 of differing tracks turns it off.
    setSwitch(SwTrackNo, g.trackNumber >= 1);
    setFieldValue(EdBpm, std::max(g.bpm, 0.0f));
    setSwitch(SwBpm, g.bpm != -1.0f);
    setFieldValue(EdPlaycount, float(std::max(g.playCount, 0)));
    setSwitch(SwPlaycount, g.playCount != -1);
    setFieldValue(EdAutogain, g.loudness);
    setSwitch(SwAutogain, g.loudnessSet);
    m_loudnessSet = g.loudnessSet;
    for (int32_t sw : {SwTrackNo, SwBpm, SwPlaycount, SwAutogain}) recordInitial(sw);

    // Whole division by 1000, so 320000 shows as "320 KBit". Both 0 and the -1 for differing rates
    // show dashes.
    if (g.bitrate >= 1) {
        Hcy::GP::String rate;
        formatString(rate, Hcy::GP::String(u"%i KBit"), int32_t(g.bitrate / 1000));
        setLabel(*this, BitrateLabel, rate);
    } else {
        setLabel(*this, BitrateLabel, Hcy::GP::String(u"---"));
    }
    for (int32_t which = 0; which < 3; ++which) {
        const DateField& f = kDates[which];
        showDate(f.switchId, g.dates[which][2], g.dates[which][1], g.dates[which][0], f.yearId, f.monthId, f.dayId,
                 f.defaultYear);
    }
    if (g.ranking < 0) {
        setFieldValue(EdRating, 0.0f);
        setSwitch(SwRating, false);
    } else {
        setFieldValue(EdRating, float(starsOfRanking(g.ranking)));
        setSwitch(SwRating, true);
    }
    recordInitial(SwRating);
    if (m_index < 0) {
        setLabel(*this, Counter, Hcy::GP::String(u"ALL"));
    } else {
        Hcy::GP::String counter;
        // m_index counts from 0 and the user from 1: index 2 among 5 tracks reads "3 / 5".
        formatString(counter, Hcy::GP::String(u"%i / %i"), int32_t(m_index + 1), int32_t(m_working.size()));
        setLabel(*this, Counter, counter);
    }
}

// ---- editing --------------------------------------------------------------------------------

bool BrowserTrackEdit::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    using namespace Hcy::TKL;
    // Tested before the edit fields and buttons. The event is consumed even if no item was chosen,
    // and m_openMenu, set when the menu was opened, says which field the text is for.
    if (m_menu && widgetKey == m_menu->getId() && eventType == PopupMenu::kEventChosen) {
        const auto* choice = static_cast<const MenuChoiceEvent*>(event);
        if (choice && choice->menu && choice->index >= 0) {
            const PopupMenu::Item* item = choice->menu->item(choice->index);
            if (item) chooseMenuText(m_openMenu, item->text);
        }
        return true;
    }
    const int32_t sw = switchOf(widgetKey);
    if (sw >= 0) {
        // A field with the keyboard turns the keyboard mappings off until
        // its edit ends: typing a title never fires a mapped command.
        if (eventType == EventKeyboardFocus) {
            if (event) setDeviceIOFlag(static_cast<const FocusEvent*>(event)->focused ? 1 : 0);
            return false;
        }
        // Beginning an edit turns the field's switch on at once. The earlier state and text are
        // kept so that the end of the edit can tell a real change from a mere visit.
        if (eventType == EventTouchBegin) {
            m_switchBeforeEdit = switchOn(sw) ? 1 : 0;
            setSwitch(sw, true);
            m_focusText = fieldText(widgetKey);
            m_focusedField = widgetKey;
            return false;
        }
        if (eventType == EventTouchEnd) {
            setDeviceIOFlag(0);
            // The end is compared with the beginning, so typing something and restoring it counts
            // as no change. The rating is the exception: ending its edit always marks it as
            // edited.
            const bool changed =
                widgetKey == m_focusedField && (fieldText(widgetKey) != m_focusText || widgetKey == EdRating);
            if (changed) m_edited.insert(widgetKey);
            // Looks at the fields that share the switch, not just this one. After the year of a
            // date was edited, passing through its month unchanged must not turn the date's switch
            // off again.
            bool editedSince = false;
            for (const auto& [s, e] : kSwitchOfEdit)
                if (s == sw && m_edited.count(e)) editedSince = true;
            // An edit that ends unchanged gives the switch back the state it
            // had: tabbing through the form erases nothing.
            if (editedSince) setSwitch(sw, true);
            else if (widgetKey == m_focusedField && m_switchBeforeEdit >= 0) setSwitch(sw, m_switchBeforeEdit != 0);
            if (widgetKey == m_focusedField) m_switchBeforeEdit = -1;
            const auto* touch = static_cast<const TouchEvent*>(event);
            if (touch && touch->sourceType == Hcy::UIA::EventKeyDown && touch->input) {
                const auto* key = static_cast<const Hcy::UIA::KeyEvent*>(touch->input);
                // The key is compared through a mask but Shift is read from the unmasked code; it
                // turns the step backwards.
                if ((key->keyCode & 0x1FFFF) == TextEditControl::KeyTab)
                    focusNextField(widgetKey, (key->keyCode & Hcy::UIA::ModifierShift) != 0);
            }
            return false;
        }
        return false;
    }
    // From here on only the buttons are left, and they act on a changed value alone.
    if (eventType != EventValueChanged) return false;
    switch (widgetKey) {
    case MenuArtist: showValueMenu(kMenuArtists); return true;
    case MenuRelease: showValueMenu(kMenuReleases); return true;
    case MenuGenre: showValueMenu(kMenuGenres); return true;
    case MenuLabel: showValueMenu(kMenuLabels); return true;
    case MenuKey: showValueMenu(kMenuKeys); return true;
    // Goes back to the working copies, not to the collection: edits that stepping has already
    // written into the copies remain.
    case BtRestore: fillForm(); return true;
    case BtPrevious: previous(); return true;
    case BtNext: next(); return true;
    case BtSelectAll: selectAll(); return true;
    case BtApply: apply(); return true;
    case BtOk: confirm(); return true;
    case BtCancel: cancel(); return true;
    default: return false;
    }
}

bool BrowserTrackEdit::handleEvent(int32_t type, void* event)
{
    // Esc and Enter stand for the cancel and OK buttons and are consumed here; other events, and
    // other keys, go on to the base class.
    if (type == Hcy::UIA::EventKeyDown && event) {
        const uint32_t code = static_cast<const Hcy::UIA::KeyEvent*>(event)->keyCode & 0x1FFFF;
        if (code == Hcy::TKL::TextEditControl::KeyEsc) {
            cancel();
            return true;
        }
        if (code == Hcy::TKL::TextEditControl::KeyEnter) {
            confirm();
            return true;
        }
    }
    return BrowserComponentBase::handleEvent(type, event);
}

namespace {
struct MenuPlace {
    // extraWidthOf names a control whose right edge the menu should reach; 0 keeps the menu as
    // wide as its field.
    int32_t menu, field, switchId, extraWidthOf;
};
constexpr MenuPlace kMenuPlaces[] = {
    {BrowserTrackEdit::kMenuArtists, BrowserTrackEdit::EdArtist, BrowserTrackEdit::SwArtist, 0},
    {BrowserTrackEdit::kMenuReleases, BrowserTrackEdit::EdRelease, BrowserTrackEdit::SwRelease, 0},
    {BrowserTrackEdit::kMenuGenres, BrowserTrackEdit::EdGenre, BrowserTrackEdit::SwGenre, 0},
    {BrowserTrackEdit::kMenuLabels, BrowserTrackEdit::EdLabel, BrowserTrackEdit::SwLabel, 0},
    {BrowserTrackEdit::kMenuKeys, BrowserTrackEdit::EdKey, BrowserTrackEdit::SwKey, BrowserTrackEdit::MenuKey},
};
const MenuPlace* placeOf(int32_t menu)
{
    for (const MenuPlace& p : kMenuPlaces)
        if (p.menu == menu) return &p;
    return nullptr;
}
} // namespace

// Fills the shared popup for one field and opens it below. The old items are cleared first because
// the previous menu may have been for another field. Returns false when the id, the field or the
// popup is missing.
bool BrowserTrackEdit::showValueMenu(int32_t menuId)
{
    const MenuPlace* place = placeOf(menuId);
    Hcy::TKL::Control* field = place ? findControl(place->field) : nullptr;
    if (!field || !m_menu) return false;
    m_menu->clear();
    if (menuId == kMenuKeys) {
        for (const Hcy::GP::String& name : keyNames()) m_menu->addItem(name);
    } else {
        for (const Hcy::GP::String& text : valueSet(menuId)) m_menu->addItem(text);
    }
    // Set before the popup opens, as the event for a choice is matched against it.
    m_openMenu = menuId;
    const Hcy::UIA::Rect rect = field->getRect();
    int32_t width = rect.width();
    // A field from 100 to 200 with an extra control ending at 220 gives a menu 120 wide.
    if (place->extraWidthOf)
        if (Hcy::TKL::Control* extra = findControl(place->extraWidthOf)) width = extra->getRect().right - rect.left;
    m_menu->setFixedWidth(width);
    m_menu->setMaximumHeight(200);
    m_menu->popup(rect.left, rect.bottom, this);
    return true;
}

void BrowserTrackEdit::chooseMenuText(int32_t menuId, const Hcy::GP::String& text)
{
    const MenuPlace* place = placeOf(menuId);
    if (!place) return;
    setFieldText(place->field, text);
    setSwitch(place->switchId, !text.empty());
    // This makes the new switch state the starting one, so the switch alone no longer shows a
    // change; the entry in m_edited has to.
    recordInitial(place->switchId);
    // The choice is the user's change of the field.
    m_edited.insert(place->field);
}

// ---- writing --------------------------------------------------------------------------------

bool BrowserTrackEdit::userChanged(int32_t switchId) const
{
    // An off switch is never a change to a value. A switch that was off and is now on is one by
    // itself, even if the number was not touched; one that was on all along needs an edited field.
    // A switch with no recorded state counts as turned on.
    if (!switchOn(switchId)) return false;
    const auto initial = m_initial.find(switchId);
    if (initial == m_initial.end() || initial->second == 0) return true;
    for (const auto& [s, e] : kSwitchOfEdit)
        if (s == switchId && m_edited.count(e)) return true;
    return false;
}

bool BrowserTrackEdit::turnedOff(int32_t switchId) const
{
    // True only for a switch that was on when the form was filled. One that was off from the
    // start, as for differing values in a group, yields Keep instead, so the tracks hold on to
    // their own values.
    if (switchOn(switchId)) return false;
    const auto initial = m_initial.find(switchId);
    return initial != m_initial.end() && initial->second != 0;
}

// What the form writes into a track, read from its controls once for all
// the tracks of an edit (a look-up of every control per track would cost
// more than the writes).
struct BrowserTrackEdit::FormWrite {
    enum Action : uint8_t { Keep, Set, Clear };
    // An unset entry leaves the track's text alone, and there is no Clear for texts: a text is
    // emptied by an empty field whose switch is on.
    std::array<std::optional<Hcy::GP::String>, std::tuple_size_v<decltype(kTextFields)>> texts;
    Action trackNo = Keep, bpm = Keep, autogain = Keep, playcount = Keep, rating = Keep;
    int32_t trackNoValue = 0, playcountValue = 0, ratingValue = 0;
    float bpmValue = 0.0f, autogainValue = 0.0f;
    std::array<Action, 3> dates{Keep, Keep, Keep};
    std::array<int32_t, 3> dateValues{};
};

// Texts are taken whenever their switch is on, edited or not. Numbers, dates and rating need a
// change by the user, judged by userChanged and turnedOff against the last fill.
void BrowserTrackEdit::readForm(FormWrite& w) const
{
    for (size_t i = 0; i < kTextFields.size(); ++i)
        if (switchOn(kTextFields[i].switchId)) w.texts[i] = fieldText(kTextFields[i].editId);
    const auto action = [&](int32_t switchId) {
        return userChanged(switchId) ? FormWrite::Set : turnedOff(switchId) ? FormWrite::Clear : FormWrite::Keep;
    };
    if ((w.trackNo = action(SwTrackNo)) == FormWrite::Set) w.trackNoValue = int32_t(std::lround(fieldValue(EdTrackNo)));
    if ((w.bpm = action(SwBpm)) == FormWrite::Set) w.bpmValue = fieldValue(EdBpm);
    if ((w.autogain = action(SwAutogain)) == FormWrite::Set) w.autogainValue = fieldValue(EdAutogain);
    if ((w.playcount = action(SwPlaycount)) == FormWrite::Set)
        w.playcountValue = int32_t(std::lround(fieldValue(EdPlaycount)));
    for (int32_t which = 0; which < 3; ++which) {
        const DateField& f = kDates[which];
        // Parts outside packDate's limits give 0, the value that also removes a date.
        if ((w.dates[size_t(which)] = action(f.switchId)) == FormWrite::Set)
            w.dateValues[size_t(which)] =
                packDate(int32_t(std::lround(fieldValue(f.dayId))), int32_t(std::lround(fieldValue(f.monthId))),
                         int32_t(std::lround(fieldValue(f.yearId))));
    }
    if ((w.rating = action(SwRating)) == FormWrite::Set)
        w.ratingValue = int32_t(std::lround(std::clamp(fieldValue(EdRating), 0.0f, 5.0f))) * kRankingPerStar;
}

// Puts one reading of the form into one track. allMode matters for the location only; the other
// fields already carry their decision in w.
void BrowserTrackEdit::writeTrack(ContentEntryTrack& track, const FormWrite& w, bool allMode) const
{
    for (size_t i = 0; i < kTextFields.size(); ++i)
        if (w.texts[i]) storeText(track, kTextFields[i].attribute, *w.texts[i]);

    if (!allMode) {
        // The comparison keeps an unchanged path from reaching setLocation at all.
        if (!m_pathText.empty() && m_pathText != track.getLocation().fullPath())
            track.setLocation(Hcy::GP::FileName(m_pathText), track.getVolumeId());
    } else if (!m_pathText.empty()) {
        // In a group m_pathText is a folder. Only the directory is replaced, on a copy of the
        // location, so each track keeps its own file name.
        Hcy::GP::FileName moved(track.getLocation());
        moved.setDirectory(m_pathText, true);
        if (moved.fullPath() != track.getLocation().fullPath()) track.setLocation(moved, track.getVolumeId());
    }

    if (w.trackNo == FormWrite::Set) track.setTrackNumber(w.trackNoValue);
    else if (w.trackNo == FormWrite::Clear) track.setTrackNumber(0);

    if (w.bpm == FormWrite::Set) {
        // The field may show the tempo less exactly than the track holds it. A difference below
        // the tolerance is taken for the same tempo and leaves the stored value as it is; a value
        // that is not finite is ignored.
        if (std::isfinite(w.bpmValue) && std::fabs(w.bpmValue - track.getBpm()) >= kBpmTolerance) {
            track.setAttr24Float(w.bpmValue);
            // Goes together with the tempo: 1 beside one that is set, 0 beside one that is
            // cleared. Writing one without the other would leave the pair out of step.
            track.setUnitFloat(1.0f);
        }
    } else if (w.bpm == FormWrite::Clear) {
        track.setAttr24Float(0.0f);
        track.setUnitFloat(0.0f);
    }

    if (w.autogain == FormWrite::Set) track.setPerceivedDb(w.autogainValue);
    else if (w.autogain == FormWrite::Clear) track.setPerceivedDb(0.0f);

    if (w.playcount == FormWrite::Set) track.setPlayCount(w.playcountValue);
    else if (w.playcount == FormWrite::Clear) track.setPlayCount(0);

    for (int32_t which = 0; which < 3; ++which) {
        if (w.dates[size_t(which)] == FormWrite::Set) storeDate(track, which, w.dateValues[size_t(which)]);
        else if (w.dates[size_t(which)] == FormWrite::Clear) storeDate(track, which, 0);
    }

    if (w.rating == FormWrite::Set) track.setRanking(w.ratingValue);
    else if (w.rating == FormWrite::Clear) track.setRanking(-1);
}

// Moves the form into the shown copy, or into the whole group, and no further: other collections
// see nothing until commitTo. The change marks add up over several calls, so edits made while
// stepping through tracks go out together with the next apply.
void BrowserTrackEdit::writeForm()
{
    if (m_working.empty()) return;
    // The copies are the private manager's own entries: its commit keeps
    // their change marks, which say what apply hands on.
    ContentCollectionMgr::CommitHandle handle;
    if (m_privateManager) m_privateManager->beginCommit(handle);
    FormWrite form;
    readForm(form);
    const auto write = [&](const SmartPtr<ContentEntryTrack>& track, bool allMode) {
        writeTrack(*track, form, allMode);
        // Copies without a mark are left out of the private commit.
        if (m_privateManager && track->getChangedMask() != 0)
            m_privateManager->applyChange(handle, SmartPtr<ContentEntry>(track.get()),
                                          ContentCollectionMgr::CommitNoUpkeep);
    };
    if (m_index < 0) {
        for (const SmartPtr<ContentEntryTrack>& track : m_working) write(track, true);
    } else if (m_index < trackCount()) {
        write(m_working[size_t(m_index)], false);
    }
    if (m_privateManager) m_privateManager->endCommit(handle);
}

// Sends the marked copies to one manager, which apply does for up to two. The main flag silences
// the second pass: a track that is gone there is skipped without being logged or counted.
void BrowserTrackEdit::commitTo(const SmartPtr<ContentCollectionMgr>& manager, bool main, int32_t& vanished)
{
    ContentCollectionMgr::CommitHandle handle;
    manager->beginCommit(handle);
    for (int32_t i = trackCount() - 1; i >= 0; --i) {
        const SmartPtr<ContentEntryTrack>& copy = m_working[size_t(i)];
        if (!manager->containsEntry(m_ids[size_t(i)])) {
            // Deleted in the background: this one is skipped, the others go.
            if (!main) {
                writeLog(kLogError, Hcy::GP::String(kVanishedError));
                ++vanished;
            }
            continue;
        }
        // Only what the user changed goes in, so a value changed in the
        // background meanwhile stays: a commit copies the changed
        // attributes alone from an entry of the manager's own collection.
        if (copy->getChangedMask() == 0) continue;
        ContentCollection* target = manager->getCollection().get();
        if (manager->isOwnerThread() && target) {
            // On the owner thread the commit is applied before applyChange
            // returns: for that call the working copy passes for an entry
            // of the target's collection (which also lets a moved location
            // re-key the entry there), and then returns to the private one.
            ContentCollection* own = copy->getCollection();
            copy->setCollection(target);
            manager->applyChange(handle, SmartPtr<ContentEntry>(copy.get()), 0);
            // The copy must get its own collection back before the loop goes on, since it is still
            // an entry of the private manager.
            copy->setCollection(own);
            continue;
        }
        // Elsewhere the commit waits in a queue: a fresh copy of the entry
        // as it stands takes the working copy's changed attributes, and one
        // whose changes come to nothing commits nothing.
        SmartPtr<ContentEntry> fresh = manager->lookupEntryCopy(m_ids[size_t(i)]);
        SmartPtr<ContentEntryTrack> track = fresh ? fresh->asTrack() : SmartPtr<ContentEntryTrack>();
        // asTrack gives the track view of the same fresh entry, so its mask shows whether copyTo
        // brought in any difference.
        if (!track || !copy->copyTo(fresh, true) || track->getChangedMask() == 0) continue;
        manager->applyChange(handle, fresh, 0);
    }
    manager->endCommit(handle);
}

// Commits the edits and keeps the form open on the same track. The result is the number of tracks
// that had vanished from the selection's manager. The form is written into the copies first, or
// the values on screen would be missing from the commit.
int32_t BrowserTrackEdit::apply()
{
    writeForm();
    int32_t vanished = 0;
    if (!m_selectionManager || m_working.empty()) return 0;
    m_applied = true;
    commitTo(m_selectionManager, false, vanished);
    SmartPtr<ContentCollectionMgr> main = m_engine ? engineCollectionMgr(m_engine) : SmartPtr<ContentCollectionMgr>();
    // When the selection already belongs to the engine's collection, a second pass would only
    // repeat the first. The change marks are cleared after both passes, because each of them reads
    // the marks to know what to send.
    if (main && main != m_selectionManager) {
        int32_t ignored = 0;
        commitTo(main, true, ignored);
    }
    // The copies now agree with the collection: what is applied is applied
    // once, and the next fill starts from it.
    for (const SmartPtr<ContentEntryTrack>& copy : m_working) copy->clearChangedAttributes();
    fillForm();
    return vanished;
}

// Common end of OK and cancel. The listeners are told first, while the copies and the selection
// still exist, and only then is the edit taken down.
void BrowserTrackEdit::finish(bool done)
{
    m_sinks.notify([done](void* sink) {
        auto* listener = static_cast<BrowserTrackEditSink*>(sink);
        if (done) listener->onTrackEditDone();
        else listener->onTrackEditCancelled();
    });
    dropWorkingCopies();
    m_selection.reset();
    m_selectionManager.reset();
    // The editor leaves with a field perhaps still holding the keyboard:
    // the mappings work again.
    setDeviceIOFlag(0);
}

// The form is left in group mode, and the count of vanished tracks that apply returns is not
// passed on.
void BrowserTrackEdit::confirm()
{
    apply();
    m_index = -1;
    finish(true);
}

// Writes nothing, so edits held in the copies are lost; what an earlier apply has committed stays.
void BrowserTrackEdit::cancel() { finish(false); }

void BrowserTrackEdit::previous()
{
    writeForm();
    // Steps back in a ring. With 3 tracks, both the group view at -1 and track 0 lead to index 2,
    // then 1, then 0.
    m_index = m_index <= 0 ? trackCount() - 1 : m_index - 1;
    fillForm();
}

void BrowserTrackEdit::next()
{
    writeForm();
    // From the group view this goes to the first track, and the last one wraps to the first as
    // well. Stepping does not lead back to the group; selectAll does.
    m_index = m_index < 0 ? 0 : (m_index + 1 >= trackCount() ? 0 : m_index + 1);
    fillForm();
}

void BrowserTrackEdit::selectAll()
{
    // Written before the index changes, since writeForm uses m_index to find its target: the other
    // way round, one track's values would go into the whole group.
    writeForm();
    m_index = -1;
    fillForm();
}
