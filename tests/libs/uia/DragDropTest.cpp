#include "libs/uia/DragDrop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "libs/uia/AsyncEvent.h"
#include "libs/uia/KeyState.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/WindowBase.h"

using namespace Hcy::UIA;

namespace {

// A control that answers offers as told and records what it hears.
struct DropControl : EventTarget {
    bool handleEvent(int32_t type, void* event) override
    {
        // Recorded before any answer is given, so a refused offer shows up in the list too.
        heard.push_back(type);
        // With requested at 0 the control declines: the offer falls through to the last return,
        // which is true for a drop alone.
        if (type == EventDragOver && requested) {
            // Passing this names the control itself as the target. The later drop and leave calls
            // are given no window, so they depend on what was named here.
            static_cast<DragDropEvent*>(event)->setResult(this, requested);
            return true;
        }
        if (type == EventDrop) dropEffect = static_cast<DragDropEvent*>(event)->chosenEffect;
        return type == EventDrop;
    }
    int32_t requested = 0;
    // Starts at -1 because 0 is a real value, the effect of a drop that nobody accepted.
    int32_t dropEffect = -1;
    std::vector<int32_t> heard;
};

// A window stand-in: passes offers to whichever control is under it now.
struct DropWindow : WindowBase {
    // With no control under it, the window answers false, just as a refusing control would.
    bool handleEvent(int32_t type, void* event) override { return under && under->dispatchEvent(type, event); }
    EventTarget* under = nullptr;
};

struct TestDropSource : DropSource {
    bool canStartDrag(const MouseEvent&) override { return allow; }
    bool allow = true;
};

} // namespace

TEST(DragDropTest, EffectChoiceFollowsTheKeys)
{
    constexpr int32_t C = DropEffectCopy, M = DropEffectMove, L = DropEffectLink;
    constexpr uint32_t Shift = ModifierShift, Ctrl = ModifierCtrl, Alt = ModifierAlt;
    // The choice is made from the effects that both sides share. Allowed C | M | L with requested
    // L leaves L alone, while C | M against L leaves nothing and gives 0. The keys decide when
    // several remain: Ctrl gives copy, Alt or Ctrl + Shift gives link, and Alt + Shift gives move.
    struct Case {
        int32_t allowed, requested;
        uint32_t keys;
        int32_t chosen;
    } cases[] = {
        {C | M, C | M, Ctrl, C},
        {C | M, C | M, 0, M},
        {C | M | L, L, 0, L},
        {C | M | L, C | M | L, Alt, L},
        {C | M | L, C | M | L, Ctrl | Shift, L},
        {C | M | L, C | M | L, Alt | Shift, M},
        {C | M | L, C | M | L, Ctrl, C},
        {C | L, C | L, 0, C},     // neither link keys nor move: copy
        {C | M, L, Ctrl, 0},      // nothing in common
        {M, C | M, Ctrl, M},      // one effect stays whatever the keys
    };
    for (const Case& c : cases) {
        DragDropEvent event;
        event.allowedEffects = c.allowed;
        event.keyFlags = c.keys;
        EXPECT_EQ(event.chooseEffect(c.requested), c.chosen)
            << "allowed " << c.allowed << " requested " << c.requested << " keys " << std::hex << c.keys;
    }
}

TEST(DragDropTest, OffersMoveBetweenTargetsAndTheDropGoesToTheLastOne)
{
    DropWindow window;
    DropControl first, second, refusing;
    // The first control takes both effects, so with no key held the choice is move. The second
    // takes copy alone, so the accepted effect has to change when the offer passes to it.
    first.requested = DropEffectCopy | DropEffectMove;
    second.requested = DropEffectCopy;
    DragDropEvent offer;
    offer.allowedEffects = DropEffectCopy | DropEffectMove;

    window.under = &first;
    EXPECT_TRUE(DETAIL::dispatchDragOver(&window, offer));
    EXPECT_EQ(DETAIL::acceptedEffect(), DropEffectMove);
    window.under = &second;
    DragDropEvent next;
    next.allowedEffects = offer.allowedEffects;
    EXPECT_TRUE(DETAIL::dispatchDragOver(&window, next));
    EXPECT_EQ(first.heard, (std::vector<int32_t>{EventDragOver, EventDragLeave}));
    EXPECT_EQ(DETAIL::acceptedEffect(), DropEffectCopy);

    // The event is left at its defaults. The target still reads copy from it, because dispatchDrop
    // supplies the effect agreed in the last accepted offer.
    DragDropEvent drop;
    EXPECT_TRUE(DETAIL::dispatchDrop(drop));
    // A leave follows the drop on the same target, so a control can do its clearing up in the
    // leave handler for both endings.
    EXPECT_EQ(second.heard, (std::vector<int32_t>{EventDragOver, EventDrop, EventDragLeave}));
    EXPECT_EQ(second.dropEffect, DropEffectCopy);
    EXPECT_EQ(first.heard.size(), 2u);

    // Dropped where nobody accepted: no drop event, effect 0.
    window.under = &refusing;
    DragDropEvent refused;
    refused.allowedEffects = DropEffectCopy;
    // The previous drop has already released its target, so this refusal leaves nobody to receive
    // the next drop.
    EXPECT_FALSE(DETAIL::dispatchDragOver(&window, refused));
    DragDropEvent nowhere;
    EXPECT_FALSE(DETAIL::dispatchDrop(nowhere));
    EXPECT_EQ(nowhere.chosenEffect, 0);
    EXPECT_EQ(refusing.heard, std::vector<int32_t>{EventDragOver});

    // Leaving tells the accepting target.
    window.under = &first;
    DragDropEvent again;
    again.allowedEffects = DropEffectCopy;
    DETAIL::dispatchDragOver(&window, again);
    // Dropping the record of the offers lets the check below see the leave by itself.
    first.heard.clear();
    DETAIL::dispatchDragLeave();
    EXPECT_EQ(first.heard, std::vector<int32_t>{EventDragLeave});
    EXPECT_EQ(DETAIL::acceptedEffect(), 0);
}

