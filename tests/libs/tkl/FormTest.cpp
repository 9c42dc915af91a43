#include "libs/tkl/Form.h"

#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/GenericControl.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/TickRest.h"
#include "libs/tkl/TickerControl.h"
#include "libs/gp/FileName.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/support/TempDir.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>
#include <set>
#include <vector>

using namespace Hcy::TKL;
using namespace FormRecords;
using Hcy::UIA::Point;
using Hcy::UIA::Rect;

namespace FormTests {

// A switch of a more specific registered name.
class SwitchEx : public SwitchControl {};

// Counts what the form gives it.
class Probe : public Control {
public:
    void setForm(Form* form) override
    {
        ++forms;
        Control::setForm(form);
    }
    void detachFromForm() override
    {
        ++detaches;
        Control::detachFromForm();
    }
    bool handleEvent(int32_t type, void* event) override
    {
        events.push_back(type);
        return Control::handleEvent(type, event);
    }
    void makeFocusable() { setFocusable(true); }
    bool wantsTicks() const override { return wanting; }
    bool wanting = true;
    int forms = 0;
    int detaches = 0;
    std::vector<int32_t> events;
};

std::unique_ptr<Control> control(int32_t id, uint32_t layer, Rect rect = Rect{}, uint32_t anchor = 0)
{
    auto c = std::make_unique<Probe>();
    c->setId(id);
    c->setLayer(layer);
    c->setRect(rect);
    c->setAnchor(anchor);
    return c;
}

std::vector<int32_t> ids(const Form& form)
{
    std::vector<int32_t> out;
    for (const auto& c : form.controls()) out.push_back(c->getId());
    return out;
}

Bytes writtenForm(const Form& form)
{
    return ToolkitResources::written([&](Hcy::GP::Stream& s) { return form.write(s); });
}

class FormTest : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        // Texts read from records are translated through the module's
        // tables: the module must be this test's, whatever ran before.
        install();
        ASSERT_TRUE(initToolkit(kTKLInterfaceVersion, kTKLLibraryVersion));
        registerControlType("Switch", [] { return static_cast<Control*>(new SwitchControl); });
    }
    void TearDown() override
    {
        form.reset();
        exitToolkit();
    }
    // Reads the bytes into the form; the stream's position after it.
    bool readForm(const Bytes& bytes, int64_t* end = nullptr)
    {
        PictureFiles::BytesStream in(bytes);
        const bool ok = form->read(in.stream());
        if (end) *end = in.stream().position();
        return ok;
    }

    std::unique_ptr<Form> form = std::make_unique<Form>();
    RecordingContainer container;
};

// ---- records --------------------------------------------------------------------

// Version, panel record, width, height, has-minimum byte 0, an empty
// tooltip and count 0: 41 bytes.
TEST_F(FormTest, AnEmptyFormIsFortyOneBytes)
{
    const Bytes bytes = writtenForm(*form);
    EXPECT_EQ(bytes.size(), 41u);
    EXPECT_EQ(bytes, FormRecords::form(Header{}, 0));
    EXPECT_TRUE(readForm(bytes));
}

// What a form and its controls hold survives a write and a read; controls
// made at run time (negative ids) are not written.
TEST_F(FormTest, WrittenAndReadBackKeepsEveryField)
{
    form->setMinimumSize(true, Size{320, 240});
    form->setSize(Size{640, 480});
    form->setTooltip(u"Deck \u00e9");
    form->setBackgroundColour(0x80102030);
    auto label = std::make_unique<LabelControl>();
    label->setId(5);
    label->setRect(Rect{10, 20, 110, 40});
    label->setAnchor(0x33);
    label->setLayer(2);
    label->setTooltip(u"Title");
    label->setTextString(u"Hello");
    label->setColour(0xFF405060);
    label->setFrameIndex(3);
    label->textPanel().setLeftMargin(4);
    form->addControl(std::move(label));
    auto generic = createControl("Generic");
    generic->setId(6);
    generic->setRect(Rect{1, 2, 3, 4});
    generic->setTransparent(false);
    generic->setLayer(7);
    generic->setAnchor(0x12);
    form->addControl(std::move(generic));
    auto runTime = createControl("Generic");
    runTime->setId(-3);
    form->addControl(std::move(runTime));

    const Bytes bytes = writtenForm(*form);
    Form copy;
    {
        PictureFiles::BytesStream in(bytes);
        ASSERT_TRUE(copy.read(in.stream()));
        EXPECT_EQ(in.stream().position(), int64_t(bytes.size()));
    }
    EXPECT_EQ(copy.getSize(), (Size{640, 480}));
    EXPECT_TRUE(copy.isResizable());
    EXPECT_EQ(copy.getMinimumSize(), (Size{320, 240}));
    EXPECT_EQ(copy.getDefaultSize(), (Size{640, 480}));
    EXPECT_EQ(copy.tooltip(), u"Deck \u00e9");
    EXPECT_EQ(copy.background().colour(), 0x80102030u);
    ASSERT_EQ(ids(copy), (std::vector<int32_t>{5, 6}));
    const auto* readLabel = copy.findLabelControl(5);
    ASSERT_NE(readLabel, nullptr);
    EXPECT_EQ(readLabel->getRect(), (Rect{10, 20, 110, 40}));
    EXPECT_EQ(readLabel->anchor(), 0x33u);
    EXPECT_EQ(readLabel->layer(), 2u);
    EXPECT_EQ(readLabel->tooltip(), u"Title");
    EXPECT_EQ(readLabel->textPanel().text(), u"Hello");
    EXPECT_EQ(readLabel->textPanel().colour(), 0xFF405060u);
    EXPECT_EQ(readLabel->textPanel().leftMargin(), 4);
    EXPECT_EQ(readLabel->frameIndex(), 3u);
    const Control* readGeneric = copy.findControl(6);
    ASSERT_NE(readGeneric, nullptr);
    EXPECT_EQ(typeid(*readGeneric), typeid(GenericControl));
    EXPECT_EQ(readGeneric->getRect(), (Rect{1, 2, 3, 4}));
    EXPECT_FALSE(readGeneric->isTransparent());
    EXPECT_EQ(readGeneric->layer(), 7u);
    EXPECT_EQ(readGeneric->anchor(), 0x12u);
    // Written again: the same bytes.
    EXPECT_EQ(writtenForm(copy), bytes);
}

