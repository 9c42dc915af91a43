// Built-in bindings: groups of slotted entries on a real bridge and real
// engine controls. Which accessors act (slot bit and enabled), the state a
// new entry takes from its group, owners walked through one scenario table
// (partial updates, refusals), output values with their consistency, range
// scaling and the drift-correction gain; input through the entries on the
// audio thread allocates nothing.
#include "Base/DeviceIO/DeviceIOFixedMapping.h"

#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/Controllable.h"
#include "Base/Controls/MappedControlAccessor.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/DeviceIO/DeviceFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace AccessorTest;
using DeviceTest::TestDevice;

namespace {

// Handed to every input element the rig makes, while outputs are made with 0. A new test that
// needs another kind of input has to call device.element itself.
constexpr int32_t kFaderTypes = DeviceIOControl::SupportsFaderOrKnob;
constexpr int32_t kCommand = 6; // a mapped command of the control table

// One call of the output callback, its members in the order of the callback's arguments, because
// the rig fills it by position. Reordering the members would swap the recorded fields.
struct Sent {
    DeviceIOControl* control;
    bool consistent;
    ControlValue value;
    int32_t mode;
};

// The member order matters: the table exists before the device that takes its manager, and the
// device before the fixed mapping that is attached to its bridge. Destruction runs the other way
// round, so the mapping goes while the bridge and the controls still stand.
struct FixedRig : ::testing::Test {
    Table t;
    TestDevice device{&t.manager};
    DeviceIOFixedMappingManager fixed;
    std::vector<Sent> sent;

    FixedRig()
    {
        // The false leaves bind-outputs off, which is why an entry with one input and one output
        // counts two accessors on the bridge but a single binding.
        fixed.attach(&device.bridge(), false);
        // Every send lands in sent in the order it was made. Tests clear the list before the step
        // they look at, since sends from earlier steps would otherwise be counted too.
        fixed.setOutputCallback([this](DeviceIOControl* c, bool consistent, const ControlValue& v, int32_t mode) {
            sent.push_back({c, consistent, v, mode});
        });
    }
    DeviceIOControl* input(const char16_t* name) { return device.element(DeviceIOControl::Input, name, kFaderTypes); }
    DeviceIOControl* output(const char16_t* name) { return device.element(DeviceIOControl::Output, name, 0); }
    // The position in the list becomes the slot: faders({2, 3}) puts channel 2 on slot 0 and
    // channel 3 on slot 1. Repeated channels are kept, so {3, 3} still asks for two slots.
    static DeviceIOFixedTargetList faders(std::initializer_list<int32_t> channels)
    {
        DeviceIOFixedTargetList list;
        for (int32_t c : channels) list.push_back(DeviceIOFixedMappingTarget::control(kFader, c));
        return list;
    }
    // A full-scale input on the element; the fader channels that moved.
    std::string moved(DeviceIOControl* element)
    {
        // Channels keep their values between calls, so all four are zeroed first; a channel that
        // is not 0 afterwards was moved by this input.
        for (int32_t c = 0; c < 4; ++c) t.set(kFader, F(0), c);
        // The last argument asks for function entries to run as well. The input leaves the acting
        // faders at 1.0, a state that later checks in a test can build on.
        fixed.handleInput(element, I(127), true, true);
        std::string out;
        // The result lists the channels in rising order, one digit each: with slots 1 and 2 of
        // faders({0, 1, 2}) selected it is "12", and with nothing acting it is empty. The single
        // digit holds as long as the loop stays below ten channels.
        for (int32_t c = 0; c < 4; ++c)
            if (t.value(kFader, c).payload.f != 0.0f) out += char('0' + c);
        return out;
    }
};

// Before any group is enabled no accessor applies input and a refresh sends
// every output's minimum with mode -1; enabling twice without force is
// refused and sends nothing, with force it sends again.
TEST_F(FixedRig, GroupsStartDisabledAndEnableOnce)
{
    DeviceIOControl* pad = input(u"Pad");
    DeviceIOControl* led = output(u"Led");
    // The closing 0 is the entry's output mode. It shows up in the callback once the group is
    // enabled; until then the mode sent is -1.
    auto list = fixed.addAccessorEntry(1, pad, led, faders({0}), InteractionDirect, 0);
    ASSERT_EQ(list.size(), 2u) << "the input's accessor, then the output's";
    EXPECT_EQ(device.bridge().accessorCount(), 2u);
    EXPECT_EQ(device.bridge().bindingCount(), 1u) << "the output accessor is not bound (bind-outputs off)";
    ASSERT_TRUE(fixed.hasGroup(1));
    EXPECT_FALSE(fixed.findGroup(1)->isEnabled());
    EXPECT_EQ(moved(pad), "");
    fixed.refreshOutputs();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].control, led);
    EXPECT_TRUE(sent[0].consistent);
    EXPECT_EQ(sent[0].value, I(0));
    EXPECT_EQ(sent[0].mode, -1);

    sent.clear();
    // The arguments after the group id are the new state, whether to send the outputs, and whether
    // to force the switch when the state is already the same.
    EXPECT_TRUE(fixed.setGroupEnabled(1, true, true, false));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mode, 0) << "the entry's mode";
    // No slot was chosen by hand, so this also shows that slot 0 of a new entry starts selected.
    // The call leaves fader 0 at 1.0, which the forced refresh below reports as 127.
    EXPECT_EQ(moved(pad), "0");
    sent.clear();
    EXPECT_FALSE(fixed.setGroupEnabled(1, true, true, false));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(fixed.setGroupEnabled(1, true, true, true)) << "forced";
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, I(127)) << "the fader at 1.0 shown on 0..127";

    EXPECT_FALSE(fixed.setGroupEnabled(9, true, true, true)) << "no such group";
    EXPECT_FALSE(fixed.setGroupSlot(9, 0, true, true, true));
    EXPECT_FALSE(fixed.setGroupSlot(1, 3, true, true, true)) << "no such slot";
    // These two calls have no result to compare; the test passes them by running through with
    // groups that do not exist.
    fixed.setGroupSlots(9, true, true);
    fixed.switchGroups(true, 8, 9, true, true);
}

