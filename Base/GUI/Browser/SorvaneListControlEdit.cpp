// The track list's in-place editing, its rating selector, prelisten and
// find-related buttons.

#include "Base/GUI/Browser/SorvaneListControl.h"

#include "Base/Controls/EngineHooks.h"
#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentEntryTrack.h"
#include "libs/tkl/EditValue.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/TextEditControl.h"

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

using Hcy::GP::String;
using Hcy::TKL::EditValue;
using Hcy::TKL::DETAIL::ListNotification;

namespace {

// The text as narrow ASCII: non-empty and every unit 1..127.
bool asciiText(const String& text, std::string& out)
{
    // Empty text fails before out is touched, while a bad unit further on leaves out partly
    // filled, so callers may use out only after a true result.
    if (text.empty()) return false;
    out.clear();
    out.reserve(text.size());
    for (char16_t unit : text) {
        if (unit < 1 || unit > 127) return false;
        out.push_back(char(unit));
    }
    return true;
}

// The whole text as an int, as a stream extracts one, white space around
// allowed and nothing else.
bool plainInteger(const String& text, int32_t& value)
{
    std::string narrow;
    if (!asciiText(text, narrow)) return false;
    std::istringstream in(narrow);
    in.imbue(std::locale::classic());
    if (!(in >> value)) return false;
    in >> std::ws;
    // The input has to be used up: "12 " passes, while "3 of 12" fails although value already
    // holds 3, so value means nothing after a false result.
    return in.eof();
}

// An int at the stream's position, as "%d" reads one: leading white space,
// a sign, digits, within the 32-bit range.
bool scanInt(std::istringstream& in, int32_t& value)
{
    // Reads into a local because a failed stream extraction can overwrite its target. The caller's
    // value stays as it was on failure, which the date parsing in commitCellText relies on for its
    // month and day.
    int32_t v = 0;
    if (!(in >> v)) return false;
    value = v;
    return true;
}

// A literal after optional white space.
bool scanLiteral(std::istringstream& in, const char* literal)
{
    in >> std::ws;
    // A mismatch stops at the first differing character and does not put back what was already
    // taken, so after false the stream is no longer where it started.
    for (const char* c = literal; *c; ++c) {
        if (in.peek() != *c) return false;
        in.get();
    }
    return true;
}

bool editableColumn(int32_t id)
{
    switch (id) {
    case 2: case 3: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13:
    case 16: case 17: case 18: case 19: case 20: case 23: case 26: case 27: return true;
    default: return false;
    }
}

} // namespace

// Stream defaults give up to six significant digits and no trailing zeros: 128.0f becomes 128,
// 127.98f becomes 127.98. The classic locale keeps the point as decimal sign whatever the global
// locale is, which matters because findRelatedQuery puts the result into a search query.
Hcy::GP::String SorvaneListControl::formatNumber(float value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return Hcy::GP::W(out.str());
}

// Escapes the backslash as well as the quote; otherwise a value ending in a backslash would place
// it right before the closing quote. A value of Say "hi" comes out as "Say \"hi\"", and an empty
// value as a pair of quotes.
Hcy::GP::String SorvaneListControl::quoteSearchValue(const Hcy::GP::String& value)
{
    String quoted = u"\"";
    for (char16_t unit : value) {
        if (unit == u'"' || unit == u'\\') quoted.push_back(u'\\');
        quoted.push_back(unit);
    }
    quoted.push_back(u'"');
    return quoted;
}

// ---- the cells' values --------------------------------------------------------------------------

void SorvaneListControl::getCellValue(int32_t row, int32_t key, Hcy::TKL::EditValue& value)
{
    if (!m_list) {
        value.setString(String());
        return;
    }
    const int32_t index = rowToEntryIndex(row);
    if (index < 0) {
        value.setString(u"entry not found");
        return;
    }
    // The row being painted has its entry at hand in m_paintEntry, which is passed along with the
    // index; other rows go by the index alone.
    if (row == m_paintRow) m_list->cellValueOfEntry(m_paintEntry.get(), index, key, value);
    else m_list->getCellValue(index, key, value);
}

