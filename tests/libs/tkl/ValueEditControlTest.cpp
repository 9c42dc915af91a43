// The value edit: its kinds and their texts (formats, note names, channels,
// extra names), the formatter that never reads a second argument, parsing
// typed text, the kind switch, drags (linear, logarithmic, Shift), typing
// ended by Esc, Tab, Enter and the focus, the value keys, and its record.

#include "libs/tkl/ValueEditControl.h"

#include "libs/tkl/Init_TKL.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ValueControlsRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace ValueControlsRig;
using Hcy::TKL::EditValue;
using Hcy::TKL::ValueEditControl;
using Hcy::UIA::Rect;

namespace {

// Recorder stores event types unchanged, so these numbers are compared directly with the type
// field of a Heard.
constexpr int32_t kTouchBegin = 100004, kValue = 100001, kTouchEnd = 100005;

// The value is set as a double whatever the edit's kind; integer edits take it too, so number(5)
// shows as "5" under "%d".
EditValue number(double v)
{
    EditValue e;
    e.setDouble(v);
    return e;
}

// Widens byte by byte, which is right only for ASCII text; the expected strings here stay within
// that.
std::u16string typed(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Recorder calls onValue only for a value event that carries a record, so values and finals grow
// in step, one entry per change. Clearing heard leaves both of them as they were.
struct EditRecorder : Recorder {
    void onValue(void* event) override
    {
        // The cast holds only while this recorder listens to value edits, whose value events carry
        // a ValueEditEvent.
        const auto* e = static_cast<Hcy::TKL::ValueEditEvent*>(event);
        values.push_back(e->value.toDouble());
        finals.push_back(e->final);
    }
    std::vector<double> values;
    std::vector<uint32_t> finals;
};

} // namespace

// The first conversion is fitted to the kind: a float edit never gets an
// integer conversion (its number is no int), an integer edit no precision.
TEST(ValueEditFormat, SetFormatAdaptsTheConversionToTheKind)
{
    // An integer conversion with a width gets one decimal in a float edit: "%5d" becomes "%5.1f"
    // and pads 3.0 to "  3.0". Without a width it becomes plain "%f" with its six decimals. In an
    // integer edit the width stays and the precision goes. A "%s" has no numeric counterpart and
    // turns into the text "%?".
    const struct {
        uint32_t kind;
        const char* format;
        const char* adapted;
        double value;
        const char* shown;
    } cases[] = {
        {EditValue::TypeFloat, "%5d", "%5.1f", 3.0, "  3.0"},
        {EditValue::TypeFloat, "%d dB", "%f dB", 0.5, "0.500000 dB"},
        {EditValue::TypeFloat, "%.2f", "%.2f", 0.25, "0.25"},
        {EditValue::TypeFloat, "gain %+.1f%%", "gain %+.1f%%", 0.5, "gain +0.5%"},
        {EditValue::TypeFloat, "%s", "%?", 0.5, "%?"},
        {EditValue::TypeFloat, "no conversion", "no conversion", 0.5, "no conversion"},
        {EditValue::TypeInt, "%.2f", "%d", 7.0, "7"},
        {EditValue::TypeInt, "%4g ms", "%4d ms", 42.0, "  42 ms"},
        {EditValue::TypeInt, "%x", "%x", 255.0, "ff"},
        {EditValue::TypeDouble, "%3i", "%3.1f", 2.5, "2.5"},
    };
    for (const auto& c : cases) {
        ValueEditControl edit;
        // The kind comes first, because switching it moves the bounds and setFormat adapts to the
        // kind in force. The maximum is then raised, since an integer edit would otherwise stop at
        // 100 and clamp the 255 of the "%x" case.
        edit.setValueType(c.kind);
        edit.setMaximum(1000.0f);
        edit.setFormat(c.format);
        EXPECT_EQ(edit.format(), c.adapted) << c.format;
        edit.setValue(number(c.value), false);
        EXPECT_EQ(edit.getText(), typed(c.shown)) << c.format;
    }
}

// Whatever a resource's format holds, one numeric conversion is formatted
// and every other "%" is text: no "%s" or "%n" ever reaches printf with an
// argument that is not there.
TEST(ValueEditFormat, HostileFormatsPrintTheirPercentSigns)
{
    // Each row formats 1.5. The first usable conversion takes the number, so "%f%f" prints it once
    // and leaves the second "%f" as text. Integer conversions round, hence "2", and "%c" prints
    // that integer too. A "*" would need an argument of its own, so such a conversion stays text,
    // while "%%" still shrinks to one "%".
    const struct {
        const char* format;
        const char* out;
    } cases[] = {
        {"%s", "%s"},
        {"%n", "%n"},
        {"%f %s %n", "1.500000 %s %n"},
        {"%s%f", "%s1.500000"},
        {"%f%f", "1.500000%f"},
        {"%p %d", "%p 2"},
        {"%*d", "%*d"},
        {"%.*f", "%.*f"},
        {"%ls %ld", "%ls 2"},
        {"%", "%"},
        {"50%%", "50%"},
        {"%c", "2"},
        {"%e", "1.500000e+00"},
    };
    for (const auto& c : cases) EXPECT_EQ(ValueEditControl::formatNumber(c.format, 1.5), c.out) << c.format;
    // Widths and precisions are held to 64.
    EXPECT_EQ(ValueEditControl::formatNumber("%99999999999d", 1.5), std::string(63, ' ') + "2");
    // 64 decimals in all: the 5 and 63 zeros after it.
    EXPECT_EQ(ValueEditControl::formatNumber("%.300f", 1.5), "1.5" + std::string(63, '0'));
    // Through the control, with a float and an integer kind.
    ValueEditControl edit;
    // Only the first conversion is adapted, here to "%?"; the later "%n" and "%s" stay in the
    // format and come out as written.
    edit.setFormat("%s%n%s");
    edit.setValue(0.5f);
    EXPECT_EQ(edit.getText(), u"%?%n%s");
    edit.setValueType(EditValue::TypeInt);
    // The format is set again after the switch, so that it is fitted to the integer kind; "%d"
    // takes the 5 and the rest is text.
    edit.setFormat("%d%s%n");
    edit.setValue(number(5), false);
    EXPECT_EQ(edit.getText(), u"5%s%n");
}

TEST(ValueEditKinds, ChannelsAndNotesAndExtraNames)
{
    // Channels run up to 16, with 0 shown as "omni". Names are matched without regard to case, and
    // a number past the end is clamped, so "17" gives 16 and still counts as parsed.
    ValueEditControl channel;
    channel.setValueType(EditValue::TypeChannel);
    EXPECT_EQ(channel.editMaximum().toInt(), 16);
    EXPECT_TRUE(channel.parseText(u"OMNI", 1100, nullptr));
    EXPECT_EQ(channel.editValue().toInt(), 0);
    EXPECT_EQ(channel.getText(), u"omni");
    EXPECT_TRUE(channel.parseText(u"17", 1100, nullptr));
    EXPECT_EQ(channel.editValue().toInt(), 16);
    EXPECT_EQ(channel.getText(), u"16");

    ValueEditControl note;
    note.setValueType(EditValue::Type7Bit);
    EXPECT_TRUE(note.parseText(u"c3", 1100, nullptr));
    EXPECT_EQ(note.editValue().toInt(), 60);
    EXPECT_EQ(note.getText(), u"C3");
    // The octave is value / 12 - 2 and the remainder picks the note: 69 = 5 x 12 + 9 gives A3, and
    // 127 = 10 x 12 + 7 gives G8. The pair 11 and 12 checks the step from one octave to the next.
    // Each name must also parse back to its number.
    const struct {
        int32_t value;
        const char16_t* name;
    } names[] = {{0, u"C-2"}, {1, u"C#-2"}, {11, u"B-2"}, {12, u"C-1"}, {69, u"A3"}, {127, u"G8"}};
    for (const auto& n : names) {
        note.setValue(number(n.value), false);
        EXPECT_EQ(note.getText(), std::u16string(n.name)) << n.value;
        EXPECT_TRUE(note.parseText(n.name, 1100, nullptr));
        EXPECT_EQ(note.editValue().toInt(), n.value);
    }
    // Extra names count downwards from -1: "Off" is -1 and "Any" is -2. The minimum has to be
    // lowered to -2 before the edit can hold them, and it is also where "-5" is clamped.
    note.setExtraNames({u"Off", u"Any"});
    note.setMinimum(number(-2));
    note.setValue(number(-2), false);
    EXPECT_EQ(note.getText(), u"Any");
    EXPECT_TRUE(note.parseText(u"-5", 1100, nullptr));
    EXPECT_EQ(note.editValue().toInt(), -2);
    EXPECT_TRUE(note.parseText(u"off", 1100, nullptr));
    EXPECT_EQ(note.editValue().toInt(), -1);
    // With number names on, 0 reads "None" and other values show as plain numbers, so 100 no
    // longer appears as a note.
    note.setNumberNames(true);
    note.setValue(number(0), false);
    EXPECT_EQ(note.getText(), u"None");
    note.setValue(number(100), false);
    EXPECT_EQ(note.getText(), u"100");
}

// Text that does not parse leaves the value and shows its text again;
// text that does is applied, told and final.
TEST(ValueEditKinds, ParsingAndClamping)
{
    ValueEditControl edit;
    edit.setMinimum(-1.0f);
    edit.setMaximum(1.0f);
    edit.setValue(0.5f);
    EditRecorder heard;
    // The listener joins after the first setValue, so whatever it hears comes from the parsing
    // below.
    edit.addListener(&heard);
    for (const char16_t* bad : {u"", u"abc", u"0.5x", u"0.5 ", u"nan"}) {
        // Puts foreign text in the edit first; otherwise a failed parse that forgot to restore
        // "0.5" would go unnoticed.
        edit.setText(u"scribbled");
        EXPECT_FALSE(edit.parseText(bad, 1100, nullptr)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
        EXPECT_FLOAT_EQ(edit.value(), 0.5f);
        EXPECT_EQ(edit.getText(), u"0.5");
    }
    EXPECT_TRUE(heard.heard.empty());
    // A leading blank is accepted although the trailing one above was not. The 7 is clamped to the
    // maximum of 1 and told once, as a final value.
    EXPECT_TRUE(edit.parseText(u" 7", 1100, nullptr));
    EXPECT_FLOAT_EQ(edit.value(), 1.0f);
    EXPECT_EQ(heard.finals, (std::vector<uint32_t>{1}));
    // The unknown mark only replaces the shown text; the value behind it is untouched.
    edit.setShowUnknown(true);
    EXPECT_EQ(edit.getText(), u"???");
    edit.setShowUnknown(false);
    edit.setEmptyWhenZero(true);
    edit.setValue(0.0f);
    EXPECT_EQ(edit.getText(), u"");
}

TEST(ValueEditKinds, SwitchingKindsMovesTheBounds)
{
    // A float edit with its initial bounds gets 0..100 as an integer edit, not a useless 0..1.
    // Bounds that were set on purpose, like -10..10 below, are carried over.
    ValueEditControl unit;
    unit.setValueType(EditValue::TypeInt);
    EXPECT_EQ(unit.editMinimum().toInt(), 0);
    EXPECT_EQ(unit.editMaximum().toInt(), 100);
    ValueEditControl wide;
    wide.setMinimum(-10.0f);
    wide.setMaximum(10.0f);
    wide.setValueType(EditValue::TypeInt);
    EXPECT_EQ(wide.editMinimum().toInt(), -10);
    EXPECT_EQ(wide.editMaximum().toInt(), 10);
    wide.setValueType(EditValue::TypeFloat); // from an integer kind: 0..1
    EXPECT_FLOAT_EQ(wide.maximum(), 1.0f);
    // The largest float stands for "no limit", so it becomes the largest double rather than the
    // same number in a wider type.
    wide.setMaximum(3.4028235e38f);
    wide.setValueType(EditValue::TypeDouble);
    EXPECT_EQ(wide.editMaximum().toDouble(), 1.7976931348623157e308);
    wide.setValueType(EditValue::Type7Bit);
    EXPECT_EQ(wide.editMaximum().toInt(), 127);
}

// ---- in a form: drags, typing, keys ------------------------------------------------------

namespace {

// Puts value edits in the form of StripForm and sends them events directly, past any hit test of
// the form. TearDown destroys the form before the fixture's members go, so the recorder outlives
// the edits that hold its address.
class ValueEdit : public StripForm {
protected:
    // The form owns the edit; the returned pointer is valid until the control is deleted or the
    // form is reset. Every edit made here gets id 1.
    ValueEditControl* edit(float lo = 0.0f, float hi = 1.0f)
    {
        auto made = std::make_unique<ValueEditControl>();
        made->setMaximum(hi);
        made->setMinimum(lo);
        ValueEditControl* e = add(std::move(made), Rect{10, 10, 70, 30});
        e->addListener(&heard);
        return e;
    }
    // handleEvent gets just a type code and an address, so the caller must pair each code with its
    // own event struct. The event is a copy, alive for the length of the call.
    template <class Event>
    bool send(ValueEditControl& e, int32_t type, Event event)
    {
        return e.handleEvent(type, &event);
    }
    // Sends each character as an input of its own, a zero-terminated string of one unit, as
    // separate key presses would.
    void type(ValueEditControl& e, const char* text)
    {
        for (const char* c = text; *c; ++c) {
            char16_t unit[2] = {char16_t(*c), 0};
            e.handleEvent(Hcy::UIA::EventChar, unit);
        }
    }
    EditRecorder heard;
};

} // namespace

TEST_F(ValueEdit, LogarithmicDragCoversDecades)
{
    ValueEditControl* e = edit(0.1f, 10.0f);
    e->setDragMode(ValueEditControl::DragLogarithmic);
    e->setDragSensitivity(0.01f);
    e->setValue(1.0f);
    // The press lies well below the edit's rectangle, which leaves 200 pixels to drag upwards. In
    // this mode the sensitivity counts decades per pixel: 50 px x 0.01 = 0.5 decades takes 1 to
    // the square root of 10, and 100 px take it to 10.
    send(*e, Hcy::UIA::EventMouse, mouse(20, 200));
    EXPECT_EQ(e->editState(), ValueEditControl::Dragging);
    send(*e, Hcy::UIA::EventMouseDrag, move(20, 150));
    EXPECT_NEAR(e->value(), std::sqrt(10.0f), 1e-4);
    send(*e, Hcy::UIA::EventMouseDrag, move(20, 100));
    EXPECT_NEAR(e->value(), 10.0f, 1e-4);
    send(*e, Hcy::UIA::EventMouseDrag, move(20, 0)); // beyond: the maximum
    EXPECT_NEAR(e->value(), 10.0f, 1e-4);
    send(*e, Hcy::UIA::EventMouse, mouse(20, 0, Hcy::UIA::MouseUp));
    EXPECT_EQ(e->editState(), ValueEditControl::Idle);
    EXPECT_EQ(heard.heard.front(), (Heard{kTouchBegin, 1000}));
    EXPECT_EQ(heard.heard.back(), (Heard{kTouchEnd, 1000}));
    // The changes during the drag are told as not final, and the last one as final, so a listener
    // can tell a passing value from the one to keep.
    EXPECT_EQ(heard.finals.back(), 1u);
    EXPECT_EQ(heard.finals.front(), 0u);
}

// Decades need positive numbers: a minimum or start at or below 0 must not
// give NaN.
TEST_F(ValueEdit, LogarithmicDragWithNoPositiveStartStaysANumber)
{
    // A start at 0, a start below 0, a start exactly on a positive minimum, and a range with no
    // positive number at all.
    const struct {
        float lo, hi, start;
    } cases[] = {{0.0f, 10.0f, 0.0f}, {-5.0f, 10.0f, -1.0f}, {0.1f, 10.0f, 0.1f}, {-5.0f, -1.0f, -2.0f}};
    for (const auto& c : cases) {
        ValueEditControl* e = edit(c.lo, c.hi);
        e->setDragMode(ValueEditControl::DragLogarithmic);
        e->setDragSensitivity(0.01f);
        e->setValue(c.start);
        send(*e, Hcy::UIA::EventMouse, mouse(20, 200));
        // Up, then down past the point of the press, then up further, so the value is driven
        // against the low end and must find its way back.
        for (int32_t y : {150, 250, 100}) {
            send(*e, Hcy::UIA::EventMouseDrag, move(20, y));
            EXPECT_FALSE(std::isnan(e->value())) << c.lo << " " << c.start;
            EXPECT_GE(e->value(), c.lo);
            EXPECT_LE(e->value(), c.hi);
        }
        // Up from the lowest point: the drag moves into the positive decades
        // rather than dying on the logarithm of a number at or below 0.
        if (c.hi > 0.0f) { EXPECT_GT(e->value(), 0.0f) << c.lo << " " << c.start; }
        send(*e, Hcy::UIA::EventMouse, mouse(20, 100, Hcy::UIA::MouseUp));
        // The next case adds another edit with the same id, so this one goes first, after its drag
        // has ended.
        form->deleteControl(e->getId());
    }
}

// Shift in the middle of a drag goes on from the current value, finer.
TEST_F(ValueEdit, ShiftMidDragDoesNotJump)
{
    ValueEditControl* e = edit(-100.0f, 100.0f);
    e->setDragSensitivity(0.5f);
    send(*e, Hcy::UIA::EventMouse, mouse(20, 100));
    // Linear: 20 px x 0.5 = 10 above the start at 0.
    send(*e, Hcy::UIA::EventMouseDrag, move(20, 80));
    EXPECT_FLOAT_EQ(e->value(), 10.0f);
    // Shift arrives without movement: the drag takes this point and the value 10 as its new start,
    // so only later movement is scaled down.
    send(*e, Hcy::UIA::EventMouseDrag, move(20, 80, Hcy::UIA::ModifierShift));
    EXPECT_FLOAT_EQ(e->value(), 10.0f);
    send(*e, Hcy::UIA::EventMouseDrag, move(20, 60, Hcy::UIA::ModifierShift));
    EXPECT_FLOAT_EQ(e->value(), 12.0f); // 20 px x 0.5 x 0.2
    // Letting go of Shift sets a new start again, at 12; the next 20 px then add the full 10.
    // Measured from the press instead, the value would jump.
    send(*e, Hcy::UIA::EventMouseDrag, move(20, 60));
    send(*e, Hcy::UIA::EventMouseDrag, move(20, 40));
    EXPECT_FLOAT_EQ(e->value(), 22.0f);
    send(*e, Hcy::UIA::EventMouse, mouse(20, 40, Hcy::UIA::MouseUp));
}

// Esc brings the text back and tells nothing; Tab, Enter and the loss of
// the focus parse what was typed; a text that does not parse comes back.
TEST_F(ValueEdit, TypingEndsByEscTabEnterOrTheFocus)
{
    ValueEditControl* e = edit(0.0f, 100.0f);
    e->setEditable(true);
    e->setValue(5.0f);
    // The rows run on one edit, each starting from the value the row before left: after "9" was
    // applied, the unreadable "x1" falls back to 9.
    const struct {
        const char* typing;
        int32_t end; // a key code, or 0: the focus moves away
        float value;
        const char16_t* text;
        bool told;
    } cases[] = {
        {"42", 1, 5.0f, u"5", false}, {"42", 3, 42.0f, u"42", true}, {"17.5", 5, 17.5f, u"17.5", true},
        {"9", 0, 9.0f, u"9", true},   {"x1", 5, 9.0f, u"9", false},
    };
    for (const auto& c : cases) {
        heard.heard.clear();
        // A double click selects the whole text, so the first character typed replaces it and the
        // text ends up as just what was typed.
        send(*e, Hcy::UIA::EventMouse, mouse(20, 20, Hcy::UIA::MouseDoubleClick));
        ASSERT_EQ(e->editState(), ValueEditControl::Typing);
        EXPECT_EQ(e->selection(), (std::pair<int32_t, int32_t>{0, int32_t(e->getText().size())}));
        type(*e, c.typing);
        EXPECT_EQ(e->getText(), typed(c.typing));
        if (c.end != 0) {
            EXPECT_TRUE(send(*e, Hcy::UIA::EventKeyDown, key(uint32_t(c.end))));
        } else {
            // A null argument means that no control has the focus now. The change is then told
            // with source 0 instead of the 1100 of a key.
            e->handleEvent(Hcy::TKL::EventFocusMoved, nullptr);
        }
        EXPECT_EQ(e->editState(), ValueEditControl::Idle) << c.typing;
        EXPECT_FLOAT_EQ(e->value(), c.value) << c.typing;
        EXPECT_EQ(e->getText(), std::u16string(c.text)) << c.typing;
        // Exactly one value event with the right source; a change told twice would fail as well as
        // one not told.
        const bool told = std::count(heard.heard.begin(), heard.heard.end(), Heard{kValue, c.end == 0 ? 0 : 1100}) == 1;
        EXPECT_EQ(told, c.told) << c.typing;
        // The touch is closed in every case, including Esc and failed text, where no value event
        // precedes it.
        EXPECT_EQ(heard.heard.back().type, kTouchEnd);
    }
}

TEST_F(ValueEdit, CaretKeysAndDeletion)
{
    ValueEditControl* e = edit(0.0f, 1000.0f);
    e->setValue(123.0f);
    // The point must lie within the edit. A refused second call leaves the running edit alone, and
    // a touch begun by code has source 0.
    ASSERT_TRUE(e->beginEditAt(Hcy::UIA::Point{20, 20}));
    EXPECT_FALSE(e->beginEditAt(Hcy::UIA::Point{200, 20})); // outside
    EXPECT_EQ(heard.heard.front(), (Heard{kTouchBegin, 0}));
    // "123" starts out selected. Left drops the selection and puts the caret at 2, the next Left
    // at 1, so the backspace removes the "1" and leaves the caret before "23".
    send(*e, Hcy::UIA::EventKeyDown, key(16)); // Left: the selection goes
    EXPECT_FALSE(e->hasSelection());
    EXPECT_EQ(e->caret(), 2);
    send(*e, Hcy::UIA::EventKeyDown, key(16));
    send(*e, Hcy::UIA::EventKeyDown, key(2)); // BkSp the "1"
    EXPECT_EQ(e->getText(), u"23");
    send(*e, Hcy::UIA::EventKeyDown, key(11));
    send(*e, Hcy::UIA::EventKeyDown, key(16, Hcy::UIA::ModifierShift)); // Shift+Left
    EXPECT_EQ(e->selection(), (std::pair<int32_t, int32_t>{1, 2}));
    // The "9" replaces the selected "3". The escape ends before the "z", which is no hex digit, so
    // the array holds three units and a zero.
    char16_t input[] = u"9\x01z"; // one input of three units
    e->handleEvent(Hcy::UIA::EventChar, input);
    EXPECT_EQ(e->getText(), u"29"); // cut at the control character
    send(*e, Hcy::UIA::EventKeyDown, key(9)); // Del at the end: nothing
    EXPECT_EQ(e->getText(), u"29");
    // A caret key that changes nothing is reported as not handled.
    EXPECT_FALSE(send(*e, Hcy::UIA::EventKeyDown, key(11))); // End at the end
    send(*e, Hcy::UIA::EventKeyDown, key(5));
    EXPECT_FLOAT_EQ(e->value(), 29.0f);
}

TEST_F(ValueEdit, ValueKeysStepWhileFocused)
{
    ValueEditControl* e = edit(0.0f, 10.0f);
    e->setKeyboardStep(true);
    e->setDragSensitivity(0.1f);
    e->setValue(5.0f);
    // Without the focus the key is refused, even with keyboard steps on; the focus event naming
    // this very edit opens them.
    EXPECT_FALSE(send(*e, Hcy::UIA::EventKeyDown, key(14)));
    e->handleEvent(Hcy::TKL::EventFocusMoved, e);
    // Each row goes on from the value before it. Keys 14 and 15 step by 0.5, 12 and 13 by ten
    // times that, and 11 and 10 go to the minimum and the maximum.
    const struct {
        uint32_t code;
        float value;
    } cases[] = {{14, 5.5f}, {15, 5.0f}, {12, 10.0f}, {13, 5.0f}, {11, 0.0f}, {10, 10.0f}};
    for (const auto& c : cases) {
        EXPECT_TRUE(send(*e, Hcy::UIA::EventKeyDown, key(c.code)));
        EXPECT_FLOAT_EQ(e->value(), c.value) << c.code;
    }
    EXPECT_EQ(std::count(heard.heard.begin(), heard.heard.end(), Heard{kValue, 1100}), 6);
    // A 7-bit edit steps by 1 and pages by an octave.
    ValueEditControl* n = add(std::make_unique<ValueEditControl>(), Rect{0, 40, 40, 60}, 2);
    // The kind comes before the value, as it sets the bounds that let 60 in. One page adds 12: 72
    // / 12 - 2 = 4, hence C4.
    n->setValueType(EditValue::Type7Bit);
    n->setKeyboardStep(true);
    n->handleEvent(Hcy::TKL::EventFocusMoved, n);
    n->setValue(number(60), false);
    send(*n, Hcy::UIA::EventKeyDown, key(12));
    EXPECT_EQ(n->getText(), u"C4");
}

// Not editable and no drag: a double click returns a bipolar value to 0.
TEST_F(ValueEdit, DoubleClickZeroesABipolarFixedEdit)
{
    ValueEditControl* e = edit(-1.0f, 1.0f);
    e->setDragMode(ValueEditControl::DragNone);
    e->setValue(0.5f);
    send(*e, Hcy::UIA::EventMouse, mouse(20, 20, Hcy::UIA::MouseDoubleClick));
    EXPECT_FLOAT_EQ(e->value(), 0.0f);
    // With the minimum at 0 the range is no longer bipolar, and the same double click must leave
    // 0.5 alone.
    e->setMinimum(0.0f);
    e->setValue(0.5f);
    send(*e, Hcy::UIA::EventMouse, mouse(20, 20, Hcy::UIA::MouseDoubleClick));
    EXPECT_FLOAT_EQ(e->value(), 0.5f);
}

// ---- records ------------------------------------------------------------------------------

namespace {

using FormRecords::Writer;
using ToolkitResources::Bytes;

// The bit pattern of a float, for writing an f32 through u32; memcpy avoids reading the float
// through a pointer of another type.
uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// An edit's record starts with the common control record, so the edit's own part goes behind it.
Bytes withCommon(const Bytes& part)
{
    Bytes out = FormRecords::common({});
    out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes panelBytes() { return FormRecords::textPanel(FormRecords::panel(1, 0xFF202020), "v"); }

Writer& str(Writer& w, const std::string& s) { return FormRecords::str(w, s); }

// The stream lives only for this call, so the edit must have taken all it needs when read returns.
bool readInto(ValueEditControl& e, const Bytes& record)
{
    PictureFiles::BytesStream in(record);
    return e.read(in.stream());
}

// The newest layout. After the panel come the flags, the drag settings and the kind, then bounds
// in that kind's own form, here two 32-bit integers with -5 in two's complement. The format
// follows the bounds, and the last byte is the disabled-frame flag.
Bytes version5()
{
    Writer w;
    w.u32(5).append(panelBytes()).u8(1).u8(0).u32(2).u32(bits(0.01f)).u8(1).u32(EditValue::TypeInt).u32(uint32_t(-5)).u32(50);
    str(w, "%d Hz").u8(1);
    return w.bytes;
}

} // namespace

TEST(ValueEditRecord, EveryVersionAndTheWriterByWritingVersion)
{
    // One edit takes all the records in turn, so each read must also replace what the one before
    // left behind.
    ValueEditControl e;
    // Version 1 holds the panel alone; the text comes from there.
    ASSERT_TRUE(readInto(e, withCommon(Writer().u32(1).append(panelBytes()).bytes)));
    EXPECT_EQ(e.getText(), u"v");
    Writer v2;
    // In versions 2 and 3 the bounds are f32 and come with the format before the flags; version 2
    // has no kind.
    v2.u32(2).append(panelBytes()).u32(bits(-3.0f)).u32(bits(3.0f));
    str(v2, "%.1f").u8(1).u8(1).u32(0).u32(bits(0.5f)).u8(1);
    ASSERT_TRUE(readInto(e, withCommon(v2.bytes)));
    EXPECT_FLOAT_EQ(e.minimum(), -3.0f);
    EXPECT_EQ(e.format(), "%.1f");
    EXPECT_TRUE(e.editable());
    EXPECT_TRUE(e.emptyWhenZero());
    EXPECT_EQ(e.dragMode(), 0u);
    Writer v3 = v2;
    // The version is the first field, stored low byte first, so one byte turns the record into
    // version 3, which only adds the kind at the end.
    v3.bytes[0] = 3;
    v3.u32(EditValue::Type7Bit);
    ASSERT_TRUE(readInto(e, withCommon(v3.bytes)));
    EXPECT_EQ(e.valueType(), uint32_t(EditValue::Type7Bit));
    EXPECT_EQ(e.editMinimum().type(), EditValue::TypeFloat); // kept as read
    Writer v4;
    v4.u32(4).append(panelBytes()).u8(0).u8(0).u32(1).u32(bits(0.2f)).u8(0).u32(EditValue::TypeDouble);
    // Bounds far beyond the range of a float show that version 4 keeps them as full doubles, eight
    // bytes each.
    double lo = -1e300, hi = 1e300;
    uint8_t raw[16];
    std::memcpy(raw, &lo, 8);
    std::memcpy(raw + 8, &hi, 8);
    for (uint8_t b : raw) v4.u8(b);
    str(v4, "%lG");
    ASSERT_TRUE(readInto(e, withCommon(v4.bytes)));
    EXPECT_EQ(e.editMinimum().toDouble(), -1e300);
    EXPECT_EQ(e.editMaximum().toDouble(), 1e300);

    const Bytes record = withCommon(version5());
    ASSERT_TRUE(readInto(e, record));
    EXPECT_EQ(e.editMinimum().toInt(), -5);
    EXPECT_EQ(e.editMaximum().toInt(), 50);
    EXPECT_TRUE(e.disabledFrame());
    // Writing what was read must give the same bytes, so a field lost or moved on either side
    // shows up here.
    EXPECT_EQ(ToolkitResources::written([&](Hcy::GP::Stream& out) { return e.write(out); }), record);

    // Older forms get version 3, the bounds as f32.
    Hcy::TKL::setResourceWritingVersion(0x3000004);
    const Bytes old = ToolkitResources::written([&](Hcy::GP::Stream& out) { return e.write(out); });
    // Set back at once, before the comparison, because the writing version stays in force for
    // later writes.
    Hcy::TKL::setResourceWritingVersion(Hcy::TKL::kResourceWritingVersion);
    Writer expected;
    // The integer bounds -5 and 50 turn into floats and move ahead of the format, while the kind
    // is still stored. The disabled-frame flag has no place in version 3 and is dropped.
    expected.u32(3).append(panelBytes()).u32(bits(-5.0f)).u32(bits(50.0f));
    str(expected, "%d Hz").u8(1).u8(0).u32(2).u32(bits(0.01f)).u8(1).u32(EditValue::TypeInt);
    FormRecords::Common oldCommon;
    oldCommon.version = 6; // the common record of such forms
    Bytes oldRecord = FormRecords::common(oldCommon);
    oldRecord.insert(oldRecord.end(), expected.bytes.begin(), expected.bytes.end());
    EXPECT_EQ(old, oldRecord);
}

TEST(ValueEditRecord, WhatFailsTheRead)
{
    ValueEditControl e;
    EXPECT_FALSE(readInto(e, withCommon(Writer().u32(0).bytes)));
    const Bytes whole = withCommon(version5());
    // Cuts the edit's own part at every length, from nothing to one byte short; each must be
    // reported as a failure, not read as a shorter record.
    for (size_t cut = FormRecords::common({}).size(); cut < whole.size(); ++cut)
        EXPECT_FALSE(readInto(e, Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(cut)))) << cut;
    // A format length far past the record's end fails without making room
    // for it.
    Writer huge;
    huge.u32(2).append(panelBytes()).u32(bits(0.0f)).u32(bits(1.0f)).u32(0x7FFFFFF0u).u8('%');
    EXPECT_FALSE(readInto(e, withCommon(huge.bytes)));
    Writer kind;
    kind.u32(3).append(panelBytes()).u32(bits(0.0f)).u32(bits(1.0f));
    // The layout is complete, so it is the kind 9 that makes the read fail.
    str(kind, "").u8(0).u8(0).u32(1).u32(bits(0.2f)).u8(0).u32(9);
    EXPECT_FALSE(readInto(e, withCommon(kind.bytes)));
}

TEST(ValueEditRecordDeathTest, AVersionAboveFiveEndsTheProcess)
{
    // The threadsafe style runs the test anew in a fresh process, so the exit does not depend on
    // threads of this one. Unlike version 0, which makes read return false, a version that is too
    // new ends the process with code 1 and the message on stderr.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ValueEditControl e;
    EXPECT_EXIT(readInto(e, withCommon(Writer().u32(6).bytes)), ::testing::ExitedWithCode(1),
                "Invalid ValueEdit control resource version!");
}