// Exactly the accessors of the selected slots of enabled entries act.
TEST_F(FixedRig, SelectedSlotsOfEnabledEntriesAct)
{
    DeviceIOControl* pad = input(u"Pad");
    fixed.addAccessorEntry(1, pad, faders({0, 1, 2}), InteractionDirect);
    DeviceIOFixedMappingGroup* group = fixed.findGroup(1);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->slotCount(), 3);
    // The rows run against the same group, so each starts from the state the row before it left.
    // The row with all slots on and the group off follows one with the same slots and the group
    // on, which isolates the effect of the enabled state.
    struct Case {
        bool enabled;
        std::array<bool, 3> slots;
        const char* acting;
    } cases[] = {
        {false, {true, false, false}, ""},  {true, {true, false, false}, "0"}, {true, {false, true, true}, "12"},
        {true, {true, true, true}, "012"}, {false, {true, true, true}, ""},   {true, {false, false, false}, ""},
        {true, {false, false, true}, "2"},
    };
    for (const Case& c : cases) {
        // An unforced switch to the state the group already has is refused and returns false, as
        // happens between rows that are both enabled. The result is ignored because the wanted
        // state holds either way.
        fixed.setGroupEnabled(1, c.enabled, false, false);
        // In the disabled rows the slots are set after the group went off, and the group must
        // still report them as selected further down although nothing acts.
        for (int32_t s = 0; s < 3; ++s) fixed.setGroupSlot(1, s, c.slots[size_t(s)], false, false);
        EXPECT_EQ(moved(pad), c.acting) << c.enabled << c.slots[0] << c.slots[1] << c.slots[2];
        for (int32_t s = 0; s < 3; ++s) EXPECT_EQ(group->isSlotSelected(s), c.slots[size_t(s)]);
    }

    // setGroupSlots sets every slot; an entry's own selectSlot is exclusive
    // or inverted.
    fixed.setGroupEnabled(1, true, false, false);
    // The third argument is the request to send outputs, left off here because the group holds
    // input entries alone.
    fixed.setGroupSlots(1, true, false);
    EXPECT_EQ(moved(pad), "012");
    fixed.setGroupSlots(1, false, false);
    EXPECT_EQ(moved(pad), "");
    DeviceIOFixedMappingEntryIn* entry = group->findInEntry(pad);
    ASSERT_NE(entry, nullptr);
    // Exclusive: coming from no slot at all, slot 1 is the one that ends up selected.
    entry->selectSlot(1, true);
    EXPECT_EQ(moved(pad), "1");
    // Inverted: slot 1 goes off and the other slots go on, so slots 0 and 2 act even though
    // neither was selected before the call.
    entry->selectSlot(1, false);
    EXPECT_EQ(moved(pad), "02");
    // Slot changes of a disabled entry wait for it to be enabled.
    entry->setEnabled(false);
    // Slots 0 and 2 are still selected from the call before, so adding slot 1 here must give "012"
    // after enabling, and nothing until then.
    entry->setSlot(1, true);
    EXPECT_EQ(moved(pad), "");
    entry->setEnabled(true);
    EXPECT_EQ(moved(pad), "012");
}