// The answer depends on the column alone, so BPM gets a text editor here even where the row's
// track is locked. isCellEditable is the one that looks at the lock.
int32_t SorvaneListControl::getEditorKind(int32_t key)
{
    return editableColumn(key) || key == ColBpm ? EditorText : 0;
}

bool SorvaneListControl::isCellEditable(int32_t row, int32_t columnId)
{
    if (!m_editable) return false;
    if (editableColumn(columnId)) return true;
    if (columnId != ColBpm) return false;
    SmartPtr<ContentEntryTrack> track = trackAtRow(row);
    return track && !track->isBpmLocked();
}

// Takes a column position, while the editing rules go by column id, so keyAtPosition has to
// convert it first.
bool SorvaneListControl::canEditCell(int32_t row, int32_t column)
{
    return isCellEditable(row, keyAtPosition(column));
}

bool SorvaneListControl::beginEdit(int32_t row, int32_t column)
{
    if (!ListControlCustomControls::beginEdit(row, column)) return false;
    SmartPtr<ContentEntry> edited = entryAtRow(row);
    // Remembers the entry itself because a row number can come to mean another track while the
    // editor is open. An id of 0 stands for no entry, and notify then writes nothing.
    m_editEntryId = edited ? edited->getLocationId() : 0;
    // Without an engine the edit still counts as begun, but the recheck, the device flag and the
    // editor's font and selection are skipped.
    if (!m_engine) return true;
    // The recheck runs only on the collection's owner thread and only for entries of the track
    // type; in other cases editing goes on with the data as it is.
    if (SmartPtr<ContentEntry> entry = entryAtRow(row); entry && m_collection && m_collection->isOwnerThread() &&
                                                         entry->isType(ContentEntryTypeTrack)) {
        // The file's facts and tags brought up to date first.
        uint32_t id = entry->getLocationId();
        m_collection->recheckTrack(&id);
    }
    setDeviceIOFlag(1);
    if (Hcy::TKL::TextEditControl* editor = textEditor()) {
        editor->setFont(kEditorFont);
        editor->selectAll();
    }
    return true;
}

// isEditing is asked before the base class call, because that call ends the edit the question is
// about. cancelEdit keeps the same order, so both ways out clear the flag that beginEdit set.
void SorvaneListControl::endEdit(bool notify, int32_t sourceEvent, const void* sourceData)
{
    if (isEditing()) setDeviceIOFlag(0);
    ListControlCustomControls::endEdit(notify, sourceEvent, sourceData);
}

void SorvaneListControl::cancelEdit(bool notify)
{
    if (isEditing()) setDeviceIOFlag(0);
    ListControlCustomControls::cancelEdit(notify);
}

bool SorvaneListControl::notify(int32_t event, ListNotification& record)
{
    if (event == Hcy::TKL::DETAIL::ListEditorChanged && textEditor()) {
        const int32_t id = keyAtPosition(record.column);
        // Rows removed while the editor was open would put the text into
        // another track: only the entry the edit began on takes it.
        if (m_editEntryId != 0) commitCellText(record.row, id, textEditor()->getText(), m_editEntryId);
        invalidatePreferredWidths();
        invalidate();
    }
    return ListControlCustomControls::notify(event, record);
}

// ---- writing an edit ----------------------------------------------------------------------------

