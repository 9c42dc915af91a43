// The track editor on the program's own form and a real collection of our
// own WAV files: what it shows for one and for several tracks, what it
// writes back (only what the user changed), tabbing, the value menus, and a
// track deleted while the editor is open.

#include "Base/GUI/Browser/BrowserTrackEdit.h"
#include "Base/Controls/EngineHooks.h"

#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/TrackAttributes.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyState.h"
#include "tests/Base/GUI/Browser/BrowserFormsTestSupport.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace TrackListTest;
using BE = BrowserTrackEdit;

// Puts the day in bits 0 to 7, the month in bits 8 to 15 and the year from bit 16 up, so 12 March
// 2020 becomes 0x07E4030C. Nothing is masked, so a day or month above 255 would spill into the
// next part.
constexpr int32_t packedOf(int32_t day, int32_t month, int32_t year) { return day | (month << 8) | (year << 16); }

// Appends one word with a trailing space per call, so comparing the whole string checks which
// notices came, how many and in what order.
class Sink : public BrowserTrackEditSink {
public:
    void onTrackEditDone() override { calls += "done "; }
    void onTrackEditCancelled() override { calls += "cancelled "; }
    std::string calls;
};

class TrackEditTest : public CollectionOnDisk {
protected:
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        // The toolkit has to run before the form is loaded, and the form must be loaded before
        // initControls() can work on its controls. A failed ASSERT here keeps the test body from
        // running.
        toolkit = std::make_unique<BrowserFormsTest::Toolkit>();
        ASSERT_TRUE(toolkit->started);
        edit = std::make_unique<BrowserTrackEdit>();
        ASSERT_TRUE(toolkit->load(*edit, BE::kForm));
        edit->initControls();
        edit->setContext(&engine, 0);
        edit->addSink(&sink);
    }
    void TearDown() override
    {
        // The sink is a member declared after the editor, so it would be destroyed first. Removing
        // it and destroying the editor here, before the toolkit goes, leaves no registered pointer
        // to a dead sink.
        edit->removeSink(&sink);
        edit.reset();
        toolkit.reset();
        CollectionOnDisk::TearDown();
    }
    void selectRows(std::initializer_list<int32_t> rows)
    {
        // Only adds rows to the selection. A test that wants fewer rows than before must clear the
        // list selection first.
        for (int32_t row : rows) ASSERT_TRUE(manager->setListSelection(collection->getPath(), row, true));
    }
    SmartPtr<ContentEntryTrack> stored(size_t i) const
    {
        // Looks the track up afresh by its location id and gives the collection's own entry, not a
        // copy: a value set through one call is seen by the next. Tests that set values this way
        // commit them afterwards.
        return manager->lookupEntry(tracks[i]->getLocationId())->asTrack();
    }
    // The user enters a field, types the text and leaves it.
    void type(int32_t field, const String& text)
    {
        edit->onControlEvent(field, Hcy::TKL::EventTouchBegin, nullptr);
        edit->setFieldText(field, text);
        edit->onControlEvent(field, Hcy::TKL::EventTouchEnd, nullptr);
    }
    // The same enter, change and leave sequence as type(), for fields that hold a number.
    void typeValue(int32_t field, float value)
    {
        edit->onControlEvent(field, Hcy::TKL::EventTouchBegin, nullptr);
        edit->setFieldValue(field, value);
        edit->onControlEvent(field, Hcy::TKL::EventTouchEnd, nullptr);
    }
    // Enters and leaves a field without changing it.
    void passThrough(int32_t field)
    {
        edit->onControlEvent(field, Hcy::TKL::EventTouchBegin, nullptr);
        edit->onControlEvent(field, Hcy::TKL::EventTouchEnd, nullptr);
    }
    // Every stored entry as the collection holds it, for comparison.
    std::vector<SmartPtr<ContentEntry>> snapshot() const
    {
        std::vector<SmartPtr<ContentEntry>> copies;
        // Copies are needed because stored() gives the live entries. Holding those would compare
        // an entry with itself after an edit and always match.
        for (const auto& t : tracks) copies.push_back(manager->lookupEntryCopy(t->getLocationId()));
        return copies;
    }
    // A control the form lacks counts as not visible, so a check for a hidden control needs a
    // second one that the control exists.
    bool visible(int32_t key) const { return edit->findControl(key) && edit->findControl(key)->isVisible(); }

    std::unique_ptr<BrowserFormsTest::Toolkit> toolkit;
    std::unique_ptr<BrowserTrackEdit> edit;
    Sink sink;
};