// A later entry takes the group's state; one with another slot count, a
// duplicate and a null element are refused, and a refused entry leaves the
// element's owner record as it was.
TEST_F(FixedRig, EntriesFollowTheirGroup)
{
    DeviceIOControl* a = input(u"A");
    DeviceIOControl* b = input(u"B");
    DeviceIOControl* c = input(u"C");
    fixed.addAccessorEntry(1, a, faders({0, 1}), InteractionDirect);
    fixed.setGroupEnabled(1, true, false, false);
    // Slot 0 is on from the start, so both slots of group 1 are now selected before b is added. b
    // gets no enable or slot call of its own, and whatever it does comes from the group.
    fixed.setGroupSlot(1, 1, true, false, false);
    fixed.addAccessorEntry(1, b, faders({2, 3}), InteractionDirect);
    EXPECT_EQ(moved(b), "23") << "enabled, both slots, like the group";
    EXPECT_EQ(fixed.inputOwner(b), 1);

    // c belongs to group 2 (enabled); group 1 refuses a 3-slot entry for
    // it: c stays group 2's.
    fixed.addAccessorEntry(2, c, faders({0}), InteractionDirect);
    fixed.setGroupEnabled(2, true, false, false);
    EXPECT_EQ(fixed.inputOwner(c), 2);
    // Five accessors so far: two for a, two for b and one for c. The refused calls below must come
    // back to this number.
    const size_t before = device.bridge().accessorCount();
    // Three targets against the two slots that a gave group 1. The count of slots is what the
    // refusal rests on, as c is not yet in that group.
    auto refused = fixed.addAccessorEntry(1, c, faders({1, 2, 3}), InteractionDirect);
    EXPECT_TRUE(refused.empty());
    EXPECT_EQ(fixed.findGroup(1)->findInEntry(c), nullptr);
    EXPECT_EQ(fixed.inputOwner(c), 2) << "a refused entry does not move the owner";
    EXPECT_EQ(device.bridge().accessorCount(), before) << "its accessors are not left acting on the pad";

    // Channel 3 is chosen because the existing entry for a uses channels 0 and 1; an accessor left
    // over from this call would show up as a "3" in the check below.
    auto duplicate = fixed.addAccessorEntry(1, a, faders({3, 3}), InteractionDirect);
    EXPECT_EQ(duplicate.size(), 2u) << "the entry the group holds";
    EXPECT_EQ(duplicate, fixed.findGroup(1)->findInEntry(a)->accessors());
    EXPECT_EQ(device.bridge().accessorCount(), before);
    // With slot 1 off again, channel 0 is all that the group's own entry may move, so a stray
    // accessor could not hide behind an expected channel.
    fixed.setGroupSlot(1, 1, false, false, false);
    EXPECT_EQ(moved(a), "0") << "only the group's own accessor acts, no stray one on channel 3";

    // 0 is also what inputOwner returns for an element nobody owns, so a group with that id could
    // not be told from no owner.
    fixed.addAccessorEntry(0, a, faders({0}), InteractionDirect);
    EXPECT_FALSE(fixed.hasGroup(0)) << "group 0 is never made";
    // The null is cast to the element type and the lambda wrapped in the input entry's function
    // type, so that the call clearly means an input entry and what is tested is the null element.
    fixed.addFunctionEntry(4, static_cast<DeviceIOControl*>(nullptr),
                           DeviceIOFixedMappingEntryIn::Function([](int32_t, DeviceIOControl*, const ControlValue&) {}),
                           2);
    ASSERT_TRUE(fixed.hasGroup(4)) << "made by the refused first addition";
    EXPECT_FALSE(fixed.findGroup(4)->isEnabled());
    EXPECT_EQ(fixed.findGroup(4)->slotCount(), 0);
    EXPECT_FALSE(fixed.findGroup(4)->isSlotSelected(0));
    EXPECT_TRUE(fixed.setGroupEnabled(4, true, true, true)) << "an empty group switches without failing";

    // A target the table lacks abandons the entry, and the accessors made
    // before it go again.
    DeviceIOControl* d = input(u"D");
    const size_t count = device.bridge().accessorCount();
    DeviceIOFixedTargetList bad = faders({0});
    // The valid fader comes first on purpose: one accessor has already been made when this target
    // fails, so the count and the input check below prove that it was taken back.
    bad.push_back(DeviceIOFixedMappingTarget::control(9999, 0));
    EXPECT_TRUE(fixed.addAccessorEntry(1, d, bad, InteractionDirect).empty());
    EXPECT_EQ(fixed.findGroup(1)->findInEntry(d), nullptr);
    EXPECT_EQ(device.bridge().accessorCount(), count);
    EXPECT_EQ(moved(d), "") << "nothing left bound to the element";

    // Without an accessor set nothing is made and input goes nowhere.
    DeviceIOFixedMappingManager detached;
    EXPECT_TRUE(detached.addAccessorEntry(1, a, faders({0}), InteractionDirect).empty());
    EXPECT_FALSE(detached.hasGroup(1));
    // There is no result to check; the call has to return without an attached bridge.
    detached.handleInput(a, I(127), true, true);
}

