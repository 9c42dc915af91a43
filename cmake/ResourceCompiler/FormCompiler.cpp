/*
 * Turns the element tree of one form file into the binary record of a toolkit form and reports
 * which pictures, fonts, controls and sub-forms it uses. compileForm checks the root and hands it
 * to a FormBuilder, whose build reads the form's own attributes, makes a control from each CONTROL
 * child and lets the filled TKL::Form write itself. Some controls are real toolkit objects filled
 * through setters; others are a RecordedControl carrying bytes laid out here field by field. The
 * form's index has to be read before any picture or font is looked up, because both are checked
 * against it.
 */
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
#include "libs/tkl/ListControl.h"
#include "libs/tkl/ListControl2.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/ScopeControl.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/tkl/ShadeAreaControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/TextPanelItem.h"
#include "libs/tkl/ValueEditControl.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>

namespace ResourceCompiler {

using namespace Hcy;

namespace {

// How a control type's class part is written.
enum class ClassPart {
    // None stands for a control without a part of its own, only the common record. NotWritten
    // marks a type whose name is known but which buildControl refuses with a message of its own,
    // so it is told apart from a misspelt type.
    None, Label, Switch, TextEdit, LevelMonitor, Selector, ValueEdit, SubForm, ShadeArea, Scope, StackedSubForm, List,
    List2, Slider, ButtonMenu2, ButtonMenu, NotWritten
};

// Pairs a TYPE text with the layout of its class part. The match is exact, case included, and
// several names may share one part: "Switch", "switch.dll" and "Splitter" all lead to switchPart
// and differ only in the type name their record is given.
struct ControlType {
    const char* name;
    ClassPart part;
};

// The toolkit's control types in the order its start registers them, each
// type's older name right after it.
constexpr ControlType kControlTypes[] = {
    {"ButtonMenu", ClassPart::ButtonMenu},
    {"ButtonMenuControl2", ClassPart::ButtonMenu2},
    {"Generic", ClassPart::None},
    {"Label", ClassPart::Label},
    {"LevelMonitor", ClassPart::LevelMonitor},
    {"levelMonitor.dll", ClassPart::LevelMonitor},
    {"List2", ClassPart::List2},
    {"ObjectBoxControl", ClassPart::TextEdit},
    {"Scope", ClassPart::Scope},
    {"scope.dll", ClassPart::Scope},
    {"Selector", ClassPart::Selector},
    {"selector.dll", ClassPart::Selector},
    {"ShadeArea", ClassPart::ShadeArea},
    {"Shade Area", ClassPart::ShadeArea},
    {"StackedSubForm", ClassPart::StackedSubForm},
    {"SubForm", ClassPart::SubForm},
    {"Switch", ClassPart::Switch},
    {"switch.dll", ClassPart::Switch},
    {"TextEdit", ClassPart::TextEdit},
    {"Tree View", ClassPart::NotWritten},
    {"ValueEdit", ClassPart::ValueEdit},
};

// Types the application's start registers beside the toolkit's, whose
// records this compiler writes.
constexpr ControlType kApplicationControlTypes[] = {
    {"List", ClassPart::List},
    {"Sorvane.TabSubForm", ClassPart::SubForm},
    {"Sorvane.ScrollableButtons", ClassPart::SubForm},
    {"Sorvane.PanelSubForm", ClassPart::SubForm},
    {"Splitter", ClassPart::Switch},
    {"SwitchControlEx", ClassPart::Switch},
};

// The record versions of the class parts this compiler writes for the
// system's resource-writing version.
constexpr uint32_t kSwitchPartVersion = 11;
constexpr uint32_t kLevelMonitorPartVersion = 3;
constexpr uint32_t kSubFormPartVersion = 1;
constexpr uint32_t kScopePartVersion = 4;

// Picks the text edit's part version from the toolkit's resource-writing version. Just three
// values give an older layout and everything else gives 6: 0x3000004 gives 5, for example.
// textEditPart decides from the result which trailing flags it writes, so a new version here needs
// a matching branch there.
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
    // Takes over the prepared bytes and keeps the type name just as the form file spells it, so an
    // older name such as "scope.dll" is not replaced by its newer one.
    RecordedControl(const std::string& typeName, Bytes part) : m_part(std::move(part)) { setTypeName(typeName); }

