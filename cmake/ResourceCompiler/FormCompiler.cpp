#include "cmake/ResourceCompiler/FormCompiler.h"

#include "cmake/ResourceCompiler/Records.h"
#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"
#include "libs/gp/String.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/GenericControl.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/ScopeControl.h"
#include "libs/tkl/ShadeAreaControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/TextPanelItem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>

namespace ResourceCompiler {

using namespace Hcy;

namespace {

// How a control type's class part is written.
enum class ClassPart { None, Label, Switch, TextEdit, LevelMonitor, SubForm, ShadeArea, Scope, StackedSubForm, Slider, NotWritten };

struct ControlType {
    const char* name;
    ClassPart part;
};

// The toolkit's control types in the order its start registers them, each
// type's older name right after it.
constexpr ControlType kControlTypes[] = {
    {"ButtonMenu", ClassPart::NotWritten},
    {"ButtonMenuControl2", ClassPart::NotWritten},
    {"Generic", ClassPart::None},
    {"Label", ClassPart::Label},
    {"LevelMonitor", ClassPart::LevelMonitor},
    {"levelMonitor.dll", ClassPart::LevelMonitor},
    {"List2", ClassPart::NotWritten},
    {"ObjectBoxControl", ClassPart::NotWritten},
    {"Scope", ClassPart::Scope},
    {"scope.dll", ClassPart::Scope},
    {"Selector", ClassPart::NotWritten},
    {"selector.dll", ClassPart::NotWritten},
    {"ShadeArea", ClassPart::ShadeArea},
    {"Shade Area", ClassPart::ShadeArea},
    {"StackedSubForm", ClassPart::StackedSubForm},
    {"SubForm", ClassPart::SubForm},
    {"Switch", ClassPart::Switch},
    {"switch.dll", ClassPart::Switch},
    {"TextEdit", ClassPart::TextEdit},
    {"Tree View", ClassPart::NotWritten},
    {"ValueEdit", ClassPart::NotWritten},
};

// The record versions of the class parts this compiler writes for the
// system's resource-writing version.
constexpr uint32_t kSwitchPartVersion = 11;
constexpr uint32_t kLevelMonitorPartVersion = 3;
constexpr uint32_t kSubFormPartVersion = 1;
constexpr uint32_t kScopePartVersion = 4;

uint32_t textEditPartVersion(uint32_t writingVersion)
{
    if (writingVersion == 0x3000000) return 4;
    if (writingVersion == 0x3000004 || writingVersion == 0x3000005) return 5;
    return 6;
}

// A control of a class the toolkit does not build yet: the common record by
// the control base's writer, then the class part as prepared here.
class RecordedControl : public TKL::Control {
public:
    RecordedControl(const std::string& typeName, Bytes part) : m_part(std::move(part)) { setTypeName(typeName); }

    bool write(GP::Stream& stream) const override
    {
        if (!TKL::Control::write(stream)) return false;
        return m_part.empty() || stream.write(m_part.data(), uint32_t(m_part.size())) == m_part.size();
    }

private:
    Bytes m_part;
};

class FormBuilder {
public:
    FormBuilder(const Element& form, const FormCatalogue& catalogue, FormInfo& info,
                std::vector<std::pair<uint32_t, const Element*>>& subForms)
        : m_form(form), m_catalogue(catalogue), m_info(info), m_subForms(subForms)
    {
    }