// Each writer picks its record version from the resource-writing version.
TEST_F(FormTest, RecordVersionsFollowTheResourceWritingVersion)
{
    const struct {
        uint32_t writing, form, control, label;
    } cases[] = {
        {0x3000000, 4, 6, 1}, {0x3000004, 4, 6, 2}, {0x3000005, 5, 7, 2}, {0x7FFFF000, 6, 7, 2}, {0x3000001, 6, 7, 2},
    };
    auto label = std::make_unique<LabelControl>();
    label->setId(1);
    label->setTooltip(u"t");
    form->addControl(std::move(label));
    form->setMinimumSize(true, Size{1, 1});
    for (const auto& c : cases) {
        setResourceWritingVersion(c.writing);
        EXPECT_EQ(Form::recordVersionFor(c.writing), c.form);
        EXPECT_EQ(Control::recordVersionFor(c.writing), c.control);
        EXPECT_EQ(LabelControl::partVersionFor(c.writing), c.label);
        const Bytes bytes = writtenForm(*form);
        EXPECT_EQ(bytes[0], c.form) << std::hex << c.writing;
        Form copy;
        PictureFiles::BytesStream in(bytes);
        EXPECT_TRUE(copy.read(in.stream())) << std::hex << c.writing;
        EXPECT_EQ(in.stream().position(), int64_t(bytes.size())) << std::hex << c.writing;
        EXPECT_EQ(copy.isResizable(), c.form >= 5);
        ASSERT_EQ(copy.controlCount(), 1u);
        EXPECT_EQ(copy.controls()[0]->tooltip(), c.control >= 7 ? u"t" : u"");
    }
    setResourceWritingVersion(kResourceWritingVersion);
}

// Older form records: what they lack keeps the form's value.
TEST_F(FormTest, OlderFormRecordsKeepWhatTheyLack)
{
    form->setMinimumSize(true, Size{10, 11});
    form->setDefaultSize(Size{7, 8});
    Header v2;
    v2.version = 2;
    v2.background = panel(3, 0xFF000000, 44);
    ASSERT_TRUE(readForm(FormRecords::form(v2, 0)));
    EXPECT_EQ(form->getSize(), (Size{300, 200}));
    EXPECT_EQ(form->background().type(), 3u);
    EXPECT_EQ(form->background().pictureId(), 44u);

    Header v5;
    v5.version = 5;
    v5.width = 50;
    v5.height = 60;
    int64_t end = 0;
    ASSERT_TRUE(readForm(FormRecords::form(v5, 0), &end));
    EXPECT_EQ(end, 4 + 20 + 8 + 1 + 4);
    EXPECT_FALSE(form->isResizable());
    EXPECT_EQ(form->getMinimumSize(), (Size{10, 11}));
    EXPECT_EQ(form->getDefaultSize(), (Size{7, 8}));
    EXPECT_EQ(form->getSize(), (Size{50, 60}));
    v5.hasMinimum = 1;
    v5.minimumWidth = 20;
    v5.minimumHeight = 30;
    ASSERT_TRUE(readForm(FormRecords::form(v5, 0)));
    EXPECT_TRUE(form->isResizable());
    EXPECT_EQ(form->getMinimumSize(), (Size{20, 30}));
    EXPECT_EQ(form->getDefaultSize(), (Size{50, 60}));

    Header v1;
    v1.version = 1;
    v1.backgroundPictureId = 77;
    ASSERT_TRUE(readForm(FormRecords::form(v1, 0)));
    EXPECT_EQ(form->background().type(), uint32_t(TextPanelPicture));
    EXPECT_EQ(form->background().pictureId(), 77u);
}

