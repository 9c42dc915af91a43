// Button menu 2 in a window's form manager: made from its record, opened
// by a press, placed, chosen from, closed with Esc; its record written and
// read back (with the controls after it read from the right place), and
// records cut short or of an unknown popup version.

#include "libs/tkl/ButtonMenuControl2.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/uia/Events.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/MenuCascadeRig.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

namespace ButtonMenu2Tests {

using namespace MenuCascadeRig;
using namespace FormRecords;
using Hcy::TKL::ButtonMenuControl2;

// An event together with the selection at that moment, so a test can tell what the button already
// answered when the event went out.
struct Told {
    int32_t event = 0;
    int32_t selectedIndex = -1;
    friend bool operator==(const Told&, const Told&) = default;
};

class ButtonListener : public Hcy::TKL::ControlListener {
public:
    bool onControlEvent(int32_t, int32_t type, void*) override
    {
        // Read inside the callback, as the selection may be different by the time the test looks.
        // -1 stands for no button or no selection.
        told.push_back(Told{type, button ? button->selectedIndex() : -1});
        return false;
    }
    int count(int32_t type) const
    {
        int n = 0;
        for (const Told& t : told) n += t.event == type;
        return n;
    }
    ButtonMenuControl2* button = nullptr;
    std::vector<Told> told;
};

// The button's class part: version 2 with caption-follows-selection, the
// popup's common record, popup version 1 and the entries Small (10), a
// separator and Huge (30).
Bytes threeEntries(uint32_t popupVersion = 1)
{
    Writer w;
    // The flag byte belongs to version 2. The version 1 records further down go straight from the
    // version to the popup's common record.
    w.append(common(Common{})).append(switchPart()).u32(2).u8(1);
    // The count of 3 includes the separator.
    w.append(common(Common{})).u32(popupVersion).u32(3);
    // Each entry starts with a kind byte: 0 is followed by a caption and a value, 1 is a separator
    // with nothing after it.
    w.u8(0);
    str(w, "Small");
    w.u32(10);
    w.u8(1);
    w.u8(0);
    str(w, "Huge");
    w.u32(30);
    return w.bytes;
}

Bytes written(const ButtonMenuControl2& b)
{
    Hcy::GP::MemoryStream stream;
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value.
    EXPECT_TRUE(stream.memory().allocate(Hcy::GP::StorageModeReadWrite, 0, 4096));
    EXPECT_TRUE(b.write(stream));
    const auto* data = static_cast<const uint8_t*>(stream.memory().data());
    // Copies up to the stream's position, so the unused rest of the allocated memory stays out of
    // the record.
    return Bytes(data, data + size_t(stream.position()));
}

class ButtonMenu2 : public CascadeFixture {
protected:
    void SetUp() override
    {
        start(640, 480);
        auto made = std::make_unique<ButtonMenuControl2>();
        {
            PictureFiles::BytesStream in(threeEntries());
            ASSERT_TRUE(made->read(in.stream()));
        }
        EXPECT_EQ(made->selectedIndex(), 0) << "entry 0 is selected after reading";
        made->setId(5);
        // Left, top, right, bottom. The placement tests build on the left edge at 10, the top at
        // 20 and the bottom at 40.
        made->setRect(Rect{10, 20, 70, 40});
        // The form owns the button from here on. The raw pointer holds until the form deletes its
        // controls.
        button = static_cast<ButtonMenuControl2*>(form.addControl(std::move(made)));
        // Set before the listener is added, so events from the button are recorded with its
        // selection.
        listener.button = button;
        button->addListener(&listener);
    }
    void TearDown() override
    {
        // The controls go first, while the listener and the base fixture's state still exist.
        form.deleteAllControls();
        CascadeFixture::TearDown();
    }
    // Null when the level is of another type. The helpers below use the result unchecked, so call
    // them only with the popup open.
    Level* menuLevel(int32_t index) const { return dynamic_cast<Level*>(button->popup().level(index)); }
    Rect menuLevelRect(int32_t index) const
    {
        // A level's rectangle is relative to the popup. Adding the popup's corner gives the
        // coordinates that mouse events use.
        const Rect& own = button->popup().getRect();
        return menuLevel(index)->getRect().translated(Point{own.left, own.top});
    }
    Point onMenuRow(int32_t row) const
    {
        // The cell is shifted by the content's offset inside the level, then by the level's own
        // corner; the result is the middle of the row.
        const Rect cell = menuLevel(0)->getCellRect(row, 0).translated(menuLevel(0)->contentDelta());
        const Rect at = menuLevelRect(0);
        return Point{at.left + (cell.left + cell.right) / 2, at.top + (cell.top + cell.bottom) / 2};
    }
    static constexpr Point kOnButton{30, 30};