    // The common record comes first and the class part directly after it, with no length or marker
    // between them. A reader can therefore find the part only by reading the common record in
    // full.
    bool write(GP::Stream& stream) const override
    {
        if (!TKL::Control::write(stream)) return false;
        // An empty part counts as written without touching the stream; otherwise a short write
        // makes the whole control fail.
        return m_part.empty() || stream.write(m_part.data(), uint32_t(m_part.size())) == m_part.size();
    }

private:
    Bytes m_part;
};

// Builds one form per object. It keeps references to the catalogue, the element tree and the
// caller's two result containers, so all of them must outlive build. The const methods still add
// to the results, since a const object may change what its reference members refer to.
class FormBuilder {
public:
    FormBuilder(const Element& form, const FormCatalogue& catalogue, FormInfo& info,
                std::vector<std::pair<uint32_t, const Element*>>& subForms)
        : m_form(form), m_catalogue(catalogue), m_info(info), m_subForms(subForms)
    {
    }

    // Fills m_info on the way and returns the form's record. The order matters: id and index
    // first, then the background, which may already look up a picture, then the controls, and the
    // writing last.
    Bytes build()
    {
        m_form.allowAttributes({"ID", "INDEX", "WIDTH", "HEIGHT", "MINWIDTH", "MINHEIGHT", "TOOLTIP"});
        m_form.allowChildren({"BACKGROUND", "CONTROL"});
        m_info.id = m_form.requiredNumber("ID");
        m_info.index = m_form.requiredNumber("INDEX");
        // Index 0 is kept out because the catalogue answers 0 for a picture or font it does not
        // know. A form with index 0 could not be told apart from that answer.
        if (m_info.index == 0) m_form.fail("INDEX must name the PM and FM index of the form's window, not 0");

        TKL::Form form;
        // Without a BACKGROUND element the form keeps the toolkit's own background settings. With
        // one, all three values are set, and a missing TYPE means a plain colour.
        if (const Element* background = m_form.child("BACKGROUND")) {
            background->allowAttributes({"TYPE", "COLOUR", "PICTURE"});
            background->allowChildren({});
            form.setBackgroundType(panelType(*background));
            form.setBackgroundColour(background->number("COLOUR", TKL::DETAIL::PanelItem::kDefaultColour));
            form.setBackgroundPicture(picture(*background, "PICTURE"));
        }
        form.setSize(TKL::Size{m_form.signedNumber("WIDTH", TKL::Form::kDefaultWidth),
                               m_form.signedNumber("HEIGHT", TKL::Form::kDefaultHeight)});
        // Either attribute alone switches the minimum size on, and the other direction then gets
        // 0: MINWIDTH 300 without MINHEIGHT gives a minimum of 300 by 0.
        if (m_form.has("MINWIDTH") || m_form.has("MINHEIGHT"))
            form.setMinimumSize(true, TKL::Size{m_form.signedNumber("MINWIDTH", 0), m_form.signedNumber("MINHEIGHT", 0)});
        form.setTooltip(GP::toWideString(m_form.string("TOOLTIP")));

        // Keys must be unique within this form only. The set lives for one build, so two forms may
        // use the same key.
        std::set<uint32_t> keys;
        for (const Element& c : m_form.children) {
            if (c.name != "CONTROL") continue;
            std::unique_ptr<TKL::Control> control = buildControl(c);
            // This test has to stay ahead of addControl: the unique_ptr is empty once it has been
            // moved, and the message still asks the control for its id.
            if (!keys.insert(uint32_t(control->getId())).second)
                c.fail("key " + std::to_string(control->getId()) + " is used twice in this form");
            form.addControl(std::move(control));
        }
        // The list is taken from the finished form, not from the elements, so it shows the type
        // names the controls really hold. For a value edit that is the toolkit's registered name
        // and not the text of TYPE.
        for (const auto& control : form.controls())
            m_info.controls.emplace_back(uint32_t(control->getId()), control->typeName());
        // record hands the lambda a stream and gives back the bytes written to it. The lambda's
        // result tells whether each write went through.
        return record([&](GP::Stream& s) { return form.write(s); });
    }

private:
    // Shared by the form's background and every PANEL element, so both take the same four numbers.
    // A missing TYPE means a colour, not an empty panel.
    uint32_t panelType(const Element& e) const
    {
        const uint32_t type = e.number("TYPE", TKL::TextPanelColour);
        if (type > TKL::TextPanelPictureFitted) e.fail("TYPE must be 0 (none), 1 (colour), 2 (picture) or 3 (fitted picture)");
        return type;
    }

    // Reads a picture id, checks it and notes it in m_info.pictures. A missing attribute or 0
    // means no picture and is not noted. The picture must exist and lie in the same index as the
    // form: a form with INDEX 3 that names a picture of index 5 is refused. The id is inserted
    // after both checks, so the set holds only pictures that passed them; naming one twice leaves
    // a single entry.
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