TEST_F(TrackEditTest, OneTrackHidesTheTrackButtonsAndShowsItsValues)
{
    addTracks({{"Solo", "Blue", 128.0f, 52}});
    SmartPtr<ContentEntryTrack> t = stored(0);
    t->setBitrate(320000);
    // Both dates are zeroed explicitly, so that the "no date" display below does not depend on
    // what adding a track fills in.
    t->setReleaseDatePacked(0);
    t->setImportDatePacked(0);
    t->setLastPlayedPacked(packedOf(12, 3, 2020));
    ASSERT_TRUE(manager->commitChange(t, 0));
    selectRows({0});
    // The true limits the edit to the selected rows of the list.
    ASSERT_TRUE(edit->editEntries(collection, true));
    EXPECT_EQ(edit->currentIndex(), 0);
    for (int32_t key : {BE::BtPrevious, BE::BtNext, BE::BtSelectAll, BE::Counter}) {
        EXPECT_FALSE(visible(key)) << key;
        // Hiding alone is not enough: the buttons must be disabled as well. The lookup also needs
        // each control to be present on the form.
        EXPECT_FALSE(edit->findControl(key)->isEnabled()) << key;
    }
    EXPECT_EQ(edit->fieldText(BE::EdTitle), String(u"Solo"));
    EXPECT_TRUE(edit->switchOn(BE::SwTitle));
    EXPECT_FALSE(edit->switchOn(BE::SwRemixer)) << "an empty text has its switch off";
    EXPECT_FLOAT_EQ(edit->fieldValue(BE::EdRating), 2.0f) << "ranking 52 is two stars (rounded up)";
    EXPECT_TRUE(edit->switchOn(BE::SwRating));
    EXPECT_EQ(edit->labelText(BE::BitrateLabel), String(u"320 KBit"));
    EXPECT_EQ(edit->labelText(BE::Counter), String(u"1 / 1"));
    EXPECT_EQ(edit->pathText(), t->getLocation().fullPath());
    // The dates: 0 shows the default with the switch off.
    const struct {
        int32_t sw, year, month, day;
        float y, m, d;
        bool on;
    } dates[] = {{BE::SwReleased, BE::EdReleaseYear, BE::EdReleaseMonth, BE::EdReleaseDay, 1900, 1, 1, false},
                 {BE::SwImported, BE::EdImportYear, BE::EdImportMonth, BE::EdImportDay, 1950, 1, 1, false},
                 {BE::SwLastPlayed, BE::EdLastYear, BE::EdLastMonth, BE::EdLastDay, 2020, 3, 12, true}};
    for (const auto& d : dates) {
        EXPECT_FLOAT_EQ(edit->fieldValue(d.year), d.y) << d.sw;
        EXPECT_FLOAT_EQ(edit->fieldValue(d.month), d.m) << d.sw;
        EXPECT_FLOAT_EQ(edit->fieldValue(d.day), d.d) << d.sw;
        EXPECT_EQ(edit->switchOn(d.sw), d.on) << d.sw;
    }
    EXPECT_FALSE(edit->switchOn(BE::SwAutogain)) << "a track never analysed shows no loudness";
}

TEST_F(TrackEditTest, OkWithoutEditsChangesNothingInTheCollection)
{
    // The second track carries the "no value" cases, tempo 0 and ranking -1. The first has ranking
    // 52, which shows as two stars; writing those two stars back would turn it into 102.
    addTracks({{"Alpha", "A", 120.0f, 52}, {"Alpha", "B", 0.0f, -1}, {"Beta", "C", 97.5f, 255}});
    stored(0)->setPerceivedDb(-3.5f);
    ASSERT_TRUE(manager->commitChange(stored(0), 0));
    const std::vector<SmartPtr<ContentEntry>> before = snapshot();
    // One track, then all three, each with OK and nothing edited, and with
    // every field tabbed through unchanged.
    for (bool all : {false, true}) {
        for (bool tabThrough : {false, true}) {
            // selectRows() only adds, so each round clears what the round before selected.
            manager->clearListSelection(collection->getPath());
            if (all) selectRows({0, 1, 2});
            else selectRows({0});
            ASSERT_TRUE(edit->editEntries(collection, true));
            // Entering and leaving a field sends the same events as typing. The editor must
            // therefore compare values and not take a visit for a change.
            if (tabThrough)
                for (int32_t field : BE::kTabOrder) passThrough(field);
            edit->confirm();
            const std::vector<SmartPtr<ContentEntry>> after = snapshot();
            for (size_t i = 0; i < tracks.size(); ++i)
                EXPECT_TRUE(after[i]->equals(before[i])) << "track " << i << " all " << all << " tab " << tabThrough;
        }
    }
    EXPECT_EQ(stored(0)->getRanking(), 52) << "the ranking is not rounded to whole stars";
    EXPECT_FLOAT_EQ(stored(0)->getPerceivedDb(), -3.5f);
    EXPECT_FALSE(stored(1)->hasPerceivedDb()) << "not analysed stays not analysed";
    EXPECT_FLOAT_EQ(stored(1)->getBpm(), 0.0f);
    // One notice for each of the four rounds: confirm() reports done even when there was nothing
    // to write.
    EXPECT_EQ(sink.calls, "done done done done ");
}

