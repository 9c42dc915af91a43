/*
 * Checks how decks and sample slots judge a drag passing over them, and which engine controls a
 * drop sets. Each payload is wrapped in an Offer, which hands out events that point back into it;
 * the rule functions read the payload through the event and answer with a result and a chosen
 * effect. The first tests call those functions directly, while the last sends a scripted drag
 * through the window, the form manager and two deck panels. Payloads must outlive their offers,
 * and offers their events, because both are passed on by address.
 */
#include "Base/GUI/Panels/PanelDragDrop.h"

#include "Base/Controls/ControlManager.h"
#include "libs/gp/FileName.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/WindowBase.h"
#include "Base/GUI/Panels/PanelFormBase.h"
#include "tests/support/PanelHarness.h"

#include "PanelEngineFake.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Hcy::UIA;

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

constexpr int32_t kUntouched = 42; // an effect no rule sets

// One drag's data as the drag-and-drop layer hands it to a target.
class Offer {
public:
    explicit Offer(const ClipBoardFormat& format)
        : m_object(std::make_shared<DETAIL::DirectDataObject>(format)), m_reader(m_object)
    {
    }
    // The event points at this Offer's reader, so it is valid only while the Offer lives.
    // Presetting chosenEffect lets a test tell a rule that left the effect alone from one that
    // wrote DropEffectNone.
    DragDropEvent event(int32_t allowed = DropEffectCopy | DropEffectMove | DropEffectLink)
    {
        DragDropEvent e;
        e.data = &m_reader;
        e.allowedEffects = allowed;
        e.chosenEffect = kUntouched;
        return e;
    }

private:
    // Declared before m_reader because members are initialised in declaration order and the reader
    // is built from this pointer.
    std::shared_ptr<DataObject> m_object;
    DataObjectReader m_reader;
};

// Two files, so that the drop tests can show that only the first is loaded.
std::unique_ptr<Offer> files()
{
    return std::make_unique<Offer>(FileListClipBoardFormat({Hcy::GP::FileName(Hcy::GP::String(u"/music/one.mp3")),
                                                            Hcy::GP::FileName(Hcy::GP::String(u"/music/two.mp3"))}));
}
// Only the payload's address goes into the format, so the caller keeps the payload alive as long
// as the offer.
std::unique_ptr<Offer> internal(DragDropData& payload)
{
    return std::make_unique<Offer>(InternalClipBoardFormat(&payload, nullptr));
}

class PanelDragDropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start()) << rig.why;
        // Four channels, one per target deck. The value is the source: 0 to 3 for a deck, 4 for
        // the preview player, and -1 while nothing has been asked for.
        rig.engine.add(PanelDropControl::kDuplicateDeck, u"Duplicate Deck", 4, 3, I(-1), I(4), I(-1));
        // Sixteen channels, one per sample slot, numbered deck x 4 + slot.
        for (int32_t id : {PanelDropControl::kSlotLoadFromDeck, PanelDropControl::kSlotCopyFromSlot})
            rig.engine.add(id, u"Slot", 16, 3, I(-1), I(15), I(-1));
        // A plain 0 or 1 request rather than a source number, so it rests at 0 instead of -1.
        rig.engine.add(PanelDropControl::kSlotCopyFromLoopRecorder, u"Copy From Loop Recorder", 16, 3, I(0), I(1),
                       I(0));
    }
    int32_t value(int32_t id, int32_t channel) const
    {
        return rig.engine.control(id)->currentValue(channel).payload.i;
    }

    // An event over an offer that lives as long as the test.
    DragDropEvent offer(std::unique_ptr<Offer> o, int32_t allowed = DropEffectCopy | DropEffectMove | DropEffectLink)
    {
        // The vector holds pointers, so its growth moves no Offer and the events handed out
        // earlier keep a valid reader address.
        m_offers.push_back(std::move(o));
        return m_offers.back()->event(allowed);
    }

    PanelRig::PanelHarness rig;
    // Keeps a reference to rig, so it has to be declared after it.
    PanelEngineFake engine{rig};
    Hcy::TKL::Form target;

