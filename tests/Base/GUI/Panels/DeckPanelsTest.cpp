// The deck panels over the program's own form resources and a real control
// table: the texts of the track-information fields for each kind in each
// deck state, the titles' field widths and gestures, the transport's,
// tempo fader's, loop's and volume's rules, the cover's drops and
// notifications, the audio-thru menu with its dialogs, and the focus lamp.

#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Panels/DeckPanelCatalogue.h"
#include "Base/GUI/Panels/DeckPanelForms.h"
#include "Base/GUI/Panels/DeckStripeForm.h"
#include "Base/GUI/Panels/FocusForms.h"
#include "Base/GUI/Panels/PanelDragDrop.h"
#include "Base/GUI/Panels/SliderPresets.h"
#include "Base/GUI/Panels/TrackInfos.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "libs/xml/Init_XML.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/gp/FileName.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/SwitchControlEx.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Timer.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/PanelHarness.h"
#include "PanelEngineFake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Shorthand for a whole-number control value. The tests use it for the limits and starting values
// of the controls they add and for the values they set. F does the same for controls that hold a
// fraction, such as the tempo fader.
ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

// Turns the program's text into UTF-8, so expectations can compare it with plain literals and
// print it readably on failure.
std::string narrow(const Hcy::GP::String& text) { return Hcy::GP::toUtf8(text); }

// A collection entry held the way the collection holds one.
SmartPtr<ContentEntryTrack> newTrack(const char16_t* title = u"Title")
{
    // The reference order matters. The first reference is taken by hand before the smart pointer
    // exists and given back only once the smart pointer holds the track. Releasing earlier could
    // drop the count to zero and destroy the track before it is returned.
    auto* t = new ContentEntryTrack(nullptr, nullptr, Hcy::GP::FileName());
    t->addRef(true);
    SmartPtr<ContentEntryTrack> held(t);
    t->release();
    t->setTitle(title);
    return held;
}

// The start is in milliseconds, whereas deck positions and lengths in these tests are in seconds:
// a grid marker at 1000.0 stands at position 1.0, and a cue at 12000.0 at position 12.0.
void addCue(ContentEntryTrack& track, int32_t type, double startMs)
{
    ContentEntryTrackCue cue;
    cue.setType(type);
    cue.setStart(startMs);
    track.insertCue(cue, false);
}

// The engine with decks: what each deck plays, its load state, the audio
// side of the audio-thru forms and the answers the user gives the dialogs.
class DeckEngine : public PanelEngineFake {
public:
    using PanelEngineFake::PanelEngineFake;
    // A deck missing from the map answers false, which stands for a deck without a channel. That
    // differs from a deck that is present with holdsTrack false, which is an empty deck. Tests
    // switch between the two by erasing the entry or changing it, and the title form treats them
    // differently.
    bool panelDeckFacts(int32_t deck, PanelDeckFacts& out) override
    {
        auto it = decks.find(deck);
        if (it == decks.end()) return false;
        out = it->second;
        return true;
    }
    // Indexing the map adds a zero entry for a deck asked about for the first time, so a deck no
    // test has configured reports load state 0.
    int32_t panelDeckLoadState(int32_t deck) override { return loadStates[deck]; }
    int32_t panelPhraseLength() override { return phrase; }
    bool panelAudioRunning() override { return audioRunning; }
    // Answers only for the one pair a test has chosen. With the starting value of -1 no real pair
    // matches, so a form gets no span until the test sets timecodePair.
    bool panelTimecodeSpans(int32_t pair, double& after, double& before) override
    {
        if (pair != timecodePair) return false;
        after = spanAfter;
        before = spanBefore;
        return true;
    }
    // Both lists hold two channels per deck in deck order: deck 0 uses entries 0 and 1, deck 2
    // uses entries 4 and 5. Tests that reroute a deck must keep this layout.
    bool panelDeckRouting(std::vector<int32_t>& outs, std::vector<int32_t>& ins) override
    {
        outs = outputs;
        ins = inputs;
        return true;
    }
    // Channels count from 0 and their names from 1, so channel 3 is "Out 4". A negative channel
    // means none is assigned and gives an empty name.
    Hcy::GP::String panelOutputChannelName(int32_t channel) override
    {
        return channel < 0 ? Hcy::GP::String{} : Hcy::GP::W("Out " + std::to_string(channel + 1));
    }
    // Records the text and returns at once in place of a dialog. Queued answers are used up from
    // the front, one per message. With none queued the reply is 0, which is also what the
    // audio-thru test queues for a user who agrees, so a test of a refusal has to queue its 1
    // beforehand.
    int32_t panelShowMessage(const Hcy::GP::String& text, int32_t buttons, int32_t defaultButton) override
    {
        (void)buttons, (void)defaultButton;
        messages.push_back(narrow(text));
        if (answers.empty()) return 0;
        const int32_t answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    // Returns the id itself in angle brackets. Expectations can then tell which message or label
    // was asked for without depending on a translation.
    Hcy::GP::String panelText(const char* id) override { return Hcy::GP::W(std::string("<") + id + ">"); }
    // The count goes up before the outcome is decided, so failed loads are counted too. A
    // successful load gives a picture of 20 by 10 pixels, and coverAnswer set to false imitates a
    // cover that cannot be read.
    bool panelLoadCover(const ContentEntryTrack&, Hcy::UIA::Picture& picture) override
    {
        ++coverLoads;
        return coverAnswer && picture.resize(20, 10, true);
    }

    // What each deck plays, by deck index. Tests change an entry between ticks to imitate loading,
    // unloading or losing a channel, and the forms see it the next time they ask.
    std::map<int32_t, PanelDeckFacts> decks;
    std::map<int32_t, int32_t> loadStates;
    int32_t phrase = 0;
    // The scratch input whose spans are known, with the two times below. The stripe test expects
    // their difference as the displayed length: 700 and 100 give 600.
    int32_t timecodePair = -1;
    double spanAfter = 0, spanBefore = 0;
    bool audioRunning = true;
    // By default each deck has a pair of its own with matching inputs and outputs: deck A on
    // channels 0 and 1, deck D on 6 and 7. No two decks share a pair until a test changes the
    // lists.
    std::vector<int32_t> outputs{0, 1, 2, 3, 4, 5, 6, 7}, inputs{0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<std::string> messages;
    std::vector<int32_t> answers;
    int32_t coverLoads = 0;
    bool coverAnswer = true;
};

// Facts for a deck that has a player and holds a track, with times in seconds. The default
// argument is evaluated on every call, so calls without an entry get separate tracks; a test that
// needs the same track in several facts must pass it in.
PanelDeckFacts playing(double position, double length, SmartPtr<ContentEntryTrack> entry = newTrack())
{
    PanelDeckFacts f;
    f.hasTrackDeck = f.hasPlayer = f.holdsTrack = true;
    f.positionSeconds = position;
    f.lengthSeconds = length;
    f.entry = std::move(entry);
    return f;
}

// Gives each test a started harness, the control types the forms name and a table of deck controls
// at known starting values. Tests put a deck's state into the engine or a control, build the form
// under test, then send it events or call deliver to run the change handlers. A new fixture is
// built for each test, so values left in the controls do not reach the next one.
class DeckPanelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application registers these when it starts; the forms' faders
        // and meters name them as their sub-types.
        ASSERT_TRUE(rig.start()) << rig.why;
        // The types have to be registered before a test constructs its first form, because the
        // forms name them when their widgets are made. Doing it here means no test has to remember
        // it.
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SliderControl::registeredTypeName,
                                                &Hcy::TKL::SliderControl::create);
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::LevelMeterClipControl::registeredTypeName,
                                                &Hcy::TKL::LevelMeterClipControl::create);
        Hcy::TKL::registerControlTypeByFunction(&WaveformControl::registeredTypeName, &WaveformControl::create);
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::ScrollableButtonsControl::registeredTypeName,
                                                &Hcy::TKL::ScrollableButtonsControl::create);
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SwitchControlEx::registeredTypeName,
                                                &Hcy::TKL::SwitchControlEx::create);
        using namespace DeckControl;
        // The number after the name is the channel count: 4 for one value per deck, 2 for one per
        // deck pair, 1 for a single shared value. The last three arguments are the lowest, highest
        // and starting value.
        rig.engine.add(kDeckPlay, u"Deck Play", 4, 3, I(0), I(1), I(0));
        rig.engine.add(kCue, u"Cue", 4, 3, I(0), I(1), I(0));
        rig.engine.add(kCupCuePlay, u"Cup (Cue Play)", 4, 3, I(0), I(1), I(0));
        rig.engine.add(kDeckMode, u"Deck Mode", 4, 3, I(0), I(2), I(0));
        // The tests below rely on these values: 2 is internal playback and the starting state, 1
        // is relative and 0 is absolute. A test that needs relative mode must therefore set 1
        // first.
        rig.engine.add(kPlaybackMode, u"Playback Mode Int/Rel/Abs", 4, 3, I(0), I(2), I(2));
        rig.engine.add(kAbsoluteModeAllowed, u"Absolute Mode Allowed", 4, 3, I(0), I(1), I(1));
        rig.engine.add(kRelativeModeAllowed, u"Relative Mode Allowed", 4, 3, I(0), I(1), I(1));
        rig.engine.add(kScratchDustWarning, u"Deck Scratch Dust Warning", 4, 3, I(0), I(1), I(0));
        rig.engine.add(kScratchRescue, u"Deck Scratch Rescue", 4, 3, I(0), I(1), I(0));
        rig.engine.add(kTempoFader, u"Tempo Fader", 4);
        rig.engine.add(kTempoFaderEnabled, u"Tempo Fader Enabled", 4, 3, I(0), I(1), I(1));
        rig.engine.add(kResetTempoOffset, u"Reset Tempo Offset", 4, 3, I(0), I(1), I(0));
        // One channel per pair: decks A and B share channel 0, C and D share channel 1. The
        // channel is the deck index divided by two, so deck 2 changes channel 1.
        rig.engine.add(kDeckSize, u"Deck Size", 2, 3, I(0), I(4), I(0));
        // One value for the whole program, the index of the focused deck. It starts at 0, so deck
        // A has the focus at first.
        rig.engine.add(kDeckFocusSelect, u"Deck Focus Select", 1, 3, I(0), I(3), I(0));
        rig.engine.add(kHwFocusSelect, u"HW Focus Select", 4, 3, I(0), I(4), I(0));
        rig.engine.add(kVolumeFader, u"Volume Fader", 4);
        rig.engine.add(kMixerMode, u"Mixer Mode", 1, 3, I(0), I(1), I(0));
        rig.engine.add(kMonitorDeckPflLeft, u"Monitor Deck PFL Left", 4);
        rig.engine.add(kMonitorDeckPflRight, u"Monitor Deck PFL Right", 4);
        rig.engine.add(kDirectThruSoftwareState, u"Direct Thru Software State", 4, 3, I(0), I(1), I(0));
        rig.engine.add(kDeviceDirectThruPossible, u"Device Direct Thru Possible", 1, 3, I(0), I(1), I(1));
        rig.engine.add(kDeckFlavor, u"Deck Flavor", 4, 3, I(0), I(2), I(0));
        // The starting range of 0.08 is what the track-information test later reads back as "8 %".
        rig.engine.add(TrackInfos::kTempoRangeControl, u"Tempo Range Value", 4, 0, F(0), F(1), F(0.08f));
        rig.engine.add(TrackInfos::kGainControl, u"Gain", 4);
    }
    // The tick's dispatch of changes to the forms' handlers and sinks.
    void deliver() { rig.engine.controls.notifySinks(2, ControlChange::SinkFlag2); }
    ::Control* control(int32_t id) { return rig.engine.control(id); }
    // Gives null both when the form has no widget with that key and when the widget is of another
    // type, so one null check in the test covers both.
    template <class W>
    W* widgetOf(Hcy::TKL::Form& form, int32_t key)
    {
        return dynamic_cast<W*>(form.findControl(key));
    }
    std::string labelText(Hcy::TKL::Form& form, int32_t key)
    {
        auto* label = widgetOf<Hcy::TKL::LabelControl>(form, key);
        return label ? narrow(label->textPanel().text()) : "<none>";
    }

    // The engine is built from the harness, and members are constructed in the order they are
    // declared, so the harness must stay above the engine.
    PanelRig::PanelHarness rig;
    DeckEngine engine{rig};
};