TEST(DragDropTest, InternalPayloadsAreFoundByTypeId)
{
    DragDropData payload(registerDragDataType("test.drag.track"));
    const uint32_t other = registerDragDataType("test.drag.other");
    // The format carries the address of the payload, which is why the lookup below returns
    // &payload itself. The payload has to outlive the data object.
    auto object = std::make_shared<DETAIL::DirectDataObject>(InternalClipBoardFormat(&payload, nullptr));
    DataObjectReader reader(object);
    DragDropEvent event;
    // The event holds a plain pointer to the reader, so the reader must stay alive while the event
    // is queried.
    event.data = &reader;
    EXPECT_EQ(event.getInternalObject(payload.typeId), &payload);
    EXPECT_EQ(event.getInternalObject(other), nullptr);
    EXPECT_TRUE(event.hasFormat(InternalClipBoardFormat::formatIdValue()));

    auto text = std::make_shared<DETAIL::DirectDataObject>(TextClipBoardFormat(u"t"));
    DataObjectReader textReader(text);
    event.data = &textReader;
    // The id is the one that matched before. The lookup fails because a text object holds no
    // in-process format.
    EXPECT_EQ(event.getInternalObject(payload.typeId), nullptr);
}

TEST(DragDropTest, DropSourceArmsOnALeftPressAndStartsBeyondSevenSquaredPixels)
{
    TestDropSource source;
    MouseEvent press;
    press.x = 10;
    press.y = 10;
    // Only the position was set on the press, so a default MouseEvent already counts as the left
    // button going down.
    EXPECT_EQ(source.handleDragEvent(EventMouse, &press), DropSource::Wait);
    MouseMoveEvent near{12, 11, 0}; // 4 + 1 = 5
    EXPECT_EQ(source.handleDragEvent(EventMouseDrag, &near), DropSource::Wait);
    MouseMoveEvent far{12, 12, 0}; // 4 + 4 = 8
    EXPECT_EQ(source.handleDragEvent(EventMouseMove, &far), DropSource::StartDrag);
    // Starting a drag disarms the source, so further moves do not start a second one. The press
    // position is kept and can still be read afterwards.
    EXPECT_FALSE(source.isArmed());
    EXPECT_EQ(source.pressX(), 10);

    struct NoArm {
        int32_t button, action;
        const char* what;
    } never[] = {
        {MouseLeft, MouseDoubleClick, "double click"},
        {MouseLeft, MouseUp, "release"},
        {MouseRight, MouseDown, "right button"},
        {MouseMiddle, MouseDown, "middle button"},
    };
    // The source is unarmed on entry. The far move after each event shows that it stayed so, since
    // an armed source would answer StartDrag.
    for (const NoArm& n : never) {
        MouseEvent event;
        event.button = n.button;
        event.action = n.action;
        EXPECT_EQ(source.handleDragEvent(EventMouse, &event), DropSource::NotHandled) << n.what;
        EXPECT_EQ(source.handleDragEvent(EventMouseMove, &far), DropSource::NotHandled) << n.what;
    }

    // The control refusing, the mixin disabled, or the mouse leaving.
    source.allow = false;
    EXPECT_EQ(source.handleDragEvent(EventMouse, &press), DropSource::NotHandled);
    source.allow = true;
    source.setEnabled(false);
    EXPECT_EQ(source.handleDragEvent(EventMouse, &press), DropSource::NotHandled);
    source.setEnabled(true);
    EXPECT_EQ(source.handleDragEvent(EventMouse, &press), DropSource::Wait);
    MouseMoveEvent leave;
    EXPECT_EQ(source.handleDragEvent(EventMouseLeave, &leave), DropSource::NotHandled);
    // The same move started a drag earlier. Here the leave has cancelled the press, so it is
    // ignored.
    EXPECT_EQ(source.handleDragEvent(EventMouseMove, &far), DropSource::NotHandled);

    // A delay holds the drag back however far the mouse goes.
    source.setDragDelay(60000);
    EXPECT_EQ(source.handleDragEvent(EventMouse, &press), DropSource::Wait);
    // The pointer is 190 pixels away on both axes, 72200 squared, so distance alone would have
    // started the drag.
    MouseMoveEvent away{200, 200, 0};
    EXPECT_EQ(source.handleDragEvent(EventMouseMove, &away), DropSource::Wait);
}

TEST(DragDropTest, WithoutAPlatformLoopADragEndsAtOnce)
{
    // With no loop to run, startDragDrop returns straight away, reports effect 0 and leaves no
    // current drag object behind.
    DETAIL::setDragLoop(nullptr);
    startDragDrop(TextClipBoardFormat(u"x"), DropEffectCopy, nullptr);
    EXPECT_EQ(DETAIL::lastDragEffect(), 0);
    EXPECT_EQ(DETAIL::currentDragObject(), nullptr);
}