private:
    std::vector<std::unique_ptr<Offer>> m_offers;
};

TEST_F(PanelDragDropTest, TheFourPayloadsShareTheirTagsWithTheApplicationsRegistration)
{
    // The application shell registers the same names; the same name is the
    // same id whoever registers it first.
    EXPECT_EQ(DuplicateDeckDragDropData::formatId(), registerDragDataType("Hcy::SORVANE::DuplicateDeckFormat"));
    EXPECT_EQ(DuplicateSampleSlotDragDropData::formatId(),
              registerDragDataType("Hcy::SORVANE::DuplicateSampleSlotFormat"));
    EXPECT_EQ(LoopRecorderDragDropData::formatId(), registerDragDataType("Hcy::SORVANE::LoopRecorderFormat"));
    // Targets tell payloads apart by this id, so two kinds must not share one.
    EXPECT_NE(PreviewPlayerDragDropData::formatId(), DuplicateDeckDragDropData::formatId());
    EXPECT_EQ(DuplicateDeckDragDropData(3).typeId, DuplicateDeckDragDropData::formatId());
}

TEST_F(PanelDragDropTest, DragsOverADeckAndASampleSlotAreAcceptedByTheRules)
{
    // The payloads are declared ahead of the case table so that they are destroyed after the
    // offers holding their addresses.
    DuplicateDeckDragDropData deck1(1), deck2(2);
    PreviewPlayerDragDropData preview(4);
    DuplicateSampleSlotDragDropData slot22(2, 2), slot21(2, 1);
    LoopRecorderDragDropData capture;
    DragDropData unknown(registerDragDataType("test.panels.unknown"));
    struct Case {
        const char* what;
        std::unique_ptr<Offer> offer;
        bool overDeck; // else over slot 1 of sample deck 2
        // Read for deck cases only; slot cases leave it at 0.
        int32_t deck;
        bool accepted;
        int32_t effect;
    };
    std::vector<Case> cases;
    cases.push_back({"files on a deck", files(), true, 0, true, DropEffectCopy});
    cases.push_back({"deck 1 over deck 1", internal(deck1), true, 1, false, kUntouched});
    cases.push_back({"deck 1 over deck 0", internal(deck1), true, 0, true, DropEffectLink});
    cases.push_back({"preview over deck 3", internal(preview), true, 3, true, DropEffectLink});
    cases.push_back({"slot over a deck", internal(slot22), true, 0, false, kUntouched});
    cases.push_back({"capture over a deck", internal(capture), true, 0, false, kUntouched});
    cases.push_back({"unknown over a deck", internal(unknown), true, 0, false, kUntouched});
    cases.push_back({"files on a slot", files(), false, 0, true, DropEffectCopy});
    // Refused because source deck 2 is the deck the slot belongs to; deck 1 in the next case is
    // accepted.
    cases.push_back({"its own deck over a slot", internal(deck2), false, 0, false, kUntouched});
    cases.push_back({"another deck over a slot", internal(deck1), false, 0, true, DropEffectLink});
    // The one refusal in this table that writes an effect; the others leave the preset value.
    cases.push_back({"preview over a slot", internal(preview), false, 0, false, DropEffectNone});
    cases.push_back({"a slot over itself", internal(slot21), false, 0, false, kUntouched});
    cases.push_back({"another slot over a slot", internal(slot22), false, 0, true, DropEffectLink});
    cases.push_back({"capture over a slot", internal(capture), false, 0, true, DropEffectCopy});
    cases.push_back({"unknown over a slot", internal(unknown), false, 0, false, kUntouched});
    for (Case& c : cases) {
        DragDropEvent event = c.offer->event();
        const bool accepted = c.overDeck ? acceptDeckDragOver(&target, c.deck, event)
                                         : acceptSampleSlotDragOver(&target, 2, 1, event);
        EXPECT_EQ(accepted, c.accepted) << c.what;
        EXPECT_EQ(event.chosenEffect, c.effect) << c.what;
        if (accepted) {
            EXPECT_EQ(event.acceptingTarget, &target) << c.what;
        }
    }
}

