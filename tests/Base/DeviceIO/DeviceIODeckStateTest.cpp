// The per-deck snapshot the controllers read: a deck without a track, times
// split into minutes, seconds and hundredths and held within the track,
// pitch only within 0.5..2, changed flags only for values that changed,
// refresh requests, the manager handing the snapshot to its devices and
// clearing it after them; the marquee of a short display and the text
// written into report bytes, hostile texts included.
#include "Base/DeviceIO/DeviceIODeckState.h"

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/ScrollingDisplayText.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// A loaded deck at normal speed, the base the tests vary. The tempo and the reported value are
// both 124 and the speed is 1, so a test that changes only the speed can read its expected tempo
// as 124 times that speed.
DeviceIODeckFacts track(double position, int32_t playTime = 300)
{
    DeviceIODeckFacts f;
    f.hasTrackDeck = true;
    f.loaded = true;
    f.title = u"Title";
    f.artist = u"Artist";
    f.album = u"Album";
    f.genre = u"Genre";
    f.bpm = 124.0f;
    f.trackNumber = 3;
    f.trackCount = 11;
    f.playTime = playTime;
    f.positionSeconds = position;
    f.speed = 1.0;
    f.reportedValue = 124.0;
    f.pitchAvailable = true;
    f.pitchSemitones = 0.0;
    return f;
}

// Stands in for the application: serves four decks from memory and counts the reads. The tests
// change `facts` between ticks and use `reads` to prove when decks were read and when not.
struct Decks : DeviceIOAppHost {
    std::array<DeviceIODeckFacts, 4> facts;
    int reads = 0;
    SettingsStore* settings() override { return nullptr; }
    CallbackSink* appSinks() override { return nullptr; }
    void applySettings(SettingsStore&, bool) override {}
    bool readDeck(int32_t deck, DeviceIODeckFacts& out) override
    {
        // Counted before the range check, so a read of an index outside 0..3 counts too although
        // it is refused.
        ++reads;
        if (deck < 0 || deck > 3) return false;
        const DeviceIODeckFacts& f = facts[size_t(deck)];
        out.hasTrackDeck = f.hasTrackDeck;
        out.loaded = f.loaded;
        // The texts are assigned into the strings the caller passes, which can keep their storage
        // from one read to the next; the allocation test below needs a refresh that works in
        // place.
        out.title.assign(f.title);
        out.artist.assign(f.artist);
        out.album.assign(f.album);
        out.genre.assign(f.genre);
        out.bpm = f.bpm;
        out.trackNumber = f.trackNumber;
        out.trackCount = f.trackCount;
        out.playTime = f.playTime;
        out.positionSeconds = f.positionSeconds;
        out.speed = f.speed;
        out.reportedValue = f.reportedValue;
        out.pitchAvailable = f.pitchAvailable;
        out.pitchSemitones = f.pitchSemitones;
        return true;
    }
};

} // namespace

TEST(DeviceIODeckState, TimesAreSplitAndHeldWithinTheTrack)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row gives a position and a length, then the elapsed and remaining time as seconds and
    // in their three parts. The parts are cut, not rounded: 125.678 s is 2 min, 5 s and 67
    // hundredths, and the 174.322 s left of 300 are 2 min, 54 s and 32. Minutes run on past 59, so
    // 3725.5 s is 62 min, 5 s and 50. A position that is no number counts as 0, and so does a
    // negative length.
    struct Case {
        const char* what;
        double position;
        int32_t playTime;
        float elapsed;
        int32_t em, es, eh;
        float remaining;
        int32_t rm, rs, rh;
    } kCases[] = {
        {"125.678 s", 125.678, 300, 125.678f, 2, 5, 67, 174.322f, 2, 54, 32},
        {"past the end", 400.0, 300, 300.0f, 5, 0, 0, 0.0f, 0, 0, 0},
        {"before the start", -2.5, 300, 0.0f, 0, 0, 0, 300.0f, 5, 0, 0},
        {"length 0", 12.0, 0, 0.0f, 0, 0, 0, 0.0f, 0, 0, 0},
        {"negative length", 12.0, -40, 0.0f, 0, 0, 0, 0.0f, 0, 0, 0},
        {"position no number", nan, 300, 0.0f, 0, 0, 0, 300.0f, 5, 0, 0},
        {"an hour and more", 3725.5, 7200, 3725.5f, 62, 5, 50, 3474.5f, 57, 54, 50},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each row, so no value or flag of the row before can make a wrong
        // result pass.
        DeviceIODeckRecord r;
        DeviceIODeckState::apply(r, track(c.position, c.playTime));
        EXPECT_TRUE(r.loaded.value);
        // The times in seconds are floats and get a small tolerance; the split parts are whole
        // numbers and must match exactly.
        EXPECT_NEAR(r.elapsed.value, c.elapsed, 1e-3);
        EXPECT_EQ(r.elapsedMinutes.value, c.em);
        EXPECT_EQ(r.elapsedSeconds.value, c.es);
        EXPECT_EQ(r.elapsedHundredths.value, c.eh);
        EXPECT_NEAR(r.remaining.value, c.remaining, 1e-3);
        EXPECT_EQ(r.remainingMinutes.value, c.rm);
        EXPECT_EQ(r.remainingSeconds.value, c.rs);
        EXPECT_EQ(r.remainingHundredths.value, c.rh);
        EXPECT_EQ(r.length.value, float(std::max(0, c.playTime)));
    }
}