// ---- track information ----------------------------------------------------------

TEST_F(DeckPanelsTest, EachKindGivesItsTextForTheDecksState)
{
    // One track serves all the rows; only the deck facts differ. Its bit rate is given in bits per
    // second and shown in thousands, so 320000 reads "320".
    auto track = newTrack(u"Blue Monday");
    track->setArtist(u"New Order");
    track->setBitrate(320000);
    struct Case {
        int32_t kind;
        PanelDeckFacts facts;
        const char* text;
    };
    auto at = [&](double t, double length) { return playing(t, length, track); };
    // Takes the facts by value, changes that copy and returns it, so a row can alter one or two
    // fields without touching the others.
    auto with = [](PanelDeckFacts f, auto change) {
        change(f);
        return f;
    };
    // Stands for a position and a length that are not known. Converting such a value straight to a
    // whole number is undefined in C++, so the time fields must catch it first; the row expects
    // "-00:00".
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Worked values: 65.9 s elapsed drops the fraction and reads 01:05, and the 234.1 s left of
    // 300 read -03:54. A position of -3.7 is cut toward zero, giving -00:03. Minutes may pass two
    // digits: 6007 s is 100:07. A tempo of 128 at ratio 1.06 is 135.68, and ratio 0.875 is -12.5%.
    const Case cases[] = {
        {0, at(1, 300), "Blue Monday"},
        {1, at(1, 300), "New Order"},
        {7, at(65.9, 300), "05:00"},
        {7, at(0, 6007), "100:07"},
        {11, at(65.9, 300), "01:05"},
        {12, at(65.9, 300), "-03:54"},
        {11, at(-3.7, 300), "-00:03"},
        // Past the end the count of seconds left is clamped, never wrapped.
        {12, at(301.5, 300), "-00:00"},
        {12, with(at(10, 300), [](PanelDeckFacts& f) { f.switchingStream = true; }), " --:--"},
        {12, at(0, 0), "-00:00"},
        {12, at(nan, nan), "-00:00"},
        {9, with(at(0, 300), [](PanelDeckFacts& f) { f.trackBpm = 128; }), " 128.00"},
        {15, with(at(0, 300), [](PanelDeckFacts& f) { f.channelBpm = 128, f.tempoRatio = 1.06; }), " 135.68"},
        {16, with(at(0, 300), [](PanelDeckFacts& f) { f.tempoRatio = 1.06; }), " +6.0%"},
        {16, with(at(0, 300), [](PanelDeckFacts& f) { f.tempoRatio = 1.0; }), " +0.0%"},
        {16, with(at(0, 300), [](PanelDeckFacts& f) { f.tempoRatio = 0.875; }), "-12.5%"},
        {23, with(at(0, 300), [](PanelDeckFacts& f) { f.channelBpm = 100, f.stableTempoRatio = 1.5; }), " 150.00"},
        {24, with(at(0, 300), [](PanelDeckFacts& f) { f.stableTempoRatio = 0.9; }), "-10.0%"},
        {17, with(at(0, 300), [](PanelDeckFacts& f) { f.hasPitch = true, f.pitchSemitones = 0; }), "+0.00"},
        {17, at(0, 300), "---"},
        {8, at(0, 300), "320"},
        {22, at(0, 300), "8 %"},
        {25, at(0, 300), ""},
    };
    // The control table is passed in because the tempo-range row takes its value from a control
    // and not from the deck facts.
    for (const Case& c : cases)
        EXPECT_EQ(narrow(TrackInfos::kindText(c.kind, 0, c.facts, &rig.engine.controls, 0)), c.text)
            << "kind " << c.kind << " at " << c.facts.positionSeconds << " of " << c.facts.lengthSeconds;
    // The facts hold a pointer to the same track, so this change shows in the next call. The table
    // is null there because the bit rate comes from the track alone.
    track->setBitrate(0);
    EXPECT_EQ(narrow(TrackInfos::kindText(8, 0, at(0, 300), nullptr, 0)), "") << "no bit rate, no text";
}

TEST_F(DeckPanelsTest, BeatCountersCountBarsFromTheGridMarkerAndBeatsToTheNextCue)
{
    // The marker stands at 1.0 s, and at 120 BPM a beat lasts 0.5 s. At 3.2 s there have been 4.4
    // beats, so four are complete: bar 2, beat 1. With phrases of four bars the same place reads
    // phrase 1, bar 2, beat 1. At 0.4 s the position is 1.2 beats before the marker, hence the
    // minus sign and "0.2".
    auto track = newTrack();
    addCue(*track, ContentEntryTrackCue::TypeGrid, 1000.0);
    auto beats = [&](double t, int32_t phrase, double bpm = 120) {
        PanelDeckFacts f = playing(t, 300, track);
        f.trackBpm = bpm;
        return narrow(TrackInfos::kindText(13, 0, f, nullptr, phrase));
    };
    EXPECT_EQ(beats(3.2, 0), "  2.1");
    EXPECT_EQ(beats(3.2, 4), "  1.2.1");
    EXPECT_EQ(beats(0.4, 0), "-  0.2");
    EXPECT_EQ(beats(3.2, 0, 30), "") << "slower than 40 BPM counts nothing";
    EXPECT_EQ(beats(3.2, 0, std::numeric_limits<double>::quiet_NaN()), "");

    // Counts down to the next cue. Four beats ahead is one whole bar with none over, shown as 1.1;
    // three beats is no whole bar and reads 0.4. At 296 s the 12 s cue is past, so the track's end
    // at 300 s is the goal: 4 s, or 8 beats, gives 2.1.
    auto toCue = [&](double t, double bpm = 120) {
        PanelDeckFacts f = playing(t, 300, track);
        f.trackBpm = bpm;
        return narrow(TrackInfos::kindText(14, 0, f, nullptr, 0));
    };
    addCue(*track, ContentEntryTrackCue::TypeCue, 12000.0);
    EXPECT_EQ(toCue(10.0), "-  1.1") << "a cue 4 beats ahead";
    EXPECT_EQ(toCue(10.5), "-  0.4") << "3 beats ahead";
    EXPECT_EQ(toCue(296.0), "-  2.1") << "no cue after the position: the track's end, 8 beats away";
    EXPECT_EQ(toCue(10.0, 30), "");
}

