// The application's control types for the form factory: registered by the
// start-up's GUI step alone, in their order, each making a control of its
// class that a form reads, writes back and paints; a name registered twice
// keeps its first maker.

#include "Base/App/AppControlTypes.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "libs/tkl/ListControl.h"
#include "Base/GUI/Controls/RotatableLabelControl.h"
#include "Base/GUI/Controls/ScrollerControl.h"
#include "Base/GUI/Controls/SplitterControl.h"
#include "Base/GUI/Controls/TextEditControlEx.h"
#include "Base/GUI/Controls/WaveformControl.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/GenericControl.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/PhaseTempoControl.h"
#include "libs/tkl/ResizeAreaControl.h"
#include "libs/tkl/ScopeXYControl.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/PanelSubFormControl.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/tkl/SwitchControlEx.h"
#include "libs/uia/Picture.h"
#include "libs/gp/BinaryStream.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using Hcy::TKL::Control;

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian form bytes, field by field as forms lay them out.
struct Writer {
    Writer& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Writer& u8(uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    Writer& str(std::string_view text)
    {
        u32(uint32_t(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    Bytes bytes;
};

// A form (version 6, a grey colour panel, 300 x 200, no minimum size, no
// tooltip) holding one control entry of the common record only (version 7
// at 10, 20 - 74, 84, layer 3), as forms hold the types without a record
// part of their own.
Bytes scopeForm(std::string_view type, std::string_view subType)
{
    Writer w;
    w.u32(6).u32(1).u32(1).u32(0xFFB0B0B0).u32(1).u32(0).u32(300).u32(200).u8(0).str("");
    w.u32(1).u32(1).u32(5).str(type).str(subType);
    w.u32(7).u32(10).u32(20).u32(74).u32(84).u8(0).u32(0).u32(3).str("");
    return w.bytes;
}

Bytes written(const Hcy::TKL::Form& form)
{
    Hcy::GP::MemoryStream stream;
    stream.memory().allocate(Hcy::GP::StorageModeWrite, 0, 4096);
    EXPECT_TRUE(form.write(stream));
    const unsigned char* data = stream.memory().data();
    return Bytes(data, data + stream.memory().position());
}

template <class C>
bool is(const Control* control)
{
    return dynamic_cast<const C*>(control) != nullptr;
}

struct Row {
    const char* name;
    std::function<bool(const Control*)> isClass;
};

// The names in the order the start-up registers them, with the class each
// must make.
const Row kRows[] = {
    {"Sorvane.SorvaneTreeControl", is<SorvaneTreeControl>},
    {"Sorvane.PanelSubForm", is<Hcy::TKL::PanelSubFormControl>},
    {"MultiSubForm", is<Hcy::TKL::MultiSubFormControl>},
    {"List", is<Hcy::TKL::ListControl>},
    {"Sorvane.LevelMeterClip", is<Hcy::TKL::LevelMeterClipControl>},
    {"Sorvane.ListControl", is<SorvaneListControl>},
    {"SwitchControlEx", is<Hcy::TKL::SwitchControlEx>},
    {"Sorvane.TextEditControlEx", is<TextEditControlEx>},
    {"Sorvane.TabSubForm", is<Hcy::TKL::TabSubFormControl>},
    {"Splitter", is<SplitterControl>},
    {"Slider", is<Hcy::TKL::SliderControl>},
    {"Sorvane.PhaseTempo", is<Hcy::TKL::PhaseTempoControl>},
    {"Scroller", is<ScrollerControl>},
    {"Sorvane.ScrollableButtons", is<Hcy::TKL::ScrollableButtonsControl>},
    {"Sorvane.WaveformControl", is<WaveformControl>},
    {"Sorvane.RotatableLabelControl", is<RotatableLabelControl>},
    {"Sorvane.ResizeArea", is<Hcy::TKL::ResizeAreaControl>},
    {"Sorvane.ScopeXY", is<Hcy::TKL::ScopeXYControl>},
};

class AppControlTypes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion));
    }
    void TearDown() override
    {
        form.reset();
        Hcy::TKL::exitToolkit();
    }
    bool readForm(const Bytes& bytes)
    {
        form = std::make_unique<Hcy::TKL::Form>();
        PictureFiles::BytesStream in(bytes);
        return form->read(in.stream());
    }
    std::unique_ptr<Hcy::TKL::Form> form;
};

} // namespace