TEST(DeviceIODeckState, PitchTempoAndTheDeckWithoutATrack)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The tempo change is the speed's distance from 1 in percent and the tempo is 124 times the
    // speed: speed 2.5 gives 150 and 310, speed 0.5 gives -50 and 62. A speed that is no number
    // counts as 0, hence -100 and 0. The last row also shows that semitones which are no number
    // make the pitch unavailable even when the facts call it available, and that an unavailable
    // pitch reads 0.
    struct Case {
        double speed;
        bool available;
        double semitones;
        bool unavailable;
        float pitch, tempoChange, tempo;
    } kCases[] = {
        {2.5, false, 0.0, true, 0.0f, 150.0f, 310.0f},
        {2.0, true, 12.0, false, 12.0f, 100.0f, 248.0f},
        {1.0, true, 0.0, false, 0.0f, 0.0f, 124.0f},
        {0.5, true, -12.0, false, -12.0f, -50.0f, 62.0f},
        {nan, true, nan, true, 0.0f, -100.0f, 0.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.speed);
        DeviceIODeckFacts f = track(10.0);
        f.speed = c.speed;
        f.pitchAvailable = c.available;
        f.pitchSemitones = c.semitones;
        DeviceIODeckRecord r;
        DeviceIODeckState::apply(r, f);
        EXPECT_EQ(r.pitchUnavailable.value, c.unavailable);
        EXPECT_FLOAT_EQ(r.pitch.value, c.pitch);
        EXPECT_FLOAT_EQ(r.tempoChange.value, c.tempoChange);
        EXPECT_FLOAT_EQ(r.tempo.value, c.tempo);
    }

    // A new record: everything changed, track number and count -1.
    DeviceIODeckRecord r;
    // The flags start set so that the first reader of a record takes every value, even one that
    // equals its default.
    EXPECT_TRUE(r.anyChanged());
    EXPECT_EQ(r.trackNumber.value, -1);
    EXPECT_EQ(r.trackCount.value, -1);
    DeviceIODeckState::apply(r, track(61.0, 200));
    // Applying facts only sets flags; they stay until cleared, so the baseline must be cleared
    // before the next step can show what it changed by itself.
    r.clearChanges();
    EXPECT_FALSE(r.anyChanged());
    // The same facts again change nothing; a new position only the times.
    DeviceIODeckState::apply(r, track(61.0, 200));
    EXPECT_FALSE(r.anyChanged());
    // From 61.0 to 61.5 s the hundredths go from 0 to 50 while the seconds stay at 1, so a display
    // that shows only minutes and seconds has nothing to redraw.
    DeviceIODeckState::apply(r, track(61.5, 200));
    EXPECT_TRUE(r.elapsed.changed);
    EXPECT_TRUE(r.elapsedHundredths.changed);
    EXPECT_FALSE(r.elapsedSeconds.changed);
    EXPECT_FALSE(r.title.changed);
    EXPECT_FALSE(r.loadedLength.changed);
    r.clearChanges();

    // Unloaded: texts empty, track number -1, times 0, the loaded length kept.
    DeviceIODeckFacts none;
    // Needed for the unloading to arrive at all: facts without a track deck leave the record as it
    // was, as the manager test below shows for deck 3.
    none.hasTrackDeck = true;
    none.speed = 1.0;
    none.pitchAvailable = true;
    DeviceIODeckState::apply(r, none);
    EXPECT_FALSE(r.loaded.value);
    EXPECT_TRUE(r.loaded.changed);
    EXPECT_TRUE(r.title.value.empty());
    EXPECT_TRUE(r.genre.value.empty());
    EXPECT_EQ(r.trackNumber.value, -1);
    // The count falls to 0 here, not to the -1 of a new record; only the track number goes back to
    // -1.
    EXPECT_EQ(r.trackCount.value, 0);
    EXPECT_EQ(r.length.value, 0.0f);
    EXPECT_EQ(r.elapsed.value, 0.0f);
    EXPECT_EQ(r.remainingSeconds.value, 0);
    // The length of the last loaded track outlives the unloading, unlike `length`, and raises no
    // flag because its value stays the same.
    EXPECT_EQ(r.loadedLength.value, 200.0f);
    EXPECT_FALSE(r.loadedLength.changed);
}

