// LEDs with blink modes: the default modes of plain and multi-colour LEDs,
// the blink timeline tick by tick, direct values and colours, LEDs of one
// period blinking in step, refused colours and periods, and a send
// callback that calls back into the manager from another thread.
#include "Base/DeviceIO/DeviceIODynamicOutput.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

struct LedRig : ::testing::Test {
    std::vector<std::unique_ptr<DeviceIOControl>> elements;
    DeviceIODynamicOutputManager leds{3};
    std::vector<std::pair<DeviceIOControl*, int32_t>> sent;

    LedRig()
    {
        sent.reserve(4096);
        leds.setSendCallback([this](DeviceIOControl* c, const ControlValue& v) { sent.emplace_back(c, v.toInt()); });
    }
    DeviceIOControl* element(int32_t high = 127, int32_t low = 0)
    {
        elements.push_back(std::make_unique<DeviceIOControl>(1, u"Led", 0, I(low), I(high), false));
        return elements.back().get();
    }
    // What one tick sent, as "value value ..." per element in order.
    std::string tick(DeviceIOControl* only = nullptr)
    {
        sent.clear();
        leds.tick();
        return text(only);
    }
    std::string text(DeviceIOControl* only = nullptr) const
    {
        std::string out;
        for (const auto& [c, v] : sent) {
            if (only && c != only) continue;
            if (!out.empty()) out += ' ';
            out += std::to_string(v);
        }
        return out;
    }
};

TEST_F(LedRig, DefaultModes)
{
    DeviceIOControl* plain = element(100, 5);
    leds.addLED(plain);
    DeviceIODynamicOutputBase* out = leds.findOutput(plain);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->modeCount(), 1u);
    EXPECT_EQ(out->mode(0).id(), 0);
    EXPECT_EQ(out->mode(0).kind(), 1);
    EXPECT_EQ(out->mode(0).period(), 3);
    EXPECT_EQ(out->mode(0).ledValues().first, I(100));
    EXPECT_EQ(out->mode(0).ledValues().second, I(5));

    struct Expected {
        int32_t id, c1, v1, c2, v2;
    };
    // Colour i ranges 0..(10 + i).
    const Expected table[] = {{0, 0, 10, 0, 0}, {1, 1, 11, 1, 0}, {3, 0, 10, 1, 11},
                              {2, 2, 12, 2, 0}, {4, 0, 10, 2, 12}, {5, 1, 11, 2, 12}};
    for (size_t colours : {2u, 3u}) {
        SCOPED_TRACE(colours);
        DeviceIOLEDMultiColor multi(DeviceIOLED(element(10)), DeviceIOLED(element(11)));
        if (colours == 3) multi.addColor(DeviceIOLED(element(12)));
        DeviceIOControl* key = element();
        leds.addMultiColorLED(key, multi);
        DeviceIODynamicOutputBase* m = leds.findOutput(key);
        ASSERT_NE(m, nullptr);
        const size_t count = colours == 2 ? 3 : 6;
        ASSERT_EQ(m->modeCount(), count);
        for (size_t i = 0; i < count; ++i) {
            const DeviceIOMultiColorModeValues& v = m->mode(i).multiColorValues();
            EXPECT_EQ(m->mode(i).kind(), 2);
            EXPECT_EQ(m->mode(i).id(), table[i].id);
            EXPECT_EQ(v.firstColor, table[i].c1) << i;
            EXPECT_EQ(v.first, I(table[i].v1)) << i;
            EXPECT_EQ(v.secondColor, table[i].c2) << i;
            EXPECT_EQ(v.second, I(table[i].v2)) << i;
        }
    }
    // A second registration for a control keeps the first.
    leds.addLED(plain);
    EXPECT_EQ(leds.findOutput(plain), out);
}