TEST_F(PanelDragDropTest, DropsSetTheEngineControlsByIdOnTheTargetsChannel)
{
    DuplicateDeckDragDropData deck1(1), deck0(0);
    PreviewPlayerDragDropData preview(4);
    DuplicateSampleSlotDragDropData slot22(2, 2), slot21(2, 1);
    LoopRecorderDragDropData capture;

    DragDropEvent e = offer(internal(deck1));
    // The channel is the target deck and the value the source, so deck 1 dropped on deck 0 puts 1
    // on channel 0.
    EXPECT_TRUE(dropOnDeck(&engine, 0, e));
    EXPECT_EQ(value(PanelDropControl::kDuplicateDeck, 0), 1);
    EXPECT_EQ(e.chosenEffect, DropEffectLink);

    e = offer(internal(deck0));
    EXPECT_FALSE(dropOnDeck(&engine, 0, e)) << "a deck onto itself";
    e = offer(internal(preview));
    EXPECT_TRUE(dropOnDeck(&engine, 2, e));
    EXPECT_EQ(value(PanelDropControl::kDuplicateDeck, 2), 4);
    e = offer(internal(slot22));
    EXPECT_FALSE(dropOnDeck(&engine, 0, e));
    // A refused drop does write an effect here, whereas the same slot dragged over a deck leaves
    // it untouched.
    EXPECT_EQ(e.chosenEffect, DropEffectMove);
    e = offer(internal(deck1));
    EXPECT_FALSE(dropOnDeck(&engine, 7, e)) << "a channel the control lacks";

    // Slot 2 of sample deck 2 onto slot 1 of the same deck: channel 9 = 10.
    e = offer(internal(slot22));
    // Target 2 x 4 + 1 = 9 picks the channel, and source 2 x 4 + 2 = 10 is the value.
    EXPECT_TRUE(dropOnSampleSlot(&engine, 2, 1, e));
    EXPECT_EQ(value(PanelDropControl::kSlotCopyFromSlot, 9), 10);
    EXPECT_EQ(e.chosenEffect, DropEffectLink);
    e = offer(internal(slot21));
    EXPECT_FALSE(dropOnSampleSlot(&engine, 2, 1, e)) << "a slot onto itself";
    e = offer(internal(capture));
    EXPECT_TRUE(dropOnSampleSlot(&engine, 0, 3, e));
    EXPECT_EQ(value(PanelDropControl::kSlotCopyFromLoopRecorder, 3), 1);
    e = offer(internal(deck1));
    // Same channel 9, but a deck as source goes to another control, with the bare deck number as
    // value.
    EXPECT_TRUE(dropOnSampleSlot(&engine, 2, 1, e));
    EXPECT_EQ(value(PanelDropControl::kSlotLoadFromDeck, 9), 1);
    e = offer(internal(preview));
    EXPECT_FALSE(dropOnSampleSlot(&engine, 2, 1, e));

    engine.mixerDeck = false;
    e = offer(internal(slot22));
    EXPECT_FALSE(dropOnSampleSlot(&engine, 3, 3, e)) << "slot copies need the mixer deck";
    // Slot 3 of deck 3 is channel 3 x 4 + 3 = 15, which nothing above has written, so -1 proves
    // the refused drop set nothing.
    EXPECT_EQ(value(PanelDropControl::kSlotCopyFromSlot, 15), -1);
}