    // The same rule as for pictures, against the font catalogue. The form's one INDEX serves both,
    // so a font has to carry the same index number as the form's pictures.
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
        // A control without a PANEL child leaves the panel as the caller set it up. switchPart
        // relies on this: it chooses its own panel type before the call and a PANEL element then
        // overrides it.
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
        // The whole text must be a finite number. "0.18" passes, "12px" fails because strtof stops
        // at the p, and "1e99" fails because it overflows a float to infinity. The empty text
        // needs its own test: strtof then stops at the terminating zero, just as it does after a
        // good number.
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
        // PANEL and TEXT are siblings below the given element. For the two lists that element is
        // HEADER or CELLS, for other controls the CONTROL itself. Without a TEXT child the panel's
        // font, alignment, margins and text stay as they were.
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
                // The four numbers stand in the order left, right, top, bottom, not clockwise: 4 2
                // 1 0 means 4 at the left, 2 at the right, 1 above and 0 below. Without MARGINS
                // the panel keeps its own.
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
        // Only a backslash followed by n is turned into a line feed; the extra step of i skips the
        // n. A backslash before any other character, or at the very end, stays as it is. After two
        // backslashes and an n, the first backslash stays and the second one makes the line feed.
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
        // Only the lossy flag is wanted here. The narrowed text is thrown away and the wide one
        // returned, since the panel takes wide text and narrows it when it is written.
        GP::narrowFromWide(wide.c_str(), 0, &lossy);
        if (lossy) t.fail("the text \"" + t.text + "\" holds a character that Windows-1252 does not have");
        return wide;
    }