    ButtonMenuControl2* button = nullptr;
    ButtonListener listener;
};

TEST_F(ButtonMenu2, ItsRecordMakesThreeLinesAndShowsTheFirstCaption)
{
    Hcy::TKL::EasyPopupMenuControl& popup = button->popup();
    // The separator counts as a child, so Huge sits at index 2.
    ASSERT_EQ(popup.childCount({}), 3);
    // In memory, kind 1 is an entry with a caption and kind 3 a separator, unlike the 0 and 1 of
    // the record.
    EXPECT_EQ(popup.kindOf({0}), 1);
    EXPECT_EQ(popup.kindOf({1}), 3);
    EXPECT_EQ(popup.entryAt({2})->value(), 30);
    EXPECT_TRUE(popup.entryAt({2})->isEnabled());
    EXPECT_TRUE(button->captionFollowsSelection());
    EXPECT_EQ(button->getText(), u"Small");
    EXPECT_EQ(button->value(), 0);
    EXPECT_EQ(popup.getId(), 5) << "the popup carries the button's id";
    EXPECT_EQ(popup.font(), 0);
    EXPECT_EQ(button->indexOfEntry(popup.entryAt({2})), 2);
    // Asking for something the menu does not hold gives -1 or null.
    EXPECT_EQ(button->indexOfEntry(nullptr), -1);
    EXPECT_EQ(button->findEntry(3), nullptr);
}

TEST_F(ButtonMenu2, APressOpensThePopupBelowTheButton)
{
    button->setPlacement(ButtonMenuControl2::PlaceBelow);
    button->setOffset(0, 2);
    mouse(Hcy::UIA::MouseDown, kOnButton);
    ASSERT_TRUE(button->isPopupOpen());
    EXPECT_EQ(menuLevelRect(0).left, 10);
    EXPECT_EQ(menuLevelRect(0).top, 42) << "two pixels below the bottom-left corner";
    // The value follows the popup: 1 while it is open, 0 once it is closed.
    EXPECT_EQ(button->value(), 1);
    // Fatal, because the indexing below would read past the end of a shorter list. The opening is
    // announced before the popup is reported open.
    ASSERT_GE(listener.told.size(), 2u);
    EXPECT_EQ(listener.told[0].event, ButtonMenuControl2::EventOpening);
    EXPECT_EQ(listener.told[1].event, ButtonMenuControl2::EventPopupOpened);
    auto* standard = dynamic_cast<Hcy::TKL::DETAIL::StandardMenuControl*>(menuLevel(0));
    ASSERT_NE(standard, nullptr);
    EXPECT_TRUE(standard->easyMode());

    // Placement 0: the top-left corner; an unknown placement: a plain switch.
    mouse(Hcy::UIA::MouseDown, Point{600, 400});
    // The press outside has closed the popup, so the next press on the button starts from a closed
    // one.
    ASSERT_FALSE(button->isPopupOpen());
    button->setPlacement(ButtonMenuControl2::PlaceTopLeft);
    mouse(Hcy::UIA::MouseDown, kOnButton);
    ASSERT_TRUE(button->isPopupOpen());
    // The button's own top edge: the offset of 2 set earlier does not show in this placement.
    EXPECT_EQ(menuLevelRect(0).top, 20);
    button->popup().closeAll();
    button->setPlacement(7);
    mouse(Hcy::UIA::MouseDown, kOnButton);
    EXPECT_FALSE(button->isPopupOpen());
}

TEST_F(ButtonMenu2, ChoosingTheThirdEntryReportsItAndShowsItsCaption)
{
    mouse(Hcy::UIA::MouseDown, kOnButton);
    // Letting go over the button leaves the popup open. The choice comes from the later release
    // over a row.
    mouse(Hcy::UIA::MouseUp, kOnButton);
    ASSERT_TRUE(button->isPopupOpen());
    // Enters the row six pixels left of its middle, then moves within it before the release.
    move(Point{onMenuRow(2).x - 6, onMenuRow(2).y});
    move(onMenuRow(2));
    mouse(Hcy::UIA::MouseUp, onMenuRow(2));
    ASSERT_EQ(listener.count(ButtonMenuControl2::EventChosen), 1);
    for (const Told& t : listener.told)
        if (t.event == ButtonMenuControl2::EventChosen) {
            // The listener noted the index during the event, so this shows that the selection had
            // already changed when the choice was reported.
            EXPECT_EQ(t.selectedIndex, 2);
        }
    EXPECT_EQ(button->lastChoice(), (MenuPath{2}));
    EXPECT_EQ(button->getText(), u"Huge");
    EXPECT_FALSE(button->isPopupOpen());
    EXPECT_EQ(button->value(), 0);
    EXPECT_EQ(listener.count(ButtonMenuControl2::EventPopupClosed), 1);
}

TEST_F(ButtonMenu2, EscClosesThePopupWithoutAChoice)
{
    mouse(Hcy::UIA::MouseDown, kOnButton);
    ASSERT_TRUE(button->isPopupOpen());
    Hcy::UIA::KeyEvent esc{Hcy::UIA::KeyEscape, 0, true};
    // Esc is sent to the button, not to the popup, and the button consumes it.
    EXPECT_TRUE(button->dispatchEvent(Hcy::UIA::EventKeyDown, &esc));
    EXPECT_FALSE(button->isPopupOpen());
    // No entry is selected any more, though index 0 was after reading. The caption still keeps its
    // old text.
    EXPECT_EQ(button->selectedEntry(), nullptr);
    EXPECT_EQ(listener.count(ButtonMenuControl2::EventChosen), 0);
    EXPECT_EQ(button->getText(), u"Small");
    EXPECT_EQ(button->value(), 0);
}

TEST_F(ButtonMenu2, APressOutsideTheEntriesClosesThePopupAndIsConsumed)
{
    mouse(Hcy::UIA::MouseDown, kOnButton);
    ASSERT_TRUE(button->isPopupOpen());
    Hcy::UIA::MouseEvent press;
    press.x = 600, press.y = 400;
    // Sent straight to the popup, so that its return value, which tells that the press was
    // consumed, can be checked.
    EXPECT_TRUE(button->popup().handleEvent(Hcy::UIA::EventMouse, &press));
    EXPECT_FALSE(button->isPopupOpen());
}

TEST_F(ButtonMenu2, WhileOpenAMoveHandsTheMouseToThePopupAndDetachingClosesIt)
{
    mouse(Hcy::UIA::MouseDown, kOnButton);
    ASSERT_TRUE(button->isPopupOpen());
    // The button takes the mouse first, so that there is a capture for the move to hand over to
    // the popup.
    button->captureMouse();
    Hcy::UIA::MouseMoveEvent moved{31, 31, 0};
    EXPECT_TRUE(button->handleEvent(Hcy::UIA::EventMouseMove, &moved));
    EXPECT_FALSE(button->hasMouseCapture());
    EXPECT_EQ(manager.overlayForm().captureControl(), &button->popup());

    // removeControl() returns the button instead of deleting it, so the pointer stays good for the
    // checks below as long as away lives.
    std::unique_ptr<Hcy::TKL::Control> away = form.removeControl(5);
    EXPECT_FALSE(button->isPopupOpen()) << "a detached button closes its popup";
    EXPECT_FALSE(manager.overlayForm().isVisible());
    EXPECT_EQ(button->selectedEntry(), nullptr);
    EXPECT_EQ(button->popup().listenerCount(), 0u);
}

TEST_F(ButtonMenu2, OpeningAgainForgetsAHoverPendingFromBefore)
{
    // Planted by hand while the popup is closed. Opening has to empty the path and leave the
    // countdown at -1.
    button->popup().setPendingPath({2});
    mouse(Hcy::UIA::MouseDown, kOnButton);
    ASSERT_TRUE(button->isPopupOpen());
    EXPECT_TRUE(button->popup().pendingPath().empty());
    EXPECT_EQ(button->popup().countdown(), -1);
}

TEST_F(ButtonMenu2, TheEndOfTheInteractionIsPassedOnOnlyAfterAChoice)
{
    // The same event is sent before and after an entry is selected. Both calls return false, so
    // only the listener's count shows the difference.
    EXPECT_FALSE(button->onMenuEvent(Hcy::TKL::EventTouchEnd, nullptr));
    EXPECT_EQ(listener.count(Hcy::TKL::EventTouchEnd), 0);
    button->selectEntry(2);
    EXPECT_FALSE(button->onMenuEvent(Hcy::TKL::EventTouchEnd, nullptr)) << "passed on, not consumed";
    EXPECT_EQ(listener.count(Hcy::TKL::EventTouchEnd), 1);
    // Events of other controls are not the button's.
    EXPECT_FALSE(button->onControlEvent(6, Hcy::TKL::EventTouchEnd, nullptr));
    // The event came from id 6, while the button has id 5, so the count stays at 1.
    EXPECT_EQ(listener.count(Hcy::TKL::EventTouchEnd), 1);
}

TEST_F(ButtonMenu2, AnEventWithAPathOutsideTheMenuIsIgnored)
{
    Hcy::TKL::MenuPathEvent record;
    // The menu has three rows, so the path already fails at its first step, 7.
    record.path = {7, 1};
    EXPECT_FALSE(button->onMenuEvent(ButtonMenuControl2::EventChosen, &record));
    EXPECT_EQ(listener.count(ButtonMenuControl2::EventChosen), 0);
    EXPECT_EQ(button->getText(), u"Small");
}

TEST_F(ButtonMenu2, AWrittenButtonReadsBackWithItsEntriesAndTheNextControlAfterIt)
{
    // The empty path stands for the top level. An entry added after reading must be written like
    // those from the record.
    button->popup().appendEntry({}, std::make_unique<Hcy::TKL::DETAIL::CommonMenuEntry>(u"Gigantic", 40));
    Writer w;
    w.append(written(*button));
    // Another control's entry follows directly. If read() took a byte too many or too few, the two
    // integers checked at the end would be wrong.
    w.append(labelEntry(9, Common{}, "after"));
    ButtonMenuControl2 copy;
    PictureFiles::BytesStream in(w.bytes);
    ASSERT_TRUE(copy.read(in.stream()));
    ASSERT_EQ(copy.popup().childCount({}), 4);
    EXPECT_EQ(copy.popup().kindOf({1}), 3);
    EXPECT_EQ(Hcy::TKL::DETAIL::menuEntryCaption(*copy.popup().entryAt({3})), u"Gigantic");
    EXPECT_EQ(copy.popup().entryAt({3})->value(), 40);
    EXPECT_EQ(copy.popup().entryAt({0})->value(), 10);
    EXPECT_TRUE(copy.captionFollowsSelection());
    EXPECT_EQ(copy.getText(), u"Small");
    // The next control's entry starts right after: marker 1, key 9.
    EXPECT_EQ(in.stream().readInt32(), 1);
    EXPECT_EQ(in.stream().readInt32(), 9);
}

TEST_F(ButtonMenu2, RecordsCutShortFail)
{
    const Bytes whole = threeEntries();
    // Every cut inside the class part fails; the whole record reads.
    const size_t classStart = common(Common{}).size() + switchPart().size();
    // Starts behind the common and switch parts and stops one byte short of the whole. Each cut
    // gets a fresh button, so nothing carries over from the last one.
    for (size_t cut = classStart; cut < whole.size(); ++cut) {
        ButtonMenuControl2 b;
        PictureFiles::BytesStream in(Bytes(whole.begin(), whole.begin() + long(cut)));
        EXPECT_FALSE(b.read(in.stream())) << cut;
    }
    // A count past the end and a caption length past the end.
    Writer many;
    // Claims 0x7FFFFFFF entries with only two separator bytes behind the count, so reading has to
    // fail when the data runs out.
    many.append(common(Common{})).append(switchPart()).u32(1).append(common(Common{})).u32(1).u32(0x7FFFFFFF);
    many.u8(1).u8(1);
    Writer longCaption;
    longCaption.append(common(Common{})).append(switchPart()).u32(1).append(common(Common{})).u32(1).u32(1);
    // One entry whose caption claims a length of 0x7FFFFFF0, with a single byte behind it.
    longCaption.u8(0).u32(0x7FFFFFF0).u8('a');
    for (const Bytes& bytes : {many.bytes, longCaption.bytes}) {
        ButtonMenuControl2 b;
        PictureFiles::BytesStream in(bytes);
        EXPECT_FALSE(b.read(in.stream()));
    }
}

TEST(ButtonMenu2RecordDeathTest, APopupVersionAbove1EndsTheProcess)
{
    // In this style the child process runs the test binary anew instead of going on from a fork,
    // which matters when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes bytes = threeEntries(2);
    // Expects exit code 1 and the message on the error output. The record is otherwise the one
    // that reads well, so the popup version of 2 alone is the cause.
    EXPECT_EXIT(
        {
            PictureFiles::BytesStream in(bytes);
            ButtonMenuControl2 button;
            button.read(in.stream());
        },
        ::testing::ExitedWithCode(1), "Invalid PopupMenu control resource version!");
}

} // namespace ButtonMenu2Tests