// A form of version 3 or less holds no controls: a count fails at the first
// entry; version 4 holds them.
TEST_F(FormTest, LegacyFormsFailAtTheirFirstControl)
{
    const Bytes entryBytes = labelEntry(1, Common{}, "a");
    for (uint32_t version : {2u, 3u, 4u}) {
        Header h;
        h.version = version;
        EXPECT_EQ(readForm(FormRecords::form(h, {entryBytes})), version == 4) << version;
        EXPECT_EQ(form->controlCount(), version == 4 ? 1u : 0u) << version;
        h.version = version;
        EXPECT_TRUE(readForm(FormRecords::form(h, 0))) << version;
    }
}

// The sub-type name is tried first; whichever name made the control, the
// sub-type stays, and the making name is written back as the type.
TEST_F(FormTest, SubTypesAreTriedFirst)
{
    Common c;
    c.left = 1;
    Bytes record = common(c);
    const Bytes part = switchPart();
    record.insert(record.end(), part.begin(), part.end());
    const Bytes bytes = FormRecords::form(Header{}, {entry(3, "Switch", "SwitchControlEx", record)});
    for (bool registered : {false, true}) {
        if (registered) registerControlType("SwitchControlEx", [] { return static_cast<Control*>(new SwitchEx); });
        ASSERT_TRUE(readForm(bytes)) << registered;
        ASSERT_EQ(form->controlCount(), 1u);
        const Control& read = *form->controls()[0];
        EXPECT_EQ(typeid(read), registered ? typeid(SwitchEx) : typeid(SwitchControl));
        EXPECT_EQ(read.subTypeName(), "SwitchControlEx");
        const std::string maker = registered ? "SwitchControlEx" : "Switch";
        EXPECT_EQ(read.typeName(), maker);
        EXPECT_EQ(writtenForm(*form), FormRecords::form(Header{}, {entry(3, maker, "SwitchControlEx", record)}));
        EXPECT_EQ(form->findSwitchControl(3) != nullptr, !registered);
    }
}

// Unknown names, a failed record or data that ends early stop the reading;
// what was read stays. A control of id 0 is not kept, and the reading goes
// on after it.
TEST_F(FormTest, ReadingStopsAtTheFirstBadEntryAndKeepsTheRest)
{
    const Bytes one = labelEntry(1, Common{}, "one");
    const Bytes two = labelEntry(2, Common{}, "two");
    const Bytes unknown = entry(9, "Nope", "Nada", common(Common{}));
    EXPECT_FALSE(readForm(FormRecords::form(Header{}, {one, unknown, two})));
    EXPECT_EQ(ids(*form), (std::vector<int32_t>{1}));

    EXPECT_TRUE(readForm(FormRecords::form(Header{}, {labelEntry(0, Common{}, "zero"), two})));
    EXPECT_EQ(ids(*form), (std::vector<int32_t>{2}));

    // A count beyond the data: the first missing entry fails.
    EXPECT_FALSE(readForm(FormRecords::form(Header{}, 1000, {one, two})));
    EXPECT_EQ(ids(*form), (std::vector<int32_t>{1, 2}));
    // A name longer than what is left, and a record cut short.
    Bytes longName = Writer().u32(1).u32(4).u32(0x7FFFFFF0).bytes;
    EXPECT_FALSE(readForm(FormRecords::form(Header{}, 2, {one, longName})));
    EXPECT_EQ(ids(*form), (std::vector<int32_t>{1}));
    Bytes cut = two;
    cut.resize(cut.size() - 3);
    EXPECT_FALSE(readForm(FormRecords::form(Header{}, 2, {one, cut})));
    EXPECT_EQ(ids(*form), (std::vector<int32_t>{1}));
    // A header cut short changes no control.
    Bytes header = FormRecords::form(Header{}, 0);
    header.resize(30);
    EXPECT_FALSE(readForm(header));
    EXPECT_EQ(ids(*form), (std::vector<int32_t>{1}));
}

