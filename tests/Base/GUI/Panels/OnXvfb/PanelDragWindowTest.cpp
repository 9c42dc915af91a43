// A deck panel dragged onto another with the real pointer: two deck panels
// hosted under the main form (form 117 of the program's resources) in the
// panel form manager of a native window on an X server of the test's own.
// XTest presses on deck B, moves, and lets go over deck A; the drag runs
// through the X drag loop (grabs, motion, release) and its payload stays in
// the process. Over deck B itself the offer is refused, over deck A taken,
// and the drop sets deck A's "Duplicate Deck" (2400) to deck B.

#include "Base/GUI/Panels/PanelDragDrop.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Frame/SorvaneMainForm.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/PanelFormBase.h"
#include "Base/GUI/Panels/PanelFormManager.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/tkl/Window.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/WindowParams.h"
#include "tests/Base/GUI/Frame/OnXvfb/FrameRig.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace PanelDragWindowTests {

using Hcy::UIA::DragDropEvent;
using Hcy::UIA::Point;

constexpr int32_t kWidth = 1024, kHeight = 590;
constexpr int32_t kWindowX = 20, kWindowY = 30;
// Deck A (0) and deck B (1) side by side, 300 x 80 each.
constexpr Point kDeckA{0, 100}, kDeckB{400, 100};
constexpr int32_t kPanelWidth = 300, kPanelHeight = 80;
constexpr int32_t kUnset = -1;

// The engine as the panels reach it: a real control table holding "Duplicate
// Deck" for four decks, the application's resources; no collection, and no
// file is loaded (none is dropped here).
class Engine : public PanelEngine {
public:
    explicit Engine(Hcy::TKL::ResourceManager* resources) : m_resources(resources)
    {
        controls.add(std::make_unique<::Control>(&controls, u"Duplicate Deck", PanelDropControl::kDuplicateDeck, 4, 3,
                                                 ControlValue::fromInt(-1), ControlValue::fromInt(4),
                                                 ControlValue::fromInt(kUnset)),
                     ControlManager::kUIList);
    }
    ControlManager* panelControls() override { return &controls; }
    Hcy::TKL::ResourceManager* panelResources() override { return m_resources; }
    CallbackSink* panelEngineSinks() override { return &sinks; }
    SmartPtr<ContentCollectionMgr> panelCollection() override { return {}; }
    bool loadDroppedFile(int32_t, const Hcy::GP::FileName&) override { return false; }
    bool loadDroppedFileIntoSlot(int32_t, int32_t, const Hcy::GP::FileName&) override { return false; }
    bool hasMixerDeck() override { return true; }

    int32_t duplicateDeck(int32_t channel) const
    {
        return controls.control(PanelDropControl::kDuplicateDeck)->currentValue(channel).payload.i;
    }

    ControlManager controls;
    CallbackSink sinks{true};

private:
    Hcy::TKL::ResourceManager* m_resources;
};

// A deck panel as the deck panels take and start drags: a press anywhere on
// it (its title, here the whole panel) turns into a drag of its deck once
// the pointer moves; drags over it go through the deck rules first, then
// the base handler.
class DeckPanel : public PanelFormBase, public Hcy::UIA::DropSource {
public:
    DeckPanel(PanelEngine* engine, int32_t deck) : PanelFormBase(engine), m_deck(deck), m_payload(deck)
    {
        setFormId(650 + deck);
        setSize(Hcy::TKL::Size{kPanelWidth, kPanelHeight});
        finishConstruction();
    }
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == Hcy::UIA::EventDragOver && event) {
            const bool accepted = acceptDeckDragOver(this, m_deck, *static_cast<DragDropEvent*>(event));
            (accepted ? acceptedOvers : refusedOvers)++;
            if (accepted) return true;
        }
        if (type == Hcy::UIA::EventDrop && event) {
            ++drops;
            if (dropOnDeck(engine(), m_deck, *static_cast<DragDropEvent*>(event))) return true;
        }
        if (type == Hcy::UIA::EventMouse || type == Hcy::UIA::EventMouseMove || type == Hcy::UIA::EventMouseDrag) {
            switch (handleDragEvent(type, event)) {
            case Wait: return true;
            case StartDrag:
                ++dragsStarted;
                Hcy::UIA::startInternalDragDrop(&m_payload, Hcy::UIA::DropEffectLink, window, nullptr);
                dragEffect = Hcy::UIA::DETAIL::lastDragEffect();
                return true;
            default: break;
            }
        }
        return PanelFormBase::handleEvent(type, event);
    }
    bool canStartDrag(const Hcy::UIA::MouseEvent&) override { return true; }

    // The window its drags are offered in.
    Hcy::UIA::WindowBase* window = nullptr;
    // Read by the test's other thread while the drag runs.
    std::atomic<int> acceptedOvers{0}, refusedOvers{0}, drops{0}, dragsStarted{0};
    std::atomic<int32_t> dragEffect{-1};

private:
    int32_t m_deck;
    DuplicateDeckDragDropData m_payload;
};