TEST_F(TrackEditTest, AllModeShowsCommonValuesAndWritesTypedOnesToEveryTrack)
{
    addTracks({{"Alpha", "Same"}, {"Alpha", "Same"}, {"Beta", "Same"}});
    selectRows({0, 1, 2});
    ASSERT_TRUE(edit->editEntries(collection, true));
    // Index -1 stands for all tracks together. The form then shows a value only where the tracks
    // agree, and a differing one appears empty with its switch off.
    EXPECT_EQ(edit->currentIndex(), -1);
    EXPECT_EQ(edit->labelText(BE::Counter), String(u"ALL"));
    EXPECT_TRUE(visible(BE::BtNext));
    EXPECT_EQ(edit->fieldText(BE::EdTitle), String()) << "titles differ";
    EXPECT_FALSE(edit->switchOn(BE::SwTitle));
    EXPECT_EQ(edit->fieldText(BE::EdArtist), String(u"Same"));
    EXPECT_TRUE(edit->switchOn(BE::SwArtist));
    EXPECT_FALSE(edit->switchOn(BE::SwBpm));
    EXPECT_FALSE(edit->switchOn(BE::SwAutogain));
    type(BE::EdTitle, u"Gamma");
    EXPECT_TRUE(edit->switchOn(BE::SwTitle));
    edit->confirm();
    // The one typed title goes to all three tracks, although they had different titles before. The
    // artist was not touched and stays.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(stored(i)->getTitle(), String(u"Gamma")) << i;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(stored(i)->getArtist(), String(u"Same")) << i;
}

TEST_F(TrackEditTest, NumbersAreWrittenAsTypedAndClearedOnlyByTheirSwitch)
{
    addTracks({{"One", "A", 120.0f, 204}});
    SmartPtr<ContentEntryTrack> t = stored(0);
    t->setPerceivedDb(2.0f);
    t->setPlayCount(7);
    t->setTrackNumber(3);
    ASSERT_TRUE(manager->commitChange(t, 0));
    selectRows({0});
    const struct {
        const char* what;
        int32_t field;
        float typed;
        float bpm;
        float quality;
    } bpmCases[] = {{"below the tolerance", BE::EdBpm, 120.0005f, 120.0f, 0.0f},
                    {"a new tempo", BE::EdBpm, 121.25f, 121.25f, 1.0f}};
    for (const auto& c : bpmCases) {
        ASSERT_TRUE(edit->editEntries(collection, true));
        typeValue(c.field, c.typed);
        edit->confirm();
        EXPECT_FLOAT_EQ(stored(0)->getBpm(), c.bpm) << c.what;
        EXPECT_FLOAT_EQ(stored(0)->getBpmQuality(), c.quality) << c.what;
    }
    ASSERT_TRUE(edit->editEntries(collection, true));
    typeValue(BE::EdRating, 2.0f);
    typeValue(BE::EdPlaycount, 9.0f);
    edit->confirm();
    // Two stars are written as 2 x 51 = 102, the highest ranking that still shows as two.
    EXPECT_EQ(stored(0)->getRanking(), 102) << "two stars";
    EXPECT_EQ(stored(0)->getPlayCount(), 9);

    // Each switch turned off by the user clears its value.
    ASSERT_TRUE(edit->editEntries(collection, true));
    // setSwitch() plays the user's click. The cleared value differs by field: the ranking goes to
    // -1, while loudness, tempo, play count and track number go to 0.
    for (int32_t sw : {BE::SwRating, BE::SwAutogain, BE::SwBpm, BE::SwPlaycount, BE::SwTrackNo}) edit->setSwitch(sw, false);
    edit->confirm();
    EXPECT_EQ(stored(0)->getRanking(), -1);
    EXPECT_TRUE(stored(0)->hasPerceivedDb()) << "cleared to 0 dB, not to not analysed";
    EXPECT_FLOAT_EQ(stored(0)->getPerceivedDb(), 0.0f);
    EXPECT_FLOAT_EQ(stored(0)->getBpm(), 0.0f);
    EXPECT_FLOAT_EQ(stored(0)->getBpmQuality(), 0.0f);
    EXPECT_EQ(stored(0)->getPlayCount(), 0);
    EXPECT_EQ(stored(0)->getTrackNumber(), 0);
}

TEST_F(TrackEditTest, ADateIsWrittenOnlyOnceItsSwitchIsOn)
{
    addTracks({{"One", "A"}});
    SmartPtr<ContentEntryTrack> t = stored(0);
    t->setReleaseDatePacked(0);
    ASSERT_TRUE(manager->commitChange(t, 0));
    selectRows({0});
    ASSERT_TRUE(edit->editEntries(collection, true));
    // The year field shows the default 1900 while the track has no date. Leaving it untouched must
    // not store that default as a real release date.
    passThrough(BE::EdReleaseYear);
    edit->confirm();
    EXPECT_EQ(stored(0)->getReleaseDatePacked(), 0) << "entered and left: still no date";
    ASSERT_TRUE(edit->editEntries(collection, true));
    // Typing a date part is enough to turn the date's switch on. The three fields then join into
    // one packed value, here 0x07CF0704.
    typeValue(BE::EdReleaseYear, 1999);
    typeValue(BE::EdReleaseMonth, 7);
    typeValue(BE::EdReleaseDay, 4);
    edit->confirm();
    EXPECT_EQ(stored(0)->getReleaseDatePacked(), packedOf(4, 7, 1999));
}