bool SorvaneListControl::commitCellText(int32_t row, int32_t columnId, const Hcy::GP::String& text,
                                        uint32_t expectedId)
{
    SmartPtr<ContentEntryTrack> track = trackAtRow(row);
    // An expectedId of 0 turns the identity check off, which is why notify tests m_editEntryId
    // before it calls. Any other id must match the track now in the row.
    if (!track || (expectedId != 0 && track->getLocationId() != expectedId)) return false;
    std::string narrow;
    const bool ascii = asciiText(text, narrow);
    // Input that a case rejects leaves the field as it was, but control still reaches commitTrack
    // and the result is true. False means only that the row had no matching track.
    switch (columnId) {
    case ColTitle: track->setTitle(text); break;
    case ColArtist: track->setArtist(text); break;
    case ColRelease: track->setAlbum(text); break;
    case ColLabel: track->setLabel(text); break;
    case ColGenre: track->setGenre(text); break;
    case ColKey: track->setKey(text); break;
    case ColComment: track->setComment(text); break;
    case ColKeyLyrics: track->setKeyLyrics(text); break;
    case ColComment2: track->setRating(text); break;
    case ColRemixer: track->setRemixer(text); break;
    case ColProducer: track->setProducer(text); break;
    case ColMix: track->setMix(text); break;
    case ColCatalogNo: track->setCatalogNumber(text); break;
    case ColBpm: {
        float bpm = 0.0f;
        if (ascii) {
            std::istringstream in(narrow);
            in.imbue(std::locale::classic());
            // Extraction stops at the first character that cannot belong to the number, so "128.5
            // BPM" gives 128.5. Text without a leading number gives 0, which the range test below
            // drops.
            if (!(in >> bpm)) bpm = 0.0f;
        }
        if (std::isfinite(bpm) && bpm >= 40.0f && bpm <= 300.0f) track->setAttr24Float(bpm);
        break;
    }
    case ColTrack: {
        int32_t number = 0;
        // A lone number replaces the whole pair: "7" sets track 7 and clears the count to 0. A
        // negative one is dropped here and does not go on to the "of" form.
        if (plainInteger(text, number)) {
            if (number >= 0) {
                track->setTrackNumber(number);
                track->setTrackCount(0);
            }
            break;
        }
        if (!ascii) break;
        std::istringstream in(narrow);
        in.imbue(std::locale::classic());
        int32_t of = 0;
        // All three parts must be read before either setter runs, so "3 of" changes nothing while
        // "3 of 12" sets track 3 and count 12. White space around "of" is optional.
        if (scanInt(in, number) && scanLiteral(in, "of") && scanInt(in, of)) {
            if (number >= 0) track->setTrackNumber(number);
            if (of >= 0) track->setTrackCount(of);
        }
        break;
    }
    case ColReleaseDate:
    case ColLastPlayed:
    case ColImportDate: {
        if (!ascii) break;
        std::istringstream in(narrow);
        in.imbue(std::locale::classic());
        // Month and day start at 0, and a part that is missing or unreadable stays 0, to be turned
        // into 1 below. "2021/5" thus becomes 1 May 2021, and "2021" becomes 1 January 2021.
        int32_t year = 0, month = 0, day = 0;
        if (!scanInt(in, year)) break;
        if (in.peek() == '/') {
            in.get();
            if (scanInt(in, month) && in.peek() == '/') {
                in.get();
                scanInt(in, day);
            }
        }
        // A year outside 1001 to 2999 rejects the whole date, whereas a bad day or month is only
        // replaced: "2021/13/4" is stored as 4 January 2021.
        if (year < 1001 || year > 2999) break;
        if (day < 1 || day > 31) day = 1;
        if (month < 1 || month > 12) month = 1;
        if (columnId == ColReleaseDate) track->setReleaseDate(day, month, year);
        else if (columnId == ColLastPlayed) track->setLastPlayed(day, month, year);
        else track->setImportDate(day, month, year);
        break;
    }
    case ColPlayCount: {
        int32_t count = 0;
        if (plainInteger(text, count) && count >= 0) track->setPlayCount(count);
        break;
    }
    default: break;
    }
    commitTrack(track, true);
    if (Hcy::TKL::TextEditControl* editor = textEditor()) editor->setText(u"");
    return true;
}

void SorvaneListControl::commitTrack(const SmartPtr<ContentEntryTrack>& track, bool alsoMain)
{
    // The list's own collection is written first. The main collection follows only on request, and
    // is skipped when it is the same object, so one edit is not committed twice.
    if (m_collection) m_collection->commitChange(track, ContentCollectionMgr::CommitOnlyIfPresent);
    if (!alsoMain) return;
    SmartPtr<ContentCollectionMgr> main = engineCollectionMgr(m_engine);
    if (!main || main == m_collection) return;
    // A track the main collection does not hold is not added to it; a tag write is requested for
    // the track instead.
    if (main->containsEntry(track->getLocationId()))
        main->commitChange(track, ContentCollectionMgr::CommitOnlyIfPresent);
    else
        track->requestTagWrite();
}

// ---- the cell buttons ---------------------------------------------------------------------------