// Waits (on the hand's connection) until a drag runs: it owns
// XdndSelection, and grabs the pointer in the same breath.
bool awaitDrag(Display* display)
{
    const Atom selection = XInternAtom(display, "XdndSelection", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (XGetSelectionOwner(display, selection) == None) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return true;
}

// Polls `done` (set by the GUI thread) for up to 30 s.
template <class Done>
bool waitFor(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class PanelDragOnXvfb : public FrameRig::OnXvfb {};

TEST_F(PanelDragOnXvfb, DeckBDraggedWithThePointerOntoDeckADuplicatesIt)
{
    if (!start()) GTEST_SKIP() << "Xvfb unavailable";
    Hcy::TKL::ResourceManager* resources = application->getResourceManager();
    ASSERT_NE(resources, nullptr);
    Engine engine(resources);

    // The main form outlives its manager, which outlives the window.
    SorvaneMainForm main;
    PanelFormManager forms;
    Hcy::TKL::Window<Hcy::UIA::PopupWindow> window(nullptr, &forms, false);
    window.setResourceManager(resources);
    main.setResourceManager(resources);
    ASSERT_TRUE(main.loadResource(SorvaneMainForm::kFormId));
    ASSERT_TRUE(forms.addPanelForm(&main));
    forms.setLayoutsActive(true);
    forms.requestLayout();
    // The main form owns the panels once it took them.
    auto* deckA = new DeckPanel(&engine, 0);
    auto* deckB = new DeckPanel(&engine, 1);
    ASSERT_TRUE(forms.addPanelForm(deckA));
    ASSERT_TRUE(forms.addPanelForm(deckB));
    forms.placeForm(650, kDeckA.x, kDeckA.y, kPanelWidth, kPanelHeight, true);
    forms.placeForm(651, kDeckB.x, kDeckB.y, kPanelWidth, kPanelHeight, true);
    forms.finishPlacement();
    deckA->window = deckB->window = &window;

    Hcy::UIA::WindowParams params;
    params.setRect(kWindowX, kWindowY, kWidth, kHeight);
    params.styleFlags = Hcy::UIA::PopupNoCaption;
    ASSERT_TRUE(window.create(params));
    window.setVisible(true);
    TestSupport::XTestHand hand(server->display());
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return hand.viewable(window.getNativeHandle()); }));
    settle();

    // The press on deck B's middle arms its drag.
    const Point fromB{kWindowX + kDeckB.x + kPanelWidth / 2, kWindowY + kDeckB.y + kPanelHeight / 2};
    const Point ontoA{kWindowX + kDeckA.x + kPanelWidth / 2, kWindowY + kDeckA.y + kPanelHeight / 2};
    hand.moveTo(fromB.x, fromB.y);
    hand.button(1, true);
    ASSERT_TRUE(WindowTests::pumpUntil([&] { return deckB->isArmed(); })) << "deck B heard the press";

    // The rest of the gesture comes from another connection on another
    // thread: the drag's loop holds this one until the release.
    std::atomic<bool> dragSeen{false}, overB{false}, overA{false};
    std::thread user([&, display = server->display()] {
        TestSupport::XTestHand other(display);
        other.moveTo(fromB.x + 12, fromB.y + 4); // past the drag threshold
        if (!awaitDrag(other.get())) {
            other.button(1, false);
            return;
        }
        dragSeen = true;
        // Each step waits until the panel under the pointer has answered the
        // offer, however slowly the machine runs the drag's loop.
        other.moveTo(fromB.x + 30, fromB.y);
        overB = waitFor([&] { return deckB->refusedOvers > 0; });
        other.moveTo(ontoA.x + 20, ontoA.y);
        other.moveTo(ontoA.x, ontoA.y);
        overA = waitFor([&] { return deckA->acceptedOvers > 0; });
        other.button(1, false);
    });
    const bool ended = WindowTests::pumpUntil([&] { return deckB->dragEffect != -1; }, std::chrono::seconds(60));
    user.join();
    ASSERT_TRUE(dragSeen) << "the press and move started a drag";
    ASSERT_TRUE(overB) << "deck B answered the offer over itself";
    ASSERT_TRUE(overA) << "deck A answered the offer";
    ASSERT_TRUE(ended);

    EXPECT_EQ(deckB->dragsStarted, 1);
    EXPECT_GE(deckB->refusedOvers, 1) << "a deck over itself";
    EXPECT_EQ(deckB->acceptedOvers, 0);
    EXPECT_GE(deckA->acceptedOvers, 1);
    EXPECT_EQ(deckA->drops, 1);
    EXPECT_EQ(deckB->drops, 0);
    EXPECT_EQ(deckB->dragEffect, Hcy::UIA::DropEffectLink);
    // Deck A duplicates deck B; nothing else changed.
    EXPECT_EQ(engine.duplicateDeck(0), 1);
    for (int32_t channel : {1, 2, 3}) EXPECT_EQ(engine.duplicateDeck(channel), kUnset) << channel;

    window.close();
    forms.removeAllForms();
}

} // namespace PanelDragWindowTests