TEST_F(TrackEditTest, PreviousNextAndSelectAllWriteTheFormAndMoveAround)
{
    addTracks({{"A", "x"}, {"B", "y"}, {"C", "z"}});
    selectRows({0, 1, 2});
    ASSERT_TRUE(edit->editEntries(collection, true));
    // The steps build on each other, starting from all tracks (-1). Next goes to the first track
    // and wraps from the last back to the first, not to ALL. Previous wraps from the first to the
    // last, and from ALL it also goes to the last. The final step leaves track 2 showing for the
    // edit below.
    const struct {
        void (BrowserTrackEdit::*move)();
        int32_t index;
        const char16_t* counter;
    } steps[] = {{&BE::next, 0, u"1 / 3"},     {&BE::next, 1, u"2 / 3"},     {&BE::next, 2, u"3 / 3"},
                 {&BE::next, 0, u"1 / 3"},     {&BE::previous, 2, u"3 / 3"}, {&BE::selectAll, -1, u"ALL"},
                 {&BE::previous, 2, u"3 / 3"}};
    for (const auto& s : steps) {
        (edit.get()->*s.move)();
        EXPECT_EQ(edit->currentIndex(), s.index);
        EXPECT_EQ(edit->labelText(BE::Counter), String(s.counter));
    }
    type(BE::EdTitle, u"Changed C");
    // Moving on is what carries the form into the working copy of track 2. The collection sees the
    // title only at confirm().
    edit->next();
    EXPECT_EQ(stored(2)->getTitle(), String(u"C")) << "written into the working copy only";
    EXPECT_EQ(edit->workingCopies()[2]->getTitle(), String(u"Changed C"));
    edit->confirm();
    EXPECT_EQ(stored(2)->getTitle(), String(u"Changed C"));
    EXPECT_EQ(stored(0)->getTitle(), String(u"A"));
}

TEST_F(TrackEditTest, ATrackDeletedMeanwhileIsSkippedAndTheOthersAreCommitted)
{
    addTracks({{"A", "x"}, {"B", "y"}, {"C", "z"}});
    selectRows({0, 1, 2});
    ASSERT_TRUE(edit->editEntries(collection, true));
    // Typed while all three tracks are shown, so the new artist is due for each of them, including
    // the one removed next.
    type(BE::EdArtist, u"New");
    TestSupport::LogCapture log;
    // The middle track is removed, so that there is one track on each side of the gap to prove
    // that apply() carries on past it.
    ASSERT_TRUE(manager->removeEntry(tracks[1]->getLocationId()));
    // The result counts the tracks that could not be written: 1 here, and 0 when all of them are
    // still there.
    EXPECT_EQ(edit->apply(), 1);
    EXPECT_EQ(log.count("Could not apply edit: Data has been changed in the background."), 1u);
    EXPECT_EQ(stored(0)->getArtist(), String(u"New")) << "the track below the vanished one is committed too";
    EXPECT_EQ(stored(2)->getArtist(), String(u"New"));
    EXPECT_FALSE(manager->containsEntry(tracks[1]->getLocationId())) << "the deleted track is not brought back";
}

TEST_F(TrackEditTest, CancelWritesNothingAndTellsTheSinks)
{
    addTracks({{"A", "x"}});
    selectRows({0});
    ASSERT_TRUE(edit->editEntries(collection, true));
    type(BE::EdTitle, u"Never");
    edit->cancel();
    EXPECT_EQ(stored(0)->getTitle(), String(u"A"));
    EXPECT_EQ(sink.calls, "cancelled ");
    // Cancelling also empties the editor, so it holds no tracks until the next editEntries().
    EXPECT_EQ(edit->trackCount(), 0);
}

