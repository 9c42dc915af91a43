// The button menu in a form, driven as a user drives it: which release or
// press opens its menu, the mouse handed to the menu, choices reported even
// when the same entry is chosen again, the caption, Esc, balanced touches,
// and its record.

#include "libs/tkl/ButtonMenuControl.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace FormRecords;
using Hcy::TKL::ButtonMenuControl;
using Hcy::TKL::PopupMenu;
using Hcy::TKL::SwitchControl;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

namespace ButtonMenuTests {

// Each test sends made-up mouse, key and tick events into a real form that holds one button with a
// three-entry menu, then checks the button, the menu, the form's mouse capture and the events a
// listener logged. Nearly all input enters through the form, so its routing and capture are
// exercised along with the button. The fixture builds resources, manager, form and button in that
// order and takes them down again, restoring the menu style that is shared by the whole process.
// The last tests turn to the stored record, comparing a written copy and hand-built bytes with
// what read makes of them.
constexpr uint32_t kFont = 54;

// One logged event, copied out of the callback so that it can be compared as a whole afterwards.
// The value starts at -1 because 0 is a real entry index.
struct Heard {
    int32_t type = 0;
    int32_t causeType = 0;
    int32_t value = -1;
    friend bool operator==(const Heard&, const Heard&) = default;
};

class Listener : public Hcy::TKL::ControlListener {
public:
    // The type decides what the untyped pointer is cast to, so it must be tested before the cast;
    // other events keep only their type. Returning false leaves the event unconsumed.
    bool onControlEvent(int32_t, int32_t type, void* event) override
    {
        Heard h{type, 0, -1};
        if (type == Hcy::TKL::EventValueChanged && event) {
            const auto* click = static_cast<const Hcy::TKL::SwitchClickEvent*>(event);
            h.causeType = click->causeType;
            h.value = click->value;
        }
        if (type == ButtonMenuControl::kEventOpening && event)
            h.causeType = static_cast<const Hcy::TKL::MenuOpeningEvent*>(event)->causeType;
        heard.push_back(h);
        return false;
    }
    int count(int32_t type) const
    {
        int n = 0;
        for (const Heard& h : heard) n += h.type == type;
        return n;
    }
    std::vector<Heard> heard;
};

class ButtonMenu : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        install();
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
        resources.add("PICTURE", 40, ToolkitResources::fixedPitchStripPng(6, 12, 0xFF400000));
        resources.add("PM", 1, ToolkitResources::pmIndex({}));
        ToolkitResources::FontRecord glyphs;
        glyphs.glyphs = 40;
        // The same font id has to appear in three places: this record, the FM index below and the
        // default menu style.
        resources.add("FNT", kFont, ToolkitResources::fntRecord(glyphs));
        resources.add("FM", 1, ToolkitResources::fmIndex({kFont}));
        ASSERT_TRUE(manager.init(1, 1));
        // The default style is static and outlives the test, so it is saved before being replaced.
        // The replacement comes before the button, and with it the menu, is made.
        saved = PopupMenu::defaultStyle();
        PopupMenu::Style style;
        style.fontId = kFont;
        PopupMenu::setDefaultStyle(style);
        form = std::make_unique<Hcy::TKL::Form>();
        form->setResourceManager(&manager);
        form->setSize(Hcy::TKL::Size{300, 200});
        // This attaches the form, and only controls added afterwards get it, so it must come
        // before addControl.
        form->updateBackground();
        auto made = std::make_unique<ButtonMenuControl>();
        made->setId(5);
        made->setRect(Rect{10, 20, 70, 40});
        // Index and data differ on purpose: indices 0, 1 and 2 carry 10, 20 and 30, so a mix-up of
        // the two shows. Only the middle entry has a second text.
        made->popupMenu().addItem(u"Small", {}, 10);
        made->popupMenu().addItem(u"Large", u"L", 20);
        made->popupMenu().addItem(u"Huge", {}, 30);
        // This caption does not last: once the button is attached with its selection shown, entry
        // 0 replaces it with "Small".
        made->setTextString(u"Size");
        // The form takes ownership; the pointer kept here is borrowed and ends with form.reset().
        button = static_cast<ButtonMenuControl*>(form->addControl(std::move(made)));
        button->addListener(&listener);
    }
    // The form goes first because it holds a pointer to the manager, and the toolkit is shut down
    // last.
    void TearDown() override
    {
        form.reset();
        manager.release();
        PopupMenu::setDefaultStyle(saved);
        Hcy::TKL::exitToolkit();
    }
    bool mouse(int32_t action, Point p, int32_t which = Hcy::UIA::MouseLeft)
    {
        Hcy::UIA::MouseEvent e;
        e.x = p.x, e.y = p.y, e.button = which, e.action = action;
        return form->handleEvent(Hcy::UIA::EventMouse, &e);
    }
    bool move(Point p)
    {
        Hcy::UIA::MouseMoveEvent e{p.x, p.y, 0};
        return form->handleEvent(Hcy::UIA::EventMouseMove, &e);
    }
    // Runs the form's tick directly, which lets a test get past the menu's release guard without
    // waiting.
    void ticks(int32_t n)
    {
        for (int32_t i = 0; i < n; ++i) form->dispatchTick(nullptr);
    }
    PopupMenu& menu() { return button->popupMenu(); }
    // Gives the middle of an entry in form coordinates. The rectangle is read afresh on each call
    // because the menu's place depends on how it was opened; the tests call this while the menu is
    // open.
    Point onEntry(int32_t index)
    {
        const Rect r = menu().itemRect(index);
        return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    static constexpr Point kOnButton{30, 30};

    Hcy::TKL::ResourceManager manager;
    std::unique_ptr<Hcy::TKL::Form> form;
    ButtonMenuControl* button = nullptr;
    Listener listener;
    PopupMenu::Style saved;
};