    Bytes build()
    {
        m_form.allowAttributes({"ID", "INDEX", "WIDTH", "HEIGHT", "MINWIDTH", "MINHEIGHT", "TOOLTIP"});
        m_form.allowChildren({"BACKGROUND", "CONTROL"});
        m_info.id = m_form.requiredNumber("ID");
        m_info.index = m_form.requiredNumber("INDEX");
        if (m_info.index == 0) m_form.fail("INDEX must name the PM and FM index of the form's window, not 0");

        TKL::Form form;
        if (const Element* background = m_form.child("BACKGROUND")) {
            background->allowAttributes({"TYPE", "COLOUR", "PICTURE"});
            background->allowChildren({});
            form.setBackgroundType(panelType(*background));
            form.setBackgroundColour(background->number("COLOUR", TKL::DETAIL::PanelItem::kDefaultColour));
            form.setBackgroundPicture(picture(*background, "PICTURE"));
        }
        form.setSize(TKL::Size{m_form.signedNumber("WIDTH", TKL::Form::kDefaultWidth),
                               m_form.signedNumber("HEIGHT", TKL::Form::kDefaultHeight)});
        if (m_form.has("MINWIDTH") || m_form.has("MINHEIGHT"))
            form.setMinimumSize(true, TKL::Size{m_form.signedNumber("MINWIDTH", 0), m_form.signedNumber("MINHEIGHT", 0)});
        form.setTooltip(GP::toWideString(m_form.string("TOOLTIP")));

        std::set<uint32_t> keys;
        for (const Element& c : m_form.children) {
            if (c.name != "CONTROL") continue;
            std::unique_ptr<TKL::Control> control = buildControl(c);
            if (!keys.insert(uint32_t(control->getId())).second)
                c.fail("key " + std::to_string(control->getId()) + " is used twice in this form");
            form.addControl(std::move(control));
        }
        for (const auto& control : form.controls())
            m_info.controls.emplace_back(uint32_t(control->getId()), control->typeName());
        return record([&](GP::Stream& s) { return form.write(s); });
    }

private:
    uint32_t panelType(const Element& e) const
    {
        const uint32_t type = e.number("TYPE", TKL::TextPanelColour);
        if (type > TKL::TextPanelPictureFitted) e.fail("TYPE must be 0 (none), 1 (colour), 2 (picture) or 3 (fitted picture)");
        return type;
    }

    uint32_t picture(const Element& e, const char* attribute) const
    {
        const uint32_t id = e.number(attribute, 0);
        if (id == 0) return 0;
        const uint32_t index = m_catalogue.pictureIndex(id);
        if (index == 0) e.fail("picture " + std::to_string(id) + " does not exist");
        if (index != m_info.index)
            e.fail("picture " + std::to_string(id) + " is in the PM index " + std::to_string(index) +
                   ", not in the index " + std::to_string(m_info.index) + " of this form");
        m_info.pictures.insert(id);
        return id;
    }

    uint32_t font(const Element& e, const char* attribute) const
    {
        const uint32_t id = e.number(attribute, 0);
        if (id == 0) return 0;
        const uint32_t index = m_catalogue.fontIndex(id);
        if (index == 0) e.fail("font " + std::to_string(id) + " does not exist");
        if (index != m_info.index)
            e.fail("font " + std::to_string(id) + " is in the FM index " + std::to_string(index) +
                   ", not in the index " + std::to_string(m_info.index) + " of this form");
        m_info.fonts.insert(id);
        return id;
    }

    // The control's PANEL child, when it has one, into `panel`.
    void fillPanel(const Element& control, TKL::DETAIL::PanelItem& panel) const
    {
        if (const Element* p = control.child("PANEL")) {
            p->allowAttributes({"TYPE", "COLOUR", "PICTURE"});
            p->allowChildren({});
            panel.setType(panelType(*p));
            panel.setColour(p->number("COLOUR", TKL::DETAIL::PanelItem::kDefaultColour));
            panel.setPictureId(picture(*p, "PICTURE"), nullptr);
        }
    }

    // A decimal number ("0.18", "-4096").
    static float real(const Element& e, const char* attribute, float fallback)
    {
        const std::string* text = e.find(attribute);
        if (!text) return fallback;
        char* end = nullptr;
        const float value = std::strtof(text->c_str(), &end);
        if (text->empty() || *end != '\0' || !std::isfinite(value))
            e.fail(std::string(attribute) + "=\"" + *text + "\" is not a number");
        return value;
    }

    // The panel and the text of a control that shows a caption.
    void fillTextPanel(const Element& control, TKL::DETAIL::TextPanelItem& panel) const
    {
        fillPanel(control, panel);
        if (const Element* t = control.child("TEXT")) {
            t->allowAttributes({"FONT", "ALIGN", "VALIGN", "MARGINS"});
            t->allowChildren({});
            panel.setFontId(font(*t, "FONT"), nullptr);
            const uint32_t align = t->number("ALIGN", TKL::DETAIL::TextItem::AlignLeft);
            const uint32_t valign = t->number("VALIGN", TKL::DETAIL::TextItem::AlignTop);
            if (align > 2 || valign > 2) t->fail("ALIGN and VALIGN are 0, 1 or 2");
            panel.setHorizontalAlignment(align);
            panel.setVerticalAlignment(valign);
            if (t->has("MARGINS")) {
                const std::vector<int32_t> m = t->numbers("MARGINS", 4);
                panel.setLeftMargin(m[0]);
                panel.setRightMargin(m[1]);
                panel.setTopMargin(m[2]);
                panel.setBottomMargin(m[3]);
            }
            panel.setText(text(*t));
        }
    }