namespace {

// A device that notes what each update hands it. It looks at deck index 1, which is the deck the
// tests assign to it as DeckB.
class Watcher : public DeviceIOBase {
public:
    explicit Watcher(ControlManager* c) : DeviceIOBase(c, u"Watcher") {}
    void sendOutput(DeviceIOControl&, const ControlValue&) override {}
    void updateOutputs(void* state, bool force) override
    {
        // The state arrives untyped; the cast relies on the manager passing its DeviceIODeckState,
        // which the test confirms by comparing addresses.
        auto* decks = static_cast<DeviceIODeckState*>(state);
        // The flag and the title are copied during the call, because the manager clears the flags
        // once its devices have run and a later look through the pointer would find them gone. A
        // null state is noted as unchanged with an empty title.
        seen.push_back({decks, force, decks ? decks->deck(1).title.changed : false,
                        decks ? decks->deck(1).title.value : Hcy::GP::String()});
    }
    struct Seen {
        DeviceIODeckState* state;
        bool force;
        bool titleChanged;
        Hcy::GP::String title;
    };
    std::vector<Seen> seen;
};

} // namespace

TEST(DeviceIODeckState, TheManagerHandsTheSnapshotToItsDevicesAndClearsItAfterThem)
{
    AccessorTest::Table t;
    Decks decks;
    for (auto& f : decks.facts) f = track(1.0);
    decks.facts[1].title = u"Second";
    // Deck 3 has a title but no track deck, so that title must never reach the snapshot.
    decks.facts[3].hasTrackDeck = false;
    decks.facts[3].title = u"Sampler";
    DeviceIOManager manager(&t.manager);
    manager.setAppHost(&decks);
    // The factory has to be registered before the device is asked for by this name; since it makes
    // Watchers, the cast on the next line holds.
    manager.registerFactory(u"Watcher", [](ControlManager* c) { return std::make_unique<Watcher>(c); });
    auto* device = static_cast<Watcher*>(manager.findOrCreateDevice(u"Watcher"));
    device->setDeckAssignment(DeviceIOBase::DeckB);
    // Without an input port the device would not count as a reader and the ticks would read no
    // deck.
    device->selectInPort(5);
    manager.tick();
    ASSERT_EQ(device->seen.size(), 1u);
    EXPECT_EQ(device->seen[0].state, &manager.deckState());
    EXPECT_TRUE(device->seen[0].force) << "everything with the first snapshot";
    EXPECT_TRUE(device->seen[0].titleChanged);
    EXPECT_EQ(device->seen[0].title, u"Second");
    // One read for each of the four decks: the whole snapshot is taken once per deck-state tick,
    // not once per device.
    EXPECT_EQ(decks.reads, 4);
    EXPECT_TRUE(manager.deckState().deck(3).title.value.empty()) << "no track deck: nothing changes";
    EXPECT_FALSE(manager.deckState().deck(1).anyChanged()) << "cleared after the devices";

    // Every second tick is a deck-state tick. The first was one, so of these two only the latter
    // reaches the device, and the update count goes from 1 to 2.
    manager.tick(); // not a deck-state tick
    manager.tick();
    ASSERT_EQ(device->seen.size(), 2u);
    EXPECT_FALSE(device->seen[1].force);
    EXPECT_FALSE(device->seen[1].titleChanged);
    decks.facts[1].title = u"Third";
    // The request has to survive the next tick, which is no deck-state tick, and takes effect on
    // the one after. It accounts for `force`; the new title accounts for `titleChanged`.
    manager.requestDeckStateRefresh(device);
    manager.tick();
    manager.tick();
    ASSERT_EQ(device->seen.size(), 3u);
    EXPECT_TRUE(device->seen[2].force);
    EXPECT_TRUE(device->seen[2].titleChanged);
    EXPECT_EQ(device->seen[2].title, u"Third");

    // Requests, and the index that is no deck.
    DeviceIODeckState state;
    // A fresh state asks for a full refresh of any device from the start; clearChanges ends the
    // requests together with the change flags.
    state.init(&decks);
    EXPECT_TRUE(state.isRefreshRequested(device));
    state.clearChanges();
    EXPECT_FALSE(state.isRefreshRequested(device));
    state.requestRefresh(device);
    EXPECT_TRUE(state.isRefreshRequested(device));
    // Asking about no device answers no even while a request is pending, whereas requesting for no
    // device, below, means all devices.
    EXPECT_FALSE(state.isRefreshRequested(nullptr));
    state.forgetDevice(device);
    EXPECT_FALSE(state.isRefreshRequested(device));
    state.requestRefresh(nullptr);
    EXPECT_TRUE(state.isRefreshRequested(device));
    state.clearChanges();
    // More devices asking than slots: every device gets everything.
    std::vector<std::unique_ptr<Watcher>> many;
    // One device more than there are slots: the loop below fills the slots exactly, and the last
    // device is kept back to overflow them.
    for (size_t i = 0; i <= DeviceIODeckState::kRequestSlots; ++i) many.push_back(std::make_unique<Watcher>(&t.manager));
    for (size_t i = 0; i < DeviceIODeckState::kRequestSlots; ++i) state.requestRefresh(many[i].get());
    EXPECT_FALSE(state.isRefreshRequested(device)) << "each in its slot";
    EXPECT_TRUE(state.isRefreshRequested(many[3].get()));
    state.requestRefresh(many[3].get());
    EXPECT_FALSE(state.isRefreshRequested(device)) << "asking twice takes no second slot";
    // With no slot left the request is widened to all devices rather than dropped, so `device`,
    // which never asked, now gets everything too. Sending too much is harmless; losing a request
    // would leave a display stale.
    state.requestRefresh(many.back().get());
    EXPECT_TRUE(state.isRefreshRequested(device));
    state.updateAll();
    // An index outside 0..3 yields deck 0, so callers always get a valid reference.
    EXPECT_EQ(&state.deck(4), &state.deck(0));
    EXPECT_EQ(&state.deck(-1), &state.deck(0));
    EXPECT_EQ(state.deck(1).title.value, u"Third");
    // An index that is no deck must be tolerated here as well; the check of deck 1 comes before
    // it.
    state.update(7);
    state.shutdown();
    const int reads = decks.reads;
    state.updateAll();
    EXPECT_EQ(decks.reads, reads) << "no source after the shutdown";
}