TEST_F(DeckPanelsTest, RenderingCorrectsUnknownKindsSkipsMissingWidgetsAndWritesCaptions)
{
    // A bare form with gaps on purpose. Value fields have keys from 1 and captions from 11, so the
    // third value (key 3) and the second caption (key 12) have no widget. Rendering must skip
    // those two and still write the rest.
    Hcy::TKL::Form form;
    for (int32_t key : {1, 2, 11, 13}) {
        auto label = std::make_unique<Hcy::TKL::LabelControl>(1, "Label", key);
        form.addControl(std::move(label));
    }
    engine.decks[0] = playing(65.9, 300, newTrack(std::u16string(10000, u'x').c_str()));
    TrackInfos infos(3);
    infos.setEngine(&engine);
    // Three kinds for three fields: the title, a number outside the known kinds, and the remaining
    // time. The wrong one is replaced in the stored list itself and not merely while drawing, as
    // the check on kinds below shows.
    infos.kinds() = {0, 99, 12};
    infos.renderFields(0, form, 1, 11, true);
    EXPECT_EQ(infos.kinds(), (std::vector<int32_t>{0, 25, 12})) << "99 is stored as 25";
    EXPECT_EQ(labelText(form, 1).size(), 10000u) << "a long title is written whole; the label clips it";
    EXPECT_EQ(labelText(form, 2), "") << "the empty field";
    EXPECT_EQ(labelText(form, 11), "TIT");
    EXPECT_EQ(labelText(form, 13), "REM") << "a caption without its value widget is still written";
    // Clearing empties values and captions alike. The final render then runs with no channel for
    // the deck and must not write the captions back.
    infos.clearFields(0, form, 1, 11);
    for (int32_t key : {1, 2, 11, 13}) EXPECT_EQ(labelText(form, key), "");
    engine.decks.erase(0);
    infos.renderFields(0, form, 1, 11, false);
    EXPECT_EQ(labelText(form, 11), "") << "a deck without channel leaves the widgets as they were";
}

// ---- titles ---------------------------------------------------------------------

TEST_F(DeckPanelsTest, TitleFieldsGrowOverEmptyNeighboursAndShowTheTrackOnTheTick)
{
    // Deck A's upper title starts with only its first field in use, and that field takes the room
    // of the two empty ones. The widths checked are 70 of its own, 70 more when the right field is
    // empty, and a further 88 when the middle one is empty too, which makes the 158.
    DeckTitleUpperForm upper(&engine, 0);
    ASSERT_EQ(upper.panelFormId(), 635);
    auto* first = upper.findControl(1);
    ASSERT_NE(first, nullptr);
    // The resource's width of field 1, before any widening.
    DeckTitleUpperForm plain(nullptr, 0);
    const int32_t base = 70;
    EXPECT_EQ(first->getRect().width(), base + 158) << "kinds 0, 25, 25";
    EXPECT_FALSE(upper.findControl(2)->isVisible());
    EXPECT_FALSE(upper.findControl(3)->isVisible());

    // The registry is set up before the store is used, and the other tests that read settings keep
    // the same order.
    initSettingsRegistry();
    SettingsStore store;
    store.setValue("Fileinfo.Top.Left", SettingValue(0));
    store.setValue("Fileinfo.Top.Mid", SettingValue(1));
    store.setValue("Fileinfo.Top.Right", SettingValue(25));
    upper.readSettings(store);
    EXPECT_EQ(first->getRect().width(), base + 70) << "field 2 shown";
    EXPECT_TRUE(upper.findControl(2)->isVisible());
    EXPECT_FALSE(upper.findControl(3)->isVisible());
    store.setValue("Fileinfo.Top.Right", SettingValue(12));
    upper.readSettings(store);
    EXPECT_EQ(first->getRect().width(), base);

    // With 10 of 60 seconds played, the third field, set to remaining time above, must show
    // -00:50. Nothing is written to the labels until the timer event arrives.
    auto track = newTrack(u"Track A");
    track->setArtist(u"Artist A");
    engine.decks[0] = playing(10, 60, track);
    Hcy::UIA::TimerEvent tick{nullptr, 20};
    upper.setVisible(true);
    upper.handleEvent(Hcy::UIA::EventTimer, &tick);
    EXPECT_EQ(labelText(upper, 1), "Track A");
    EXPECT_EQ(labelText(upper, 2), "Artist A");
    EXPECT_EQ(labelText(upper, 3), "-00:50");

    // Writing into a fresh store shows that the form saves the kinds it holds now: the right field
    // must come back as 12, the value read last.
    SettingsStore written;
    upper.writeSettings(written);
    SettingValue kept;
    ASSERT_TRUE(written.getValue("Fileinfo.Top.Right", kept));
    EXPECT_EQ(kept.intValue(), 12);

    // The entry still points to the track here, so the fields must be cleared because of
    // holdsTrack and not because the entry is missing.
    engine.decks[0].holdsTrack = false;
    upper.handleEvent(Hcy::UIA::EventTimer, &tick);
    EXPECT_EQ(labelText(upper, 1), "") << "an empty deck clears its fields";
    engine.loadStates[0] = DeckTitleFormBase::kLoadStateLocked;
    upper.handleEvent(Hcy::UIA::EventTimer, &tick);
    EXPECT_EQ(labelText(upper, 1), "<--- DECK LOCKED --->") << "translated load-state text";
    // The lower title is built while the deck is still locked, and the same load state gives it a
    // different text from the upper one.
    DeckTitleLowerForm lower(&engine, 0);
    lower.setVisible(true);
    lower.handleEvent(Hcy::UIA::EventTimer, &tick);
    EXPECT_EQ(labelText(lower, 1), "<stop deck to load new track>");
    engine.loadStates[0] = 1;
    lower.handleEvent(Hcy::UIA::EventTimer, &tick);
    EXPECT_EQ(labelText(lower, 1), " ");
}

// An empty deck whose fields are cleared gathers no facts on its ticks;
// each change shows on the very next tick as it did when every tick
// gathered them.
TEST_F(DeckPanelsTest, AnEmptyDecksTitleRestsAndEveryChangeShowsOnTheNextTick)
{
    DeckTitleUpperForm upper(&engine, 0);
    upper.setVisible(true);
    Hcy::UIA::TimerEvent tick{nullptr, 20};
    // Sends one tick to take in the last change, then counts the fact gatherings over five more. A
    // result of 0 means the form rests; 5 means it still gathers on every tick.
    auto settle = [&] {
        upper.handleEvent(Hcy::UIA::EventTimer, &tick);
        const int32_t passes = upper.factPasses();
        for (int32_t i = 0; i < 5; ++i) upper.handleEvent(Hcy::UIA::EventTimer, &tick);
        return upper.factPasses() - passes;
    };
    // An empty deck that still has its channel: the engine answers with facts, but they hold no
    // track and no entry.
    PanelDeckFacts empty = playing(0, 0);
    empty.holdsTrack = false;
    empty.entry = nullptr;
    engine.decks[0] = empty;
    EXPECT_EQ(settle(), 0) << "an empty deck at rest";
    {
        // The form has already settled at this point, so work done only on a first tick stays
        // outside the measured scope. The five ticks inside it must not do anything the counter
        // rejects.
        TestSupport::AllocationCounter gui;
        for (int32_t i = 0; i < 5; ++i) upper.handleEvent(Hcy::UIA::EventTimer, &tick);
        EXPECT_TRUE(gui.realTimeSafe()) << "an empty deck's tick at rest";
    }
    auto track = newTrack(u"Track A");
    // The rows build on one another: each change starts from the state the previous row left, so
    // their order cannot be altered freely. That is how the locked text can still be expected
    // after the unlocking and after the channel has gone.
    const struct {
        const char* change;
        std::function<void()> make;
        std::string first; // field 1 after the next tick
        int32_t restingPasses; // facts gathered over five ticks after it
    } changes[] = {
        {"a track loaded", [&] { engine.decks[0] = playing(10, 60, track); }, "Track A", 5},
        {"the track unloaded", [&] { engine.decks[0] = empty; }, "", 0},
        {"the deck locked", [&] { engine.loadStates[0] = DeckTitleFormBase::kLoadStateLocked; },
         "<--- DECK LOCKED --->", 5},
        // Unlocked, the text stays as it always did until a track comes.
        {"the deck unlocked", [&] { engine.loadStates[0] = 0; }, "<--- DECK LOCKED --->", 0},
        {"the deck's channel gone", [&] { engine.decks.erase(0); }, "<--- DECK LOCKED --->", 0},
        {"a track on a new channel", [&] { engine.decks[0] = playing(1, 60, track); }, "Track A", 5},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        change.make();
        // Exactly one tick lies between a change and its check, so an update that arrives a tick
        // late fails. The text is compared again after the further ticks of settle, to show that
        // resting does not alter it.
        upper.handleEvent(Hcy::UIA::EventTimer, &tick);
        EXPECT_EQ(labelText(upper, 1), change.first);
        EXPECT_EQ(settle(), change.restingPasses);
        EXPECT_EQ(labelText(upper, 1), change.first);
    }
}