TEST_F(PanelDragDropTest, DroppedFilesLoadTheFirstFileThroughTheApplication)
{
    // No effect is allowed, yet the file drop still succeeds.
    DragDropEvent e = offer(files(), 0);
    EXPECT_TRUE(dropOnDeck(&engine, 2, e));
    e = offer(files(), 0);
    EXPECT_TRUE(dropOnSampleSlot(&engine, 1, 3, e));
    engine.loadAnswer = false; // a file of a type the program does not play
    e = offer(files(), 0);
    EXPECT_FALSE(dropOnDeck(&engine, 0, e));
    // Three drops of two files give three loads: one per drop, including the one the engine
    // answered with false, as the fake records before answering.
    ASSERT_EQ(engine.loads.size(), 3u);
    EXPECT_EQ(engine.loads[0].deck, 2);
    EXPECT_EQ(engine.loads[0].slot, -1);
    EXPECT_EQ(engine.loads[0].path, u"/music/one.mp3");
    EXPECT_EQ(engine.loads[1].deck, 1);
    EXPECT_EQ(engine.loads[1].slot, 3);
}

// A deck panel as the deck panels take drags: the rules first, then the
// base handler.
class DeckPanel : public PanelFormBase {
public:
    DeckPanel(PanelEngine* engine, int32_t deck) : PanelFormBase(engine), m_deck(deck)
    {
        setFormId(650 + deck);
        setSize(Hcy::TKL::Size{300, 80});
        finishConstruction();
    }
    bool handleEvent(int32_t type, void* event) override
    {
        // The event is cast only after its type is known and it is not null. A refused drag or
        // drop falls through to the base handler.
        if (type == EventDragOver && event && acceptDeckDragOver(this, m_deck, *static_cast<DragDropEvent*>(event)))
            return true;
        if (type == EventDrop && event && dropOnDeck(engine(), m_deck, *static_cast<DragDropEvent*>(event)))
            return true;
        return PanelFormBase::handleEvent(type, event);
    }

private:
    int32_t m_deck;
};

// The window the drag-and-drop layer offers the drag to: the panel form
// manager's events.
struct PanelWindow : WindowBase {
    // Holds the manager by reference, so the window must not outlive it.
    explicit PanelWindow(PanelFormManager& forms) : m_forms(forms) {}
    bool handleEvent(int32_t type, void* event) override { return m_forms.handleEvent(type, event); }

private:
    PanelFormManager& m_forms;
};

TEST_F(PanelDragDropTest, AScriptedDragOfDeckBOntoDeckADuplicatesIt)
{
    ASSERT_TRUE(rig.forms.addPanelForm(new DeckPanel(&engine, 0)));
    ASSERT_TRUE(rig.forms.addPanelForm(new DeckPanel(&engine, 1)));
    // The deck number is added to 650 for the form id. Deck A covers x 0 to 300 and deck B x 400
    // to 700, both y 100 to 180.
    rig.forms.placeForm(650, 0, 100, 300, 80, true);
    rig.forms.placeForm(651, 400, 100, 300, 80, true);
    rig.forms.finishPlacement();
    PanelWindow window(rig.forms);

    // Deck B's title dragged: over deck B itself it is refused, over deck A
    // taken, and let go there it sets deck A's "Duplicate Deck" to 1.
    DuplicateDeckDragDropData deckB(1);
    DragDropEvent over = offer(internal(deckB));
    // Inside deck B, whose own number 1 matches the payload, hence the refusal.
    over.x = 450;
    over.y = 140;
    EXPECT_FALSE(DETAIL::dispatchDragOver(&window, over));
    over = offer(internal(deckB));
    over.x = 50;
    over.y = 140;
    EXPECT_TRUE(DETAIL::dispatchDragOver(&window, over));
    EXPECT_EQ(DETAIL::acceptedEffect(), DropEffectLink);
    // dispatchDrop is given no window, so it relies on the drag-over accepted just before.
    DragDropEvent drop = offer(internal(deckB), 0);
    drop.x = 50;
    drop.y = 140;
    EXPECT_TRUE(DETAIL::dispatchDrop(drop));
    EXPECT_EQ(value(PanelDropControl::kDuplicateDeck, 0), 1);
    // The source deck's own channel keeps its starting value; only the target's changes.
    EXPECT_EQ(value(PanelDropControl::kDuplicateDeck, 1), -1);
    // Ends the drag while the window and the forms it was offered to still exist.
    DETAIL::dispatchDragLeave();
}

} // namespace