int32_t SorvaneListControl::buttonColumn(int32_t id) const
{
    // Maps a control id to the column whose cells carry it. The result is -1 for unknown ids, and
    // for 136 to 141 while m_extraButtons is off.
    switch (id) {
    case 125: return ColArtist;
    case 126: return ColRelease;
    case 127: return ColLabel;
    case 128: return ColGenre;
    case 129: return ColComment;
    case 130: return ColProducer;
    case 131: return ColMix;
    case 132: return ColBpm;
    case 133: return ColRating;
    case 134: return ColPrelisten;
    case 135: return ColCoverArt;
    case 136: return m_extraButtons ? ColArtist : -1;
    case 137: return m_extraButtons ? ColTitle : -1;
    case 138: return m_extraButtons ? ColRelease : -1;
    case 139: return m_extraButtons ? ColLabel : -1;
    case 140: return m_extraButtons ? ColRemixer : -1;
    case 141: return m_extraButtons ? ColProgress : -1;
    default: return -1;
    }
}

void SorvaneListControl::getControlRange(int32_t& first, int32_t& last)
{
    // Half-open for the toolkit: 125..141 inclusive. The toolkit makes the
    // buttons when the list is attached, before the page applies its flags,
    // so all are made; those the flags leave out take no room and never go
    // live.
    first = kFirstButton;
    last = kLastButton + 1;
}

std::vector<int32_t> SorvaneListControl::getControlKeys()
{
    std::vector<int32_t> keys;
    // One key is pushed for each id, -1 included, so the position in the vector stays equal to the
    // id minus kFirstButton.
    for (int32_t id = kFirstButton; id <= kLastButton; ++id) keys.push_back(buttonColumn(id));
    return keys;
}

std::unique_ptr<Hcy::TKL::Control> SorvaneListControl::createCellControl(int32_t index, bool asTemplate)
{
    std::unique_ptr<Hcy::TKL::Control> made;
    if (index == kRatingSelector) {
        auto selector = std::make_unique<Hcy::TKL::SelectorControl>("Selector", index);
        selector->setMinimum(0.0f);
        selector->setMaximum(5.0f);
        // Six positions, 0..5 stars: five intervals of the toolkit's steps.
        selector->setStepCount(5);
        selector->setPictureId(kRatingStripPicture);
        made = std::move(selector);
        made->setVisible(true);
        made->setEnabled(true);
        return made;
    }
    auto button = std::make_unique<Hcy::TKL::SwitchControl>("Switch", index);
    uint32_t picture = 0;
    if ((index >= 125 && index <= 132) || index == 141) picture = 29;
    else if (index == kPrelistenButton) picture = 28;
    else if (index >= 136 && index <= 140) picture = 91;
    // A switch made in code starts with a solid grey panel: a cell button
    // shows its picture and nothing else, and one without a picture (the
    // Cover Art cell's) is an invisible place to click. Left grey, every
    // shown button was a grey block over its cell.
    button->setPanelType(picture ? Hcy::TKL::TextPanelPicture : Hcy::TKL::TextPanelNone);
    button->setPicture(picture);
    button->setRect(Hcy::UIA::Rect{0, 0, kButtonWidth, kButtonWidth});
    made = std::move(button);
    (void)asTemplate;
    if ((index >= 125 && index <= 132) || index == 141) {
        made->setEnabled(m_findRelatedButtons);
        made->setVisible(m_findRelatedButtons);
        if (!m_findRelatedButtons) made->setRect(Hcy::UIA::Rect{0, 0, 0, kButtonWidth});
        // The list keeps a plain pointer while ownership goes to the caller with the return value,
        // so these pointers are valid only as long as the toolkit keeps the controls.
        m_findRelatedControls.push_back(made.get());
    } else if (index >= 136 && index <= 140) {
        const bool on = m_extraButtons && m_findRelatedButtons;
        made->setEnabled(on);
        made->setVisible(on);
        if (!on) made->setRect(Hcy::UIA::Rect{0, 0, 0, kButtonWidth});
        m_extraControls.push_back(made.get());
    } else {
        made->setEnabled(true);
        made->setVisible(true);
    }
    return made;
}

bool SorvaneListControl::buttonShown(int32_t id, int32_t row)
{
    if ((id >= 125 && id <= 132) || (id >= 136 && id <= 140)) return m_findRelatedButtons;
    if (id == kPrelistenButton) return true;
    if (id == kRatingSelector) {
        if (!m_editable) return false;
        // The rating selector needs a track to read from and write to, so an editable list still
        // hides it on rows that hold something else.
        SmartPtr<ContentEntryTrack> track = trackAtRow(row);
        return track != nullptr;
    }
    return m_editable;
}