TEST_F(ButtonMenu, OnPressItOpensAtTheButtonAndAMoveHandsTheMouseToTheMenu)
{
    button->setMode(SwitchControl::ModePress);
    mouse(Hcy::UIA::MouseDown, kOnButton);
    ASSERT_TRUE(button->isMenuOpen());
    EXPECT_EQ(menu().menuRect().left, 10);
    EXPECT_EQ(menu().menuRect().top, 20) << "the top-left corner by default";
    EXPECT_EQ(menu().form(), form.get()) << "in the button's form while open";
    EXPECT_EQ(menu().layer(), Hcy::TKL::Control::kMaxLayer);
    ASSERT_GE(listener.heard.size(), 2u);
    // The opening is announced before the touch begins, so the order of the log matters here, not
    // just its content.
    EXPECT_EQ(listener.heard[0], (Heard{ButtonMenuControl::kEventOpening, Hcy::UIA::EventMouse, -1}));
    EXPECT_EQ(listener.heard[1].type, Hcy::TKL::EventTouchBegin);
    EXPECT_EQ(form->captureControl(), button) << "the switch holds the press";

    // The button is still held down: this move alone passes the capture from the button to the
    // menu and drops the switch's press.
    move(onEntry(1));
    EXPECT_EQ(form->captureControl(), &menu());
    EXPECT_EQ(button->pressedCount(), 0);
    EXPECT_EQ(menu().highlightedIndex(), 1);
    ticks(20);
    mouse(Hcy::UIA::MouseUp, onEntry(1));
    EXPECT_FALSE(button->isMenuOpen());
    EXPECT_EQ(menu().form(), nullptr) << "the menu is the button's again";
    EXPECT_EQ(menu().getId(), 5);
    // The open menu was a control of the form too; a count of 1 shows that it was taken out again.
    EXPECT_EQ(form->controlCount(), 1u);
    EXPECT_EQ(button->selectedIndex(), 1);
    EXPECT_EQ(button->getText(), u"L") << "the second text is the caption";
    EXPECT_EQ(listener.count(Hcy::TKL::EventValueChanged), 1);
    EXPECT_EQ(listener.count(Hcy::TKL::EventTouchBegin), listener.count(Hcy::TKL::EventTouchEnd));
    EXPECT_EQ(button->touchDepth(), 0);
    EXPECT_EQ(form->captureControl(), nullptr);
}