    // The element's text with "\n" made a line feed; refused when a
    // character has no place in Windows-1252, the code page of text records.
    static GP::String text(const Element& t)
    {
        std::string utf8;
        for (size_t i = 0; i < t.text.size(); ++i) {
            if (t.text[i] == '\\' && i + 1 < t.text.size() && t.text[i + 1] == 'n') {
                utf8 += '\n';
                ++i;
            } else {
                utf8 += t.text[i];
            }
        }
        const GP::String wide = GP::toWideString(utf8);
        bool lossy = false;
        GP::narrowFromWide(wide.c_str(), 0, &lossy);
        if (lossy) t.fail("the text \"" + t.text + "\" holds a character that Windows-1252 does not have");
        return wide;
    }

    std::unique_ptr<TKL::Control> buildControl(const Element& c)
    {
        const std::string typeName = c.requiredString("TYPE");
        const ControlType* type = nullptr;
        for (const ControlType& t : kControlTypes)
            if (typeName == t.name) type = &t;
        if (!type) c.fail("unknown control type \"" + typeName + "\"");
        // A selector entry whose sub-type is "Slider" makes a slider (the
        // factory tries the sub-type first) and carries the slider's part.
        static constexpr ControlType kSlider{"Slider", ClassPart::Slider};
        if ((typeName == "Selector" || typeName == "selector.dll") && c.string("SUBTYPE") == "Slider") type = &kSlider;
        if (type->part == ClassPart::NotWritten)
            c.fail("the records of control type \"" + typeName + "\" are not written by this compiler");

        std::vector<std::string> allowed = {"KEY", "TYPE", "SUBTYPE", "RECT", "TRANSPARENT", "ANCHOR", "LAYER", "TOOLTIP"};
        std::unique_ptr<TKL::Control> control;
        switch (type->part) {
        case ClassPart::None:
            c.allowChildren({});
            control = std::make_unique<TKL::GenericControl>();
            break;
        case ClassPart::Label: {
            allowed.push_back("FRAME");
            c.allowChildren({"PANEL", "TEXT"});
            auto label = std::make_unique<TKL::LabelControl>();
            fillTextPanel(c, label->textPanel());
            label->setFrameIndex(c.number("FRAME", 0));
            control = std::move(label);
            break;
        }
        case ClassPart::Switch:
            allowed.insert(allowed.end(), {"OFFSET", "VALUE", "TOGGLE", "HOVERFRAMES", "PRESSEDFRAMES", "DISABLEDFRAME",
                                           "LEFTBUTTONONLY", "MODE", "REPEATINTERVAL", "REPEATDELAY", "DOUBLECLICK", "LINK"});
            c.allowChildren({"PANEL", "TEXT"});
            control = std::make_unique<RecordedControl>(typeName, switchPart(c));
            break;
        case ClassPart::TextEdit:
            allowed.insert(allowed.end(), {"MULTILINE", "READONLY", "PASSWORD", "SKIPBLANKS", "DISABLEDFRAME"});
            c.allowChildren({"PANEL", "TEXT"});
            control = std::make_unique<RecordedControl>(typeName, textEditPart(c));
            break;
        case ClassPart::LevelMonitor:
            allowed.insert(allowed.end(), {"PICTURE", "RANGE", "OVERLAYFRAMES"});
            c.allowChildren({});
            control = std::make_unique<RecordedControl>(typeName, levelMonitorPart(c));
            break;
        case ClassPart::SubForm:
            allowed.insert(allowed.end(), {"CLASS", "FORM"});
            c.allowChildren({});
            control = std::make_unique<RecordedControl>(typeName, subFormPart(c));
            break;
        case ClassPart::ShadeArea: {
            // The toolkit's own control and writer; its layer (4) is the
            // default one.
            allowed.push_back("COLOUR");
            c.allowChildren({});
            auto shade = std::make_unique<TKL::ShadeAreaControl>();
            shade->setTypeName(typeName);
            shade->setColour(c.number("COLOUR", TKL::ShadeAreaControl::kDefaultColour));
            control = std::move(shade);
            break;
        }
        case ClassPart::Scope:
            allowed.insert(allowed.end(), {"COLOUR", "SECONDCOLOUR", "MODE"});
            c.allowChildren({"PANEL"});
            control = std::make_unique<RecordedControl>(typeName, scopePart(c));
            break;
        case ClassPart::StackedSubForm:
            // The stacked form is never loaded from a form of its own (its
            // owner adds the pages), so the record's form id is always 0.
            allowed.push_back("CLASS");
            c.allowChildren({});
            control = std::make_unique<RecordedControl>(typeName, formPart(c.string("CLASS"), 0));
            break;
        case ClassPart::Slider: {
            // The toolkit's own slider and writer.
            allowed.insert(allowed.end(), {"PICTURE", "MINIMUM", "MAXIMUM", "STEPS", "DEFAULT", "KNOB", "VERTICAL",
                                           "KEYBOARD", "SENSITIVITY", "FINE"});
            c.allowChildren({"PANEL"});
            auto slider = std::make_unique<TKL::SliderControl>(TKL::SliderControl::FactoryMade{}, typeName);
            fillPanel(c, slider->backgroundPanel());
            slider->setMainPicture(int32_t(picture(c, "PICTURE")));
            slider->setMaximum(TKL::SliderValue::fromFloat(real(c, "MAXIMUM", 1.0f)));
            slider->setMinimum(TKL::SliderValue::fromFloat(real(c, "MINIMUM", 0.0f)));
            slider->setDefaultValue(TKL::SliderValue::fromFloat(real(c, "DEFAULT", 0.0f)));
            const uint32_t steps = c.number("STEPS", 255);
            if (steps == 0) c.fail("STEPS must not be 0");
            slider->setSteps(steps);
            slider->setKnobMode(c.flag("KNOB", false));
            slider->setVertical(c.flag("VERTICAL", true));
            slider->setKeyboardEnabled(c.flag("KEYBOARD", false));
            slider->setSensitivity(real(c, "SENSITIVITY", 1.0f));
            slider->setFineFactor(real(c, "FINE", 0.2f));
            control = std::move(slider);
            break;
        }
        case ClassPart::NotWritten:
            break;
        }
        c.allowAttributes(allowed);

        const uint32_t key = c.requiredNumber("KEY");
        if (key == 0) c.fail("control key 0: a control needs a key of 1 or more");
        if (key > 0x7FFFFFFF) c.fail("control key " + std::to_string(key) + " is above 2147483647");
        control->setId(int32_t(key));
        control->setSubTypeName(c.string("SUBTYPE"));
        const std::vector<int32_t> r = c.numbers("RECT", 4);
        control->setRect(UIA::Rect{r[0], r[1], r[2], r[3]});
        // The control base's own default: a control covers nothing unless
        // its record says so.
        control->setTransparent(c.flag("TRANSPARENT", true));
        const uint32_t anchor = c.number("ANCHOR", TKL::Control::AnchorNone);
        if ((anchor & 0xF) > TKL::Control::AnchorCentre || (anchor >> 4) > TKL::Control::AnchorCentre)
            c.fail("ANCHOR=\"" + c.string("ANCHOR") + "\": each half (bits 0-3 across, bits 4 and up down) is 0 to 3");
        control->setAnchor(anchor);
        const uint32_t layer = c.number("LAYER", control->layer());
        if (layer > TKL::Control::kMaxLayer) c.fail("layer " + std::to_string(layer) + " is above 7");
        control->setLayer(layer);
        control->setTooltip(GP::toWideString(c.string("TOOLTIP")));
        return control;
    }