// Without a device that has an input port (and without a listener) the
// ticks read no deck; the first snapshot a device reads afterwards is sent
// whole, with what changed while nobody read.
TEST(DeviceIODeckState, WithoutReadersTheDecksAreNotReadAndTheNextReaderGetsEverything)
{
    AccessorTest::Table t;
    Decks decks;
    for (auto& f : decks.facts) f = track(1.0);
    DeviceIOManager manager(&t.manager);
    manager.setAppHost(&decks);
    manager.registerFactory(u"Watcher", [](ControlManager* c) { return std::make_unique<Watcher>(c); });
    // Six ticks contain several deck-state ticks, so a count of 0 means the reads were left out
    // and not merely not due yet.
    for (int i = 0; i < 6; ++i) manager.tick();
    EXPECT_EQ(decks.reads, 0) << "no device";
    auto* device = static_cast<Watcher*>(manager.findOrCreateDevice(u"Watcher"));
    device->setDeckAssignment(DeviceIOBase::DeckB);
    for (int i = 0; i < 6; ++i) manager.tick();
    EXPECT_EQ(decks.reads, 0) << "a device without an input port reads nothing";
    EXPECT_TRUE(device->seen.empty());

    device->selectInPort(5);
    // Two ticks hold exactly one deck-state tick whichever of them it is, so exactly one update is
    // expected.
    manager.tick();
    manager.tick();
    ASSERT_EQ(device->seen.size(), 1u);
    EXPECT_TRUE(device->seen[0].force);
    EXPECT_EQ(device->seen[0].title, decks.facts[1].title);
    const int reads = decks.reads;
    EXPECT_GT(reads, 0);
    manager.tick();
    manager.tick();
    ASSERT_EQ(device->seen.size(), 2u);
    EXPECT_FALSE(device->seen[1].force) << "then only changes";

    // The port goes, the title changes meanwhile, the port comes back: the
    // change and everything else are sent.
    device->selectInPort(-1);
    // `reads` was taken before the last two ticks, which read the four decks once more; that is
    // the 4 in the next check. These four ticks add nothing.
    for (int i = 0; i < 4; ++i) manager.tick();
    EXPECT_EQ(decks.reads, reads + 4) << "the deck tick before the port went, none after it";
    decks.facts[1].title = u"Meanwhile";
    for (int i = 0; i < 4; ++i) manager.tick();
    device->selectInPort(5);
    manager.tick();
    manager.tick();
    ASSERT_EQ(device->seen.size(), 3u);
    // Forced again although this device had its full snapshot before: whatever happened while it
    // had no port is unknown to it.
    EXPECT_TRUE(device->seen[2].force);
    EXPECT_TRUE(device->seen[2].titleChanged);
    EXPECT_EQ(device->seen[2].title, u"Meanwhile");
}