TEST_F(AppControlTypes, AFormGetsTheScopeOnlyAfterTheStartUpsGuiStep)
{
    // Made by its own name: nothing until the type is registered.
    EXPECT_FALSE(readForm(scopeForm("Sorvane.ScopeXY", "")));
    EXPECT_TRUE(form->controls().empty());
    // As the program's forms name it, a sub-type of "Generic": the plain
    // control until then.
    ASSERT_TRUE(readForm(scopeForm("Generic", "Sorvane.ScopeXY")));
    ASSERT_EQ(form->controls().size(), 1u);
    EXPECT_FALSE(is<Hcy::TKL::ScopeXYControl>(form->controls()[0].get()));
    EXPECT_TRUE(is<Hcy::TKL::GenericControl>(form->controls()[0].get()));

    const size_t toolkitTypes = Hcy::TKL::controlTypeCount();
    SorvaneAppLinux app;
    // Building the application registers no control type.
    EXPECT_EQ(Hcy::TKL::controlTypeCount(), toolkitTypes);
    app.registerControlTypes();
    EXPECT_EQ(Hcy::TKL::controlTypeCount(), toolkitTypes + 18);

    for (const auto& [type, subType] : {std::pair{"Sorvane.ScopeXY", ""}, std::pair{"Generic", "Sorvane.ScopeXY"}}) {
        ASSERT_TRUE(readForm(scopeForm(type, subType))) << type;
        ASSERT_EQ(form->controls().size(), 1u);
        const Control* scope = form->controls()[0].get();
        EXPECT_TRUE(is<Hcy::TKL::ScopeXYControl>(scope));
        EXPECT_EQ(scope->getId(), 5);
        EXPECT_EQ(scope->getRect(), (Hcy::UIA::Rect{10, 20, 74, 84}));
    }
}

TEST_F(AppControlTypes, TheEighteenNamesComeInTheirOrderAndMakeTheirClasses)
{
    ASSERT_EQ(::AppControlTypes::types().size(), std::size(kRows));
    for (size_t i = 0; i < std::size(kRows); ++i) {
        SCOPED_TRACE(kRows[i].name);
        EXPECT_EQ(std::string(::AppControlTypes::types()[i].name()), kRows[i].name);
        EXPECT_EQ(Hcy::TKL::createControl(kRows[i].name), nullptr);
    }
    ::AppControlTypes::registerAll();
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Control> control = Hcy::TKL::createControl(row.name);
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(row.isClass(control.get()));
        EXPECT_EQ(control->typeName(), row.name);
        // The factory's controls wait for a form to show them.
        EXPECT_FALSE(control->isVisible());
    }
}

// Every type in one form: written, read back by a new form, each control of
// its class again at its place, and the whole form painted.
TEST_F(AppControlTypes, AFormOfEveryTypeRoundTripsAndPaints)
{
    ::AppControlTypes::registerAll();
    Hcy::TKL::Form original;
    original.setSize({400, 300});
    int32_t id = 1;
    for (const Row& row : kRows) {
        std::unique_ptr<Control> control = Hcy::TKL::createControl(row.name);
        ASSERT_NE(control, nullptr) << row.name;
        control->setId(id);
        control->setRect(Hcy::UIA::Rect{id * 2, id * 3, id * 2 + 40, id * 3 + 20});
        original.addControl(std::move(control));
        ++id;
    }
    const Bytes bytes = written(original);
    ASSERT_TRUE(readForm(bytes));
    ASSERT_EQ(form->controls().size(), std::size(kRows));
    for (const auto& control : form->controls()) {
        const int32_t key = control->getId();
        ASSERT_GE(key, 1);
        ASSERT_LE(key, int32_t(std::size(kRows)));
        const Row& row = kRows[size_t(key - 1)];
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.isClass(control.get()));
        EXPECT_EQ(control->getRect(), (Hcy::UIA::Rect{key * 2, key * 3, key * 2 + 40, key * 3 + 20}));
    }

    Hcy::UIA::Picture target;
    ASSERT_TRUE(target.resize(400, 300, true));
    target.fill(0xFF000000);
    Hcy::GP::UpdateRegion region;
    region.addRect(Hcy::GP::RegionRect{0, 0, 400, 300});
    // Painting a control that has no content yet draws nothing and must
    // not reach outside the picture.
    for (const auto& control : form->controls()) control->paintRegion(target, region);
}

TEST_F(AppControlTypes, ANameRegisteredTwiceKeepsItsFirstMaker)
{
    // The application's registration comes after the toolkit's, so a name
    // someone registered before keeps its maker ...
    Hcy::TKL::registerControlType("Sorvane.ScopeXY", [] { return static_cast<Control*>(new Hcy::TKL::GenericControl); });
    ::AppControlTypes::registerAll();
    EXPECT_TRUE(is<Hcy::TKL::GenericControl>(Hcy::TKL::createControl("Sorvane.ScopeXY").get()));
    // ... and a second registration of the application's types changes
    // nothing a form sees.
    ::AppControlTypes::registerAll();
    EXPECT_TRUE(is<Hcy::TKL::LevelMeterClipControl>(Hcy::TKL::createControl("Sorvane.LevelMeterClip").get()));
    Hcy::TKL::registerControlType("Splitter", [] { return static_cast<Control*>(new Hcy::TKL::GenericControl); });
    EXPECT_TRUE(is<SplitterControl>(Hcy::TKL::createControl("Splitter").get()));
}