    // Works in three steps: find the type, let its case make the control and check its own
    // attributes, then set what all controls share. A case must leave a control behind, because
    // the shared part uses it without a test. A new type needs a table entry, a case, and its
    // attribute names in the allowed list.
    std::unique_ptr<TKL::Control> buildControl(const Element& c)
    {
        const std::string typeName = c.requiredString("TYPE");
        const ControlType* type = nullptr;
        // Both loops run to their end, so a name standing in both tables would get the
        // application's entry, as that table is searched last. At present no name occurs twice.
        for (const ControlType& t : kControlTypes)
            if (typeName == t.name) type = &t;
        for (const ControlType& t : kApplicationControlTypes)
            if (typeName == t.name) type = &t;
        if (!type) c.fail("unknown control type \"" + typeName + "\"");
        // A selector entry whose sub-type is "Slider" makes a slider (the
        // factory tries the sub-type first) and carries the slider's part.
        static constexpr ControlType kSlider{"Slider", ClassPart::Slider};
        // The phase meter is a slider of its own type and reads the same part.
        if ((typeName == "Selector" || typeName == "selector.dll") &&
            (c.string("SUBTYPE") == "Slider" || c.string("SUBTYPE") == "Sorvane.PhaseTempo"))
            type = &kSlider;
        // Refusing such a type before the switch is what keeps the pointer below valid: the
        // NotWritten case makes no control.
        if (type->part == ClassPart::NotWritten)
            c.fail("the records of control type \"" + typeName + "\" are not written by this compiler");

        // The attributes common to all controls. Each case adds those it reads, and the complete
        // list is checked after the switch, so an attribute read in a helper such as switchPart
        // has to be named in every case that calls the helper.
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
        case ClassPart::ButtonMenu2: {
            allowed.insert(allowed.end(), {"OFFSET", "VALUE", "TOGGLE", "HOVERFRAMES", "PRESSEDFRAMES", "DISABLEDFRAME",
                                           "LEFTBUTTONONLY", "MODE", "REPEATINTERVAL", "REPEATDELAY", "DOUBLECLICK", "LINK",
                                           "FOLLOW"});
            c.allowChildren({"PANEL", "TEXT", "ENTRY", "SEPARATOR"});
            // The menu's bytes follow the switch part directly, so the switch part must be
            // complete and come first. Both read their attributes from the same CONTROL element.
            Bytes part = switchPart(c);
            const Bytes menu = buttonMenu2Part(c);
            part.insert(part.end(), menu.begin(), menu.end());
            control = std::make_unique<RecordedControl>(typeName, std::move(part));
            break;
        }
        case ClassPart::ButtonMenu: {
            // The switch part, then the button's own (version 2 with the
            // caption-follows-selection byte) and its popup menu's record,
            // written by the toolkit's own menu.
            allowed.insert(allowed.end(), {"OFFSET", "VALUE", "TOGGLE", "HOVERFRAMES", "PRESSEDFRAMES", "DISABLEDFRAME",
                                           "LEFTBUTTONONLY", "MODE", "REPEATINTERVAL", "REPEATDELAY", "DOUBLECLICK", "LINK",
                                           "FOLLOW"});
            c.allowChildren({"PANEL", "TEXT", "ENTRY"});
            Bytes part = switchPart(c);
            // Differs from buttonMenu2Part in two ways: FOLLOW is on when the attribute is
            // missing, and the entries go through a real popup menu, which writes them itself.
            // Only ENTRY children are taken, as PANEL and TEXT stand in the same list and belong
            // to the switch part.
            const Bytes menu = record([&](GP::Stream& s) {
                bool good = s.writeInt32(2) == 4;
                good = s.writeInt8(c.flag("FOLLOW", true)) == 1 && good;
                TKL::PopupMenu popup;
                for (const Element& e : c.children) {
                    if (e.name != "ENTRY") continue;
                    e.allowAttributes({"CAPTION", "VALUE"});
                    e.allowChildren({});
                    popup.addItem(GP::toWideString(e.string("CAPTION")), {}, e.signedNumber("VALUE", 0));
                }
                return popup.write(s) && good;
            });
            part.insert(part.end(), menu.begin(), menu.end());
            control = std::make_unique<RecordedControl>(typeName, std::move(part));
            break;
        }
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
        case ClassPart::Selector:
            allowed.insert(allowed.end(), {"PICTURE", "MINIMUM", "MAXIMUM", "STEPS", "KNOB", "VERTICAL", "KEYBOARD",
                                           "DISABLEDFRAME", "INPUTMODE", "SENSITIVITY", "HANDLEMARGIN", "ROTARYOFFSET",
                                           "ENDLESS", "FINEFACTOR", "DEFAULT", "RESETGESTURE"});
            c.allowChildren({"PANEL"});
            control = selector(c, typeName);
            break;
        case ClassPart::ValueEdit:
            allowed.insert(allowed.end(), {"KIND", "MINIMUM", "MAXIMUM", "FORMAT", "EDITABLE", "EMPTYWHENZERO", "DRAGMODE",
                                           "SENSITIVITY", "KEYBOARDSTEP", "DISABLEDFRAME"});
            c.allowChildren({"PANEL", "TEXT"});
            control = valueEdit(c);
            break;
        case ClassPart::SubForm:
            allowed.insert(allowed.end(), {"CLASS", "FORM"});
            c.allowChildren({});
            // Unlike the stacked form below, this goes through subFormPart, which also puts a form
            // id other than 0 on the caller's list.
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
            // formPart is called directly, so this control adds nothing to the caller's list of
            // sub-forms.
            control = std::make_unique<RecordedControl>(typeName, formPart(c.string("CLASS"), 0));
            break;
        case ClassPart::List:
            allowed.insert(allowed.end(), {"SELECTION", "COLUMNGAP", "ROWGAP", "ICONGAP", "TRACKCOLOUR", "THUMBCOLOUR",
                                           "SELECTEDCOLOUR", "MARKEDCOLOUR", "BANDCOLOUR", "GRID", "GRIDCOLOUR",
                                           "ICONA", "ICONB", "SORTABLE", "HIGHLIGHTUNDERTEXT"});
            c.allowChildren({"HEADER", "CELLS"});
            control = listControl(c, typeName);
            break;
        case ClassPart::List2:
            allowed.insert(allowed.end(), {"SELECTION", "COLUMNWIDTH", "COLUMNSPACING", "ROWSPACING", "ICONGAP", "ICON1",
                                           "ICON2", "SORTABLE", "HEADERSHOWN", "DRAG", "DROPONROWS", "SELECTIONCOLOUR",
                                           "HIGHLIGHTCOLOUR", "BACKGROUNDCOLOUR", "THUMBCOLOUR", "TRACKCOLOUR"});
            c.allowChildren({"HEADER", "CELLS"});
            control = list2Control(c);
            break;
        case ClassPart::Slider: {
            // The toolkit's own slider and writer.
            allowed.insert(allowed.end(), {"PICTURE", "MINIMUM", "MAXIMUM", "STEPS", "DEFAULT", "KNOB", "VERTICAL",
                                           "KEYBOARD", "SENSITIVITY", "FINE"});
            c.allowChildren({"PANEL"});
            auto slider = std::make_unique<TKL::SliderControl>(TKL::SliderControl::FactoryMade{}, typeName);
            // The slider is filled through its setters, and the defaults given here describe a
            // vertical slider from 0 to 1 with 255 steps. A selector whose sub-type makes it a
            // slider also lands here, and keeps the selector's type name and sub-type.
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
        // Present so that the switch names every class part; the check above the switch means it
        // is never reached.
        case ClassPart::NotWritten:
            break;
        }
        // Checked only now because the list is not complete until the case has added its own
        // names.
        c.allowAttributes(allowed);

        const uint32_t key = c.requiredNumber("KEY");
        if (key == 0) c.fail("control key 0: a control needs a key of 1 or more");
        // Ids are signed 32-bit numbers in the toolkit, so a key of 3000000000 would turn negative
        // in the cast below.
        if (key > 0x7FFFFFFF) c.fail("control key " + std::to_string(key) + " is above 2147483647");
        control->setId(int32_t(key));
        control->setSubTypeName(c.string("SUBTYPE"));
        const std::vector<int32_t> r = c.numbers("RECT", 4);
        control->setRect(UIA::Rect{r[0], r[1], r[2], r[3]});
        // The control base's own default: a control covers nothing unless
        // its record says so.
        control->setTransparent(c.flag("TRANSPARENT", true));
        // Two numbers in one: the low four bits anchor across, the rest down. 33 (0x21) means 1
        // across and 2 down and passes; 20 (0x14) has 4 across and is refused. The upper half is
        // compared without a mask, so a stray higher bit is refused too: 256 gives 16 there.
        const uint32_t anchor = c.number("ANCHOR", TKL::Control::AnchorNone);
        if ((anchor & 0xF) > TKL::Control::AnchorCentre || (anchor >> 4) > TKL::Control::AnchorCentre)
            c.fail("ANCHOR=\"" + c.string("ANCHOR") + "\": each half (bits 0-3 across, bits 4 and up down) is 0 to 3");
        control->setAnchor(anchor);
        // The fallback is the layer of the control just made, not a fixed number, so a type whose
        // default differs, such as the shade area, keeps it when LAYER is missing.
        const uint32_t layer = c.number("LAYER", control->layer());
        if (layer > TKL::Control::kMaxLayer) c.fail("layer " + std::to_string(layer) + " is above 7");
        control->setLayer(layer);
        control->setTooltip(GP::toWideString(c.string("TOOLTIP")));
        return control;
    }