// Mode 0 on: the maximum at once, held for the rest of the countdown and
// one more period, then alternating every period; the same again sends
// nothing; off stops and sends the minimum; -1 stops and shows the value.
TEST_F(LedRig, BlinkTimeline)
{
    DeviceIOControl* led = element();
    leds.addLED(led);
    leds.onOutput(led, I(127), 0);
    EXPECT_EQ(text(), "0 127") << "reset, then the first value";
    // Countdown 1 (the reset's period of a fresh output), period 3.
    const char* expected[] = {"127", "", "", "0", "", "", "127", "", "", "0"};
    for (const char* e : expected) EXPECT_EQ(tick(), e);
    sent.clear();
    leds.onOutput(led, I(127), 0);
    EXPECT_EQ(text(), "") << "running that mode already";
    leds.onOutput(led, I(90), 0);
    EXPECT_EQ(text(), "") << "another on value of the same mode keeps running";
    leds.onOutput(led, I(0), 0);
    EXPECT_EQ(text(), "0");
    EXPECT_FALSE(leds.isAnimated(leds.findOutput(led)));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(tick(), "");

    // Started again: the reset now counts a whole period.
    sent.clear();
    leds.onOutput(led, I(127), 0);
    EXPECT_EQ(text(), "0 127");
    const char* again[] = {"", "", "127", "", "", "0"};
    for (const char* e : again) EXPECT_EQ(tick(), e);
    sent.clear();
    leds.onOutput(led, I(40), -1);
    EXPECT_EQ(text(), "40");
    EXPECT_EQ(leds.runningCount(), 0u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(tick(), "");
}

// Direct colours on multi-colour LEDs, and mode numbers an output does not
// know.
TEST_F(LedRig, DirectValuesAndUnknownModes)
{
    DeviceIOControl* red = element();
    DeviceIOControl* green = element();
    DeviceIOControl* key = element();
    leds.addMultiColorLED(key, DeviceIOLEDMultiColor(DeviceIOLED(red), DeviceIOLED(green)));
    DeviceIOControl* plain = element();
    leds.addLED(plain);
    struct Case {
        const char* what;
        DeviceIOControl* control;
        int32_t value, mode;
        const char* sent;
    } cases[] = {
        {"-1: colour 0", key, 100, -1, "100 0"},
        {"-2: colour 1, colour 0 off", key, 90, -2, "0 90"},
        {"-3 on two colours: none to show it on", key, 80, -3, "0 0"},
        {"5 is not a mode of two colours", key, 127, 5, ""},
        {"2 neither", key, 127, 2, ""},
        {"-4 is no direct id", key, 127, -4, ""},
        {"-2 on a plain LED", plain, 127, -2, ""},
        {"mode 3: colour 0 first", key, 127, 3, "0 0 127 0"},
    };
    for (const Case& c : cases) {
        sent.clear();
        leds.onOutput(c.control, I(c.value), c.mode);
        EXPECT_EQ(text(), c.sent) << c.what;
    }
    // Mode 3 alternates the colours: countdown 1, then period 3.
    EXPECT_EQ(tick(), "127 0");
    EXPECT_EQ(tick(), "");
    EXPECT_EQ(tick(), "");
    EXPECT_EQ(tick(), "0 127");
    // -1 while blinking stops the blink.
    sent.clear();
    leds.onOutput(key, I(7), -1);
    EXPECT_EQ(text(), "7 0");
    EXPECT_EQ(leds.runningCount(), 0u);

    // Controls without a dynamic output: straight through, any mode.
    DeviceIOControl* bare = element();
    for (int32_t mode : {-3, -1, 0, 7}) {
        sent.clear();
        leds.onOutput(bare, I(mode + 10), mode);
        EXPECT_EQ(text(), std::to_string(mode + 10)) << mode;
    }
}

// LEDs of one period blink in step whenever they started; a LED of another
// period keeps its own.
TEST_F(LedRig, SamePeriodBlinksInStep)
{
    DeviceIOControl* a = element();
    DeviceIOControl* b = element();
    DeviceIOControl* c = element();
    for (DeviceIOControl* e : {a, b, c}) leds.addLED(e);
    DeviceIOLedModeValues slow;
    slow.first = I(127);
    slow.second = I(0);
    leds.addMode(DeviceIODynamicOutputMode(1, 7, 5, slow));
    leds.onOutput(a, I(127), 0);
    for (int i = 0; i < 2; ++i) leds.tick();
    leds.onOutput(b, I(127), 0);
    leds.onOutput(c, I(127), 7);
    for (int i = 0; i < 40; ++i) {
        tick();
        const std::string ta = text(a), tb = text(b);
        EXPECT_EQ(ta.empty(), tb.empty()) << "tick " << i << ": the same ticks";
        if (i > 0) {
            EXPECT_EQ(ta, tb) << "tick " << i << ": the same values";
        }
    }
    DeviceIODynamicOutputBase* oa = leds.findOutput(a);
    DeviceIODynamicOutputBase* ob = leds.findOutput(b);
    EXPECT_EQ(oa->countdown(), ob->countdown());
    EXPECT_EQ(oa->phase(), ob->phase());
    EXPECT_EQ(leds.findOutput(c)->period(), 5);
}

// Colours outside the LED are never indexed: modes naming them are
// refused; periods below 1 count as 1.
TEST_F(LedRig, BadColoursAndPeriods)
{
    DeviceIOLEDMultiColor multi{DeviceIOLED(element()), DeviceIOLED(element())};
    multi.addColor(DeviceIOLED(element()));
    DeviceIOControl* key = element();
    leds.addMultiColorLED(key, multi);
    DeviceIODynamicOutputBase* out = leds.findOutput(key);
    for (int32_t colour : {-1, 3, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
        DeviceIOMultiColorModeValues v;
        v.firstColor = 0;
        v.first = I(127);
        v.secondColor = colour;
        v.second = I(127);
        EXPECT_FALSE(out->addMode(DeviceIODynamicOutputMode(2, 9, 3, v))) << colour;
        std::swap(v.firstColor, v.secondColor);
        EXPECT_FALSE(out->addMode(DeviceIODynamicOutputMode(2, 9, 3, v))) << colour;
    }
    EXPECT_EQ(out->modeCount(), 6u);
    // The LED itself shows an unknown colour as all off.
    multi.showColor(std::numeric_limits<int32_t>::max(), I(5));
    multi.showColor(-1, I(5));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(multi.led(i).value(), I(0));

    // Refusals of addMode: -1, direct ids, taken ids, another kind.
    DeviceIOLedModeValues plainValues;
    plainValues.first = I(1);
    plainValues.second = I(0);
    DeviceIOMultiColorModeValues ok;
    ok.first = I(127);
    ok.second = I(127);
    EXPECT_FALSE(out->addMode(DeviceIODynamicOutputMode(2, -1, 3, ok)));
    EXPECT_FALSE(out->addMode(DeviceIODynamicOutputMode(2, -2, 3, ok)));
    EXPECT_FALSE(out->addMode(DeviceIODynamicOutputMode(2, 4, 3, ok)));
    EXPECT_FALSE(out->addMode(DeviceIODynamicOutputMode(1, 8, 3, plainValues)));
    EXPECT_TRUE(out->addMode(DeviceIODynamicOutputMode(2, 8, 3, ok)));

    for (int32_t period : {0, -4, std::numeric_limits<int32_t>::min()}) {
        EXPECT_EQ(DeviceIODynamicOutputMode(1, 0, period, plainValues).period(), 1) << period;
        DeviceIODynamicOutputManager m(period);
        EXPECT_EQ(m.defaultPeriod(), 1) << period;
    }
    // A period-1 blink toggles on every tick.
    DeviceIODynamicOutputManager fast(0);
    std::vector<int32_t> values;
    fast.setSendCallback([&](DeviceIOControl*, const ControlValue& v) { values.push_back(v.toInt()); });
    DeviceIOControl* led = element();
    fast.addLED(led);
    fast.onOutput(led, I(127), 0);
    for (int i = 0; i < 4; ++i) fast.tick();
    EXPECT_EQ(values, (std::vector<int32_t>{0, 127, 127, 0, 127, 0}));

    // A mode whose type word is not 0 leaves the LED as it is in its phases.
    DeviceIOLedModeValues still;
    still.type = 1;
    still.first = I(127);
    still.second = I(0);
    DeviceIOControl* quiet = element();
    leds.addLED(quiet);
    leds.addMode(DeviceIODynamicOutputMode(1, 6, 1, still));
    sent.clear();
    leds.onOutput(quiet, I(127), 6);
    EXPECT_EQ(text(quiet), "0 0") << "the reset's minimum, then a phase that shows nothing new";
    EXPECT_EQ(tick(quiet), "0");

    // An unknown id leaves the output.
    DeviceIODynamicOutputLED lone{DeviceIOLED(led)};
    lone.selectMode(3);
    EXPECT_FALSE(lone.hasCurrentMode());
}

// The send callback runs outside the lock: a callback whose work takes the
// lock on another thread finishes (it would wait forever under the lock).
TEST_F(LedRig, CallbackMayReenterFromAnotherThread)
{
    DeviceIOControl* led = element();
    leds.addLED(led);
    leds.onOutput(led, I(127), 0);
    int32_t waitedOut = 0;
    int32_t calls = 0;
    leds.setSendCallback([&](DeviceIOControl*, const ControlValue&) {
        ++calls;
        auto done = std::async(std::launch::async, [&] { return leds.runningCount(); });
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) ++waitedOut;
        done.wait();
        // And on this thread too.
        EXPECT_TRUE(leds.isAnimated(leds.findOutput(led)));
    });
    for (int i = 0; i < 7; ++i) leds.tick();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(waitedOut, 0);
}

// A GUI tick of 200 LEDs, 50 blinking, and the outputs' values allocate
// nothing once warm.
TEST_F(LedRig, TickAllocatesNothingOnceWarm)
{
    for (int i = 0; i < 200; ++i) leds.addLED(element());
    for (int i = 0; i < 50; ++i) leds.onOutput(elements[size_t(i * 4)].get(), I(127), 0);
    for (int i = 0; i < 10; ++i) leds.tick();
    sent.clear();
    TestSupport::AllocationCounter counter;
    for (int i = 0; i < 30; ++i) leds.tick();
    EXPECT_EQ(sent.size(), 50u * 10u) << "every third tick all 50 step together";
    // Starting and stopping modes and direct values neither.
    for (int i = 0; i < 50; ++i) {
        DeviceIOControl* other = elements[size_t(i * 4 + 1)].get();
        leds.onOutput(other, I(127), 0);
        leds.onOutput(other, I(0), 0);
        leds.onOutput(other, I(64), -1);
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
}

} // namespace