TEST_F(ButtonMenu, OnReleaseAPressDoesNotOpenTheReleaseDoesAndCaptures)
{
    button->setMode(SwitchControl::ModeReleaseInside);
    mouse(Hcy::UIA::MouseDown, kOnButton);
    EXPECT_FALSE(button->isMenuOpen());
    mouse(Hcy::UIA::MouseUp, kOnButton);
    ASSERT_TRUE(button->isMenuOpen());
    EXPECT_EQ(form->captureControl(), &menu());
    EXPECT_EQ(listener.count(ButtonMenuControl::kEventOpening), 1);
    // The release guard passes; a click outside closes without a choice.
    ticks(20);
    // The point lies inside the 300 by 200 form but clear of the button, which ends at 70, 40.
    mouse(Hcy::UIA::MouseDown, Point{250, 150});
    mouse(Hcy::UIA::MouseUp, Point{250, 150});
    EXPECT_FALSE(button->isMenuOpen());
    EXPECT_EQ(listener.count(Hcy::TKL::EventValueChanged), 0);
    // Exact counts are used since a mere comparison of begins and ends would also pass at 0 and 0.
    EXPECT_EQ(listener.count(Hcy::TKL::EventTouchBegin), 1);
    EXPECT_EQ(listener.count(Hcy::TKL::EventTouchEnd), 1);
    EXPECT_EQ(button->getText(), u"Small") << "the selected entry 0 since it was attached";
}

TEST_F(ButtonMenu, ChoosingTheSelectedEntryAgainStillReports)
{
    button->setMode(SwitchControl::ModeReleaseInside);
    button->setSelectedIndex(2);
    EXPECT_EQ(button->getText(), u"Huge");
    // Entry 2 is selected beforehand, so neither round changes the selection. The total of 2 below
    // also shows that setSelectedIndex itself reported nothing.
    for (int round = 0; round < 2; ++round) {
        mouse(Hcy::UIA::MouseDown, kOnButton);
        mouse(Hcy::UIA::MouseUp, kOnButton);
        ASSERT_TRUE(button->isMenuOpen());
        EXPECT_EQ(menu().highlightedIndex(), 2) << "the selection is lit";
        ticks(20);
        mouse(Hcy::UIA::MouseDown, onEntry(2));
        mouse(Hcy::UIA::MouseUp, onEntry(2));
        EXPECT_FALSE(button->isMenuOpen());
    }
    EXPECT_EQ(listener.count(Hcy::TKL::EventValueChanged), 2);
    // Searching from the back finds the latest choice even if other events, such as the end of the
    // touch, were logged after it.
    const auto last = std::find_if(listener.heard.rbegin(), listener.heard.rend(),
                                   [](const Heard& h) { return h.type == Hcy::TKL::EventValueChanged; });
    // The reported value is the entry's index, 2, and not its data, 30.
    EXPECT_EQ(*last, (Heard{Hcy::TKL::EventValueChanged, PopupMenu::kEventChosen, 2}));
    EXPECT_EQ(listener.count(Hcy::TKL::EventTouchBegin), listener.count(Hcy::TKL::EventTouchEnd));
}

TEST_F(ButtonMenu, WithoutShowSelectionTheCaptionStays)
{
    button->setShowSelection(false);
    // Attaching had already put "Small" here, so the caption is set anew once showing the
    // selection is off.
    button->setTextString(u"Size");
    button->setSelectedIndex(2);
    EXPECT_EQ(button->getText(), u"Size");
    button->setMode(SwitchControl::ModeReleaseInside);
    mouse(Hcy::UIA::MouseDown, kOnButton);
    mouse(Hcy::UIA::MouseUp, kOnButton);
    ticks(20);
    mouse(Hcy::UIA::MouseDown, onEntry(1));
    mouse(Hcy::UIA::MouseUp, onEntry(1));
    // The choice still moves the selection; only the caption is left alone.
    EXPECT_EQ(button->selectedIndex(), 1);
    EXPECT_EQ(button->getText(), u"Size");
}

TEST_F(ButtonMenu, EscClosesTheMenuAndEndsTheTouch)
{
    button->setMode(SwitchControl::ModePress);
    // No release follows, so Esc has to end the press, the touch and the capture as well as the
    // menu.
    mouse(Hcy::UIA::MouseDown, kOnButton);
    ASSERT_TRUE(button->isMenuOpen());
    // Through the form, past the open menu above the button.
    Hcy::UIA::KeyEvent escape;
    escape.keyCode = 1;
    EXPECT_TRUE(form->handleEvent(Hcy::UIA::EventKeyDown, &escape));
    EXPECT_FALSE(button->isMenuOpen());
    EXPECT_EQ(button->pressedCount(), 0);
    EXPECT_EQ(button->touchDepth(), 0);
    EXPECT_EQ(listener.count(Hcy::TKL::EventTouchBegin), 1);
    EXPECT_EQ(listener.count(Hcy::TKL::EventTouchEnd), 1);
    EXPECT_EQ(form->captureControl(), nullptr);
    EXPECT_EQ(form->controlCount(), 1u);
}