    // The list's own writer: a HEADER and a CELLS element, each with a PANEL
    // and a TEXT, give its two text panels.
    std::unique_ptr<TKL::Control> listControl(const Element& c, const std::string& typeName) const
    {
        auto list = std::make_unique<TKL::ListControl>();
        list->setTypeName(typeName);
        // Both parts are optional, and a missing one leaves that text panel with the list's own
        // look. Each helper call gets the HEADER or CELLS element, so an error in it is reported
        // there and not at the control.
        for (const char* part : {"HEADER", "CELLS"}) {
            if (const Element* e = c.child(part)) {
                e->allowAttributes({});
                e->allowChildren({"PANEL", "TEXT"});
                fillTextPanel(*e, std::string(part) == "HEADER" ? list->headerPanel() : list->cellPanel());
            }
        }
        const uint32_t selection = c.number("SELECTION", TKL::ListControl::SelectSingle);
        if (selection > TKL::ListControl::SelectMultiple) c.fail("SELECTION must be 0 (none), 1 (single) or 2 (multiple)");
        list->setSelectionMode(int32_t(selection));
        // The fallbacks are read from the fresh list itself, so a missing attribute writes back
        // the value it already has and a changed toolkit default is followed without a change
        // here.
        list->setColumnGap(c.signedNumber("COLUMNGAP", list->columnGap()));
        list->setRowGap(c.signedNumber("ROWGAP", list->rowGap()));
        list->setIconGap(c.signedNumber("ICONGAP", list->iconGap()));
        list->setTracksColour(c.number("TRACKCOLOUR", list->trackColour()));
        list->setPanelsColour(c.number("THUMBCOLOUR", TKL::DETAIL::ScrollablePane::kThumbColour));
        list->setSelectedColour(c.number("SELECTEDCOLOUR", list->selectedColour()));
        list->setMarkedColour(c.number("MARKEDCOLOUR", list->markedColour()));
        list->setBandColour(c.number("BANDCOLOUR", list->bandColour()));
        list->setGridLines(c.flag("GRID", false));
        list->setGridColour(c.number("GRIDCOLOUR", list->gridColour()));
        // Both icons go through the same check as other pictures and are noted among the form's
        // pictures; 0 means no icon.
        list->setIconPictures(picture(c, "ICONA"), picture(c, "ICONB"));
        list->setSortable(c.flag("SORTABLE", true));
        list->setHighlightUnderText(c.flag("HIGHLIGHTUNDERTEXT", false));
        return list;
    }