// The owner records through a walk of switches. Elements are ordered by
// address (the maps' order), so e[0] < e[1] < e[2] < e[3].
TEST_F(FixedRig, OwnersFollowTheSwitches)
{
    std::vector<DeviceIOControl*> e;
    for (const char16_t* name : {u"E0", u"E1", u"E2", u"E3"}) e.push_back(input(name));
    // The order in which the elements were made says nothing about their addresses. The steps
    // below depend on which element an update meets first, since it stops at one another group
    // owns, so e has to be in the maps' order.
    std::sort(e.begin(), e.end());
    DeviceIOControl* led = output(u"Led");
    // The functions do nothing, because this test looks at the owner records and not at what the
    // entries cause.
    auto fn = [](int32_t, DeviceIOControl*, const ControlValue&) {};
    auto out = [](int32_t, DeviceIOControl*, ControlValue&, int32_t&) {};
    // Group 5: e0, e1, led. Group 6: e0, e1 (shares both with 5), led.
    // Group 7: e1, e2, e3.
    for (DeviceIOControl* c : {e[0], e[1]}) {
        fixed.addFunctionEntry(5, c, fn, 1);
        fixed.addFunctionEntry(6, c, fn, 1);
    }
    // Both groups hold the same output, so led shows whether an ownership update got as far as the
    // outputs.
    fixed.addFunctionEntry(5, led, out, 1, -1);
    fixed.addFunctionEntry(6, led, out, 1, -1);
    for (DeviceIOControl* c : {e[1], e[2], e[3]}) fixed.addFunctionEntry(7, c, fn, 1);

    // The expected owner of e[0] to e[3], then of the output, after act has run; 0 stands for
    // unowned.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::array<int32_t, 4> in;
        int32_t led;
    };
    const Step steps[] = {
        {"A: declared, nothing owned", [] {}, {0, 0, 0, 0}, 0},
        {"B: 5 on", [&] { fixed.setGroupEnabled(5, true, false, false); }, {5, 5, 0, 0}, 5},
        {"C: 6 on while 5 owns all: ends at the first", [&] { fixed.setGroupEnabled(6, true, false, false); },
         {5, 5, 0, 0}, 5},
        {"D: 7 on: e1 is 5's, the update ends there", [&] { fixed.setGroupEnabled(7, true, false, false); },
         {5, 5, 0, 0}, 5},
        {"E: 5 off: its controls are freed", [&] { fixed.setGroupEnabled(5, false, false, false); },
         {0, 0, 0, 0}, 0},
        {"F: 7 forced: e1, e2, e3", [&] { fixed.setGroupEnabled(7, true, false, true); }, {0, 7, 7, 7}, 0},
        {"G: 6 forced: e0, then e1 is 7's: partial", [&] { fixed.setGroupEnabled(6, true, false, true); },
         {6, 7, 7, 7}, 0},
        {"H: 7 off frees e1, e2, e3 (even though 6 wanted e1)",
         [&] { fixed.setGroupEnabled(7, false, false, false); }, {6, 0, 0, 0}, 0},
        {"I: switch first: 6 off, then 5 on", [&] { fixed.switchGroups(true, 5, 6, false, false); },
         {5, 5, 0, 0}, 5},
        {"J: switch back: 5 off, 6 on", [&] { fixed.switchGroups(false, 5, 6, false, false); }, {6, 6, 0, 0}, 6},
        {"K: a refused entry for e2 in 6 (slot count 2) keeps e2 unowned",
         [&] { fixed.addFunctionEntry(6, e[2], fn, 2); }, {6, 6, 0, 0}, 6},
        {"L: a taken entry in the enabled 6 owns e3 at once",
         [&] { fixed.addFunctionEntry(6, e[3], fn, 1); }, {6, 6, 0, 6}, 6},
        {"M: switch with a missing group: 6 off only", [&] { fixed.switchGroups(false, 6, 42, false, false); },
         {0, 0, 0, 0}, 0},
        {"N: switchGroups(true, 5, 6)", [&] { fixed.switchGroups(true, 5, 6, false, false); }, {5, 5, 0, 0}, 5},
    };
    for (const Step& s : steps) {
        s.act();
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(fixed.inputOwner(e[i]), s.in[i]) << s.what << " e" << i;
        EXPECT_EQ(fixed.outputOwner(led), s.led) << s.what;
    }
    // The enabled state is kept apart from ownership: in step C group 6 was switched on and owned
    // nothing. Here the last switch leaves 5 on and 6 off.
    EXPECT_TRUE(fixed.findGroup(5)->isEnabled());
    EXPECT_FALSE(fixed.findGroup(6)->isEnabled());
}