// What a build-time tool does: forms built in code, no toolkit started,
// written to files by the form writer; the program loads the files as its
// form resources.
TEST(FormWriterTool, FormsWrittenToFilesLoadAsResources)
{
    TestSupport::TempDir dir;
    const std::string file = (dir / "60.frm").string();
    {
        Form authored;
        authored.setSize(Size{200, 120});
        authored.setBackgroundColour(0xFF202020);
        auto title = std::make_unique<LabelControl>();
        title->setId(1);
        title->setRect(Rect{4, 4, 196, 20});
        title->setTextString(u"Browser");
        title->setFont(7);
        title->setAlignment(1);
        title->setAnchor(0x01);
        authored.addControl(std::move(title));
        auto place = std::make_unique<GenericControl>();
        place->setId(2);
        place->setRect(Rect{4, 24, 196, 116});
        place->setAnchor(0x11);
        authored.addControl(std::move(place));
        Hcy::GP::FileStream out;
        ASSERT_TRUE(out.open(Hcy::GP::FileName(Hcy::GP::W(file)), Hcy::GP::StorageModeWrite));
        ASSERT_TRUE(authored.write(out));
        ASSERT_TRUE(out.close());
    }
    ToolkitResources::ResourceSet resources;
    resources.add("FRM", 60, ToolkitResources::readFile(file));
    ToolkitResources::TestModule module;
    module.setInstance(resources.table());
    ASSERT_TRUE(initToolkit(kTKLInterfaceVersion, kTKLLibraryVersion));
    {
        ResourceManager manager;
        Form loaded;
        loaded.setResourceManager(&manager);
        ASSERT_TRUE(loaded.loadResource(60));
        EXPECT_EQ(loaded.getSize(), (Size{200, 120}));
        EXPECT_EQ(loaded.background().colour(), 0xFF202020u);
        ASSERT_EQ(ids(loaded), (std::vector<int32_t>{1, 2}));
        const LabelControl* title = loaded.findLabelControl(1);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->textPanel().text(), u"Browser");
        EXPECT_EQ(title->textPanel().fontId(), 7u);
        EXPECT_EQ(title->textPanel().horizontalAlignment(), 1u);
        EXPECT_EQ(typeid(*loaded.findControl(2)), typeid(GenericControl));
        EXPECT_EQ(loaded.findControl(2)->anchor(), 0x11u);
    }
    exitToolkit();
}

TEST(FormRecordDeathTest, AVersionAbove6EndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Header h;
    h.version = 7;
    const Bytes bytes = FormRecords::form(h, 0);
    EXPECT_EXIT(
        {
            PictureFiles::BytesStream in(bytes);
            Form f;
            f.read(in.stream());
        },
        ::testing::ExitedWithCode(1), "Error Form_TKL:[0-9]+\n\nInvalid Form resource version!");
}

// ---- loading --------------------------------------------------------------------

