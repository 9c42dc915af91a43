// Damaged and crafted controller mappings against the bridge's reader: the
// "CMAS" and "DCBM" chunks of a mapping authored here (many entries on every
// kind of control, four decks, modifiers and conditions, comments, target
// values, ranges, step sizes, bindings to buttons, faders, encoders, a jog
// and LEDs) cut, flipped, with words set to extreme counts, ids, decks and
// floats, and with spans removed or doubled. The mapping is read into a
// device that already holds the user's own mapping. Every read must end and
// answer, never read outside its data (scripts/test runs this file under
// AddressSanitizer and UndefinedBehaviorSanitizer); a mapping refused as
// unreadable (2) leaves the user's mapping as it was; what a read keeps
// must work: input on every element, the countdowns, the scratch step and
// the outputs run without fault, and it saves and reads back the same.

#include "Base/DeviceIO/DeviceIOControlBridge.h"

#include "Base/Controls/ControlAccessorManager.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/Controls/ChunkBytes.h"
#include "tests/Base/DeviceIO/DeviceFixture.h"
#include "tests/support/MutationSeries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace AccessorTest;
using namespace ChunkTest;
using DeviceTest::TestDevice;

namespace {

constexpr int32_t kIn = DeviceIOControl::Input;
constexpr int32_t kOut = DeviceIOControl::Output;
constexpr int32_t kButtonBit = DeviceIOControl::SupportsButton;
constexpr int32_t kFaderBit = DeviceIOControl::SupportsFaderOrKnob;
constexpr int32_t kEncoderBit = DeviceIOControl::SupportsEncoder;
constexpr int32_t kJogBit = DeviceIOControl::SupportsJogSpeed;
constexpr int32_t kModifier1 = ControlAccessorBase::kFirstModifierId;

struct DeviceIOControlBridgeMutationTest : ::testing::Test {
    Table t;
    DeviceIOControlBridgeMutationTest()
    {
        for (int32_t id : {kFader, kLevel, kSwitch, kRing, kList, kOneShot, kTrigger, kHold, kWide, kBend, kLamp,
                           kMeter, kScratchA, kScratchB, kFocus})
            t.manager.addToCategory(u"Test", id);
        for (int32_t n = 0; n < ControlAccessorBase::kModifierCount; ++n) t.manager.addToCategory(u"Test", kModifier1 + n);
    }

    // The elements of the controller, the same on every device of the test.
    // Returns the input elements.
    static std::vector<DeviceIOControl*> addElements(TestDevice& device)
    {
        std::vector<DeviceIOControl*> inputs;
        for (int32_t n = 1; n <= 8; ++n)
            inputs.push_back(device.element(kIn, (u"Pad " + std::u16string(1, char16_t(u'0' + n))).c_str(), kButtonBit));
        for (int32_t n = 1; n <= 4; ++n)
            inputs.push_back(
                device.element(kIn, (u"Fader " + std::u16string(1, char16_t(u'0' + n))).c_str(), kFaderBit));
        inputs.push_back(device.element(kIn, u"Browse", kEncoderBit | kButtonBit));
        inputs.push_back(device.element(kIn, u"Jog", kJogBit | kEncoderBit, true, 16383));
        inputs.push_back(device.element(kIn, u"Shift", kButtonBit));
        for (int32_t n = 1; n <= 6; ++n)
            device.element(kOut, (u"LED " + std::u16string(1, char16_t(u'0' + n))).c_str(), kButtonBit);
        device.element(kOut, u"Meter", kFaderBit);
        return inputs;
    }

    static DeviceIOControl* find(TestDevice& device, int32_t direction, const char16_t* name)
    {
        return device.findElement(direction, name);
    }