// Input reaches the owning group's function once per selected slot, in
// order, before the accessors; a group that does not own the element is
// not called even while enabled.
TEST_F(FixedRig, FunctionsOfTheOwnerRunPerSlot)
{
    DeviceIOControl* pad = input(u"Pad");
    std::vector<std::string> calls;
    // Makes a recorder for one group, writing entries such as "g1:2=9" for group, slot and value.
    // The inner lambda copies the group pointer because the parameter is gone when the function is
    // called later; calls is held by reference and outlives the inputs.
    auto record = [&](const char* group) {
        return [&calls, group](int32_t slot, DeviceIOControl*, const ControlValue& v) {
            calls.push_back(std::string(group) + ":" + std::to_string(slot) + "=" + std::to_string(v.toInt()));
        };
    };
    fixed.addFunctionEntry(1, pad, record("g1"), 3);
    fixed.addFunctionEntry(2, pad, record("g2"), 3);
    fixed.handleInput(pad, I(9), true, true);
    EXPECT_TRUE(calls.empty()) << "no owner yet";
    fixed.setGroupEnabled(1, true, false, false);
    // Slot 0 is already on and slot 1 stays off, so one input must give two calls, for slots 0 and
    // 2.
    fixed.setGroupSlot(1, 2, true, false, false);
    fixed.setGroupEnabled(2, true, false, false); // owns nothing: 1 holds the pad
    fixed.handleInput(pad, I(9), true, true);
    EXPECT_EQ(calls, (std::vector<std::string>{"g1:0=9", "g1:2=9"}));
    calls.clear();
    fixed.handleInput(pad, I(5), true, false);
    EXPECT_TRUE(calls.empty()) << "functions not asked for";
}

// Output values: consistency over the selected slots, the higher slot's
// value, an entry without a selected slot, function outputs that change
// the mode, and the allowed entry kinds.
TEST_F(FixedRig, OutputValuesAndConsistency)
{
    DeviceIOControl* led = output(u"Led");
    DeviceIOControl* lamp = output(u"Lamp");
    fixed.addAccessorEntry(1, led, faders({0, 1}), InteractionDirect, 2);
    fixed.addFunctionEntry(1, lamp,
                           [](int32_t slot, DeviceIOControl*, ControlValue& v, int32_t& mode) {
                               // The value depends on the slot, 10 for slot 0 and 20 for slot 1,
                               // so the sent value tells which slot it was taken from.
                               v = I(10 * (slot + 1));
                               // Slot 0 leaves the mode as it was handed in, which is the entry's
                               // 3, while slot 1 replaces it with 4. With both slots on, the lamp
                               // differs in value and in mode.
                               mode = slot == 1 ? 4 : mode;
                           },
                           2, 3);
    fixed.setGroupEnabled(1, true, false, false);
    t.set(kFader, F(0.25f), 0);
    t.set(kFader, F(0.75f), 1);
    // Searches from the back, so a refresh that follows another one is judged by its own send.
    // When the element got nothing, the result has a null control and is marked inconsistent.
    auto last = [&](DeviceIOControl* c) {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->control == c) return *it;
        return Sent{nullptr, false, {}, 0};
    };

    // Slot 0 alone is selected here: 0.25 * 127 is 31.75 and becomes 31, and a single slot has
    // nothing to disagree with.
    fixed.refreshOutputs();
    EXPECT_TRUE(last(led).consistent);
    EXPECT_EQ(last(led).value, I(31)) << "0.25 of 0..1 on 0..127, truncated";
    EXPECT_EQ(last(led).mode, 2);
    EXPECT_TRUE(last(lamp).consistent);
    EXPECT_EQ(last(lamp).value, I(10));
    EXPECT_EQ(last(lamp).mode, 3);

    sent.clear();
    // The third argument selects the slot and the fourth sends the outputs, so no refresh is
    // needed. Channel 1 gives 0.75 * 127 = 95.25, sent as 95, against 31 from slot 0.
    EXPECT_TRUE(fixed.setGroupSlot(1, 1, true, true, false));
    EXPECT_FALSE(last(led).consistent);
    EXPECT_EQ(last(led).value, I(95)) << "the higher slot's value";
    EXPECT_FALSE(last(lamp).consistent) << "values and modes differ";
    EXPECT_EQ(last(lamp).value, I(20));
    EXPECT_EQ(last(lamp).mode, 4);
    // Both channels now scale to 31, so the led agrees again with both slots still selected.
    t.set(kFader, F(0.25f), 1);
    fixed.refreshOutputs();
    EXPECT_TRUE(last(led).consistent) << "equal values";

    // No selected slot: the minimum with the entry's mode, consistent.
    fixed.setGroupSlots(1, false, false);
    sent.clear();
    fixed.refreshOutputs();
    EXPECT_TRUE(last(led).consistent);
    EXPECT_EQ(last(led).value, I(0));
    EXPECT_EQ(last(led).mode, 2);

    // Only the allowed kinds are sent.
    fixed.setGroupSlot(1, 0, true, false, false);
    sent.clear();
    // The first flag admits function entries and the second accessor entries: this call sends the
    // led, and the one below with the flags swapped sends the lamp.
    fixed.sendGroupOutputs(*fixed.findGroup(1), false, true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].control, led);
    sent.clear();
    fixed.sendGroupOutputs(*fixed.findGroup(1), true, false);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].control, lamp);

    // A disabled group sends each element's minimum, mode -1.
    sent.clear();
    // Slot 0 is still selected, yet neither the accessor's value nor the function's may show: each
    // of the two elements gets 0 with mode -1.
    fixed.setGroupEnabled(1, false, true, false);
    ASSERT_EQ(sent.size(), 2u);
    for (const Sent& s : sent) {
        EXPECT_EQ(s.value, I(0));
        EXPECT_EQ(s.mode, -1);
    }
}