TEST_F(DeckPanelsTest, ADoubleClickStepsThePairsDeckSizeAndADragStartsOnceOnALoadedDeck)
{
    ::Control* size = control(DeckControl::kDeckSize);
    // Sizes 0 and 1 are excluded for channel 1, the pair of decks C and D. Stepping on from 4
    // wraps to 0, skips both excluded values and stops at 2. Deck index 2 is used so that a form
    // writing to the wrong pair would be noticed.
    size->excludeValue(0, 1);
    size->excludeValue(1, 1);
    size->setValue(1, I(4), false);
    DeckTitleUpperForm title(&engine, 2);
    title.setVisible(true);
    Hcy::UIA::MouseEvent dbl{5, 5, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDoubleClick};
    EXPECT_TRUE(title.handleEvent(Hcy::UIA::EventMouse, &dbl));
    EXPECT_EQ(size->currentValue(1).toInt(), 2) << "after 4 comes 0, and 0 and 1 are not listed";
    EXPECT_EQ(size->currentValue(0).toInt(), 0) << "the other pair";
    EXPECT_EQ(control(DeckControl::kDeckFocusSelect)->currentValue(0).toInt(), 2) << "the click focuses deck C";

    // The first move after a press uses the press up, whether or not a drag starts. So the press
    // made over an empty deck cannot start a drag once a track arrives; a new press is needed, and
    // its second move starts nothing more.
    Hcy::UIA::MouseEvent press{5, 5, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    Hcy::UIA::MouseMoveEvent move{8, 8, 0};
    title.handleEvent(Hcy::UIA::EventMouse, &press);
    title.handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_EQ(title.dragsStarted(), 0) << "no track on the deck";
    engine.decks[2] = playing(0, 60);
    title.handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_EQ(title.dragsStarted(), 0) << "the button is no longer down";
    title.handleEvent(Hcy::UIA::EventMouse, &press);
    title.handleEvent(Hcy::UIA::EventMouseMove, &move);
    title.handleEvent(Hcy::UIA::EventMouseMove, &move);
    EXPECT_EQ(title.dragsStarted(), 1) << "the first move while pressed, once";
}

// ---- volume, transport, tempo, loops --------------------------------------------

TEST_F(DeckPanelsTest, TheVolumeFormBindsItsFaderAndMetersAndDrawsEvenLengthsWithTheMask)
{
    // Both variants are built for deck 1, so the expected id is the variant's first id plus one.
    for (int32_t variant : {0, 1}) {
        DeckVolumeForm volume(&engine, 1, variant);
        EXPECT_EQ(volume.panelFormId(), (variant == 0 ? 6037 : 605) + 1);
        auto* fader = widgetOf<Hcy::TKL::SliderControl>(volume, DeckVolumeForm::kFaderWidget);
        ASSERT_NE(fader, nullptr);
        auto* left = widgetOf<Hcy::TKL::LevelMeterClipControl>(volume, 7);
        ASSERT_NE(left, nullptr);
        EXPECT_TRUE(left->vertical());
        EXPECT_EQ(volume.skippedBindings(), 0);
    }
    DeckVolumeForm volume(&engine, 0, 1);
    auto* left = widgetOf<Hcy::TKL::LevelMeterClipControl>(volume, 7);
    // The mask -2 has all bits set but the lowest. Applied to a length in rows it turns 99 into 98
    // and leaves 98 alone, while -1 changes nothing.
    volume.setMeterStepMask({7, 6}, DeckPanelCatalogue::kMeterStepMask);
    EXPECT_EQ(left->stepMask(), -2);
    // A level that reaches an odd number of rows draws one row fewer.
    const int32_t height = left->getRect().height();
    Hcy::UIA::Picture picture;
    ASSERT_TRUE(picture.resize(volume.getSize().width, volume.getSize().height, true));
    // Paints the meter over opaque black at the given share of its full level, then counts the
    // rows that differ in a column one pixel inside its left edge. The picture has the size of the
    // whole form because the meter's rectangle is in form coordinates.
    auto litRows = [&](float level) {
        picture.fill(0xFF000000);
        left->setLevel(level * left->maxLevel());
        left->paint(picture);
        int32_t rows = 0;
        for (int32_t y = left->getRect().top; y < left->getRect().bottom; ++y)
            if (picture.pixel(left->getRect().left + 1, y) != 0xFF000000) ++rows;
        return rows;
    };
    // Picks the largest odd row count below the height and adds half a row, so that rounding
    // cannot push the level into a neighbouring row. For a height of 100 this is 99.5 / 100: 99
    // rows without the mask, 98 with it.
    const float odd = (float(height / 2 * 2 - 1) + 0.5f) / float(height);
    EXPECT_EQ(litRows(odd) % 2, 0);
    left->setStepMask(-1);
    EXPECT_EQ(litRows(odd) % 2, 1) << "without the mask the same level draws the odd length";

    control(DeckControl::kMonitorDeckPflLeft)->setValue(0, F(0.5f), true);
    deliver();
    EXPECT_GT(left->level(), 0.0f) << "the meter shows the pre-fader level";
}

TEST_F(DeckPanelsTest, TransportHidesCueButtonsOutsideDeckModeZeroAndBlinksRelativeModeWhileRescuing)
{
    DeckPlayForm play(&engine, 1);
    EXPECT_EQ(play.panelFormId(), 651);
    EXPECT_EQ(play.skippedBindings(), 0);
    auto* cue = play.findControl(303);
    auto* cup = play.findControl(1);
    ASSERT_TRUE(cue && cup);
    // Delivers once before the first check, so the buttons are judged after the handlers have seen
    // the starting deck mode and not just as the form was built.
    deliver();
    EXPECT_TRUE(cue->isVisible());
    control(DeckControl::kDeckMode)->setValue(1, I(1), true);
    deliver();
    EXPECT_FALSE(cue->isVisible());
    EXPECT_FALSE(cup->isVisible());
    EXPECT_FALSE(cue->isEnabled());
    control(DeckControl::kDeckMode)->setValue(1, I(0), true);
    deliver();
    EXPECT_TRUE(cue->isVisible() && cup->isVisible());

    // Cue is held: the press sets it, the release clears it.
    Hcy::UIA::MouseEvent down{10, 10, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    // The two events go straight to the button. Cue has to follow both of them: the value is 1
    // between press and release and returns to 0 afterwards.
    Hcy::UIA::MouseEvent up{10, 10, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseUp};
    cue->handleEvent(Hcy::UIA::EventMouse, &down);
    EXPECT_EQ(control(DeckControl::kCue)->currentValue(1).toInt(), 1);
    cue->handleEvent(Hcy::UIA::EventMouse, &up);
    EXPECT_EQ(control(DeckControl::kCue)->currentValue(1).toInt(), 0) << "released";
    EXPECT_EQ(control(DeckControl::kCue)->currentValue(0).toInt(), 0) << "only its own deck";

    auto* relative = widgetOf<Hcy::TKL::SwitchControl>(play, 304);
    ASSERT_NE(relative, nullptr);
    // Each call performs one blink step and then reads the lamp, so calling it moves the state on.
    // Adding or removing a call changes what the later checks see.
    auto lit = [&] {
        play.blinkRelativeMode();
        return relative->value() != 0;
    };
    EXPECT_FALSE(lit()) << "internal playback";
    control(DeckControl::kPlaybackMode)->setValue(1, I(1), false);
    EXPECT_TRUE(lit());
    EXPECT_TRUE(lit()) << "steady while nothing is rescued";
    control(DeckControl::kScratchRescue)->setValue(1, I(1), false);
    // Elements of a braced list are evaluated from left to right, so these are four blink steps in
    // order. The lamp was lit by the step before, which is why the row begins with false.
    EXPECT_EQ((std::vector<bool>{lit(), lit(), lit(), lit()}), (std::vector<bool>{false, true, false, true}));
    control(DeckControl::kPlaybackMode)->setValue(1, I(0), false);
    EXPECT_FALSE(lit());
    EXPECT_FALSE(lit()) << "absolute mode: off whatever the rescue";

    auto* dust = play.findControl(2);
    // The indicator is read in three situations: with the setting not stored it stays visible,
    // stored as false it is hidden and disabled, and stored as true it is shown again. A missing
    // value must not be taken for false.
    initSettingsRegistry();
    SettingsStore store;
    play.readSettings(store);
    EXPECT_TRUE(dust->isVisible()) << "a value never read leaves the indicator";
    store.setValue(DeckPlayForm::kDustSettingKey, SettingValue(true), true);
    store.setValue(DeckPlayForm::kDustSettingKey, SettingValue(false), true);
    play.readSettings(store);
    EXPECT_FALSE(dust->isVisible());
    EXPECT_FALSE(dust->isEnabled());
    store.setValue(DeckPlayForm::kDustSettingKey, SettingValue(true), true);
    play.readSettings(store);
    EXPECT_TRUE(dust->isVisible());
}

TEST_F(DeckPanelsTest, TheTempoFaderIsInvertedAndOffersItsResetOnlyWhileHoveredInRelativeMode)
{
    // The same rules are checked for the three variants on deck D. The pointer entering shows the
    // reset button only in relative mode, and leaving hides it again.
    const int32_t styles[] = {18, 17, 19};
    for (int32_t variant : {0, 1, 2}) {
        DeckPitchForm pitch(&engine, 3, variant);
        EXPECT_EQ(pitch.panelFormId(), DeckPitchForm::resourceFor(variant) + 3) << styles[variant];
        auto* slider = widgetOf<Hcy::TKL::SliderControl>(pitch, DeckPitchForm::kSliderWidget);
        ASSERT_NE(slider, nullptr);
        EXPECT_TRUE(slider->inverted());
        auto* reset = pitch.findControl(DeckPitchForm::kResetWidget);
        ASSERT_NE(reset, nullptr);
        EXPECT_FALSE(reset->isVisible());
        Hcy::UIA::MouseMoveEvent at{};
        pitch.handleEvent(Hcy::UIA::EventMouseEnter, &at);
        EXPECT_FALSE(reset->isVisible()) << "internal playback";
        control(DeckControl::kPlaybackMode)->setValue(3, I(1), false);
        pitch.handleEvent(Hcy::UIA::EventMouseEnter, &at);
        EXPECT_TRUE(reset->isVisible() && reset->isEnabled());
        pitch.handleEvent(Hcy::UIA::EventMouseLeave, &at);
        EXPECT_FALSE(reset->isVisible());
        // Back to internal playback, because the control table outlives the form: the next variant
        // starts by expecting the button to stay hidden on entering.
        control(DeckControl::kPlaybackMode)->setValue(3, I(2), false);
    }
}

// Each tempo fader's form gives its slider the size its style draws: the
// style's step buttons end 2 pixels inside the slider's right and bottom
// edges and its track lies above them, so a press in the middle of the
// fader grabs it rather than landing on a step button, and a drag from
// there moves the deck's "Tempo Fader".
TEST_F(DeckPanelsTest, EachTempoFaderIsTheSizeOfItsStyleAndFollowsADragFromItsMiddle)
{
    // The styles apply while the application runs.
    setSliderPresetApplicationCheck([] { return true; });
    // The check is set outside the fixture, so it has to be taken back by hand. A destructor does
    // it even when one of the assertions below leaves the test early, and later tests do not
    // inherit it.
    struct Reset {
        ~Reset() { setSliderPresetApplicationCheck(nullptr); }
    } reset;
    for (int32_t variant : {0, 1, 2}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        DeckPitchForm pitch(&engine, 3, variant);
        auto* slider = widgetOf<Hcy::TKL::SliderControl>(pitch, DeckPitchForm::kSliderWidget);
        ASSERT_NE(slider, nullptr);
        // Two coordinate systems meet here. The slider's rectangle is in the form's coordinates,
        // while its track and step buttons are measured from the slider's own corner, which is why
        // they are compared with its width and height.
        const Hcy::UIA::Rect r = slider->getRect();
        const Hcy::TKL::Rect& track = slider->trackRect();
        ASSERT_GT(track.height(), 0) << "the style gave the slider its track";
        EXPECT_EQ(slider->rightMarkRect().right + 2, r.width());
        EXPECT_EQ(slider->rightMarkRect().bottom + 2, r.height());
        EXPECT_LE(track.bottom, slider->rightMarkRect().top);
        EXPECT_LE(r.right, pitch.getSize().width);
        EXPECT_LE(r.bottom, pitch.findControl(DeckPitchForm::kResetWidget)->getRect().top);

        ::Control* tempo = control(DeckControl::kTempoFader);
        // Starts the fader in the middle of its travel, so the drag has room whichever way it
        // moves the value; at an end stop a drag outward would change nothing.
        tempo->setValue(3, F(0.5f), false);
        deliver();
        const double before = tempo->currentValue(3).toDouble();
        // Mouse positions are in form coordinates even when sent straight to the slider, so its
        // left and top edges are added to half its size.
        const Hcy::UIA::MouseMoveEvent middle{r.left + r.width() / 2, r.top + r.height() / 2};
        slider->handleEvent(Hcy::UIA::EventMouseEnter, const_cast<Hcy::UIA::MouseMoveEvent*>(&middle));
        Hcy::UIA::MouseEvent down{middle.x, middle.y, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
        slider->handleEvent(Hcy::UIA::EventMouse, &down);
        // Moves 30 pixels up with the same horizontal position. The events keep the order of a
        // real gesture: enter, press, drag, release, leave.
        Hcy::UIA::MouseMoveEvent dragged{middle.x, middle.y - 30};
        slider->handleEvent(Hcy::UIA::EventMouseDrag, &dragged);
        Hcy::UIA::MouseEvent up{dragged.x, dragged.y, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseUp};
        slider->handleEvent(Hcy::UIA::EventMouse, &up);
        EXPECT_NE(tempo->currentValue(3).toDouble(), before) << "the drag moved the deck's tempo fader";
        slider->handleEvent(Hcy::UIA::EventMouseLeave, const_cast<Hcy::UIA::MouseMoveEvent*>(&middle));
    }
}

TEST_F(DeckPanelsTest, TheLoopsSizeSwitchFlipsThePairBetweenFullAndAdvanced)
{
    ::Control* size = control(DeckControl::kDeckSize);
    // The form belongs to deck B, yet its size switch must act on channel 0, which B shares with
    // A. An index that used the deck number directly would change the other pair.
    DeckLoopForm loop(&engine, 1, 1);
    EXPECT_EQ(loop.panelFormId(), 671);
    Hcy::UIA::MouseEvent press{1, 1, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
    Hcy::TKL::ValueEvent click{Hcy::UIA::EventMouse, &press};
    struct Case {
        int32_t before, after;
        bool handled;
    };
    // Only the full and advanced sizes, 3 and 4, swap with each other. At size 2 the click is
    // reported as not handled and the size stays.
    for (const Case& c : {Case{4, 3, true}, Case{3, 4, true}, Case{2, 2, false}}) {
        size->setValue(0, I(c.before), false);
        EXPECT_EQ(loop.onControlEvent(12, Hcy::TKL::EventValueChanged, &click), c.handled) << c.before;
        EXPECT_EQ(size->currentValue(0).toInt(), c.after) << "decks A and B share channel 0";
    }
    // The release must do nothing. If it flipped the size as well, a single click would switch to
    // the other size and straight back.
    Hcy::UIA::MouseEvent release{1, 1, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseUp};
    Hcy::TKL::ValueEvent up{Hcy::UIA::EventMouse, &release};
    size->setValue(0, I(4), false);
    EXPECT_FALSE(loop.onControlEvent(12, Hcy::TKL::EventValueChanged, &up));
    EXPECT_EQ(size->currentValue(0).toInt(), 4);

    // The compact variant has no widgets for loop in and loop out. Its size switch exists but is
    // disabled, whereas the plain variant below keeps the switch hidden.
    DeckLoopForm compact(&engine, 2, 3);
    EXPECT_EQ(compact.panelFormId(), 902);
    EXPECT_EQ(compact.findControl(7), nullptr) << "no loop in";
    EXPECT_EQ(compact.findControl(11), nullptr) << "no loop out";
    ASSERT_NE(compact.findControl(12), nullptr);
    EXPECT_FALSE(compact.findControl(12)->isEnabled());
    DeckLoopForm plain(&engine, 0, 0);
    EXPECT_EQ(plain.panelFormId(), 760);
    EXPECT_FALSE(plain.findControl(12)->isVisible());
    EXPECT_EQ(DeckLoopForm::loopSizeGlyphs().size(), 11u);
    EXPECT_EQ(narrow(DeckLoopForm::loopSizeGlyphs().front()) + narrow(DeckLoopForm::loopSizeGlyphs().back()), "AK");
}

// The loop forms' size bars as the program's resources make them: both
// bars over the bar form, the eleven sizes on their buttons, the bar of
// the state shown (8 without a loop, 6 with one), and a size picked on a
// bar sets "Loop Size + Set" of the form's deck to that size's index.
TEST_F(DeckPanelsTest, TheLoopSizeBarsOfferTheSizesAndAPickedSizeSetsALoopOfIt)
{
    using namespace DeckControl;
    // These controls are used only by this test, so they are added here and not in SetUp. They
    // must be in the table before the forms are built. Loop Size runs from 0 to 10 for the eleven
    // sizes and starts at 5, the size "1".
    rig.engine.add(kLoopActive, u"Loop Active", 4, 3, I(0), I(1), I(0));
    rig.engine.add(kLoopSize, u"Loop Size", 4, 3, I(0), I(10), I(5));
    rig.engine.add(kLoopSizeSet, u"Loop Size + Set", 4, 3, I(0), I(10), I(0));
    for (int32_t variant : {0, 1, 2, 3}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        DeckLoopForm loop(&engine, 1, variant);
        auto* active = widgetOf<Hcy::TKL::ScrollableButtonsControl>(loop, 6);
        auto* idle = widgetOf<Hcy::TKL::ScrollableButtonsControl>(loop, 8);
        ASSERT_TRUE(active && idle);
        for (auto* bar : {active, idle}) {
            ASSERT_NE(bar->bar(), nullptr) << "attached to its bar form";
            EXPECT_EQ(bar->bar()->labels().size(), 11u);
            EXPECT_GE(bar->bar()->visibleCount(), 3) << "room for three sizes at least";
            ASSERT_NE(bar->bar()->button(0), nullptr);
            EXPECT_EQ(narrow(bar->bar()->button(0)->getText()), "A");
            // The letters show as the sizes they stand for: each measures
            // in the buttons' font as its size's own characters do.
            const auto* button = dynamic_cast<const Hcy::TKL::SwitchControl*>(bar->bar()->button(0));
            ASSERT_NE(button, nullptr);
            const Hcy::TKL::Font* font = button->textPanel().currentFont().get();
            ASSERT_NE(font, nullptr);
            // Sizes in index order, matched to the letters A to K: index 0 is A for /32, 5 is F
            // for 1, 10 is K for 32. The buttons hold the letters as text, and the font draws the
            // sizes in their place.
            const char16_t* sizes[] = {u"/32", u"/16", u"/8", u"/4", u"/2", u"1", u"2", u"4", u"8", u"16", u"32"};
            for (int32_t k = 0; k < 11; ++k) {
                const char16_t letter[] = {char16_t(u'A' + k), 0};
                EXPECT_EQ(font->measureText(letter), font->measureText(sizes[k])) << narrow(sizes[k]);
            }
            // Comparing equal widths alone would also succeed in a font where every character
            // measures the same, so two sizes of different length must differ as well.
            EXPECT_GT(font->measureText(u"A"), font->measureText(u"F")) << "\"/32\" is wider than \"1\"";
        }
        control(kLoopActive)->setValue(1, I(0), true);
        deliver();
        EXPECT_FALSE(active->isVisible());
        EXPECT_TRUE(idle->isVisible());

        // The third button shown picks the size it shows; the bar shows
        // the deck's "Loop Size" (index 5, "1") from the start.
        EXPECT_EQ(idle->selectedIndex(), 5);
        // The button's place on the bar is turned into an index into the sizes. If the bar shows
        // sizes from index 4 on, its third button stands for index 6, letter G, which is size 2.
        const int32_t picked = idle->bar()->first() + 2;
        EXPECT_EQ(narrow(idle->bar()->button(2)->getText()), std::string(1, char('A' + picked)));
        // Clears what the previous variant picked. Otherwise the old value could satisfy the check
        // even if this form's click did nothing.
        control(kLoopSizeSet)->setValue(1, I(0), false);
        Hcy::UIA::MouseEvent press{1, 1, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
        Hcy::TKL::ValueEvent click{Hcy::UIA::EventMouse, &press};
        EXPECT_TRUE(idle->bar()->onControlEvent(Hcy::TKL::ScrollableButtonsForm::kFirstButtonKey + 2,
                                                Hcy::TKL::EventValueChanged, &click));
        EXPECT_EQ(control(kLoopSizeSet)->currentValue(1).toInt(), picked);
        EXPECT_EQ(control(kLoopSizeSet)->currentValue(0).toInt(), 0) << "deck A untouched";

        control(kLoopActive)->setValue(1, I(1), true);
        deliver();
        EXPECT_TRUE(active->isVisible());
        EXPECT_FALSE(idle->isVisible());
        // Ends the loop again so that the next variant is built in the state without a loop.
        control(kLoopActive)->setValue(1, I(0), true);
        deliver();
    }
}

// ---- stripes ------------------------------------------------------------------

TEST_F(DeckPanelsTest, AStripeViewOnATimecodeDeckShowsTheMediumsSpanAndOtherwiseTheWholeTrack)
{
    rig.engine.add(DeckStripeForm::kAssignDeckToScratchControl, u"Assign Deck to Scratch Control", 4, 3, I(-1), I(3),
                   I(-1));
    rig.engine.add(DeckStripeForm::kKeyLockControl, u"Key Lock", 4, 3, I(0), I(1), I(0));
    rig.engine.add(DeckStripeForm::kKeyOnControl, u"Key On", 4, 3, I(0), I(1), I(0));
    rig.engine.add(DeckStripeForm::kJumpToStartControl, u"Deck Jump To Start", 4, 3, I(0), I(1), I(0));
    // Goes through the variants for deck C. Variant 0 has widget 302 and no key lock; the other
    // three are the other way round.
    for (int32_t variant : {0, 1, 2, 3}) {
        DeckStripeForm stripe(&engine, nullptr, variant, 2);
        EXPECT_EQ(stripe.panelFormId(), DeckStripeForm::resourceFor(variant) + 2);
        ASSERT_NE(stripe.waveform(), nullptr) << variant;
        EXPECT_EQ(stripe.findControl(302) != nullptr, variant == 0);
        EXPECT_EQ(stripe.findControl(3) != nullptr, variant != 0) << "key lock";
        EXPECT_EQ(stripe.skippedBindings(), 0);
    }
    DeckStripeForm stripe(&engine, nullptr, 3, 2);
    initSettingsRegistry();
    SettingsStore store;
    // The spans are known for input 1, but the deck is not yet assigned to any input, since the
    // assignment starts at -1. Choosing the timecode view alone must therefore leave the length at
    // 0.
    engine.timecodePair = 1;
    engine.spanAfter = 700;
    engine.spanBefore = 100;
    store.setValue(DeckStripeForm::kStripeViewKey, SettingValue(1));
    stripe.readSettings(store);
    EXPECT_EQ(stripe.waveform()->displayLength(), 0.0f) << "a deck no timecode input steers keeps its length";
    // Steers deck C by input 1, the input with known spans. The change is taken up by the update
    // call, which sets the length to 700 - 100 = 600.
    control(DeckStripeForm::kAssignDeckToScratchControl)->setValue(2, I(1), false);
    stripe.update();
    EXPECT_EQ(stripe.waveform()->displayLength(), 600.0f) << "A - B";
    // The deck is still assigned to its input here, so the return to 0 comes from the view setting
    // alone.
    store.setValue(DeckStripeForm::kStripeViewKey, SettingValue(0));
    stripe.readSettings(store);
    EXPECT_EQ(stripe.waveform()->displayLength(), 0.0f) << "the whole track";
}

// ---- cover ----------------------------------------------------------------------

TEST_F(DeckPanelsTest, TheCoverRedrawsOnlyForItsOwnTrackAndADroppedFileLoadsItsDeck)
{
    DeckCoverArtForm cover(&engine, 1, false);
    EXPECT_EQ(cover.panelFormId(), 626);
    auto track = newTrack();
    track->setCoverArtId(u"12/cover");
    engine.decks[1] = playing(0, 60, track);
    EXPECT_TRUE(cover.drawCover());
    EXPECT_EQ(engine.coverLoads, 1);
    engine.coverAnswer = false;
    EXPECT_FALSE(cover.drawCover()) << "a cover that cannot be read leaves the plain background";
    // The count is taken after the two draws above, so the check measures only what the
    // notification causes. The id one above the track's own stands for some other track.
    const int32_t draws = cover.coverDraws();
    cover.onEntriesChanged({track->getLocationId() + 1});
    EXPECT_EQ(cover.coverDraws(), draws) << "another track's change";

    // Builds a drop of one file the way the drag-and-drop layer hands it over: a format inside a
    // data object, read through a reader. The event keeps just the reader's address, so the reader
    // must live until the last handleEvent call.
    Hcy::UIA::FileListClipBoardFormat format({Hcy::GP::FileName(Hcy::GP::String(u"/music/new.wav"))});
    auto object = std::make_shared<Hcy::UIA::DETAIL::DirectDataObject>(format);
    Hcy::UIA::DataObjectReader reader(object);
    Hcy::UIA::DragDropEvent drop;
    drop.data = &reader;
    drop.allowedEffects = Hcy::UIA::DropEffectCopy;
    EXPECT_TRUE(cover.handleEvent(Hcy::UIA::EventDrop, &drop));
    ASSERT_EQ(engine.loads.size(), 1u);
    EXPECT_EQ(engine.loads[0].deck, 1);
    EXPECT_EQ(narrow(engine.loads[0].path), "/music/new.wav");
    // With loading refused, the same event must return false, so the form passes the engine's
    // answer on to its caller.
    engine.loadAnswer = false;
    EXPECT_FALSE(cover.handleEvent(Hcy::UIA::EventDrop, &drop)) << "an unreadable file: not consumed";
}

// ---- audio thru and focus -------------------------------------------------------

TEST_F(DeckPanelsTest, TheRoutingCheckAndThePairText)
{
    // Two channels form a pair when they are an even channel and the odd one after it, in either
    // order, and the inputs must equal the outputs. Channels 2 and 3 fit; 3 and 4 are neighbours
    // but belong to different pairs; -1 is an unset channel and never fits.
    struct Case {
        int32_t o0, o1, i0, i1;
        bool consistent;
    };
    for (const Case& c : {Case{2, 3, 2, 3, true}, Case{3, 2, 3, 2, true}, Case{3, 4, 3, 4, false},
                          Case{2, 3, 4, 5, false}, Case{-1, 3, -1, 3, false}, Case{0, 1, 0, 1, true}})
        EXPECT_EQ(FocusBaseForm::routingConsistent(c.o0, c.o1, c.i0, c.i1), c.consistent)
            << c.o0 << "/" << c.o1 << " in " << c.i0 << "/" << c.i1;
    EXPECT_EQ(narrow(FocusBaseForm::channelPairText(u"", false, u"Out 2", true)), "(NOT SET, Out 2)");
    EXPECT_EQ(narrow(FocusBaseForm::channelPairText(u"Out 1", true, u"", false)), "(Out 1, NOT SET)");
}

TEST_F(DeckPanelsTest, TheThruMenuOffersItsRowsByStateAndSwitchesSharedPairsAfterTheUserAgrees)
{
    // Deck A's form with its full menu. Rows are chosen by their position, and row 0 is "Direct
    // Thru".
    DirectThruForm thru(&engine, 0, 3);
    EXPECT_EQ(thru.panelFormId(), 7900);
    Hcy::TKL::ButtonMenuControl* menu = thru.menuWidget();
    ASSERT_NE(menu, nullptr);
    // Writes the menu as one line: a star marks a checked row, a bar is a separator and each item
    // ends with a comma. The walk ends at the first index without an item.
    auto texts = [&] {
        std::string out;
        Hcy::TKL::PopupMenu& items = menu->popupMenu();
        for (int32_t i = 0; items.item(i); ++i) {
            const auto* item = items.item(i);
            out += item->isSeparator() ? std::string("|") : narrow(item->text) + (item->checkState == 1 ? "*" : "");
            out += ",";
        }
        return out;
    };
    EXPECT_EQ(texts(),
              "Direct Thru,Enable Deck*,|,Track Deck*,Sample Deck,Live Input,|,Internal Playback*,Scratch Control,")
        << "every row the controls allow, the current values marked";
    engine.audioRunning = false;
    // The engine's audio flag is a plain field of the fake and tells nobody when it changes, so
    // the menu has to be rebuilt by hand before its rows are compared.
    thru.rebuildMenu();
    EXPECT_EQ(texts().find("Enable Deck"), std::string::npos) << "no thru rows while the audio is stopped";
    engine.audioRunning = true;
    control(DeckControl::kDeckFlavor)->setValue(0, I(1), false);
    thru.rebuildMenu();
    EXPECT_EQ(texts().find("Internal Playback"), std::string::npos) << "a sample deck has no playback modes";
    control(DeckControl::kDeckFlavor)->setValue(0, I(0), false);

    ::Control* state = control(DeckControl::kDirectThruSoftwareState);
    // Decks A and C on the same pair, the other way round.
    engine.outputs = {2, 3, 0, 1, 3, 2, 6, 7};
    // Deck A plays on channels 2 and 3 and deck C on 3 and 2, which is the same output pair. Deck
    // C's inputs are 4 and 5, so sharing the outputs is enough for both to be switched together.
    engine.inputs = {2, 3, 0, 1, 4, 5, 6, 7};
    engine.answers = {1};
    thru.chooseRow(0);
    EXPECT_EQ(state->currentValue(0).toInt(), 0) << "a refused dialog changes nothing";
    ASSERT_EQ(engine.messages.size(), 1u);
    EXPECT_EQ(engine.messages[0], "<IDS_AUDIOTHRU_ACTIVATING>") << "the id's text, no %1% in the test table";
    // Two agreements are queued because a shared pair brings up a further message. Only after that
    // do decks A and C change, while deck B on its own pair stays off.
    engine.answers = {0, 0};
    thru.chooseRow(0);
    EXPECT_EQ(state->currentValue(0).toInt(), 1);
    EXPECT_EQ(state->currentValue(2).toInt(), 1) << "the deck on the same pair";
    EXPECT_EQ(state->currentValue(1).toInt(), 0);
    EXPECT_EQ(engine.messages.back(), "<IDS_AUDIOTHRU_ACTIVATING_SHARED_OUTPUT>");
    EXPECT_EQ(texts(), "Direct Thru*,Enable Deck,") << "in thru only the thru rows";

    engine.messages.clear();
    // Deck B on outputs 4/5 (channels 3 and 4).
    engine.outputs = {0, 1, 3, 4, 8, 9, 6, 7};
    // The inputs equal the outputs for deck B, so the refusal can come only from channels 3 and 4
    // not forming a pair. The single message shown is about that, and the state stays 0.
    engine.inputs = {0, 1, 3, 4, 8, 9, 6, 7};
    DirectThruForm other(&engine, 1, 0);
    other.chooseRow(0);
    EXPECT_EQ(state->currentValue(1).toInt(), 0) << "outputs 4/5 are no pair";
    ASSERT_EQ(engine.messages.size(), 1u);
    EXPECT_EQ(engine.messages[0], "<IDS_AUDIOTHRU_ACTIVATING_WRONG_AUDIOPAIR>");

    // Of the four labels in the form only the one for its own deck shows: deck index 2 leaves key
    // 3 visible.
    LiveInputForm live(&engine, 2, 1);
    EXPECT_EQ(live.panelFormId(), 7942);
    for (int32_t key = 1; key <= 4; ++key) EXPECT_EQ(live.findControl(key)->isVisible(), key == 3) << key;
}

TEST_F(DeckPanelsTest, TheFocusLampFollowsTheFocusedDeckInTheChosenMode)
{
    // Deck B's form, so of the widgets 1 to 4 only key 2 is visible. The lamp starts dark because
    // the focus starts on deck A.
    DeckFocusForm focus(&engine, 1, 1, true);
    EXPECT_EQ(focus.panelFormId(), 751);
    for (int32_t key = 1; key <= 4; ++key) EXPECT_EQ(focus.findControl(key)->isVisible(), key == 2);
    EXPECT_EQ(focus.lampValue(), 0);
    control(DeckControl::kDeckFocusSelect)->setValue(0, I(1), true);
    deliver();
    EXPECT_EQ(focus.lampValue(), 1);
    auto* lamp = widgetOf<Hcy::TKL::SwitchControl>(focus, DeckFocusForm::kFocusButton);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->getPictureId(), 226u);
    initSettingsRegistry();
    SettingsStore store;
    // The software focus is still on deck B at this point. The lamp must go dark all the same,
    // because the setting makes the form follow the hardware focus control, whose value for this
    // deck is still 0.
    store.setValue(FocusBaseForm::kFocusModeKey, SettingValue(1));
    focus.readSettings(store);
    EXPECT_EQ(focus.lampValue(), 0) << "hardware focus: the software focus is not shown";
    // The hardware focus has one value per deck, so channel 1 is the one this form watches. Its
    // value 2 comes out as lamp value 3, apart from the 1 used for the software focus.
    control(DeckControl::kHwFocusSelect)->setValue(1, I(2), true);
    deliver();
    EXPECT_EQ(focus.lampValue(), 3);
    EXPECT_EQ(DeckFocusForm(&engine, 0, 4, false).panelFormId(), 7180);
}

// The deck focus form's button is the deck's flavour menu: a choice there
// sets the flavour, and the button goes on showing the focus, not the
// chosen entry.
TEST_F(DeckPanelsTest, TheFocusButtonOpensTheFlavourMenuAndAChoiceLeavesTheLampOnTheFocus)
{
    // No thru rows: the audio is stopped.
    engine.audioRunning = false;
    DeckFocusForm focus(&engine, 2, 0, true);
    Hcy::TKL::ButtonMenuControl* menu = focus.menuWidget();
    ASSERT_NE(menu, nullptr);
    // The menu pointer is converted to the common base type so that both sides can be compared:
    // the menu and the focus button must be one and the same widget.
    EXPECT_EQ(static_cast<Hcy::TKL::Control*>(menu), focus.findControl(DeckFocusForm::kFocusButton));
    auto texts = [&] {
        std::string out;
        Hcy::TKL::PopupMenu& items = menu->popupMenu();
        for (int32_t i = 0; items.item(i); ++i) {
            const auto* item = items.item(i);
            out += item->isSeparator() ? std::string("|") : narrow(item->text) + (item->checkState == 1 ? "*" : "");
            out += ",";
        }
        return out;
    };
    EXPECT_EQ(texts(), "|,Track Deck*,Sample Deck,Live Input,|,Internal Playback*,Scratch Control,");
    control(DeckControl::kDeckFocusSelect)->setValue(0, I(0), true);
    deliver();
    EXPECT_EQ(focus.lampValue(), 0) << "deck A has the focus, not C";

    // "Sample Deck" chosen as the menu reports a choice to its button.
    Hcy::TKL::MenuChoiceEvent choice;
    choice.menu = &menu->popupMenu();
    // Separators count as rows. With the audio stopped the menu opens with a separator at index 0,
    // so "Track Deck" is 1 and "Sample Deck" is 2.
    choice.index = 2;
    menu->onControlEvent(0, Hcy::TKL::PopupMenu::kEventChosen, &choice);
    EXPECT_EQ(control(DeckControl::kDeckFlavor)->currentValue(2).toInt(), 1);
    // The button must not keep the chosen entry as its own value, since its value is what lights
    // the lamp. It is checked straight after the choice, before any delivery could put it right.
    EXPECT_EQ(menu->value(), 0) << "the lamp shows C unfocused again";
    deliver();
    EXPECT_EQ(texts(), "|,Track Deck,Sample Deck*,Live Input,") << "a sample deck has no playback modes";
}

TEST_F(DeckPanelsTest, TheCatalogueMakesEveryDeckPanelWithItsOwnId)
{
    // The forms come deck by deck: 25 for deck A, then the same 25 kinds for deck B, each with an
    // id one higher. Code that adds a deck form has to extend the expected list at the matching
    // place.
    const auto forms = DeckPanelCatalogue::createAll(&engine);
    std::vector<int32_t> ids;
    for (const auto& form : forms) ids.push_back(dynamic_cast<PanelFormIdentity&>(*form).panelFormId());
    // After the micro row, the forms the layout names by ids of their own:
    // the small cover, the essential tempo fader and the painted strips.
    const std::vector<int32_t> deckA = {765, 625, 635, 630, 640, 7680, 866, 7960, 660, 655, 7600, 650, 670,
                                        760, 7630, 900, 889, 845, 837, 9705, 9717, 833, 849, 9725, 957};
    // Guards the indexing below, which reads the first two decks' ids without further checks.
    ASSERT_GE(ids.size(), 2 * deckA.size());
    EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.begin() + 25), deckA);
    for (size_t i = 0; i < deckA.size(); ++i) EXPECT_EQ(ids[deckA.size() + i], deckA[i] + 1) << "deck B's";
    // Sorting destroys the order of creation, so it comes after the checks that depend on it. It
    // is needed because adjacent_find only notices equal ids that stand side by side.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "form ids are unique";
    // Per deck the mixer strips' cue (big and micro), volume (variants 1
    // and 0, and the micro strip's) and focus forms.
    EXPECT_EQ(ids.size(), size_t(4 * 25 + 8 + 24 + 4 * 8));
    for (int32_t deck = 0; deck < 4; ++deck)
        for (int32_t id : {7800, 605, 6037, 909, 917})
            EXPECT_EQ(std::count(ids.begin(), ids.end(), id + deck), 1) << id + deck;
}

TEST_F(DeckPanelsTest, TheMicroRowsOfTheFourDecksPlayCueAndShowTheirOwnDecksTrack)
{
    // The list owns the forms and must outlive the pointers taken from it below; the last check
    // also goes through it once more after the loop.
    auto forms = DeckPanelCatalogue::createDeckForms(&engine);
    initSettingsRegistry();
    SettingsStore store; // the defaults: title, remaining time, tempo
    for (int32_t deck = 0; deck < 4; ++deck) {
        SCOPED_TRACE("deck " + std::to_string(deck));
        DeckTitleUpperForm* micro = nullptr;
        for (auto& form : forms)
            if (dynamic_cast<PanelFormIdentity&>(*form).panelFormId() == 889 + deck)
                micro = dynamic_cast<DeckTitleUpperForm*>(form.get());
        ASSERT_NE(micro, nullptr);
        EXPECT_EQ(micro->skippedBindings(), 0);
        micro->setVisible(true);
        micro->readSettings(store);

        // Clicks reach the buttons through the form (the title around them
        // takes its own mouse events).
        auto* play = micro->findControl(DeckTitleFormBase::kPlayWidget);
        auto* cue = micro->findControl(DeckTitleFormBase::kCueWidget);
        ASSERT_TRUE(play && cue);
        // Presses or releases at the centre of a widget, but sends the event to the form, so the
        // form's own routing to its buttons is tested along with them.
        auto press = [&](Hcy::TKL::Control* w, Hcy::UIA::MouseAction action) {
            const Hcy::UIA::Rect r = w->getRect();
            Hcy::UIA::MouseEvent e{(r.left + r.right) / 2, (r.top + r.bottom) / 2, 0, Hcy::UIA::MouseLeft, action};
            micro->handleEvent(Hcy::UIA::EventMouse, &e);
        };
        press(play, Hcy::UIA::MouseDown);
        press(play, Hcy::UIA::MouseUp);
        for (int32_t other = 0; other < 4; ++other)
            EXPECT_EQ(control(DeckControl::kDeckPlay)->currentValue(other).toInt(), other == deck ? 1 : 0)
                << "play on deck " << other;
        // Puts play back to 0, because the next round expects every deck but its own to be
        // stopped.
        control(DeckControl::kDeckPlay)->setValue(deck, I(0), false);
        press(cue, Hcy::UIA::MouseDown);
        EXPECT_EQ(control(DeckControl::kCue)->currentValue(deck).toInt(), 1) << "held";
        press(cue, Hcy::UIA::MouseUp);
        EXPECT_EQ(control(DeckControl::kCue)->currentValue(deck).toInt(), 0) << "released";
        // Pressed on Cue and released over the title field: still released.
        press(cue, Hcy::UIA::MouseDown);
        const Hcy::UIA::Rect titleField = micro->findControl(1)->getRect();
        Hcy::UIA::MouseEvent upOnTitle{titleField.left + 5, titleField.top + 5, 0, Hcy::UIA::MouseLeft,
                                       Hcy::UIA::MouseUp};
        // The button that was pressed must receive the release even though the pointer is now over
        // the title. Otherwise the held Cue would stay at 1.
        micro->handleEvent(Hcy::UIA::EventMouse, &upOnTitle);
        EXPECT_EQ(control(DeckControl::kCue)->currentValue(deck).toInt(), 0) << "released off the button";
        EXPECT_EQ(micro->dragsStarted(), 0);

        // A press on the fields focuses the deck, as on the full title.
        control(DeckControl::kDeckFocusSelect)->setValue(0, I(deck == 0 ? 3 : 0), false);
        // The focus was just moved to some other deck, to D when testing A and to A for the rest,
        // so the press below has to change it for the check to succeed.
        const Hcy::UIA::Rect field = micro->findControl(1)->getRect();
        Hcy::UIA::MouseEvent onTitle{field.left + 5, field.top + 5, 0, Hcy::UIA::MouseLeft, Hcy::UIA::MouseDown};
        EXPECT_TRUE(micro->handleEvent(Hcy::UIA::EventMouse, &onTitle));
        EXPECT_EQ(control(DeckControl::kDeckFocusSelect)->currentValue(0).toInt(), deck);

        // Positions and titles differ so that a row showing another deck's track is noticed. Deck
        // 3 stands at 13 of 60 seconds and must read -00:47.
        engine.decks[deck] = playing(10 + deck, 60, newTrack(deck == 0 ? u"Alpha" : u"Other"));
        Hcy::UIA::TimerEvent tick{nullptr, 20};
        micro->handleEvent(Hcy::UIA::EventTimer, &tick);
        EXPECT_EQ(labelText(*micro, 1), deck == 0 ? "Alpha" : "Other");
        EXPECT_EQ(labelText(*micro, 2), "-00:" + std::to_string(50 - deck)) << "the deck's remaining time";
        engine.decks.erase(deck);
    }
    // Deck mode other than the plain deck hides Cue, as the transport does.
    control(DeckControl::kDeckMode)->setValue(2, I(1), true);
    // Deck mode was set for deck C alone, and the row's Cue button reacts when the change is
    // delivered. Form 891 is 889 + 2, the micro row of that deck.
    deliver();
    for (auto& form : forms) {
        if (dynamic_cast<PanelFormIdentity&>(*form).panelFormId() == 891) {
            EXPECT_FALSE(form->findControl(DeckTitleFormBase::kCueWidget)->isVisible());
        }
    }
}

// The built-in layout's micro cells name forms the catalogue makes, each of
// its own deck (a cell naming another panel's id shows that panel there).
TEST_F(DeckPanelsTest, TheBuiltInLayoutsMicroCellsHoldTheirDecksForms)
{
    // The XML support and the settings registry are set up before the layout manager is created.
    // The manager is shared by the whole program, so the test destroys it at the end.
    ensureXMLPlatform();
    initSettingsRegistry();
    LayoutManager* layouts = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
    SettingsStore store;
    // The store is empty, so no layout of the user's can be found in it and the built-in one
    // becomes the current layout.
    layouts->loadFromSettings(store);
    ASSERT_NE(layouts->getCurrentLayout(), nullptr);
    std::map<int32_t, const Hcy::TKL::Form*> made;
    const auto forms = DeckPanelCatalogue::createAll(&engine);
    // Collects the ids of the forms the catalogue really makes. A cell may hold the expected
    // number and still stay empty if no form carries that id, so both are checked.
    for (const auto& form : forms) made[dynamic_cast<PanelFormIdentity&>(*form).panelFormId()] = form.get();
    const char* const letters = "ABCD";
    struct Cell {
        const char* name;
        int32_t firstForm;
    };
    for (const Cell& cell : {Cell{"Deck Micro Panel ", 889}, Cell{"Deck Micro Stripe ", 7960}, Cell{"Deck Micro Cover ", 765},
                             Cell{"Deck Micro Direct Thru Panel ", 7920}, Cell{"Deck Micro Live Input Panel ", 7950}})
        for (int32_t deck = 0; deck < 4; ++deck) {
            // The cell's name is the prefix and the deck's letter, and its form is the first id
            // plus the deck index: "Deck Micro Cover C" must hold form 767.
            const std::string name = cell.name + std::string(1, letters[deck]);
            const LayoutSlot* slot = layouts->getCurrentLayout()->root.findByName(Hcy::GP::W(name));
            ASSERT_NE(slot, nullptr) << name;
            EXPECT_EQ(slot->formId, cell.firstForm + deck) << name;
            EXPECT_TRUE(made.count(slot->formId)) << name << ": no panel has form " << slot->formId;
        }
    LayoutManager::destroyInstance();
}

} // namespace