TEST_F(TrackEditTest, TheColumnsButtonsApplyAndLeaveAsDoneOrCancelled)
{
    addTracks({{"A", "x"}});
    selectRows({0});
    // Calls go through the base class from here on, the way a holder that knows only that
    // interface would use the editor.
    BrowserTrackEditor& column = *edit;
    ASSERT_TRUE(edit->editEntries(collection, true));
    type(BE::EdTitle, u"Kept");
    column.applyChanges();
    // leaveEditor() reports done after applyChanges() and cancelled after restoreAttributes(),
    // which the sink's string at the end confirms.
    column.leaveEditor();
    EXPECT_EQ(stored(0)->getTitle(), String(u"Kept"));
    ASSERT_TRUE(edit->editEntries(collection, true));
    type(BE::EdTitle, u"Dropped");
    // Refills the form from the working copy. The typed text never reached that copy, so the title
    // from the first, applied edit comes back.
    column.restoreAttributes();
    EXPECT_EQ(edit->fieldText(BE::EdTitle), String(u"Kept")) << "Restore shows the working copy again";
    column.leaveEditor();
    EXPECT_EQ(stored(0)->getTitle(), String(u"Kept"));
    EXPECT_EQ(sink.calls, "done cancelled ");
}

TEST_F(TrackEditTest, EveryEditHasItsSwitchAndTheTabOrderWraps)
{
    // Each pair is a switch and an edit field. Switches 31, 43 and 49 appear three times because
    // the year, month and day of a date share one switch.
    const std::pair<int32_t, int32_t> pairs[] = {
        {1, 3},   {2, 4},   {6, 7},   {9, 10},  {12, 13}, {15, 16}, {17, 18}, {57, 58}, {19, 20},
        {21, 22}, {75, 76}, {23, 24}, {30, 80}, {31, 29}, {31, 33}, {31, 35}, {43, 44}, {43, 46},
        {43, 48}, {49, 50}, {49, 52}, {49, 53}, {55, 56}, {36, 67}, {41, 42}, {38, 39}, {45, 37}};
    for (const auto& [sw, ed] : pairs) {
        EXPECT_EQ(BE::switchOf(ed), sw) << ed;
        EXPECT_NE(edit->findControl(sw), nullptr) << "switch " << sw;
        EXPECT_NE(edit->findControl(ed), nullptr) << "edit " << ed;
    }
    // Control 64 is a button with no switch, and -1 says so.
    EXPECT_EQ(BE::switchOf(64), -1);
    // The second argument asks for the backward direction. Field 22 is the last in the order and 3
    // the first, so going forward from 22 and backward from 3 both wrap.
    EXPECT_EQ(BE::nextField(22, false), 3);
    EXPECT_EQ(BE::nextField(3, true), 22);
    EXPECT_EQ(BE::nextField(3, false), 58);
    int32_t field = 3;
    for (size_t i = 0; i < BE::kTabOrder.size(); ++i) field = BE::nextField(field, false);
    EXPECT_EQ(field, 3) << "26 steps come round";
}

TEST_F(TrackEditTest, APathOver120CharactersShowsItsEnd)
{
    const String exact(120, u'a');
    // Exactly 120 characters still fit and are shown unchanged; the cut starts at 121.
    EXPECT_EQ(BE::shownPath(exact), exact);
    const String longer = String(u"/start") + String(120, u'b');
    // The path has 126 characters. Its last 120 are kept behind the five-character mark, so the
    // shown text is 125 long.
    EXPECT_EQ(BE::shownPath(longer), String(u"[...]") + String(120, u'b'));
    const struct {
        int32_t ranking, stars;
    } stars[] = {{0, 0}, {1, 1}, {51, 1}, {52, 2}, {102, 2}, {204, 4}, {255, 5}};
    // The cases follow 51 ranking points to a star, rounded up: 51 is one star, 52 already two and
    // 255 five. Only 0 gives no star.
    for (const auto& s : stars) EXPECT_EQ(BE::starsOfRanking(s.ranking), s.stars) << s.ranking;
}

TEST_F(TrackEditTest, TheValueMenusOfferKeysDefaultGenresAndTheCollectionsValues)
{
    addTracks({{"A", "Zed"}, {"B", "Abe"}});
    SmartPtr<ContentEntryTrack> t = stored(0);
    t->setGenre(u"Polka");
    ASSERT_TRUE(manager->commitChange(t, 0));
    selectRows({0});
    ASSERT_TRUE(edit->editEntries(collection, true));
    const std::vector<String> keys = BE::keyNames();
    // One "off", then 17 major keys at 1 to 17 and 17 minor keys at 18 to 34. The index checks
    // below pin the edges of both groups.
    ASSERT_EQ(keys.size(), 35u);
    EXPECT_EQ(keys[0], String(u"off"));
    EXPECT_EQ(keys[1], String(u"Ab"));
    EXPECT_EQ(keys[17], String(u"G#"));
    EXPECT_EQ(keys[18], String(u"Abm"));
    EXPECT_EQ(keys[34], String(u"G#m"));
    const std::set<String>& genres = edit->valueSet(BE::kMenuGenres);
    EXPECT_EQ(genres.size(), 22u);
    // Polka was just committed to track 0; the other names were not set by this test and come from
    // the default genres. Each appears once because the values form a set.
    for (const char16_t* g : {u"Blues", u"D&B", u"Trip-Hop", u"Hard Rock", u"R&B", u"Polka"}) EXPECT_EQ(genres.count(g), 1u);
    // Only track 0 is being edited, yet Abe from track 1 is offered too: the values come from the
    // whole collection.
    EXPECT_EQ(edit->valueSet(BE::kMenuArtists), (std::set<String>{u"Abe", u"Zed"}));
    ASSERT_TRUE(edit->showValueMenu(BE::kMenuArtists));
    ASSERT_EQ(edit->menu()->itemCount(), 2u);
    EXPECT_EQ(edit->menu()->item(0)->text, String(u"Abe")) << "sorted";
    edit->menu()->closeAll();
    // Choosing a text fills the field and turns its switch on. "off" is a key name like the others
    // here and is stored as text, not taken as an empty key.
    edit->chooseMenuText(BE::kMenuKeys, u"off");
    EXPECT_EQ(edit->fieldText(BE::EdKey), String(u"off"));
    EXPECT_TRUE(edit->switchOn(BE::SwKey));
    edit->confirm();
    EXPECT_EQ(stored(0)->getKey(), String(u"off"));
}