    // A mapping as a DJ builds one: every kind of control on the four decks,
    // modifier conditions and control conditions, comments, target values,
    // ranges and steps, bound to pads, faders, an encoder, a jog and LEDs.
    Bytes authoredMapping()
    {
        TestDevice source(&t.manager);
        addElements(source);
        DeviceIOControlBridge& b = source.bridge();
        const int32_t inputs[] = {kFader, kLevel, kSwitch, kRing, kList, kOneShot, kTrigger, kHold, kWide, kBend};
        int32_t pad = 0;
        for (int32_t deck = 0; deck < 4; ++deck) {
            for (int32_t id : inputs) {
                ControlAccessor* a = b.addAccessor(kIn, id);
                if (!a) continue;
                a->setAssignment(id == kFader || id == kSwitch || id == kRing || id == kList || id == kTrigger ||
                                         id == kBend
                                     ? deck
                                     : 0);
                a->setComment(u"Deck " + std::u16string(1, char16_t(u'A' + deck)) + u" \u00e9 " +
                              std::u16string(1, char16_t(u'a' + (id % 26))));
                a->setCondition(0, {kModifier1 + (deck % 8), 0, deck % 2, 0, 0});
                if (id == kLevel) a->setCondition(1, {kSwitch, deck, 1, 0, 0});
                if (id == kWide) {
                    a->setTargetValue(I(75));
                    a->setStepSize(I(5));
                }
                if (id == kFader) {
                    a->setSourceRangeLow(F(0.1f));
                    a->setSourceRangeHigh(F(0.9f));
                    a->setSensitivity(2.5f);
                    a->setAcceleration(0.5f);
                    a->setInvert(deck == 2);
                }
                if (id == kHold) a->setAutoRepeat(true);
                const char16_t* element = nullptr;
                std::u16string name;
                if (id == kFader) {
                    name = u"Fader " + std::u16string(1, char16_t(u'1' + deck));
                } else if (id == kList) {
                    name = u"Browse";
                } else if (id == kSwitch || id == kTrigger) {
                    name = u"Pad " + std::u16string(1, char16_t(u'1' + (pad++ % 8)));
                }
                element = name.empty() ? nullptr : name.c_str();
                if (element) b.bindAccessor(a, find(source, kIn, element));
            }
        }
        for (int32_t id : {kScratchA, kScratchB}) {
            ControlAccessor* a = b.addAccessor(kIn, id);
            if (!a) continue;
            a->setSensitivity(12.0f);
            a->setCondition(1, {kModifier1 + 7, 0, 1, 0, 0});
            b.bindAccessor(a, find(source, kIn, u"Jog"));
        }
        for (int32_t n = 0; n < 6; ++n) {
            ControlAccessor* led = b.addAccessor(kOut, n % 2 ? kLamp : kSwitch);
            if (!led) continue;
            led->setAssignment(n % 4);
            led->setOutputLow(n);
            led->setOutputHigh(127 - n);
            led->setOutputInvert(n == 3);
            led->setOutputBlend(n == 4);
            led->setCondition(0, {kModifier1, 0, 1, 0, 0});
            led->setCondition(1, {kLevel, -1, 3, 0, 0});
            b.bindAccessor(led, find(source, kOut, (u"LED " + std::u16string(1, char16_t(u'1' + n))).c_str()));
        }
        if (ControlAccessor* meter = b.addAccessor(kOut, kMeter)) b.bindAccessor(meter, find(source, kOut, u"Meter"));
        if (ControlAccessor* shift = b.addAccessor(kIn, kModifier1)) {
            shift->setTargetValue(I(1));
            b.bindAccessor(shift, find(source, kIn, u"Shift"));
        }
        b.addAccessor(kIn, kFocus);
        Writer w;
        EXPECT_TRUE(b.writeChunk(w.stream));
        return w.bytes();
    }

    // The user's own mapping: a few entries bound to their pads.
    void userMapping(TestDevice& device)
    {
        DeviceIOControlBridge& b = device.bridge();
        ControlAccessor* a = b.addAccessor(kIn, kTrigger);
        a->setComment(u"mine");
        b.bindAccessor(a, find(device, kIn, u"Pad 1"));
        ControlAccessor* c = b.addAccessor(kIn, kLevel);
        c->setCondition(0, {kModifier1 + 2, 0, 1, 0, 0});
        b.bindAccessor(c, find(device, kIn, u"Fader 1"));
        ControlAccessor* l = b.addAccessor(kOut, kLamp);
        b.bindAccessor(l, find(device, kOut, u"LED 1"));
    }