    // The generic list's own writer: HEADER and CELLS (a PANEL and a TEXT
    // each) give the header's and the cells' looks; rows and columns are
    // the owner's at run time.
    std::unique_ptr<TKL::Control> list2Control(const Element& c) const
    {
        auto list = std::make_unique<TKL::ListControl2>();
        for (const char* part : {"HEADER", "CELLS"}) {
            if (const Element* e = c.child(part)) {
                e->allowAttributes({});
                e->allowChildren({"PANEL", "TEXT"});
                if (std::string(part) == "HEADER")
                    fillTextPanel(*e, list->headerItem());
                else
                    fillTextPanel(*e, list->cellItem());
            }
        }
        const uint32_t selection = c.number("SELECTION", TKL::DETAIL::ListControlDefImpl::SelectSingle);
        if (selection > TKL::DETAIL::ListControlDefImpl::SelectMultiple)
            c.fail("SELECTION must be 0 (none), 1 (single) or 2 (multiple)");
        list->setSelectionMode(selection);
        // Width and spacings are read before any of them is set, because the two checks below
        // weigh sums and not single values.
        const int32_t width = c.signedNumber("COLUMNWIDTH", list->defaultColumnWidth());
        const int32_t columnSpacing = c.signedNumber("COLUMNSPACING", list->getColumnSpacing());
        const int32_t rowSpacing = c.signedNumber("ROWSPACING", list->getRowSpacing());
        // The distance from one column to the next is width plus spacing and must be at least 1.
        // Spacing may be negative: a width of 20 with -19 passes, with -20 it is refused. The sum
        // is made in 64 bits, so extreme values cannot overflow. Rows follow the same rule with
        // the list's default row height, which no attribute changes.
        if (int64_t(width) + columnSpacing < 1) c.fail("COLUMNWIDTH and COLUMNSPACING leave no room for a column");
        if (int64_t(list->defaultRowHeight()) + rowSpacing < 1) c.fail("ROWSPACING leaves no room for a row");
        list->setColumnSpacing(columnSpacing);
        list->setDefaultColumnWidth(width);
        list->setRowSpacing(rowSpacing);
        list->setIconGap(c.signedNumber("ICONGAP", list->iconGap()));
        list->setIconPictures(picture(c, "ICON1"), picture(c, "ICON2"));
        list->setSortable(c.flag("SORTABLE", true));
        list->setHeaderShown(c.flag("HEADERSHOWN", true));
        list->setDragEnabled(c.flag("DRAG", false));
        list->setDropOnRows(c.flag("DROPONROWS", false));
        list->setSelectionColour(c.number("SELECTIONCOLOUR", list->cellItem().selectionColour()));
        list->setHighlightColour(c.number("HIGHLIGHTCOLOUR", list->cellItem().highlightColour()));
        // These three colours are set only when given, so the list otherwise keeps its own. The
        // fallback 0 is never used, because has was asked first.
        if (c.has("BACKGROUNDCOLOUR")) list->setBackgroundColour(c.number("BACKGROUNDCOLOUR", 0));
        if (c.has("THUMBCOLOUR")) list->setPanelsColour(c.number("THUMBCOLOUR", 0));
        if (c.has("TRACKCOLOUR")) list->setTracksColour(c.number("TRACKCOLOUR", 0));
        return list;
    }