TEST(DeviceIODeckState, ARefreshOfFourDecksAllocatesNothingOnceWarm)
{
    Decks decks;
    for (auto& f : decks.facts) f = track(1.0);
    DeviceIODeckState state;
    state.init(&decks);
    // The warm-up: this first refresh may allocate while the strings get their storage, so it has
    // to run before the counting starts.
    state.updateAll();
    state.clearChanges();
    TestSupport::AllocationCounter::markThisThread();
    for (int n = 0; n < 200; ++n) {
        for (auto& f : decks.facts) f.positionSeconds = n * 0.02;
        // Even rounds write decks 0 and 2, odd rounds decks 1 and 3. Both titles have five
        // characters, as the warm-up's did, so no string has to grow.
        decks.facts[n % 4].title.assign(n % 2 ? u"Title" : u"Other");
        state.updateAll();
        state.requestRefresh(nullptr);
        state.clearChanges();
    }
    // Counting stops before the expectation, whose message may allocate by itself.
    const TestSupport::AllocationCounts counts = TestSupport::AllocationCounter::unmarkThisThread();
    EXPECT_EQ(counts.allocations, 0u) << counts.describe();
}

TEST(ScrollingDisplayText, TheWindowWrapsOverTheTextAndItsGap)
{
    ScrollingDisplayText s;
    EXPECT_TRUE(s.setText(u"ABC"));
    // Three letters and the default gap of 5 make a padded text of 8 characters, repeated until
    // the 12 of the window are full.
    EXPECT_EQ(s.window(), u"ABC     ABC ");
    EXPECT_EQ(s.padded(), u"ABC     ");
    s.tick();
    EXPECT_EQ(s.window(), u"ABC     ABC ") << "not scrolling";
    s.setScrolling(true, true);
    s.tick();
    EXPECT_EQ(s.window(), u"BC     ABC  ");
    EXPECT_FALSE(s.setText(u"ABC")) << "the same text";
    EXPECT_EQ(s.window(), u"BC     ABC  ") << "does not move the window";
    // One step was made already, so seven more reach 8, the padded length, and the position is 0
    // again.
    for (int i = 0; i < 7; ++i) s.tick();
    EXPECT_EQ(s.position(), 0) << "wrapped at the padded length";
    s.setForward(false);
    // A step back from 0 lands on 7, the last blank of the gap, which therefore leads the window.
    s.tick();
    EXPECT_EQ(s.position(), 7);
    EXPECT_EQ(s.window(), u" ABC     ABC");

    // configure: gap 3, a step every third update, forward, the width.
    s.configure(6);
    EXPECT_FALSE(s.scrolling());
    EXPECT_EQ(s.gap(), 3);
    EXPECT_EQ(s.ticksPerStep(), 3);
    EXPECT_TRUE(s.forward());
    EXPECT_EQ(s.window(), u"ABC   ");
    s.setScrolling(true, true);
    s.tick();
    s.tick();
    EXPECT_EQ(s.window(), u"ABC   ");
    // The third update makes the step. The padded text is now 6 long, so from position 1 the
    // window shows two letters, three blanks and the A of the repetition.
    s.tick();
    EXPECT_EQ(s.window(), u"BC   A");

    // A new text starts at its beginning; an empty one shows blanks.
    EXPECT_TRUE(s.setText(u"Longer than six"));
    EXPECT_EQ(s.window(), u"Longer");
    EXPECT_TRUE(s.setText(u""));
    s.tick();
    EXPECT_EQ(s.window(), u"      ");
    EXPECT_EQ(s.position(), 0);

    // Width 0 renders nothing; reset brings the defaults back.
    s.configure(0);
    s.tick();
    s.reset();
    EXPECT_EQ(s.width(), 12);
    EXPECT_EQ(s.gap(), 5);
    // After a reset the window holds no characters at all, unlike the row of blanks an empty text
    // gives above.
    EXPECT_TRUE(s.window().empty());
    ScrollingDisplayText hostile;
    // A negative width must not turn into a huge size or let the long text through.
    hostile.configure(-4);
    hostile.setText(std::u16string(10000, u'x'));
    hostile.setScrolling(true, true);
    hostile.tick();
    EXPECT_LE(hostile.window().size(), 12u) << "never the text's length";
}