TEST_F(TrackEditTest, BadTextsAndNumbersNeitherCrashNorLeakIntoOtherFields)
{
    addTracks({{"A", "x", 120.0f}});
    selectRows({0});
    String wild(10000, u'w');
    // Three control characters sit near the start, so they survive even a cut that keeps only the
    // beginning of the 10000 characters.
    wild[5] = u'\a';
    wild[6] = u'\n';
    wild[7] = u'\x01';
    ASSERT_TRUE(edit->editEntries(collection, true));
    for (const BE::TextField& f : BE::kTextFields) type(f.editId, wild);
    typeValue(BE::EdBpm, std::numeric_limits<float>::quiet_NaN());
    typeValue(BE::EdReleaseYear, -5);
    typeValue(BE::EdLastYear, 2101);
    edit->confirm();
    SmartPtr<ContentEntryTrack> t = stored(0);
    EXPECT_FALSE(t->getTitle().empty());
    EXPECT_TRUE(std::isfinite(t->getBpm())) << "a NaN is never stored";
    const UnpackedDate released = unpackDate(t->getReleaseDatePacked());
    // Either outcome is accepted for the year -5: no date at all, or one whose year is not
    // negative.
    EXPECT_TRUE(t->getReleaseDatePacked() == 0 || released.year >= 0);
    // Tries the lower end and a value far beyond the upper one. Whatever was typed, the stored
    // tempo must lie between 0 and 250.
    for (float bpm : {0.0f, 10000.0f}) {
        ASSERT_TRUE(edit->editEntries(collection, true));
        typeValue(BE::EdBpm, bpm);
        edit->confirm();
        EXPECT_GE(stored(0)->getBpm(), 0.0f);
        EXPECT_LE(stored(0)->getBpm(), 250.0f) << "the field clamps";
    }
}

// The flags the editor hands to the device-I/O manager, in order.
std::vector<int> g_editFlags;

TEST_F(TrackEditTest, TheKeyboardMappingsAreOffWhileAFieldHasTheKeyboardAndBackWhenItsEditOrTheEditorEnds)
{
    addTracks({{"A", "x"}});
    selectRows({0});
    ASSERT_TRUE(edit->editEntries(collection, true));
    // The lambda captures nothing and writes to the global list, which is cleared afterwards so
    // that only flags from the focus events count.
    setDeviceIOFlagSink([](uint8_t flag) { g_editFlags.push_back(flag); });
    g_editFlags.clear();
    Hcy::TKL::FocusEvent focus;
    focus.focused = 1;
    for (int32_t field : {int32_t(BE::EdTitle), 44, 42}) {
        SCOPED_TRACE(field);
        g_editFlags.clear();
        edit->onControlEvent(field, Hcy::TKL::EventKeyboardFocus, &focus);
        EXPECT_EQ(g_editFlags, std::vector<int>{1}) << "text, date and rating fields alike";
        // Leaving the field sends the 0. The exact list also proves that the touch begin does not
        // send a second 1 for a field that already has the keyboard.
        passThrough(field);
        EXPECT_EQ(g_editFlags, (std::vector<int>{1, 0}));
    }
    g_editFlags.clear();
    edit->onControlEvent(64, Hcy::TKL::EventKeyboardFocus, &focus);
    EXPECT_TRUE(g_editFlags.empty()) << "a button is no field";
    edit->onControlEvent(BE::EdTitle, Hcy::TKL::EventKeyboardFocus, &focus);
    // No touch end is sent for the title here, so the closing 0 can only come from cancel()
    // itself.
    edit->cancel();
    EXPECT_EQ(g_editFlags, (std::vector<int>{1, 0})) << "leaving the editor with a field focused frees the keyboard";
    // Takes the test's function out again, so that later tests do not write into this list.
    setDeviceIOFlagSink(nullptr);
}

} // namespace

// ---- the private working copies against the collection file ----