    // Lays out the switch record, which also forms the first half of both button menus. Panel,
    // offset and mode are read and checked before the writing starts. A changed field order or
    // size needs another part version, since the record carries no field names.
    Bytes switchPart(const Element& c) const
    {
        TKL::DETAIL::TextPanelItem panel;
        // Has to come before fillTextPanel: a switch without a PANEL element then has a colour
        // panel, while a PANEL element still decides for itself.
        panel.setType(TKL::TextPanelColour);
        fillTextPanel(c, panel);
        const std::vector<int32_t> offset = c.has("OFFSET") ? c.numbers("OFFSET", 2) : std::vector<int32_t>{1, 1};
        const uint32_t mode = c.number("MODE", 0);
        if (mode > 5) c.fail("MODE must lie between 0 and 5");
        // In each line the write stands to the left of "&& good", so it runs even after an earlier
        // one has failed. Turned round, the first failure would skip all later fields. The other
        // part writers here follow the same pattern.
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
            // A narrow string takes four bytes more than its characters: "ab" has to report 6, and
            // an empty LINK still 4.
            return s.writeNarrowString(link) == 4 + link.size() && good;
        });
    }

    // After the switch part: version 2, caption-follows-selection, the
    // popup's common record, popup version 1 and the top-level entries
    // (ENTRY with CAPTION and VALUE, SEPARATOR) in their order.
    Bytes buttonMenu2Part(const Element& c) const
    {
        // The entries are gathered first because their number is written ahead of them, and
        // counting c.children would include PANEL and TEXT. The pointers refer into c, which
        // outlives this call.
        std::vector<const Element*> entries;
        for (const Element& e : c.children) {
            if (e.name == "ENTRY") {
                e.allowAttributes({"CAPTION", "VALUE"});
                e.allowChildren({});
                entries.push_back(&e);
            } else if (e.name == "SEPARATOR") {
                e.allowAttributes({});
                e.allowChildren({});
                entries.push_back(&e);
            }
        }
        return record([&](GP::Stream& s) {
            bool good = s.writeInt32(2) == 4;
            good = s.writeInt8(c.flag("FOLLOW", false)) == 1 && good;
            // A plain control with nothing set supplies the popup's common record, so all its
            // values are the toolkit's defaults.
            TKL::Control popup;
            good = popup.write(s) && good;
            good = s.writeInt32(1) == 4 && good;
            good = s.writeInt32(int32_t(entries.size())) == 4 && good;
            for (const Element* e : entries) {
                // A separator is the single byte 1 and nothing more. An entry is the byte 0, its
                // caption and its value: the caption "On" takes 1 + 6 + 4 = 11 bytes.
                const bool separator = e->name == "SEPARATOR";
                good = s.writeInt8(separator ? 1 : 0) == 1 && good;
                if (separator) continue;
                const std::string caption = e->string("CAPTION");
                good = s.writeNarrowString(caption) == 4 + caption.size() && good;
                good = s.writeInt32(e->signedNumber("VALUE", 0)) == 4 && good;
            }
            return good;
        });
    }

    Bytes textEditPart(const Element& c) const
    {
        TKL::DETAIL::TextPanelItem panel;
        fillTextPanel(c, panel);
        // The version is asked from the toolkit at each call, so the writing version must be set
        // before the form is compiled. Version 4 ends after the panel, 5 adds four flags and 6 a
        // fifth; an older version leaves the later flags out of the record.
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
        // Looked up before the record is begun, so that an unknown picture is refused first. The
        // part is five 32-bit numbers, 20 bytes in all: part version, reference version, picture
        // id, range and overlay frames.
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

    // The toolkit's own selector and its writer.
    std::unique_ptr<TKL::Control> selector(const Element& c, const std::string& typeName) const
    {
        auto s = std::make_unique<TKL::SelectorControl>(TKL::SelectorControl::FactoryMade{}, typeName);
        fillPanel(c, s->panel());
        s->setPictureId(picture(c, "PICTURE"));
        // MINIMUM may be greater than MAXIMUM, which turns the direction round; only equal bounds
        // are refused.
        const float lo = real(c, "MINIMUM", 0.0f), hi = real(c, "MAXIMUM", 1.0f);
        if (lo == hi) c.fail("MINIMUM and MAXIMUM must differ (the value is divided by their distance)");
        const uint32_t steps = c.number("STEPS", 1);
        // The upper limit comes from the cast to a signed number in setStepCount below.
        if (steps == 0 || steps > 0x7FFFFFFF) c.fail("STEPS must lie between 1 and 2147483647");
        const uint32_t mode = c.number("INPUTMODE", TKL::SelectorControl::InputRelative);
        if (mode > TKL::SelectorControl::InputRotary) c.fail("INPUTMODE must be 0 (relative), 1 (absolute) or 2 (rotary)");
        const uint32_t gesture = c.number("RESETGESTURE", TKL::SelectorControl::ResetBipolarDoubleClick);
        if (gesture > TKL::SelectorControl::ResetRightClick) c.fail("RESETGESTURE must lie between 0 and 4");
        s->setMaximum(hi);
        s->setMinimum(lo);
        s->setStepCount(int32_t(steps));
        s->setKnob(c.flag("KNOB", false));
        s->setVertical(c.flag("VERTICAL", true));
        s->setKeyboard(c.flag("KEYBOARD", false));
        s->setDisabledFrame(c.flag("DISABLEDFRAME", false));
        s->setInputMode(mode);
        s->setDragSensitivity(real(c, "SENSITIVITY", 1.0f));
        s->setHandleMargin(c.number("HANDLEMARGIN", 8));
        const std::vector<int32_t> offset = c.has("ROTARYOFFSET") ? c.numbers("ROTARYOFFSET", 2) : std::vector<int32_t>{2, 2};
        s->setRotaryOffsets(uint32_t(offset[0]), uint32_t(offset[1]));
        s->setEndless(c.flag("ENDLESS", false));
        s->setFineFactor(real(c, "FINEFACTOR", 0.2f));
        s->setResetGesture(gesture);
        // Without DEFAULT the value nearest to 0 within the range is taken: 0 for -1 to 1, 20 for
        // 20 to 100, -5 for -10 to -5. The bounds are sorted with min and max because std::clamp
        // requires the lower one first, and a reversed range is allowed here.
        s->setDefaultValue(real(c, "DEFAULT", std::clamp(0.0f, std::min(lo, hi), std::max(lo, hi))));
        return s;
    }

    // The toolkit's own value edit and its writer.
    std::unique_ptr<TKL::Control> valueEdit(const Element& c) const
    {
        auto e = std::make_unique<TKL::ValueEditControl>(TKL::ValueEditControl::FactoryMade{},
                                                         TKL::ValueEditControl::registeredTypeName());
        fillTextPanel(c, e->textPanel());
        const uint32_t kind = c.number("KIND", TKL::EditValue::TypeFloat);
        if (kind > TKL::EditValue::TypeDouble)
            c.fail("KIND must be 0 (float), 1 (integer), 2 (7-bit), 3 (channel) or 4 (double)");
        const uint32_t drag = c.number("DRAGMODE", TKL::ValueEditControl::DragLinear);
        if (drag > TKL::ValueEditControl::DragLogarithmic) c.fail("DRAGMODE must be 0 (none), 1 (linear) or 2 (decades)");
        e->setValueType(kind);
        // One object serves both bounds and is overwritten in between. A bound not given in the
        // file is not set at all, so the control keeps its own; the fallbacks passed to real are
        // therefore never used.
        TKL::EditValue bound;
        if (c.has("MINIMUM")) {
            bound.setDouble(real(c, "MINIMUM", 0.0f));
            e->setMinimum(bound);
        }
        if (c.has("MAXIMUM")) {
            bound.setDouble(real(c, "MAXIMUM", 1.0f));
            e->setMaximum(bound);
        }
        if (c.has("FORMAT")) e->setFormat(c.string("FORMAT"));
        e->setEditable(c.flag("EDITABLE", false));
        e->setEmptyWhenZero(c.flag("EMPTYWHENZERO", false));
        e->setDragMode(drag);
        e->setDragSensitivity(real(c, "SENSITIVITY", 0.2f));
        e->setKeyboardStep(c.flag("KEYBOARDSTEP", false));
        e->setDisabledFrame(c.flag("DISABLEDFRAME", false));
        // The text stays the panel's until the owner sets a value.
        return e;
    }

    // Notes each reference to another form together with the element that makes it; whether that
    // form exists is not checked here. The list keeps a plain pointer, so the element tree has to
    // outlive it. Two controls naming the same form give two entries, and 0 means no form and
    // gives none.
    Bytes subFormPart(const Element& c) const
    {
        const uint32_t formId = c.number("FORM", 0);
        if (formId != 0) m_subForms.emplace_back(formId, &c);
        return formPart(c.string("CLASS"), formId);
    }

    // The layout shared by sub-forms and stacked sub-forms: part version, class name, form id. It
    // is static and leaves the caller's list alone, so a caller that wants the reference noted has
    // to go through subFormPart.
    static Bytes formPart(const std::string& formClass, uint32_t formId)
    {
        return record([&](GP::Stream& s) {
            bool good = s.writeInt32(int32_t(kSubFormPartVersion)) == 4;
            good = s.writeNarrowString(formClass) == 4 + formClass.size() && good;
            return s.writeInt32(int32_t(formId)) == 4 && good;
        });
    }

    // Both colours fall back to the same default. The background starts as the toolkit's plain
    // panel item, is changed only by a PANEL child, and is written last, after the two colours and
    // the mode.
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
    // Belongs to the caller and is only appended to, so entries it already holds stay in place
    // when another form is compiled with the same list.
    std::vector<std::pair<uint32_t, const Element*>>& m_subForms;
};

} // namespace

// The names in table order, older names included. "Tree View" is among them although buildControl
// refuses it, and the application's own types are not. The list is made on the first call and the
// same object returned from then on, so the reference stays valid.
const std::vector<std::string>& toolkitControlTypes()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const ControlType& t : kControlTypes) out.emplace_back(t.name);
        return out;
    }();
    return names;
}

// info and subForms are filled while the form is being built, so they are complete only once the
// bytes have been returned. subForms points into form, which the caller must keep for as long as
// the list is used.
Bytes compileForm(const Element& form, const FormCatalogue& catalogue, FormInfo& info,
                  std::vector<std::pair<uint32_t, const Element*>>& subForms)
{
    if (form.name != "FORM") form.fail("the root element of a form file is <FORM>, not <" + form.name + ">");
    return FormBuilder(form, catalogue, info, subForms).build();
}

} // namespace ResourceCompiler
