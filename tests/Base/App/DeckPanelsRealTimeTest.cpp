// The deck panels on screen beside four playing decks: the application's
// engine plays four tracks on the real audio host while the GUI thread runs
// every deck form of the four decks (titles, stripes, tempo faders,
// transports, loops, focus, audio thru, cue and volume). The audio thread
// allocates, frees and waits for nothing all the while, and the forms show
// the decks playing.

#include "Base/GUI/Panels/DeckPanelCatalogue.h"
#include "tests/Base/App/PanelsRealTimeRig.h"

namespace {

using namespace PanelsRealTime;

TEST(DeckPanelsRealTime, FourPlayingDecksWithEveryDeckFormOnScreenCostTheAudioThreadNothing)
{
    FourPlayingDecks decks;
    ASSERT_TRUE(decks.start());
    PanelRig::PanelHarness window;
    ASSERT_TRUE(window.start()) << window.why;
    // The faders', meters' and waveforms' types, as the program's start
    // registers them.
    AppControlTypes::registerAll();
    RigPanelEngine engine(decks.rig, window);
    std::vector<std::unique_ptr<Hcy::TKL::Form>> forms = DeckPanelCatalogue::createAll(&engine);
    ASSERT_GT(forms.size(), 60u);
    FourPlayingDecks::place(window, std::move(forms));
    const std::vector<uint32_t> before = sampled(window);

    const FourPlayingDecks::Run run = decks.run(window, 8);
    ASSERT_TRUE(run.pumped);
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(run.counts));
    EXPECT_EQ(run.counts.blockingWaits, 0u);
    EXPECT_GT(run.rendered, 800) << "eight seconds at the device's pace (a loaded machine falls behind it)";
    EXPECT_GT(run.ticks, 80);
    // The playing decks changed what the forms show (times, stripes, meters).
    EXPECT_GT(changedPixels(before, sampled(window)), 100u) << "the deck forms show the decks playing";
    window.forms.removeAllForms();
}

} // namespace