namespace {

// The collection file written now, as bytes.
std::string collectionBytes(ContentCollectionMgr& manager, const std::filesystem::path& file)
{
    EXPECT_EQ(manager.loadOrStoreFileLocked(Hcy::GP::FileName(Hcy::GP::pathFromNative(file.string())), true, false,
                                            false, nullptr),
              0);
    // Read in binary mode, so no line end is translated and two files can be compared byte for
    // byte.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string replacedOnce(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // If the text was not found, at + 1 wraps round to 0 and the second search finds nothing
    // either. A missing text is therefore reported once and the input comes back unchanged.
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from << " stands more than once";
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST_F(TrackEditTest, EditsStayInThePrivateTrackEditListAndCancelLeavesTheFileAsItWas)
{
    addTracks({{"Old One", "Ann", 120.0f, 52}, {"Old Two", "Bob", 97.5f, 204}});
    stored(0)->setPerceivedDb(-2.5f);
    ASSERT_TRUE(manager->commitChange(stored(0), 0));
    // Written before the editor opens. The later file may differ from this one only by the file
    // sizes that editEntries() adds.
    const std::string stale = collectionBytes(*manager, folder / "stale.kxl");
    selectRows({0, 1});
    ASSERT_TRUE(edit->editEntries(collection, true));
    // Each entry is brought up to its file before it is copied: the facts
    // the file gives (its size) join the entries, nothing the user keeps
    // changes.
    const std::string before = collectionBytes(*manager, folder / "before.kxl");
    EXPECT_EQ(stale.find("FILESIZE"), std::string::npos);
    EXPECT_NE(before.find("FILESIZE"), std::string::npos) << before;
    EXPECT_EQ(std::regex_replace(before, std::regex(" FILESIZE=\"[0-9]+\""), ""), stale);

    // The copies are the entries of a manager of the editor's own, in its
    // "$TRACKEDIT" list, never the collection's.
    const SmartPtr<ContentList>& working = edit->workingList();
    ASSERT_TRUE(working && edit->privateManager());
    EXPECT_EQ(working->getPath(), String(u"$TRACKEDIT"));
    // Both managers are checked by identity. Equal values alone would not show that the copies
    // live apart from the collection.
    EXPECT_EQ(working->getManager(), edit->privateManager());
    EXPECT_NE(edit->privateManager(), manager);
    ASSERT_EQ(working->rowCount(), 2);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(edit->workingCopies()[i]->getCollection(), edit->privateManager()->getCollection().get()) << i;
        EXPECT_NE(edit->workingCopies()[i].get(), stored(i).get()) << i;
        EXPECT_EQ(working->getEntry(int32_t(i)).get(), edit->workingCopies()[i].get()) << i;
        EXPECT_TRUE(edit->workingCopies()[i]->equals(SmartPtr<ContentEntry>(stored(i).get())))
            << "the copy holds every value of track " << i;
    }

    // Edits moved into the copies (Next writes the form) reach nothing of
    // the collection, and Cancel drops them: the file written afterwards is
    // the one written before, byte for byte.
    edit->next();
    type(BE::EdTitle, u"Never Kept");
    typeValue(BE::EdRating, 5.0f);
    edit->setSwitch(BE::SwAutogain, false);
    edit->next();
    EXPECT_EQ(edit->workingCopies()[0]->getTitle(), String(u"Never Kept"));
    EXPECT_EQ(stored(0)->getTitle(), String(u"Old One"));
    EXPECT_EQ(collectionBytes(*manager, folder / "editing.kxl"), before);
    edit->cancel();
    EXPECT_EQ(collectionBytes(*manager, folder / "after.kxl"), before);
    // The private manager and its list outlive the cancel and are used again by the next edit;
    // only their entries go.
    EXPECT_EQ(edit->privateManager()->countEntries(), 0) << "the private copies are let go";
    EXPECT_EQ(edit->workingList()->rowCount(), 0);

    // A second edit on the same form starts from the collection again.
    ASSERT_TRUE(manager->clearListSelection(collection->getPath()));
    selectRows({0});
    ASSERT_TRUE(edit->editEntries(collection, true));
    EXPECT_EQ(edit->fieldText(BE::EdTitle), String(u"Old One"));
    EXPECT_EQ(edit->workingList()->rowCount(), 1);
    edit->confirm();
    EXPECT_EQ(collectionBytes(*manager, folder / "ok.kxl"), before) << "OK without edits writes nothing";
}

TEST_F(TrackEditTest, ApplyWritesTheChangedAttributesOnlyAndKeepsWhatChangedInTheBackground)
{
    addTracks({{"Old One", "Ann", 120.0f, 52}, {"Old Two", "Bob", 97.5f, 204}, {"Old Three", "Cy"}});
    selectRows({0, 1, 2});
    ASSERT_TRUE(edit->editEntries(collection, true));
    edit->next(); // track 1 alone
    edit->next();
    ASSERT_EQ(edit->currentIndex(), 1);
    type(BE::EdTitle, u"New Two");

    // Meanwhile another part of the program changes the same track's
    // artist and another track's title.
    {
        // Changes are made on a copy and then committed. The editor's working copy of this track
        // was taken earlier and still says "Bob".
        SmartPtr<ContentEntry> copy = manager->lookupEntryCopy(tracks[1]->getLocationId());
        copy->asTrack()->setArtist(u"Bob Background");
        ASSERT_TRUE(manager->commitChange(copy, 0));
        copy = manager->lookupEntryCopy(tracks[2]->getLocationId());
        copy->asTrack()->setTitle(u"Three Background");
        ASSERT_TRUE(manager->commitChange(copy, 0));
    }
    const std::string before = collectionBytes(*manager, folder / "before.kxl");
    // Built from the entry after the background change, with only the title replaced. Writing back
    // the editor's whole copy would return the artist to "Bob" and fail the comparison.
    SmartPtr<ContentEntry> expected = manager->lookupEntryCopy(tracks[1]->getLocationId());
    expected->asTrack()->setTitle(u"New Two");

    EXPECT_EQ(edit->apply(), 0);
    EXPECT_TRUE(stored(1)->equals(expected)) << "the title and nothing else changed";
    EXPECT_EQ(stored(1)->getArtist(), String(u"Bob Background"));
    EXPECT_EQ(stored(2)->getTitle(), String(u"Three Background")) << "an unedited copy is not committed";
    EXPECT_EQ(collectionBytes(*manager, folder / "after.kxl"),
              replacedOnce(before, "TITLE=\"Old Two\"", "TITLE=\"New Two\""));

    // Apply again without a new edit: nothing more is written.
    const std::string applied = collectionBytes(*manager, folder / "applied.kxl");
    // confirm() applies once more. The title is already in the collection, so the file must stay
    // the same.
    edit->confirm();
    EXPECT_EQ(collectionBytes(*manager, folder / "again.kxl"), applied);
}

TEST_F(TrackEditTest, TracksOfAnotherManagerAreWrittenIntoItAndIntoTheMainCollection)
{
    addTracks({{"Shared", "Ann"}, {"Main Only", "Bob"}});
    // A second manager (an imported library's) holding a copy of track 0.
    SmartPtr<ContentCollectionMgr> other = ContentCollectionMgr::create(&engine, true);
    SmartPtr<ContentList> otherList = other->createList(0, String(u"Library"), false, String());
    ASSERT_TRUE(otherList);
    ASSERT_GE(otherList->insertEntry(manager->lookupEntryCopy(tracks[0]->getLocationId()), -1, true, false, nullptr, 0),
              0);
    const std::string before = collectionBytes(*manager, folder / "before.kxl");
    // With false the list's track is edited without any row having been selected.
    ASSERT_TRUE(edit->editEntries(otherList, false));
    type(BE::EdTitle, u"Renamed");
    edit->confirm();
    EXPECT_EQ(other->lookupEntry(tracks[0]->getLocationId())->asTrack()->getTitle(), String(u"Renamed"));
    // The same location id finds the track in the main collection, which must get the new title as
    // well. Its second track stays, as the file comparison shows.
    EXPECT_EQ(stored(0)->getTitle(), String(u"Renamed"));
    EXPECT_EQ(collectionBytes(*manager, folder / "after.kxl"),
              replacedOnce(before, "TITLE=\"Shared\"", "TITLE=\"Renamed\""));
    // The test gives up its own hold on the list before the manager that created it is cleared.
    otherList.reset();
    other->clear(false);
}

TEST_F(TrackEditTest, TheValueMenusShowTheCollectionAsItIsAtEachEdit)
{
    addTracks({{"A", "Zed"}, {"B", "Abe"}});
    selectRows({0});
    ASSERT_TRUE(edit->editEntries(collection, true));
    EXPECT_EQ(edit->valueSet(BE::kMenuArtists), (std::set<String>{u"Abe", u"Zed"}));
    edit->cancel();
    // Changed in the collection between two edits: the next edit's menus
    // offer the new name, not the one of the edit before.
    SmartPtr<ContentEntryTrack> t = stored(1);
    t->setArtist(u"Yan");
    ASSERT_TRUE(manager->commitChange(t, 0));
    // The row selected at the start still stands after the cancel, so it is not selected again.
    ASSERT_TRUE(edit->editEntries(collection, true));
    ASSERT_TRUE(edit->showValueMenu(BE::kMenuArtists));
    // Still two names: Yan has taken the place of Abe, which no track carries any more.
    ASSERT_EQ(edit->menu()->itemCount(), 2u);
    EXPECT_EQ(edit->menu()->item(0)->text, String(u"Yan"));
    EXPECT_EQ(edit->menu()->item(1)->text, String(u"Zed"));
    edit->menu()->closeAll();
}