bool SorvaneListControl::acceptControl(Hcy::TKL::Control& control, int32_t row, int32_t)
{
    const int32_t id = control.getId();
    if (!buttonShown(id, row)) return false;
    if (id == kRatingSelector) {
        SmartPtr<ContentEntryTrack> track = trackAtRow(row);
        if (!track) return false;
        // The selector is loaded with the row's own rating before it is accepted. Stored rankings
        // run in steps of 51 per star, so 153 shows as 3; negative rankings count as 0.
        if (auto* selector = dynamic_cast<Hcy::TKL::SelectorControl*>(&control))
            selector->setValue(float(std::max(track->getRanking(), 0)) / 51.0f);
    }
    return true;
}

void SorvaneListControl::onControlChanged(int32_t index, void*, int32_t row, int32_t)
{
    if (index == kRatingSelector) {
        if (auto* selector = dynamic_cast<Hcy::TKL::SelectorControl*>(liveControl(index)))
            setRowRating(row, selector->getValue());
    } else if (index == kPrelistenButton) {
        prelisten(row);
    } else if (index >= 125 && index <= 132) {
        findRelated(index, row);
    }
}

void SorvaneListControl::setRowRating(int32_t row, float stars)
{
    SmartPtr<ContentEntryTrack> track = trackAtRow(row);
    if (!track) return;
    // Rounds to the nearest whole star and clamps to 0..5 before scaling: 3.4 becomes 3 and is
    // stored as 153, and five stars give 255.
    const int32_t whole = std::clamp(int32_t(std::floor(stars + 0.5f)), 0, 5);
    track->setRanking(whole * 51);
    // Passing false keeps the change to the list's own collection, unlike a text edit, which also
    // goes to the main one.
    commitTrack(track, false);
    invalidate();
}

void SorvaneListControl::prelisten(int32_t row)
{
    SmartPtr<ContentEntry> entry = entryAtRow(row);
    notifySinks([&](SorvaneListControlSink& sink) { sink.onPrelisten(entry); });
}

// Builds a query in the search syntax from one field of the row's track: text fields are quoted
// and matched with =, BPM uses ~ and a bare number, as in $BPM ~ 128. An empty result means no
// track or an id without a query, and findRelated stops on it.
Hcy::GP::String SorvaneListControl::findRelatedQuery(int32_t id, int32_t row)
{
    SmartPtr<ContentEntryTrack> track = trackAtRow(row);
    if (!track) return String();
    switch (id) {
    case 125: return String(u"$ARTIST = ") + quoteSearchValue(track->getArtist());
    case 126: return String(u"$RELEASE = ") + quoteSearchValue(track->getAlbum());
    case 127: return String(u"$LABEL = ") + quoteSearchValue(track->getLabel());
    case 128: return String(u"$GENRE = ") + quoteSearchValue(track->getGenre());
    case 129: return String(u"$COMMENT = ") + quoteSearchValue(track->getComment());
    case 130: return String(u"$PRODUCER = ") + quoteSearchValue(track->getProducer());
    case 131: return String(u"$MIX = ") + quoteSearchValue(track->getMix());
    case 132: return String(u"$BPM ~ ") + formatNumber(track->getBpm());
    default: return String();
    }
}

void SorvaneListControl::findRelated(int32_t id, int32_t row)
{
    const String query = findRelatedQuery(id, row);
    if (query.empty()) return;
    SmartPtr<ContentEntryTrack> track = trackAtRow(row);
    SearchExpression expression;
    // A query that does not parse still goes out with what the parser left.
    parseSearchExpression(query, expression);
    // For BPM the sinks get the track's number formatted as in the query; for other fields they
    // get the text held by the parsed expression.
    const String display = expression.getField() == SearchBpm && track ? formatNumber(track->getBpm())
                                                                        : expression.getText();
    const int32_t attribute = expression.getField();
    notifySinks([&](SorvaneListControlSink& sink) { sink.onFindRelated(display, attribute, expression); });
}