// The list operations act on every accessor of the list; the interaction
// mode reports whether all took it.
TEST_F(FixedRig, AccessorListOperations)
{
    DeviceIOControl* pad = input(u"Pad");
    auto list = fixed.addAccessorEntry(1, pad, faders({0, 1}), InteractionDirect);
    ASSERT_EQ(list.size(), 2u);
    for (ControlAccessorBase* a : list) EXPECT_EQ(a->mode(), int32_t(InteractionDirect));
    EXPECT_TRUE(DeviceIOFixedMappingManager::setInteractionMode(list, InteractionRelative));
    for (ControlAccessorBase* a : list) EXPECT_EQ(a->mode(), int32_t(InteractionRelative));
    DeviceIOFixedMappingManager::setSensitivity(list, 2.5f);
    DeviceIOFixedMappingManager::setCurrentValue(list, I(64));
    DeviceIOFixedMappingManager::setTargetValue(list, F(0.5f));
    DeviceIOFixedMappingManager::setActive(list, false);
    for (ControlAccessorBase* a : list) {
        EXPECT_FLOAT_EQ(a->sensitivity(), 2.5f);
        // The current value was given as the int 64 and is kept as a plain float, not scaled to
        // the control's range.
        EXPECT_FLOAT_EQ(a->lastValue(), 64.0f);
        EXPECT_TRUE(a->hasTargetValue());
        EXPECT_FALSE(a->active());
    }
    DeviceIOFixedAccessorList both;
    DeviceIOFixedMappingManager::appendAccessors(both, list);
    // Appending the same list again shows that accessors already present are not filtered out: 2 +
    // 2 gives 4.
    DeviceIOFixedMappingManager::appendAccessors(both, list);
    EXPECT_EQ(both.size(), 4u);
    // Each accessor sits on its target's channel.
    auto* first = static_cast<ControlAccessor*>(list[0]);
    auto* second = static_cast<ControlAccessor*>(list[1]);
    EXPECT_EQ(first->assignment(), 0);
    EXPECT_EQ(second->assignment(), 1);
    // A command target: a mapped-command accessor bound to the argument's
    // owner (connection order, from 1); an argument no owner has leaves it
    // unbound.
    struct Deck : Controllable {
        // Connecting happens in the constructor, so the order in which decks are constructed
        // decides the argument that reaches them.
        Deck(ControlManager& m, const char16_t* name) : Controllable(name, u"Decks", nullptr)
        {
            setManager(&m);
            connect(kCommand, 1);
        }
    };
    // The declarators are initialised from left to right, so Deck A is owner 1 and Deck B owner 2.
    // Argument 2 below therefore finds Deck B, and argument 3 finds no one.
    Deck deckA(t.manager, u"Deck A"), deckB(t.manager, u"Deck B");
    DeviceIOControl* jog = input(u"Jog");
    auto commands = fixed.addAccessorEntry(
        2, jog, DeviceIOFixedTargetList{DeviceIOFixedMappingTarget::command(kCommand, 2),
                                        DeviceIOFixedMappingTarget::command(kCommand, 3)},
        InteractionDirect);
    ASSERT_EQ(commands.size(), 2u);
    // The dynamic casts check the kind of accessor that was made; a plain one would give null and
    // stop the test at the assertion below.
    auto* onB = dynamic_cast<MappedControlAccessor*>(commands[0]);
    auto* unbound = dynamic_cast<MappedControlAccessor*>(commands[1]);
    ASSERT_TRUE(onB && unbound);
    EXPECT_EQ(onB->owner(), &deckB);
    EXPECT_EQ(unbound->owner(), nullptr);
    // An output on an unbound command has no value: the element's minimum.
    DeviceIOControl* ring = output(u"Ring");
    fixed.addAccessorEntry(3, ring, DeviceIOFixedMappingTarget::command(kCommand, 5), InteractionDirect, 1);
    fixed.setGroupEnabled(3, true, false, false);
    sent.clear();
    fixed.refreshOutputs();
    // Groups 1 and 2 hold inputs alone, so the ring is the single output the refresh can send.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, I(0));
    EXPECT_TRUE(sent[0].consistent);
    EXPECT_EQ(sent[0].mode, 1);
    // For a command target, channel holds the command given first and not the argument given
    // second.
    EXPECT_EQ(DeviceIOFixedMappingTarget::command(2600, 3).channel, 2600);
    EXPECT_TRUE(DeviceIOFixedMappingTarget::command(2600, 3).isCommand());
    EXPECT_FALSE(DeviceIOFixedMappingTarget::control(kFader, 2).isCommand());
}