    static Bytes save(DeviceIOControlBridge& b)
    {
        Writer w;
        b.writeChunk(w.stream);
        return w.bytes();
    }

    // The mapping as a comparable whole: the accessor chunk as written (in
    // list order) and the element each accessor is bound to. The binding
    // chunk itself is not compared: its order is the order of a map keyed
    // by the accessors' addresses.
    static std::u16string snapshot(DeviceIOControlBridge& b)
    {
        const Bytes bytes = save(b);
        std::u16string out;
        const size_t accessorChunk = bytes.size() >= 8 ? std::min(bytes.size(), size_t(be32(bytes, 4)) + 8) : 0;
        for (size_t i = 0; i < accessorChunk; ++i) out.push_back(char16_t(bytes[i]));
        for (ControlAccessorBase* a : b.accessors()) {
            const DeviceIOControl* element = b.findElement(a);
            out += element ? u"|" + std::u16string(element->name) : std::u16string(u"|-");
        }
        return out;
    }

    // What the read kept must work on every path an entry takes.
    void exercise(TestDevice& device, const std::vector<DeviceIOControl*>& inputs)
    {
        DeviceIOControlBridge& b = device.bridge();
        const float values[] = {0.0f, 1.0f, 63.0f, 64.0f, 127.0f, 65.0f, 8191.0f, 16383.0f, -1.0f};
        for (int32_t deckSetting : {0, 1, 4}) {
            device.setDeckAssignment(deckSetting);
            for (DeviceIOControl* element : inputs) {
                for (float v : values) b.handleInput(element, ControlValue::fromFloat(v));
                b.handleInput(element, ControlValue::fromInt(1));
                b.handleInput(element, ControlValue::fromInt(0));
            }
            b.processScratch();
            for (int32_t tick = 0; tick < 6; ++tick) b.processCountdowns();
            std::vector<ControlInterface*> sent;
            sent.reserve(256);
            b.updateOutputs(true, sent);
            const std::vector<DeviceIOControlBridge::ConditionSource> changed{{kSwitch, 1}, {kLevel, 0}};
            b.updateOutputs(false, sent, &changed);
        }
        b.remapDecks(0, 3);
        b.remapDecks(3, 0);
    }