TEST_F(FormTest, LoadingReplacesTheControls)
{
    Common c;
    c.right = c.bottom = 5;
    resources.add("FRM", 40, FormRecords::form(Header{}, {labelEntry(1, c, "a"), labelEntry(2, c, "b")}));
    resources.add("FRM", 41, FormRecords::form(Header{}, 3, {labelEntry(3, c, "c")}));
    ResourceManager manager;
    form->setFormContainer(&container);
    EXPECT_FALSE(form->loadResource(40)); // no resource manager yet
    form->setResourceManager(&manager);
    ASSERT_TRUE(form->loadResource(40));
    EXPECT_EQ(form->resourceId(), 40);
    EXPECT_EQ(ids(*form), (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(form->resourcesAttached());
    EXPECT_EQ(form->controls()[0]->form(), form.get());
    EXPECT_FALSE(container.named("updateFormSize").empty());

    // A record that fails part-way still loads what it holds.
    EXPECT_TRUE(form->loadResource(41));
    EXPECT_EQ(ids(*form), (std::vector<int32_t>{3}));
    EXPECT_EQ(form->resourceId(), 41);

    EXPECT_FALSE(form->loadResource(42));
    EXPECT_EQ(form->controlCount(), 0u);
    EXPECT_EQ(form->resourceId(), -1);
}

// ---- the control list -----------------------------------------------------------

TEST_F(FormTest, ControlsAreKeptInLayerOrder)
{
    Control* first3 = form->addControl(control(1, 3));
    form->addControl(control(2, 1));
    Control* second3 = form->addControl(control(3, 3));
    EXPECT_EQ(form->addControl(nullptr), nullptr);
    EXPECT_EQ(ids(*form), (std::vector<int32_t>{2, 1, 3}));
    EXPECT_TRUE(first3->isEnabled() && first3->isVisible());
    form->addControl(control(4, 0));
    form->addControl(control(5, 3));
    EXPECT_EQ(ids(*form), (std::vector<int32_t>{4, 2, 1, 3, 5}));
    form->clearListChanged();
    form->bringControlToFront(first3);
    EXPECT_EQ(ids(*form), (std::vector<int32_t>{4, 2, 3, 5, 1}));
    EXPECT_TRUE(form->listChanged());
    form->clearListChanged();
    form->bringControlToFront(first3); // already the last of its layer
    EXPECT_FALSE(form->listChanged());
    // A layer change re-sorts a control of an attached form.
    form->updateBackground();
    second3->setLayer(0);
    EXPECT_EQ(ids(*form), (std::vector<int32_t>{4, 3, 2, 5, 1}));
}

// Resizable forms keep their minimum and move controls by their anchors;
// other forms only change their size.
TEST_F(FormTest, ResizingMovesControlsByTheirAnchors)
{
    form->setMinimumSize(true, Size{200, 100});
    const Rect start{100, 50, 120, 60};
    Control* stretch = form->addControl(control(1, 3, start, 0x11));
    Control* follow = form->addControl(control(2, 3, start, 0x22));
    Control* centre = form->addControl(control(3, 3, start, 0x03));
    Control* still = form->addControl(control(4, 3, start, 0x44));
    form->validate();
    form->setSize(Size{150, 80});
    EXPECT_EQ(form->getSize(), (Size{200, 100}));
    EXPECT_EQ(stretch->getRect(), (Rect{100, 50, 20, -40}));
    EXPECT_EQ(follow->getRect(), (Rect{0, -50, 20, -40}));
    EXPECT_EQ(centre->getRect(), (Rect{50, 50, 70, 60}));
    EXPECT_EQ(still->getRect(), start);
    EXPECT_TRUE(form->wholeFormDirty());
    form->setSize(Size{100, 50}); // raised to the minimum, which it has
    EXPECT_EQ(stretch->getRect(), (Rect{100, 50, 20, -40}));

    // Centring: each half rounded on its own.
    centre->setRect(start);
    for (auto [width, moved] : {std::pair{300, 50}, {301, 50}, {302, 51}, {303, 51}}) {
        form->setSize(Size{width, 100});
        EXPECT_EQ(centre->getRect().left, start.left + moved) << width;
    }

    Form fixed;
    Control* anchored = fixed.addControl(control(1, 3, start, 0x11));
    fixed.setSize(Size{500, 500});
    EXPECT_EQ(fixed.getSize(), (Size{500, 500}));
    EXPECT_EQ(anchored->getRect(), start);
}

// A control leaving the form loses every mark it held, is detached, and
// its area is repainted; removeControl hands it back, deleteControl deletes
// it.
TEST_F(FormTest, RemovingAControlReleasesItsMarks)
{
    form->setFormContainer(&container);
    form->updateBackground();
    auto* leaving = static_cast<Probe*>(form->addControl(control(7, 3, Rect{1, 1, 4, 4})));
    form->addControl(control(8, 3));
    leaving->makeFocusable();
    leaving->dispatchEvent(EventFocusMoved, leaving);
    leaving->captureMouse();
    leaving->setCursor(2);
    leaving->beginEdit();
    leaving->addTick(1, 0);
    form->validate();
    container.calls.clear();

    EXPECT_EQ(form->removeControl(99), nullptr);
    std::unique_ptr<Control> back = form->removeControl(7);
    ASSERT_EQ(back.get(), leaving);
    EXPECT_EQ(leaving->form(), nullptr);
    EXPECT_EQ(leaving->detaches, 1);
    EXPECT_EQ(form->captureControl(), nullptr);
    EXPECT_EQ(form->cursorControl(), nullptr);
    EXPECT_EQ(form->tickCount(), 0u);
    EXPECT_EQ(container.keyboard, nullptr);
    for (const char* name : {"releaseCapture", "resetCursor", "clearKeyboard"})
        EXPECT_EQ(container.named(name).size(), 1u) << name;
    EXPECT_EQ(container.named("focus"), (std::vector<RecordingContainer::Call>{{"focus", leaving, false}}));
    EXPECT_EQ(form->dirtyRegion().bounds(), (Hcy::GP::RegionRect{1, 1, 4, 4}));
    EXPECT_EQ(ids(*form), (std::vector<int32_t>{8}));
    form->deleteControl(8);
    EXPECT_EQ(form->controlCount(), 0u);
}

// A control that holds the keyboard when the form drops all its controls
// (as a reload does) stops being the container's keyboard control: the
// container would send the next key to a deleted control.
TEST_F(FormTest, DroppingAllControlsTakesTheKeyboardBack)
{
    form->setFormContainer(&container);
    form->updateBackground();
    Control* editing = form->addControl(control(1, 3));
    editing->beginEdit();
    ASSERT_EQ(container.keyboard, editing);
    form->deleteAllControls();
    EXPECT_EQ(container.keyboard, nullptr);
    EXPECT_EQ(form->controlCount(), 0u);
}

// A control made unusable (disabled or hidden) loses capture and cursor.
TEST_F(FormTest, DisabledOrHiddenControlsLoseTheCaptureAndCursor)
{
    form->setFormContainer(&container);
    form->updateBackground();
    Control* c = form->addControl(control(1, 3, Rect{0, 0, 5, 5}));
    c->captureMouse();
    c->setCursor(1);
    form->setControlEnabled(1, false);
    EXPECT_EQ(form->captureControl(), nullptr);
    EXPECT_EQ(form->cursorControl(), nullptr);
    EXPECT_EQ(container.named("disabled").size(), 1u);
    form->setControlEnabled(1, false); // unchanged: not told again
    EXPECT_EQ(container.named("disabled").size(), 1u);
    form->setControlEnabled(1, true);
    c->captureMouse();
    form->validate();
    form->setControlVisible(1, false);
    EXPECT_EQ(form->captureControl(), nullptr);
    EXPECT_EQ(form->findControlAt(Point{1, 1}, false), nullptr);
    form->setControlVisible(1, true);
    EXPECT_EQ(form->findControlAt(Point{1, 1}, true), c);
}

TEST_F(FormTest, FindingControls)
{
    Control* low = form->addControl(control(1, 2, Rect{0, 0, 10, 10}));
    Control* high = form->addControl(control(2, 5, Rect{5, 5, 15, 15}));
    form->addControl(control(3, 6, Rect{}));
    EXPECT_EQ(form->findControlAt(Point{7, 7}, true), high);
    EXPECT_EQ(form->findControlAt(Point{15, 15}, true), nullptr); // right and bottom exclusive
    high->setEnabled(false);
    EXPECT_EQ(form->findControlAt(Point{7, 7}, true), low);
    EXPECT_EQ(form->findControlAt(Point{7, 7}, false), high);
    EXPECT_EQ(form->getControlsBounds(), (Rect{0, 0, 15, 15}));
    EXPECT_EQ(Form().getControlsBounds(), Rect{});

    // By type name and class: a switch named "Label" is no label.
    auto fake = std::make_unique<SwitchControl>("Label");
    fake->setId(4);
    form->addControl(std::move(fake));
    auto real = std::make_unique<LabelControl>();
    real->setId(5);
    form->addControl(std::move(real));
    EXPECT_EQ(form->findLabelControl(4), nullptr);
    EXPECT_NE(form->findLabelControl(5), nullptr);
    EXPECT_EQ(form->findSwitchControl(5), nullptr);

    form->moveAllControls(Point{3, -1});
    EXPECT_EQ(low->getRect(), (Rect{3, -1, 13, 9}));
}

// Each attach cycle gives the controls the form once; releasing ends it
// and takes the keyboard and focus back from the form's own controls.
TEST_F(FormTest, AttachCyclesAndReleasingResources)
{
    form->setFormContainer(&container);
    auto* early = static_cast<Probe*>(form->addControl(control(1, 3)));
    EXPECT_EQ(early->forms, 0);
    EXPECT_EQ(early->form(), nullptr);
    form->updateBackground();
    form->updateBackground();
    EXPECT_EQ(early->forms, 1);
    auto* late = static_cast<Probe*>(form->addControl(control(2, 3)));
    EXPECT_EQ(late->forms, 1);
    EXPECT_EQ(form->getMinimumSize(), form->getSize());
    EXPECT_EQ(form->getDefaultSize(), form->getSize());

    late->makeFocusable();
    late->dispatchEvent(EventFocusMoved, late);
    late->beginEdit();
    container.calls.clear();
    form->releaseControlResources();
    EXPECT_FALSE(form->resourcesAttached());
    EXPECT_EQ(container.keyboard, nullptr);
    EXPECT_EQ(container.named("focus"), (std::vector<RecordingContainer::Call>{{"focus", late, false}}));
    form->updateBackground();
    EXPECT_EQ(early->forms, 2);

    // Another form's keyboard control is left alone.
    Probe stranger;
    container.keyboard = &stranger;
    form->releaseControlResources();
    EXPECT_EQ(container.keyboard, &stranger);
}

// Background transparency by panel type; a transparent form tells its
// container when occlusion may have changed.
TEST_F(FormTest, TransparencyOfTheBackground)
{
    form->setFormContainer(&container);
    const struct {
        uint32_t type, colour;
        bool transparent;
    } cases[] = {
        {0, 0xFFFFFFFF, true},  {1, 0xFFFFFFFF, false}, {1, 0x80FFFFFF, true},
        {2, 0xFFFFFFFF, false}, {3, 0x00000000, false}, {9, 0x00000000, false},
    };
    for (const auto& c : cases) {
        form->setBackgroundType(c.type);
        form->setBackgroundColour(c.colour);
        form->updateBackground();
        EXPECT_EQ(form->isTransparent(), c.transparent) << c.type << " " << std::hex << c.colour;
        container.calls.clear();
        form->markLayerRegionsStale();
        EXPECT_EQ(container.named("transparentChanged").size(), c.transparent ? 1u : 0u);
    }
}

// The whole form is repainted once after invalidateAll; then only what
// changed. A hidden control keeps its mask until it is shown again.
TEST_F(FormTest, RepaintRegions)
{
    form->setSize(Size{40, 30});
    Control* shown = form->addControl(control(1, 3, Rect{0, 0, 4, 4}));
    Control* hidden = form->addControl(control(2, 3, Rect{10, 10, 12, 12}));
    Hcy::GP::UpdateRegion region;
    ASSERT_TRUE(form->getRepaintRegion(region));
    EXPECT_EQ(region.bounds(), (Hcy::GP::RegionRect{0, 0, 40, 30}));
    EXPECT_FALSE(form->getRepaintRegion(region));
    hidden->setVisible(false);
    EXPECT_TRUE(form->getRepaintRegion(region) == false); // no form given yet: nothing to add
    hidden->invalidate(0);
    shown->invalidate(0);
    ASSERT_TRUE(form->getRepaintRegion(region));
    EXPECT_EQ(region.bounds(), (Hcy::GP::RegionRect{0, 0, 4, 4}));
    EXPECT_EQ(hidden->dirtyMask(), 0xFFFFu);
    hidden->setVisible(true);
    ASSERT_TRUE(form->getRepaintRegion(region));
    EXPECT_EQ(region.bounds(), (Hcy::GP::RegionRect{10, 10, 12, 12}));
    form->invalidateRect(Rect{1, 2, 3, 4});
    form->validate();
    EXPECT_FALSE(form->getRepaintRegion(region));
}

// A subscription of period N fires on every (N+1)-th tick; one removed
// while the ticks are handed out stops at once.
TEST_F(FormTest, TicksCountDownTheirPeriods)
{
    form->updateBackground();
    auto* a = static_cast<Probe*>(form->addControl(control(1, 3)));
    auto* b = static_cast<Probe*>(form->addControl(control(2, 3)));
    a->addTick(1, 2);
    b->addTick(1, 0);
    std::vector<int> fired;
    for (int tick = 1; tick <= 9; ++tick) {
        const size_t before = a->events.size();
        form->dispatchTick(nullptr);
        if (a->events.size() > before) fired.push_back(tick);
    }
    EXPECT_EQ(fired, (std::vector<int>{3, 6, 9}));
    EXPECT_EQ(b->events.size(), 9u);
    b->removeTick(1);
    b->removeTick(1); // nothing left to remove
    form->dispatchTick(nullptr);
    EXPECT_EQ(b->events.size(), 9u);
    EXPECT_EQ(form->tickCount(), 1u);
}

// A window that rests leaves its forms unwalked for a while; the next walk
// catches every subscription's countdown up on the ticks rested, so each
// fires on the ticks it would have fired on had every tick walked (a blink
// keeps its phase). A form ticked outside the resting window's walks is the
// reference.
TEST_F(FormTest, RestedTicksKeepEverySubscriptionsPhase)
{
    using Hcy::TKL::TickRest;
    auto reference = std::make_unique<Form>();
    form->updateBackground();
    reference->updateBackground();
    const int32_t periods[] = {0, 1, 2, 4, 6};
    std::vector<Probe*> walked, ticked;
    for (int32_t id = 1; id <= 5; ++id) {
        walked.push_back(static_cast<Probe*>(form->addControl(control(id, 3))));
        ticked.push_back(static_cast<Probe*>(reference->addControl(control(id, 3))));
        walked.back()->addTick(1, periods[id - 1]);
        ticked.back()->addTick(1, periods[id - 1]);
        walked.back()->wanting = false;
    }
    const auto fires = [](const std::vector<Probe*>& probes) {
        std::vector<size_t> counts;
        for (const Probe* p : probes) counts.push_back(p->events.size());
        return counts;
    };
    // Rests of one tick, of a cycle and more, of several cycles.
    const std::set<int> rested = {3, 7, 8, 9, 10, 11, 12, 13, 20, 21, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};
    for (int tick = 1; tick <= 48; ++tick) {
        const std::vector<size_t> referenceBefore = fires(ticked), before = fires(walked);
        reference->dispatchTick(nullptr);
        if (rested.count(tick)) {
            TickRest::restTick(nullptr);
            continue;
        }
        TickRest::beginWalk();
        form->dispatchTick(nullptr);
        TickRest::endWalk();
        EXPECT_FALSE(TickRest::ticksWanted()) << "no subscriber wants ticks";
        // What fired in this walk is what fired on this tick of the
        // reference.
        const std::vector<size_t> now = fires(walked), referenceNow = fires(ticked);
        for (size_t i = 0; i < now.size(); ++i)
            EXPECT_EQ(now[i] - before[i], referenceNow[i] - referenceBefore[i])
                << "period " << periods[i] << ", tick " << tick;
    }
}

// A ticker's callback reads sources of its own: a tick that may rest runs it
// (once it heard the last walk), and when the tick walks after all, the walk
// leaves it out, so it runs once in every tick.
TEST_F(FormTest, ATickerRunsOnceInEveryTickRestedOrNot)
{
    using Hcy::TKL::TickRest;
    form->updateBackground();
    int calls = 0;
    form->addControl(std::make_unique<TickerControl>("Ticker", 1, [&] { ++calls; }));
    const auto walk = [&] {
        TickRest::beginWalk();
        form->dispatchTick(nullptr);
        TickRest::endWalk();
    };
    TickRest::beginTick();
    TickRest::runPollers(nullptr);
    EXPECT_EQ(calls, 0) << "it heard no walk yet";
    walk();
    EXPECT_EQ(calls, 1);
    TickRest::beginTick();
    TickRest::restTick(nullptr);
    EXPECT_EQ(calls, 2) << "a rested tick";
    TickRest::beginTick();
    TickRest::runPollers(nullptr);
    walk();
    EXPECT_EQ(calls, 3) << "a tick whose pollers moved something walks after them";
    TickRest::beginTick();
    walk();
    EXPECT_EQ(calls, 4) << "a full tick";
    // A walk that does not reach it (its form hidden).
    TickRest::beginTick();
    TickRest::beginWalk();
    TickRest::endWalk();
    TickRest::beginTick();
    TickRest::restTick(nullptr);
    EXPECT_EQ(calls, 4) << "it did not hear the last walk";
}

// A subscriber whose ticks still do something (a caret that blinks every
// tenth) says so in every walk, also between its fires: the window walks
// on. Hidden and skipped while hidden, it is not asked.
TEST_F(FormTest, ASubscriberThatStillWantsTicksKeepsTheWindowWalking)
{
    using Hcy::TKL::TickRest;
    form->updateBackground();
    auto* caret = static_cast<Probe*>(form->addControl(control(1, 3)));
    auto* relay = static_cast<Probe*>(form->addControl(control(2, 3)));
    caret->addTick(1, 9, false);
    relay->addTick(1, 0);
    relay->wanting = false;
    const auto walk = [&] {
        TickRest::beginWalk();
        form->dispatchTick(nullptr);
        TickRest::endWalk();
        return TickRest::ticksWanted();
    };
    caret->wanting = true;
    for (int tick = 0; tick < 12; ++tick) EXPECT_TRUE(walk()) << tick;
    caret->wanting = false;
    EXPECT_FALSE(walk());
    caret->wanting = true;
    caret->setVisible(false);
    EXPECT_FALSE(walk()) << "a hidden subscriber skipped while hidden";
    caret->setVisible(true);
    EXPECT_TRUE(walk());
}

// A subscription made to be skipped while hidden is not handed out while
// its control is hidden (the control is not even asked), and comes back
// when it is shown; a plain one still ticks hidden.
TEST_F(FormTest, TicksSkipHiddenControlsThatAskForIt)
{
    form->updateBackground();
    auto* quiet = static_cast<Probe*>(form->addControl(control(1, 3)));
    auto* plain = static_cast<Probe*>(form->addControl(control(2, 3)));
    auto* bornHidden = static_cast<Probe*>(form->addControl(control(3, 3)));
    bornHidden->setVisible(false);
    quiet->addTick(1, 0, false);
    plain->addTick(1, 0);
    bornHidden->addTick(1, 0, false);
    struct Step {
        const char* what;
        bool quietShown, plainShown, bornShown;
        size_t quietEvents, plainEvents, bornEvents; // after this step's tick
    };
    const Step steps[] = {
        {"all as added", true, true, false, 1, 1, 0},
        {"both hidden", false, false, false, 1, 2, 0},
        {"shown again", true, true, true, 2, 3, 1},
        {"hidden once more", false, true, false, 2, 4, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        quiet->setVisible(step.quietShown);
        plain->setVisible(step.plainShown);
        bornHidden->setVisible(step.bornShown);
        form->dispatchTick(nullptr);
        EXPECT_EQ(quiet->events.size(), step.quietEvents);
        EXPECT_EQ(plain->events.size(), step.plainEvents);
        EXPECT_EQ(bornHidden->events.size(), step.bornEvents);
    }
}

// Hiding the form drops its keyboard control, capture and cursor.
TEST_F(FormTest, HidingTheFormDropsItsMarks)
{
    form->setFormContainer(&container);
    form->updateBackground();
    form->setVisible(true);
    Control* c = form->addControl(control(1, 3));
    c->captureMouse();
    c->setCursor(4);
    c->beginEdit();
    form->setVisible(false);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->captureControl(), nullptr);
    EXPECT_EQ(form->cursorControl(), nullptr);
    EXPECT_EQ(container.keyboard, nullptr);
}

} // namespace FormTests