TEST(FixedMappingScaling, ValuesIntoTheElementRange)
{
    const DeviceIOControl intLed(1, u"i", 0, I(0), I(127), true);
    const DeviceIOControl floatLed(1, u"f", 0, F(-1.0f), F(1.0f), true);
    const DeviceIOControl boolLed(1, u"b", 0, ControlValue::fromBool(false), ControlValue::fromBool(true), true);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // low and high describe the source range; the target range comes from the element. For example
    // 5 in 0..10 lies halfway, giving 63.5 cut to 63 on 0..127 and 0.0 on -1..1. With an empty
    // source range there is no proportion to take: a value at its end gives the element's minimum
    // and one above it the maximum.
    struct Case {
        const char* what;
        ControlValue value, low, high;
        const DeviceIOControl* element;
        ControlValue expected;
    } cases[] = {
        {"0.5 of 0..1 onto 0..127", F(0.5f), F(0), F(1), &intLed, I(63)},
        {"above the maximum", F(1.5f), F(0), F(1), &intLed, I(127)},
        {"below the minimum", F(-0.5f), F(0), F(1), &intLed, I(0)},
        {"an int source", I(5), I(0), I(10), &intLed, I(63)},
        {"onto a float range", I(5), I(0), I(10), &floatLed, F(0.0f)},
        {"float range clamped", F(2.0f), F(0), F(1), &floatLed, F(1.0f)},
        {"a bool value passes", ControlValue::fromBool(true), I(0), I(1), &intLed, ControlValue::fromBool(true)},
        {"a bool range passes", F(0.5f), F(0), F(1), &boolLed, F(0.5f)},
        {"empty source range, at the end", F(3.0f), F(3), F(3), &intLed, I(0)},
        {"empty source range, above", F(4.0f), F(3), F(3), &intLed, I(127)},
        {"NaN gives the minimum", F(nan), F(0), F(1), &intLed, I(0)},
    };
    for (const Case& c : cases) {
        // Scaling changes the value in place, so each row works on a copy.
        ControlValue v = c.value;
        DeviceIOFixedMappingManager::scaleToDeviceRange(v, c.low, c.high, *c.element);
        // The type is checked by itself because scaling also converts: a float source has to
        // become an int on an int element, while a bool has to stay a bool.
        EXPECT_EQ(v.type, c.expected.type) << c.what;
        EXPECT_EQ(v, c.expected) << c.what;
    }
    Table t;
    ControlValue v = F(0.5f);
    DeviceIOFixedMappingManager::scaleControlToDeviceRange(v, nullptr, intLed);
    EXPECT_EQ(v, F(0.5f)) << "no engine control: unchanged";
    // Here the source range comes from the fader control, which runs from 0 to 1, so the result
    // matches the first row of the table above.
    DeviceIOFixedMappingManager::scaleControlToDeviceRange(v, t.control(kFader), intLed);
    EXPECT_EQ(v, I(63));
    v = ControlValue::fromBool(true);
    DeviceIOFixedMappingManager::scaleControlToDeviceRange(v, t.control(kLevel), intLed);
    EXPECT_EQ(v, ControlValue::fromBool(true));
}