TEST(ScrollingDisplayText, TextIntoReportBytes)
{
    const std::u16string seven = std::u16string(u"\u00e9b\u00fcdefg");
    // Narrow text takes one byte per character, with a question mark for what is above 127; if no
    // character is below 128, only zeros are written instead of a row of question marks. Otherwise
    // each UTF-16 unit takes two bytes, low byte first, and an odd last byte is left alone: 5
    // bytes hold A and B, and the fifth stays 0xEE. Unused room within the length is zeroed.
    struct Case {
        const char* what;
        std::u16string text;
        int32_t length;
        bool narrow;
        std::vector<uint8_t> expected; // 0xEE: left as it was
    } kCases[] = {
        {"narrow, two above 127", seven, 10, true, {'?', 'b', '?', 'd', 'e', 'f', 'g', 0, 0, 0}},
        {"narrow, none below 128", u"\u00e9\u00fc\u4e2d", 5, true, {0, 0, 0, 0, 0}},
        {"narrow, cut", u"ABCDEFGH", 4, true, {'A', 'B', 'C', 'D', 0xEE}},
        {"narrow, a pair is one character", u"a\U0001F600b", 4, true, {'a', '?', 'b', 0}},
        {"narrow, lone surrogates", std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00), 5, true,
         {'a', '?', 'b', '?', 0}},
        {"narrow, control characters kept", u"\x01\tA", 4, true, {1, 9, 'A', 0}},
        {"utf-16, odd length", u"AB\u00e9", 5, false, {'A', 0, 'B', 0, 0xEE}},
        {"utf-16, zeros after", u"\u4e2d", 6, false, {0x2d, 0x4e, 0, 0, 0, 0}},
        {"utf-16, lone surrogate as it is", std::u16string(1, char16_t(0xDBFF)), 2, false, {0xFF, 0xDB}},
        {"nothing for length 0", u"ABC", 0, true, {0xEE}},
        {"nothing for a negative length", u"ABC", -3, false, {0xEE}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Filled with 0xEE so that untouched bytes can be told from written zeros. Some rows
        // expect one byte more than their length, which shows a write past the end.
        std::vector<uint8_t> buffer(std::max<size_t>(c.expected.size(), 1), 0xEE);
        writeDisplayText(buffer.data(), c.length, c.text, c.narrow);
        buffer.resize(c.expected.size());
        EXPECT_EQ(buffer, c.expected);
    }
    // Ten thousand characters into a 16-byte display: cut, nothing beyond.
    std::vector<uint8_t> buffer(20, 0xEE);
    writeDisplayText(buffer.data(), 16, std::u16string(10000, u'x'), true);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 16), std::string(16, 'x'));
    EXPECT_EQ(buffer[16], 0xEE);
    // No destination: the call has to return without writing, although the length is positive.
    writeDisplayText(nullptr, 16, u"x", true);
}