    Bytes switchPart(const Element& c) const
    {
        TKL::DETAIL::TextPanelItem panel;
        panel.setType(TKL::TextPanelColour);
        fillTextPanel(c, panel);
        const std::vector<int32_t> offset = c.has("OFFSET") ? c.numbers("OFFSET", 2) : std::vector<int32_t>{1, 1};
        const uint32_t mode = c.number("MODE", 0);
        if (mode > 5) c.fail("MODE must lie between 0 and 5");
        return record([&](GP::Stream& s) {
            bool good = s.writeInt32(int32_t(kSwitchPartVersion)) == 4;
            good = s.writeInt32(offset[0]) == 4 && good;
            good = s.writeInt32(offset[1]) == 4 && good;
            good = panel.write(s) && good;
            good = s.writeInt32(int32_t(c.number("VALUE", 0))) == 4 && good;
            good = s.writeInt8(c.flag("TOGGLE", true)) == 1 && good;
            good = s.writeInt8(c.flag("HOVERFRAMES", false)) == 1 && good;
            good = s.writeInt8(c.flag("PRESSEDFRAMES", false)) == 1 && good;
            good = s.writeInt8(c.flag("DISABLEDFRAME", false)) == 1 && good;
            good = s.writeInt8(c.flag("LEFTBUTTONONLY", true)) == 1 && good;
            good = s.writeInt32(int32_t(mode)) == 4 && good;
            good = s.writeInt32(int32_t(c.number("REPEATINTERVAL", 0))) == 4 && good;
            good = s.writeInt32(int32_t(c.number("REPEATDELAY", 1))) == 4 && good;
            good = s.writeInt8(c.flag("DOUBLECLICK", true)) == 1 && good;
            const std::string link = c.string("LINK");
            return s.writeNarrowString(link) == 4 + link.size() && good;
        });
    }