TEST(FixedMappingScaling, DriftCorrectionGain)
{
    // s is the drift and g the gain expected for a factor of 1. The points fit three straight
    // pieces: 3.5 * s up to 0.2, then 0.7 + 0.375 * (s - 0.2) up to 1, then s itself. For 0.5 that
    // is 0.7 + 0.1125 = 0.8125.
    struct Case {
        double s, g;
    } cases[] = {{0, 0}, {0.1, 0.35}, {0.2, 0.7}, {0.5, 0.8125}, {1.0, 1.0}, {1.5, 1.5}};
    for (const Case& c : cases) {
        EXPECT_NEAR(DeviceIOFixedMappingManager::driftCorrectionGain(2.0, c.s), 2.0 * c.g, 1e-12) << c.s;
        // The sign of the drift must not matter, so the negative value is held to the same
        // positive gain.
        EXPECT_NEAR(DeviceIOFixedMappingManager::driftCorrectionGain(2.0, -c.s), 2.0 * c.g, 1e-12) << -c.s;
    }
    // Continuous where the curve's segments meet.
    for (double a : {0.2, 1.0}) {
        // The samples lie 2e-9 apart. At 0.2 the slopes 3.5 and 0.375 let them differ by about
        // 3.9e-9, within the 1e-8 allowed, whereas a jump between the pieces would exceed it.
        const double below = DeviceIOFixedMappingManager::driftCorrectionGain(1.0, a - 1e-9);
        const double above = DeviceIOFixedMappingManager::driftCorrectionGain(1.0, a + 1e-9);
        EXPECT_NEAR(below, above, 1e-8) << a;
    }
}

// A model's group of 10,000 entries: declared, enabled and refreshed.
TEST_F(FixedRig, ManyEntriesInOneGroup)
{
    std::vector<DeviceIOControl*> leds;
    for (int32_t i = 0; i < 10000; ++i) {
        const std::u16string name = u"L" + Hcy::GP::toWideString(std::to_string(i));
        leds.push_back(device.element(DeviceIOControl::Output, name.c_str(), 0));
        // i is captured by value because the function runs after the loop has moved on, and the
        // mask keeps the value in 0..127. The entries have two slots.
        fixed.addFunctionEntry(3, leds.back(),
                               [i](int32_t, DeviceIOControl*, ControlValue& v, int32_t&) { v = I(i & 0x7F); }, 2, -1);
    }
    EXPECT_EQ(fixed.findGroup(3)->outEntries().size(), 10000u);
    sent.reserve(20000);
    EXPECT_TRUE(fixed.setGroupEnabled(3, true, true, false));
    // One send for each entry, not for each slot.
    EXPECT_EQ(sent.size(), 10000u);
    for (DeviceIOControl* led : {leds.front(), leds.back()}) EXPECT_EQ(fixed.outputOwner(led), 3);
}

// Input through the entries on the audio thread: no allocation, no wait.
TEST_F(FixedRig, InputAllocatesNothing)
{
    std::vector<DeviceIOControl*> pads;
    for (const char16_t* name : {u"P0", u"P1", u"P2", u"P3"}) {
        pads.push_back(input(name));
        fixed.addAccessorEntry(1, pads.back(), faders({0, 1, 2}), InteractionDirect);
    }
    int32_t calls = 0;
    DeviceIOControl* fnPad = input(u"Fn");
    // Three slots, to match the accessor entries already in group 1; another count would be
    // refused and the function never called.
    fixed.addFunctionEntry(1, fnPad, [&calls](int32_t, DeviceIOControl*, const ControlValue&) { ++calls; }, 3);
    fixed.setGroupEnabled(1, true, false, false);
    fixed.setGroupSlots(1, true, false);
    // Counting starts here, after the elements, entries and slots are set up, because that work
    // may allocate.
    TestSupport::AllocationCounter audio;
    // The pads take turns through i & 3, and every input to the function pad runs its three
    // selected slots, so 2000 rounds give 6000 calls.
    for (int32_t i = 0; i < 2000; ++i) {
        fixed.handleInput(pads[size_t(i & 3)], I(i & 0x7F), true, true);
        fixed.handleInput(fnPad, I(1), true, true);
    }
    EXPECT_TRUE(audio.realTimeSafe());
    EXPECT_EQ(calls, 6000);
    // All four pads drive the same channels, so the last round decides the value: 1999 & 0x7F is
    // 79, and 79 / 127 is about 0.622.
    EXPECT_NEAR(t.value(kFader, 2).payload.f, float(1999 & 0x7F) / 127.0f, 1e-5);
}

} // namespace