    // The mapping read into a device that holds the user's own; checks what
    // must hold for every input. Returns the read's result.
    int32_t readInto(const Bytes& bytes)
    {
        TestDevice device(&t.manager);
        const std::vector<DeviceIOControl*> inputs = addElements(device);
        device.setDeckAssignment(DeviceIOBase::DeckA);
        userMapping(device);
        const std::u16string before = snapshot(device.bridge());
        const size_t accessorsBefore = device.bridge().accessorCount();
        const size_t bindingsBefore = device.bridge().bindingCount();

        Reader r(bytes);
        const int32_t result = device.bridge().readChunk(r.stream);
        EXPECT_GE(result, 0);
        EXPECT_LE(result, 2);
        if (result == 2) {
            EXPECT_EQ(device.bridge().accessorCount(), accessorsBefore) << "a refused mapping changes nothing";
            EXPECT_EQ(device.bridge().bindingCount(), bindingsBefore);
            EXPECT_TRUE(snapshot(device.bridge()) == before);
            return result;
        }
        EXPECT_GE(device.bridge().accessorCount(), accessorsBefore) << "the user's entries stay";
        EXPECT_GE(device.bridge().bindingCount(), bindingsBefore);

        // What the read kept saves and reads back the same.
        const Bytes kept = save(device.bridge());
        TestDevice again(&t.manager);
        addElements(again);
        Reader r2(kept);
        EXPECT_EQ(again.bridge().readChunk(r2.stream), 0);
        EXPECT_TRUE(snapshot(again.bridge()) == snapshot(device.bridge())) << "what was kept reads back the same";

        exercise(device, inputs);
        return result;
    }
};

// The words a crafted mapping puts where a count, size, id, deck, type or
// float is read.
int32_t extremeWord(std::mt19937& random)
{
    auto bits = [](float f) {
        int32_t i;
        std::memcpy(&i, &f, 4);
        return i;
    };
    const int32_t words[] = {0,
                             -1,
                             1,
                             2,
                             3,
                             4,
                             7,
                             8,
                             64,
                             255,
                             65535,
                             65536,
                             0x7FFF,
                             0x8000,
                             1 << 24,
                             0x3FFFFFFF,
                             std::numeric_limits<int32_t>::max(),
                             std::numeric_limits<int32_t>::min(),
                             kModifier1 - 1,
                             kModifier1 + 8,
                             kScratchA,
                             kFocus,
                             AccessorLED,
                             bits(std::numeric_limits<float>::quiet_NaN()),
                             bits(std::numeric_limits<float>::infinity()),
                             bits(-std::numeric_limits<float>::infinity()),
                             bits(std::numeric_limits<float>::max()),
                             bits(-std::numeric_limits<float>::max()),
                             bits(std::numeric_limits<float>::denorm_min()),
                             bits(1e9f),
                             bits(-1e9f),
                             bits(3e9f)};
    return words[random() % (sizeof words / sizeof words[0])];
}

Bytes mutate(const Bytes& original, std::mt19937& random)
{
    Bytes b = original;
    const int32_t edits = 1 + int32_t(random() % 3);
    for (int32_t e = 0; e < edits && !b.empty(); ++e) {
        switch (random() % 6) {
        case 0: // cut
            b.resize(random() % b.size());
            break;
        case 1: // flip bytes
            for (int32_t n = 1 + int32_t(random() % 4); n > 0; --n) b[random() % b.size()] ^= uint8_t(1u << (random() % 8));
            break;
        case 2:
        case 3: { // a word (fields are 4-byte aligned) set to an extreme
            if (b.size() < 4) break;
            const size_t at = (random() % (b.size() / 4)) * 4;
            const uint32_t w = uint32_t(extremeWord(random));
            for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(w >> (24 - 8 * i));
            break;
        }
        case 4: { // a span removed
            const size_t at = random() % b.size();
            const size_t n = std::min<size_t>(b.size() - at, 4 * (1 + random() % 16));
            b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
            break;
        }
        default: { // a span doubled
            const size_t at = (random() % (b.size() / 4 + 1)) * 4 % b.size();
            const size_t n = std::min<size_t>(b.size() - at, 4 * (1 + random() % 32));
            const Bytes span(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
            b.insert(b.begin() + std::ptrdiff_t(at), span.begin(), span.end());
            break;
        }
        }
    }
    return b;
}

// The smallest mapping that showed a fault of the series: one good entry and
// no binding chunk after it. The read answered "not readable" but left the
// entry among the user's own, unbound, to be saved with them.
TEST_F(DeviceIOControlBridgeMutationTest, RefusedMappingAddsNothing)
{
    TestDevice source(&t.manager);
    addElements(source);
    source.bridge().addAccessor(kIn, kLevel);
    Bytes bytes = save(source.bridge());
    bytes.resize(size_t(be32(bytes, 4)) + 8); // the accessor chunk alone
    EXPECT_EQ(readInto(bytes), 2);
}

TEST_F(DeviceIOControlBridgeMutationTest, DamagedMappingsReadSafely)
{
    const Bytes original = authoredMapping();
    ASSERT_GT(original.size(), 2000u);
    // The authored mapping reads whole.
    ASSERT_EQ(readInto(original), 0);

    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int32_t count = MutationSeries::count(1500);
    int32_t results[3] = {0, 0, 0};
    for (int32_t n = 0; n < count; ++n) {
        SCOPED_TRACE(n);
        const int32_t result = readInto(mutate(original, random));
        if (result >= 0 && result <= 2) ++results[result];
        if (::testing::Test::HasFailure()) return;
    }
    std::printf("mappings read whole %d, in part %d, refused %d\n", results[0], results[1], results[2]);
    // The series reaches every outcome: whole reads, partial ones, refusals.
    if (count >= 1000) {
        EXPECT_GT(results[0], 0);
        EXPECT_GT(results[1], count / 10);
        EXPECT_GT(results[2], count / 20);
    }
}

// Old key/value mappings, one text of "KEY value" words per entry, as they
// were kept by the earlier versions: MIDI and keyboard entries on every
// kind of control, with modes, channels, ranges, steps, conditions and
// comments. Damaged and crafted: values set to extremes (huge, negative,
// not numbers, not finite, empty, long), keys and words dropped, doubled
// or swapped, bytes flipped, texts cut. Imported over a device holding the
// user's mapping: the user's entries stay bound as they were, and what the
// import adds saves and reads back the same and works on every path.
std::vector<Hcy::GP::String> legacyEntries(bool midi)
{
    std::vector<Hcy::GP::String> out;
    const int32_t ids[] = {kFader, kLevel, kSwitch, kRing, kList, kOneShot, kTrigger, kHold, kWide, kBend, kLamp, kMeter,
                           kScratchA, kModifier1 + 1};
    int32_t n = 0;
    for (int32_t id : ids) {
        const int32_t type = id == kLamp || id == kMeter ? 128 : 1 + n % 7;
        std::u16string e = u"ID " + Hcy::GP::W(std::to_string(id)) + u" TYPE " + Hcy::GP::W(std::to_string(type));
        const bool continuous = id == kFader || id == kBend || id == kOneShot || id == kScratchA;
        e += u" MODE " + Hcy::GP::W(std::to_string(type == 128 ? 128 : continuous ? 1 : 0));
        e += u" CHANNEL " + Hcy::GP::W(std::to_string(n % 4));
        if (midi) {
            e += u" CONTROLLER " + Hcy::GP::W(std::to_string(n % 3 == 0 ? n : n % 3 == 1 ? 256 + 36 + n : 512));
            e += u" MIDICHANNEL " + Hcy::GP::W(std::to_string(n % 16));
        } else {
            e += u" CODE " + Hcy::GP::W(std::string(1, char('A' + n))) + u" MODIFIER " + (n % 2 ? u"SHIFT" : u"NONE");
        }
        e += u" AUTO_REPEAT " + Hcy::GP::W(std::to_string(n % 2)) + u" INVERT 0 TAKEOVER 1";
        e += u" ACCELERATION 50 SENSITIVITY 250 SRC_RANGE_LO 10 SRC_RANGE_HI 90 DST_RANGE_LO 0 DST_RANGE_HI 127";
        e += u" DST_INVERT 0 DST_BLEND 1 STEPSIZE 5 COMMENT Deck\\wA\\b" + Hcy::GP::W(std::to_string(n));
        e += u" CTRLMOD " + Hcy::GP::W(std::to_string(kSwitch)) + u" CTRLMOD_VALUE 1 MODIFIER2 " +
             Hcy::GP::W(std::to_string(kModifier1 + n % 8)) + u" MODIFIER_VALUE2 1";
        out.push_back(Hcy::GP::String(e));
        ++n;
    }
    return out;
}

void mutateLegacy(std::vector<Hcy::GP::String>& entries, std::mt19937& random)
{
    static const char16_t* const kValues[] = {u"-1", u"0", u"2147483647", u"2147483648", u"-2147483649",
                                              u"99999999999999999999", u"nan", u"inf", u"-inf", u"1e39", u"-1e39",
                                              u"3.5", u"0x10", u"", u"+", u"-", u"1e", u"\\w\\b\\", u"\u00e9\U0001F3B5",
                                              u"512", u"383", u"256", u"128", u"127", u"16", u"15", u"NONE"};
    Hcy::GP::String& e = entries[random() % entries.size()];
    std::vector<Hcy::GP::String> words;
    for (size_t i = 0; i < e.size();) {
        while (i < e.size() && e[i] == u' ') ++i;
        const size_t start = i;
        while (i < e.size() && e[i] != u' ') ++i;
        if (i > start) words.push_back(e.substr(start, i - start));
    }
    if (words.empty()) return;
    switch (random() % 7) {
    case 0:
    case 1: { // a value set to an extreme
        const size_t at = (random() % words.size()) | 1;
        if (at < words.size()) words[at] = kValues[random() % std::size(kValues)];
        break;
    }
    case 2: words.erase(words.begin() + std::ptrdiff_t(random() % words.size())); break; // a word dropped: keys and values shift
    case 3: { // a pair doubled with another value
        const size_t at = (random() % words.size()) & ~size_t(1);
        words.insert(words.begin() + std::ptrdiff_t(at), {words[at], Hcy::GP::String(kValues[random() % std::size(kValues)])});
        break;
    }
    case 4: std::swap(words[random() % words.size()], words[random() % words.size()]); break;
    case 5: { // a character flipped
        Hcy::GP::String& w = words[random() % words.size()];
        if (!w.empty()) w[random() % w.size()] ^= char16_t(1u << (random() % 16));
        break;
    }
    default: { // a long value
        const size_t at = (random() % words.size()) | 1;
        words[at < words.size() ? at : 0] = Hcy::GP::String(size_t(1 + random() % 5000), char16_t(u'0' + random() % 10));
        break;
    }
    }
    e.clear();
    for (const Hcy::GP::String& w : words) e += w + u" ";
    if (random() % 10 == 0) e.resize(random() % (e.size() + 1)); // cut
}

TEST_F(DeviceIOControlBridgeMutationTest, DamagedOldKeyValueMappingsImportSafely)
{
    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int32_t count = MutationSeries::count(1500);
    for (int32_t n = 0; n < count; ++n) {
        SCOPED_TRACE(n);
        const bool midi = n % 2 == 0;
        std::vector<Hcy::GP::String> texts = legacyEntries(midi);
        if (n > 0)
            for (uint32_t edits = 1 + random() % 4; edits > 0; --edits) mutateLegacy(texts, random);
        std::vector<LegacyFields> entries(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) readLegacyFields(texts[i], entries[i]);

        TestDevice device(&t.manager, true);
        const std::vector<DeviceIOControl*> inputs = addElements(device);
        device.setDeckAssignment(DeviceIOBase::DeckA);
        userMapping(device);
        const std::vector<ControlAccessorBase*> users = device.bridge().accessors();
        std::vector<const DeviceIOControl*> usersBound;
        for (ControlAccessorBase* a : users) usersBound.push_back(device.bridge().findElement(a));
        const Bytes usersSaved = save(device.bridge());

        const bool failed = device.bridge().importKeyValueMapping(entries, midi ? 1 : 0);
        if (n == 0) {
            EXPECT_FALSE(failed) << "the old mapping as it was written imports whole";
        }
        // The user's entries stay as they were, bound where they were.
        ASSERT_GE(device.bridge().accessorCount(), users.size());
        for (size_t i = 0; i < users.size(); ++i) {
            EXPECT_EQ(device.bridge().accessors()[i], users[i]);
            EXPECT_EQ(device.bridge().findElement(users[i]), usersBound[i]);
        }
        // What was imported saves and reads back the same, and works.
        const Bytes kept = save(device.bridge());
        TestDevice again(&t.manager);
        addElements(again);
        for (ControlAccessorBase* a : device.bridge().accessors()) {
            const DeviceIOControl* e = device.bridge().findElement(a);
            if (e && !again.findElement(e->direction, e->name))
                again.element(e->direction, e->name.c_str(), e->supportedTypes, e->storable);
        }
        Reader r(kept);
        EXPECT_EQ(again.bridge().readChunk(r.stream), 0);
        // An old step given as a preset key (a negative whole number) is
        // kept as the number and resolved only by a read of the saved
        // mapping: from then on it reads back the same.
        const Bytes resaved = save(again.bridge());
        TestDevice third(&t.manager);
        addElements(third);
        for (ControlAccessorBase* a : again.bridge().accessors()) {
            const DeviceIOControl* e = again.bridge().findElement(a);
            if (e && !third.findElement(e->direction, e->name))
                third.element(e->direction, e->name.c_str(), e->supportedTypes, e->storable);
        }
        Reader r2(resaved);
        EXPECT_EQ(third.bridge().readChunk(r2.stream), 0);
        EXPECT_TRUE(snapshot(third.bridge()) == snapshot(again.bridge())) << "what was imported reads back the same";
        EXPECT_EQ(again.bridge().accessorCount(), device.bridge().accessorCount());
        EXPECT_EQ(again.bridge().bindingCount(), device.bridge().bindingCount());
        exercise(device, inputs);
        if (::testing::Test::HasFailure()) return;
    }
}

} // namespace