    Bytes textEditPart(const Element& c) const
    {
        TKL::DETAIL::TextPanelItem panel;
        fillTextPanel(c, panel);
        const uint32_t version = textEditPartVersion(TKL::getResourceWritingVersion());
        return record([&](GP::Stream& s) {
            bool good = s.writeInt32(int32_t(version)) == 4;
            good = panel.write(s) && good;
            if (version >= 5) {
                good = s.writeInt8(c.flag("MULTILINE", false)) == 1 && good;
                good = s.writeInt8(c.flag("READONLY", false)) == 1 && good;
                good = s.writeInt8(c.flag("PASSWORD", false)) == 1 && good;
                good = s.writeInt8(c.flag("SKIPBLANKS", false)) == 1 && good;
            }
            if (version >= 6) good = s.writeInt8(c.flag("DISABLEDFRAME", false)) == 1 && good;
            return good;
        });
    }

    Bytes levelMonitorPart(const Element& c) const
    {
        const uint32_t pictureId = picture(c, "PICTURE");
        const uint32_t range = c.number("RANGE", 255);
        if (range == 0) c.fail("RANGE must not be 0 (the level is divided by it)");
        return record([&](GP::Stream& s) {
            bool good = s.writeInt32(int32_t(kLevelMonitorPartVersion)) == 4;
            good = s.writeInt32(1) == 4 && good; // the picture reference: version, id
            good = s.writeInt32(int32_t(pictureId)) == 4 && good;
            good = s.writeInt32(int32_t(range)) == 4 && good;
            return s.writeInt32(int32_t(c.number("OVERLAYFRAMES", 0))) == 4 && good;
        });
    }

    Bytes subFormPart(const Element& c) const
    {
        const uint32_t formId = c.number("FORM", 0);
        if (formId != 0) m_subForms.emplace_back(formId, &c);
        return formPart(c.string("CLASS"), formId);
    }

    static Bytes formPart(const std::string& formClass, uint32_t formId)
    {
        return record([&](GP::Stream& s) {
            bool good = s.writeInt32(int32_t(kSubFormPartVersion)) == 4;
            good = s.writeNarrowString(formClass) == 4 + formClass.size() && good;
            return s.writeInt32(int32_t(formId)) == 4 && good;
        });
    }

    Bytes scopePart(const Element& c) const
    {
        const uint32_t first = c.number("COLOUR", TKL::ScopeControl::kDefaultColour);
        const uint32_t second = c.number("SECONDCOLOUR", TKL::ScopeControl::kDefaultColour);
        const uint32_t mode = c.number("MODE", TKL::ScopeControl::DrawLine);
        if (mode > TKL::ScopeControl::DrawCentredBars)
            c.fail("MODE must be 0 (line), 1 (bars), 2 (bars and line) or 3 (centred bars and line)");
        TKL::DETAIL::PanelItem background;
        fillPanel(c, background);
        return record([&](GP::Stream& s) {
            bool good = s.writeInt32(int32_t(kScopePartVersion)) == 4;
            good = s.writeInt32(int32_t(first)) == 4 && good;
            good = s.writeInt32(int32_t(second)) == 4 && good;
            good = s.writeInt32(int32_t(mode)) == 4 && good;
            return background.write(s) && good;
        });
    }

    const Element& m_form;
    const FormCatalogue& m_catalogue;
    FormInfo& m_info;
    std::vector<std::pair<uint32_t, const Element*>>& m_subForms;
};

} // namespace

const std::vector<std::string>& toolkitControlTypes()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const ControlType& t : kControlTypes) out.emplace_back(t.name);
        return out;
    }();
    return names;
}

Bytes compileForm(const Element& form, const FormCatalogue& catalogue, FormInfo& info,
                  std::vector<std::pair<uint32_t, const Element*>>& subForms)
{
    if (form.name != "FORM") form.fail("the root element of a form file is <FORM>, not <" + form.name + ">");
    return FormBuilder(form, catalogue, info, subForms).build();
}

} // namespace ResourceCompiler