TEST_F(ButtonMenu, ThePopupPositionPicksTheCorner)
{
    // The button spans 20 to 40 vertically, so the menu's top is 20 at the upper corner and 40 at
    // the lower one; the default matches the upper.
    const struct {
        uint32_t position;
        int32_t top;
    } cases[] = {{ButtonMenuControl::PopupTopLeft, 20}, {ButtonMenuControl::PopupBottomLeft, 40},
                 {ButtonMenuControl::PopupDefault, 20}};
    button->setMode(SwitchControl::ModePress);
    for (const auto& c : cases) {
        button->setPopupPosition(c.position);
        mouse(Hcy::UIA::MouseDown, kOnButton);
        ASSERT_TRUE(button->isMenuOpen());
        EXPECT_EQ(menu().menuRect().top, c.top) << c.position;
        Hcy::UIA::KeyEvent escape;
        escape.keyCode = 1;
        // Esc goes straight to the button here and closes the menu, so the next case starts with a
        // press that opens it again.
        button->handleEvent(Hcy::UIA::EventKeyDown, &escape);
    }
}

// Writes into a block larger than the record needs, so the stream position after writing, not the
// block size, gives the length. The bytes are copied out before the stream goes away.
Bytes written(const ButtonMenuControl& b)
{
    Hcy::GP::MemoryStream stream;
    EXPECT_TRUE(stream.memory().allocate(Hcy::GP::StorageModeReadWrite, 0, 4096));
    EXPECT_TRUE(b.write(stream));
    const auto* data = static_cast<const uint8_t*>(stream.memory().data());
    return Bytes(data, data + size_t(stream.position()));
}

TEST_F(ButtonMenu, TheRecordKeepsShowSelectionAndTheMenu)
{
    button->setShowSelection(false);
    button->popupMenu().addSeparator();
    const Bytes bytes = written(*button);
    ButtonMenuControl copy;
    {
        PictureFiles::BytesStream in(bytes);
        ASSERT_TRUE(copy.read(in.stream()));
    }
    // A new control has this on, so false can only have come from the record.
    EXPECT_FALSE(copy.showSelection());
    // Three entries from the fixture and the separator, which therefore sits at index 3.
    ASSERT_EQ(copy.popupMenu().itemCount(), 4u);
    EXPECT_EQ(copy.popupMenu().getItemData(1), 20);
    EXPECT_TRUE(copy.popupMenu().item(3)->isSeparator());
    EXPECT_EQ(copy.getText(), button->getText());

    // Versions 0 and 1 have no showSelection byte: it stays on.
    for (uint32_t version : {0u, 1u}) {
        Writer w;
        w.append(common(Common{})).append(switchPart(4)).u32(version);
        // The menu's own record follows the version word directly, with no byte between them. It
        // holds one entry, "Only", with data 77.
        w.append(common(Common{})).u32(1).u32(1).u8(0);
        str(w, "Only");
        w.u32(77);
        ButtonMenuControl old;
        PictureFiles::BytesStream in(w.bytes);
        ASSERT_TRUE(old.read(in.stream())) << version;
        EXPECT_TRUE(old.showSelection());
        EXPECT_EQ(old.mode(), 4u);
        EXPECT_EQ(old.popupMenu().getItemData(0), 77);
        EXPECT_EQ(old.getText(), u"Only") << "the selected entry 0 is the caption";
    }
}

// Needs no fixture, as the record is rejected before any form or font comes into play.
TEST(ButtonMenuRecordDeathTest, AVersionOf3EndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Writer w;
    // The common and switch parts are valid, so reading gets as far as the version word, and 3 is
    // what stops it.
    w.append(common(Common{})).append(switchPart()).u32(3).u8(1);
    const Bytes bytes = w.bytes;
    // The read ends the process, so it runs in a child process, where both the exit code and the
    // message are checked.
    EXPECT_EXIT(
        {
            PictureFiles::BytesStream in(bytes);
            ButtonMenuControl button;
            button.read(in.stream());
        },
        ::testing::ExitedWithCode(1), "Invalid ButtonMenu control resource version!");
}

} // namespace ButtonMenuTests
