#include "Base/GUI/Dialogs/ToolkitDialogs.h"

#include "Base/GUI/Dialogs/DialogKeys.h"
#include "Base/GUI/Dialogs/DialogModule.h"
#include "Base/GUI/Dialogs/FileDialogBrowser.h"
#include "Base/GUI/Dialogs/SorvaneDialogBase.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/Dialog.h"
#include "libs/tkl/Font.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormContainer.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/ScrollablePaneControl.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/uia/Application.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyNames.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Timer.h"
#include "libs/uia/WindowParams.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <future>
#include <vector>

using Hcy::GP::String;
namespace TKL = Hcy::TKL;
namespace UIA = Hcy::UIA;

namespace {

// Fonts and pictures of the dialogs' forms.
constexpr uint32_t kTextFont = 5000;
constexpr uint32_t kButtonFont = 5001;
constexpr uint32_t kFieldFont = 5002;
constexpr uint32_t kButtonPicture = 5026;
constexpr uint32_t kCheckPicture = 5027;
constexpr uint32_t kFieldPicture = 5028;

// The message box form's places: the text field (above the check box and
// the button row), the check box and the button row's left, middle and
// right places.
constexpr UIA::Rect kTextRect{68, 15, 398, 96};
constexpr UIA::Rect kCheckRect{236, 100, 398, 116};
constexpr UIA::Rect kButtonRects[3] = {{152, 136, 230, 158}, {236, 136, 314, 158}, {320, 136, 398, 158}};
// The folder prompt's message lines, folder field, OK and Cancel.
constexpr UIA::Rect kPromptMessageRect{68, 15, 398, 55};
constexpr UIA::Rect kFolderRect{68, 66, 398, 88};
constexpr UIA::Rect kOkRect{236, 136, 314, 158};
constexpr UIA::Rect kCancelRect{320, 136, 398, 158};

// The file dialog's places: the folder shown and "Up", the list's rows,
// the name field, and the bottom row's filter or new-folder button.
constexpr UIA::Rect kPathRect{8, 6, 330, 24};
constexpr UIA::Rect kUpRect{336, 4, 402, 24};
constexpr int32_t kListTop = 28, kRowHeight = 14;
constexpr UIA::Rect kNameRect{8, 112, 402, 132};
constexpr UIA::Rect kChoiceRect{8, 136, 230, 158};

// Run-time controls have negative ids. On the message box form the text,
// check box and buttons replace the form's own controls of those places,
// whose ids are these negated.
constexpr int32_t kTextId = -7;
constexpr int32_t kCheckId = -4;
constexpr int32_t kFolderId = -2;
constexpr int32_t kButtonIds[3] = {-10, -8, -9};

// A label that answers a click: pressed by the left button, clicked when
// the button comes up over it.
class ButtonLabel : public TKL::LabelControl {
public:
    ButtonLabel(int32_t id, uint32_t picture, std::function<void()> onClick)
        : LabelControl(4, "Label", id), m_onClick(std::move(onClick))
    {
        setPanelType(TKL::TextPanelPictureFitted);
        setPictureId(picture);
    }
    bool handleEvent(int32_t type, void* event) override
    {
        if (type != UIA::EventMouse) return LabelControl::handleEvent(type, event);
        const auto& mouse = *static_cast<const UIA::MouseEvent*>(event);
        if (mouse.button != UIA::MouseLeft) return false;
        if (mouse.action == UIA::MouseDown || mouse.action == UIA::MouseDoubleClick) {
            m_pressed = true;
            captureMouse();
            if (!m_checkBox) setFrameIndex(1);
            return true;
        }
        const bool clicked = m_pressed && getRect().contains(UIA::Point{mouse.x, mouse.y});
        m_pressed = false;
        releaseMouseCapture();
        setFrameIndex(m_checked ? 1 : 0);
        if (clicked && m_onClick) m_onClick();
        return true;
    }
    void setOnClick(std::function<void()> onClick) { m_onClick = std::move(onClick); }
    // A check box shows its state, not the press.
    void makeCheckBox() { m_checkBox = true; }
    // The check box keeps its state in the frame shown.
    void setChecked(bool checked)
    {
        m_checked = checked;
        setFrameIndex(checked ? 1 : 0);
    }
    bool checked() const { return m_checked; }

private:
    std::function<void()> m_onClick;
    bool m_pressed = false;
    bool m_checked = false;
    bool m_checkBox = false;
};

TKL::LabelControl* addText(TKL::Form& form, int32_t id, const UIA::Rect& rect, uint32_t font, const String& text)
{
    auto label = std::make_unique<TKL::LabelControl>(1, "Label", id);
    label->setPanelType(TKL::TextPanelNone);
    label->setFont(font);
    label->setAlignment(0);
    label->setVerticalAlignment(0);
    label->setTextString(text);
    label->setRect(rect);
    return static_cast<TKL::LabelControl*>(form.addControl(std::move(label)));
}

ButtonLabel* addButton(TKL::Form& form, int32_t id, const UIA::Rect& rect, const String& caption,
                       std::function<void()> onClick)
{
    auto button = std::make_unique<ButtonLabel>(id, kButtonPicture, std::move(onClick));
    button->setFont(kButtonFont);
    button->setAlignment(1);
    button->setVerticalAlignment(1);
    button->setTextString(caption);
    button->setRect(rect);
    button->setLayer(3);
    return static_cast<ButtonLabel*>(form.addControl(std::move(button)));
}

// A row of a dialog's list: the vertical wheel scrolls the list, the left
// button's events go to the row's own handling.
class ListRowLabel : public TKL::LabelControl {
public:
    ListRowLabel(int32_t id, std::function<void(int32_t delta)> onWheel)
        : LabelControl(1, "Label", id), m_onWheel(std::move(onWheel))
    {
    }
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == UIA::EventMouseWheel) {
            const auto& wheel = *static_cast<const UIA::WheelEvent*>(event);
            if (!wheel.vertical) return false;
            m_onWheel(wheel.delta);
            return true;
        }
        if (type != UIA::EventMouse) return LabelControl::handleEvent(type, event);
        const auto& mouse = *static_cast<const UIA::MouseEvent*>(event);
        if (mouse.button != UIA::MouseLeft) return false;
        onLeftButton(mouse);
        return true;
    }

protected:
    virtual void onLeftButton(const UIA::MouseEvent& mouse) = 0;

private:
    std::function<void(int32_t)> m_onWheel;
};

// One row of the file list: a press selects it, a double click opens it.
class RowLabel : public ListRowLabel {
public:
    RowLabel(int32_t id, std::function<void(bool twice)> onPress, std::function<void(int32_t delta)> onWheel)
        : ListRowLabel(id, std::move(onWheel)), m_onPress(std::move(onPress))
    {
    }

protected:
    void onLeftButton(const UIA::MouseEvent& mouse) override
    {
        if (mouse.action == UIA::MouseDown) m_onPress(false);
        else if (mouse.action == UIA::MouseDoubleClick) m_onPress(true);
    }

private:
    std::function<void(bool)> m_onPress;
};

// One row of the print dialog's column list: a double click, a press and
// the release (where, in form coordinates), and the wheel.
class ColumnRowLabel : public ListRowLabel {
public:
    ColumnRowLabel(int32_t id, std::function<void()> onDoubleClick, std::function<void(int32_t y)> onRelease,
                   std::function<void(int32_t delta)> onWheel)
        : ListRowLabel(id, std::move(onWheel)), m_onDoubleClick(std::move(onDoubleClick)),
          m_onRelease(std::move(onRelease))
    {
    }

protected:
    void onLeftButton(const UIA::MouseEvent& mouse) override
    {
        if (mouse.action == UIA::MouseDoubleClick) {
            m_pressed = false;
            m_onDoubleClick();
        } else if (mouse.action == UIA::MouseDown) {
            m_pressed = true;
            captureMouse();
        } else if (mouse.action == UIA::MouseUp && m_pressed) {
            m_pressed = false;
            releaseMouseCapture();
            m_onRelease(mouse.y);
        }
    }

private:
    std::function<void()> m_onDoubleClick;
    std::function<void(int32_t)> m_onRelease;
    bool m_pressed = false;
};

// The dialog's form: the resource's background and pictures, the controls
// added at run time, and the dialog's keys (Return, Escape, characters)
// that no field being edited took. With a dialog key form registered the
// key and character events go through it (which leaves Return, Escape, Tab
// and characters to the toolkit while the dialog keys are off); the other
// keys then reach onKey.
class DialogForm : public TKL::Form {
public:
    std::function<void()> onReturn, onEscape;
    std::function<void(char16_t)> onChar;
    // Any other key; true when it was used.
    std::function<bool(uint32_t)> onKey;
    // Gives the form's window the keyboard; false while it cannot take it.
    std::function<bool()> takeKeyboard;
    // Each tick once the window has the keyboard.
    std::function<void()> onTick;

    bool handleEvent(int32_t type, void* event) override
    {
        // The window can take the keyboard only once the server shows it,
        // which is after its creation: the ticks ask until it has it.
        if (type == UIA::EventTimer && !m_hasKeyboard && takeKeyboard) m_hasKeyboard = takeKeyboard();
        if (type == UIA::EventTimer && m_hasKeyboard && onTick) onTick();
        if ((type == UIA::EventKeyDown || type == UIA::EventChar) && event) {
            if (!m_keyFormAsked) {
                m_keyFormAsked = true;
                m_keyForm = makeDialogKeyForm(&m_keys);
            }
            if (m_keyForm) {
                if (m_keyForm->handleEvent(type, event)) return true;
                if (type == UIA::EventKeyDown) {
                    const uint32_t key = static_cast<const UIA::KeyEvent*>(event)->keyCode & UIA::KeyCodeKeyMask;
                    const bool dialogKey = key == UIA::KeyEnter || key == UIA::KeyEscape || key == UIA::KeyTab;
                    if (!dialogKey && onKey && onKey(key)) return true;
                }
                return Form::handleEvent(type, event);
            }
        }
        if (type == UIA::EventKeyDown) {
            const uint32_t key = static_cast<const UIA::KeyEvent*>(event)->keyCode & UIA::KeyCodeKeyMask;
            if (key == UIA::KeyEnter && onReturn) {
                onReturn();
                return true;
            }
            if (key == UIA::KeyEscape && onEscape) {
                onEscape();
                return true;
            }
            if (onKey && onKey(key)) return true;
        }
        if (type == UIA::EventChar && onChar) {
            const char16_t unit = static_cast<const char16_t*>(event)[0];
            if (unit >= 0x20 && unit != 0x7F) onChar(unit);
            return true;
        }
        return Form::handleEvent(type, event);
    }

private:
    // What the key form asks of the dialog.
    class Keys : public DialogKeyCallback {
    public:
        explicit Keys(DialogForm& form) : m_form(form) {}
        bool onReturn() override { return run(m_form.onReturn); }
        bool onEscape() override { return run(m_form.onEscape); }
        bool onTab(bool) override { return m_form.onKey && m_form.onKey(UIA::KeyTab); }
        bool onCharacter(const char16_t* character) override
        {
            if (!m_form.onChar || !character) return false;
            if (character[0] >= 0x20 && character[0] != 0x7F) m_form.onChar(character[0]);
            return true;
        }

    private:
        static bool run(const std::function<void()>& action)
        {
            if (!action) return false;
            action();
            return true;
        }
        DialogForm& m_form;
    };

    bool m_hasKeyboard = false;
    Keys m_keys{*this};
    bool m_keyFormAsked = false;
    std::unique_ptr<TKL::Form> m_keyForm;
};

// The modal dialog around one DialogForm.
class FormDialog : public SorvaneDialogBase {
public:
    explicit FormDialog(TKL::ResourceManager* resources)
    {
        setResourceManager(resources);
        form.setResourceManager(resources);
        form.takeKeyboard = [this] { return childWindow().setFocus(); };
    }
    ~FormDialog() override
    {
        if (TKL::FormManager* manager = formManager()) manager->removeForm(&form);
    }
    // Loads the form resource: the background, the size and the resource's
    // controls as far as the toolkit knows their types.
    bool load(int32_t formId)
    {
        if (!form.loadResource(formId)) return false;
        formManager()->appendForm(&form, true);
        return true;
    }
    bool run(const String& title, const std::function<void(TKL::Dialog&)>& shown)
    {
        m_shown = shown;
        DialogCreationRecord record;
        record.title = title;
        runModal(record);
        return wasShown();
    }
    bool handleEvent(int32_t type, void* event) override
    {
        if (type == UIA::EventTimer && event && onTimer && onTimer(static_cast<UIA::TimerEvent*>(event)->handle))
            return true;
        const bool handled = SorvaneDialogBase::handleEvent(type, event);
        if (type == UIA::EventWindowCreated && m_shown) m_shown(*this);
        return handled;
    }

    DialogForm form;
    // The dialog's own timers; true when the timer was the caller's.
    std::function<bool(UIA::TimerNode*)> onTimer;

private:
    std::function<void(TKL::Dialog&)> m_shown;
};

int32_t measureWith(TKL::Font* font, std::u16string_view text) { return font ? font->measureText(text) : 0; }

// The message dialog's text: the lines drawn as a label draws them (the
// dialog font, top left, a pixel's margin around), in a pane that scrolls
// them with a vertical bar when they do not fit (the wheel, the bar's
// thumb and track, and the keys through scrollBy).
class MessageText : public TKL::ScrollablePaneControl {
public:
    MessageText(int32_t id, const UIA::Rect& rect, const String& lines) : ScrollablePaneControl("Label", id)
    {
        copyLookFrom();
        setVerticalBarMode(1);
        setHorizontalBarMode(0);
        setBarThickness(ToolkitDialogs::kMessageBarThickness);
        setPanelsColour(ToolkitDialogs::kMessageThumbColour);
        m_panel.setType(TKL::TextPanelNone);
        m_panel.setHorizontalAlignment(0);
        m_panel.setVerticalAlignment(0);
        m_panel.setText(lines);
        setTextFont(m_panel, kTextFont);
        setRect(rect);
    }
    ~MessageText() override { releaseTextPanel(m_panel); }
    MessageText(const MessageText&) = delete;
    MessageText& operator=(const MessageText&) = delete;

    void setForm(TKL::Form* form) override
    {
        ScrollablePaneControl::setForm(form);
        resolveTextPanel(m_panel);
        layout();
    }
    void detachFromForm() override
    {
        releaseTextPanel(m_panel);
        ScrollablePaneControl::detachFromForm();
    }
    void getContentSize(int32_t& width, int32_t& height) override
    {
        width = 0;
        height = m_panel.lineCount() * lineHeight() + m_panel.topMargin() + m_panel.bottomMargin();
    }
    int32_t getLineStep() override { return std::max(lineHeight(), 1); }
    void paint(UIA::Picture& picture) override
    {
        layout();
        {
            const UIA::Rect& view = viewport();
            UIA::PictureClipScope clip(picture, view);
            int32_t width = 0, height = 0;
            getContentSize(width, height);
            const UIA::Rect content{view.left, view.top + offsetY(), view.right, view.top + offsetY() + height};
            m_panel.drawText(picture, content, nullptr, false, 0);
        }
        ScrollablePaneControl::paint(picture);
    }
    // Lines on (positive) or back; pages of the field's height.
    void scrollBy(int32_t lines) { scrollTo(0, offsetY() - lines * getLineStep()); }
    void scrollPages(int32_t pages)
    {
        const int32_t page = std::max(viewport().height() - getLineStep(), getLineStep());
        scrollTo(0, offsetY() - pages * page);
    }
    void scrollToStart() { scrollTo(0, 0); }
    void scrollToEnd() { scrollTo(0, INT32_MIN / 2); }

private:
    int32_t lineHeight() const
    {
        const TKL::Font* font = m_panel.currentFont().get();
        return font ? font->lineHeight() : 0;
    }

    TKL::DETAIL::TextPanelItem m_panel;
};

// A field the user edits (caret, selection, clipboard) with the look the
// form's own folder field has in the resources (its font, panel picture,
// alignments and margins: the text centred in the field's height); the
// look below when the resources have no such field.
class EditField : public TKL::TextEditControl {
public:
    static constexpr int32_t kModelId = 2;

    EditField(int32_t id, const UIA::Rect& rect, const String& text, const TKL::TextEditControl* model)
    {
        setId(id);
        if (model) {
            setFont(model->getFont());
            textPanel().setType(model->textPanel().type());
            m_picture = model->textPanel().pictureId();
            textPanel().setHorizontalAlignment(model->textPanel().horizontalAlignment());
            textPanel().setVerticalAlignment(model->textPanel().verticalAlignment());
            for (int side = 0; side < 4; ++side) setMargin(side, model->margin(side));
        } else {
            setFont(kFieldFont);
            textPanel().setType(TKL::TextPanelPictureFitted);
            textPanel().setVerticalAlignment(1);
            const int32_t margins[4] = {4, 4, 2, 2};
            for (int side = 0; side < 4; ++side) setMargin(side, margins[side]);
        }
        // The text's margins are the field's own (margin()); the panel
        // keeps none.
        for (auto set : {&TKL::DETAIL::TextPanelItem::setLeftMargin, &TKL::DETAIL::TextPanelItem::setRightMargin,
                         &TKL::DETAIL::TextPanelItem::setTopMargin, &TKL::DETAIL::TextPanelItem::setBottomMargin})
            (textPanel().*set)(0);
        // A skin whose field picture has a focus frame shows it while the
        // field edits.
        setShowFocusFrame(true);
        setTextString(text);
        setRect(rect);
        setLayer(2);
    }
    // The form's folder field, the model of a field made in its place (the
    // caller deletes it from the form then); null without one.
    static const TKL::TextEditControl* modelIn(TKL::Form& form)
    {
        return dynamic_cast<const TKL::TextEditControl*>(form.findControl(kModelId));
    }
    void showPicture() { setPanelPicture(textPanel(), m_picture); }
    // Editing with the caret after the text; false while it cannot begin.
    bool startEditing()
    {
        const UIA::Rect r = getRect();
        if (!beginEdit(UIA::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2})) return false;
        clearSelection();
        setCaret(int32_t(getText().size()));
        return true;
    }
    // Backspace with nothing typed: the field has nothing to take away, the
    // dialog may have a use for it.
    std::function<void()> onEmptyBackspace;

protected:
    bool onKey(int32_t type, void* event) override
    {
        if (type == UIA::EventKeyDown && event && onEmptyBackspace && state() == Editing && getText().empty() &&
            (static_cast<const UIA::KeyEvent*>(event)->keyCode & UIA::KeyCodeKeyMask) == KeyBackspace) {
            onEmptyBackspace();
            return true;
        }
        return TextEditControl::onKey(type, event);
    }

private:
    uint32_t m_picture = kFieldPicture;
};

// A dialog's field, editing from the dialog's first tick on (once its
// window has the keyboard). Its text follows into `typed` (`changed` hears
// each change); a commit by Return calls `onReturn`, the editing ended
// without a commit (Escape) `onEscape`. Editing a key ended (Return that
// did not end the dialog, Tab) begins again at once, so the next key still
// reaches the field; editing that ended because the keyboard went to
// another window does not, as beginning would take the keyboard back: a
// click into the field resumes it.
class FieldEditing : public TKL::ControlListener {
public:
    FieldEditing(EditField* field, String& typed, std::function<void()> onReturn, std::function<void()> onEscape,
                 std::function<void()> changed = nullptr)
        : m_field(field), m_typed(typed), m_onReturn(std::move(onReturn)), m_onEscape(std::move(onEscape)),
          m_changed(std::move(changed))
    {
        m_field->addListener(this);
    }
    ~FieldEditing() override { m_field->removeListener(this); }
    FieldEditing(const FieldEditing&) = delete;
    FieldEditing& operator=(const FieldEditing&) = delete;

    // Each tick of the dialog whose window has the keyboard.
    void tick()
    {
        if (m_restart && !m_stopped && m_field->state() == TKL::TextEditControl::Idle)
            m_restart = !m_field->startEditing();
    }
    // The dialog ends: its field does not begin again.
    void stop() { m_stopped = true; }
    // A text put into the field by the dialog, the caret after it.
    void show(const String& text)
    {
        m_field->setTextString(text);
        if (m_field->state() != TKL::TextEditControl::Idle) m_field->setCaret(int32_t(text.size()));
    }

    bool onControlEvent(int32_t, int32_t type, void* event) override
    {
        if (type == TKL::TextEditControl::EventTextChanged) {
            m_typed = m_field->getText();
            if (m_changed) m_changed();
        }
        if (type == TKL::EventValueChanged && event) {
            const auto* commit = static_cast<const TKL::TextCommitEvent*>(event);
            m_typed = commit->text;
            m_committed = true;
            m_byKey = commit->causeType == UIA::EventKeyDown;
            const auto* key = static_cast<const UIA::KeyEvent*>(commit->cause);
            if (m_byKey && key && (key->keyCode & UIA::KeyCodeKeyMask) == UIA::KeyEnter && m_onReturn) m_onReturn();
        }
        if (type == TKL::EventTouchEnd) {
            const bool committed = m_committed;
            m_committed = false;
            if (!committed) {
                if (m_onEscape) m_onEscape();
                return false;
            }
            m_restart = m_byKey;
            tick();
        }
        return false;
    }

private:
    EditField* m_field;
    String& m_typed;
    std::function<void()> m_onReturn, m_onEscape, m_changed;
    bool m_committed = false, m_byKey = false, m_restart = true, m_stopped = false;
};

// What the browser could not do, in the user's words.
String problemText(const FileDialogBrowser& browser)
{
    const String path = u"\"" + browser.problemPath() + u"\"";
    String text;
    switch (browser.problem()) {
    case FileDialogBrowser::Problem::None: return {};
    case FileDialogBrowser::Problem::FolderUnreadable: text = u"The folder " + path + u" cannot be read."; break;
    case FileDialogBrowser::Problem::FileNotFound: text = u"The file " + path + u" does not exist."; break;
    case FileDialogBrowser::Problem::FolderNotFound: text = u"The folder " + path + u" does not exist."; break;
    case FileDialogBrowser::Problem::InvalidName: text = path + u" is not a valid name."; break;
    case FileDialogBrowser::Problem::FolderNotCreated: text = u"The folder " + path + u" could not be created."; break;
    }
    if (!browser.problemReason().empty()) text += u" (" + Hcy::GP::toWideString(browser.problemReason()) + u")";
    return text;
}

// The folder prompt's controls on its form (loaded already): the message
// in place of the form's two lines, the folder field in place of the
// form's, with its look, as wide as the browse button (which the prompt
// has not) leaves it; OK and Cancel, their clicks set by the caller.
struct PromptControls {
    EditField* field = nullptr;
    ButtonLabel* ok = nullptr;
    ButtonLabel* cancel = nullptr;
};

PromptControls composePrompt(TKL::Form& form, TKL::ResourceManager& resources, const String& text,
                             const String& folder)
{
    auto made = std::make_unique<EditField>(kFolderId, kFolderRect, folder, EditField::modelIn(form));
    for (int32_t id : {27, 28, 2, 3, 1, 4}) form.deleteControl(id);
    String message = text;
    if (TKL::FontManager* fonts = resources.getFontManager()) {
        TKL::Font* font = fonts->acquire(kTextFont);
        message = ToolkitDialogs::breakLines(message, kPromptMessageRect.width() - 4,
                                             [font](std::u16string_view line) { return measureWith(font, line); });
        if (font) fonts->release(kTextFont);
    }
    addText(form, -27, kPromptMessageRect, kTextFont, message);
    PromptControls controls;
    controls.field = static_cast<EditField*>(form.addControl(std::move(made)));
    controls.field->showPicture();
    controls.ok = addButton(form, -1, kOkRect, u"OK", nullptr);
    controls.cancel = addButton(form, -4, kCancelRect, u"Cancel", nullptr);
    return controls;
}

// The text-entry dialog's controls on its form (loaded already), each in
// the place of the form's own control of its key: the message (broken into
// the label's lines), the field with the form field's look, OK and Cancel.
PromptControls composeEntry(TKL::Form& form, TKL::ResourceManager& resources, const String& text,
                            const String& initial)
{
    auto rectOf = [&form](int32_t key, const UIA::Rect& fallback) {
        const TKL::Control* control = form.findControl(key);
        return control ? control->getRect() : fallback;
    };
    const UIA::Rect messageRect = rectOf(EnterStringDialog::kMessageKey, UIA::Rect{12, 8, 398, 40});
    const UIA::Rect fieldRect = rectOf(EnterStringDialog::kTextKey, UIA::Rect{12, 44, 398, 66});
    const UIA::Rect okRect = rectOf(EnterStringDialog::kOkKey, UIA::Rect{236, 71, 314, 93});
    const UIA::Rect cancelRect = rectOf(EnterStringDialog::kCancelKey, UIA::Rect{320, 71, 398, 93});
    auto made = std::make_unique<EditField>(-EnterStringDialog::kTextKey, fieldRect, initial, EditField::modelIn(form));
    for (int32_t id : {EnterStringDialog::kMessageKey, EnterStringDialog::kTextKey, EnterStringDialog::kOkKey,
                       EnterStringDialog::kCancelKey})
        form.deleteControl(id);
    String message = text;
    if (TKL::FontManager* fonts = resources.getFontManager()) {
        TKL::Font* font = fonts->acquire(kTextFont);
        message = ToolkitDialogs::breakLines(message, messageRect.width() - 4,
                                             [font](std::u16string_view line) { return measureWith(font, line); });
        if (font) fonts->release(kTextFont);
    }
    addText(form, -EnterStringDialog::kMessageKey, messageRect, kTextFont, message);
    PromptControls controls;
    controls.field = static_cast<EditField*>(form.addControl(std::move(made)));
    controls.field->showPicture();
    controls.ok = addButton(form, -EnterStringDialog::kOkKey, okRect, u"OK", nullptr);
    controls.cancel = addButton(form, -EnterStringDialog::kCancelKey, cancelRect, u"Cancel", nullptr);
    return controls;
}

} // namespace

String ToolkitDialogs::breakLines(const String& text, int32_t width,
                                  const std::function<int32_t(std::u16string_view)>& measure)
{
    String out;
    size_t lineStart = 0;
    while (lineStart <= text.size()) {
        size_t lineEnd = text.find(u'\n', lineStart);
        if (lineEnd == String::npos) lineEnd = text.size();
        std::u16string_view line(text.data() + lineStart, lineEnd - lineStart);
        while (!line.empty() && measure(line) > width) {
            // The longest start that fits, cut at its last blank; a word
            // wider than the field is cut where the field ends.
            size_t fits = 1;
            while (fits < line.size() && measure(line.substr(0, fits + 1)) <= width) ++fits;
            const size_t blank = line.substr(0, fits + 1).find_last_of(u' ');
            const size_t cut = blank != std::u16string_view::npos && blank > 0 ? blank : fits;
            out.append(line.substr(0, cut));
            out += u'\n';
            line.remove_prefix(cut);
            while (!line.empty() && line.front() == u' ') line.remove_prefix(1);
        }
        out.append(line);
        if (lineEnd == text.size()) break;
        out += u'\n';
        lineStart = lineEnd + 1;
    }
    return out;
}

String ToolkitDialogs::fitCaption(const String& caption, int32_t width,
                                  const std::function<int32_t(std::u16string_view)>& measure)
{
    const std::u16string_view whole(caption);
    if (measure(whole) <= width) return caption;
    size_t length = whole.size();
    while (length > 0) {
        --length;
        // Never half of a surrogate pair.
        if (length > 0 && length < whole.size() && (whole[length] & 0xFC00) == 0xDC00) --length;
        std::u16string cut(whole.substr(0, length));
        cut += u'\u2026';
        if (measure(cut) <= width) return String(cut);
    }
    return String(u"\u2026");
}

ToolkitDialogs::MessageLayout ToolkitDialogs::layOutMessage(const String& text, int32_t formHeight, int32_t mostHeight,
                                                             int32_t lineHeight,
                                                             const std::function<int32_t(std::u16string_view)>& measure)
{
    // The field's text starts a pixel inside it and breaks where the label
    // left the form's lines before; the bar, when it shows, takes its
    // width off every line.
    constexpr int32_t kMargins = 2;
    const int32_t width = kTextRect.width() - 4;
    const auto count = [](const String& lines) {
        return lines.empty() ? 0 : int32_t(std::count(lines.begin(), lines.end(), u'\n')) + 1;
    };
    MessageLayout layout;
    layout.lines = breakLines(text, width, measure);
    const int64_t needed = int64_t(count(layout.lines)) * std::max(lineHeight, 0) + kMargins;
    layout.grow = int32_t(std::clamp<int64_t>(needed - kTextRect.height(), 0, INT32_MAX / 4));
    if (mostHeight > 0 && int64_t(formHeight) + layout.grow > mostHeight) {
        layout.grow = std::max(mostHeight - formHeight, 0);
        layout.scrolls = true;
        layout.lines = breakLines(text, width - kMessageBarThickness, measure);
    }
    return layout;
}

ToolkitDialogs::ToolkitDialogs() : m_resources(std::make_unique<TKL::ResourceManager>()) {}

ToolkitDialogs::~ToolkitDialogs()
{
    uninstall();
    m_resources->release();
}

void ToolkitDialogs::install()
{
    setMessageDialogPresenter(this);
    setSelectDirectoryPresenter(this);
    setEnterStringPresenter(this);
    setDeleteTrackPresenter(this);
    setCollectionPrintPresenter(this);
    UIA::setFileDialogPresenter(this);
    Hcy::GP::setMessageBoxHook([this](const Hcy::GP::MessageBoxRequest& request) { return showMessageBox(request); });
    m_installed = true;
}

void ToolkitDialogs::uninstall()
{
    if (!m_installed) return;
    m_installed = false;
    Hcy::GP::setMessageBoxHook(nullptr);
    if (UIA::fileDialogPresenter() == this) UIA::setFileDialogPresenter(nullptr);
    setCollectionPrintPresenter(nullptr);
    setDeleteTrackPresenter(nullptr);
    setEnterStringPresenter(nullptr);
    setSelectDirectoryPresenter(nullptr);
    setMessageDialogPresenter(nullptr);
}

void ToolkitDialogs::closeRunning()
{
    if (!m_running.empty()) m_running.back()->close();
}

bool ToolkitDialogs::resourcesReady()
{
    return dialogResources() || m_resources->init(kResourceIndex, kResourceIndex);
}

TKL::ResourceManager* ToolkitDialogs::resources() const
{
    // The dialogs' shared manager while the dialog module is up, so that
    // every dialog draws with the same fonts.
    if (TKL::ResourceManager* shared = dialogResources()) return shared;
    return m_resources.get();
}

bool ToolkitDialogs::drawFolderPrompt(const String& message, const String& folder,
                                      const std::function<void(TKL::TextEditControl&)>& prepare, UIA::Picture& out)
{
    if (!resourcesReady()) return false;
    DialogForm form;
    form.setResourceManager(resources());
    if (!form.loadResource(kFolderFormId)) return false;
    const PromptControls controls = composePrompt(form, *resources(), message, folder);
    if (prepare) prepare(*controls.field);
    const TKL::Size size = form.getSize();
    if (size.width <= 0 || size.height <= 0 || !out.resize(size.width, size.height, true)) return false;
    Hcy::GP::UpdateRegion whole;
    whole.addRect(Hcy::GP::RegionRect{0, 0, size.width, size.height});
    return form.paintTo(out, whole);
}

bool ToolkitDialogs::drawEnterString(const String& message, const String& text,
                                     const std::function<void(TKL::TextEditControl&)>& prepare, UIA::Picture& out)
{
    if (!resourcesReady()) return false;
    DialogForm form;
    form.setResourceManager(resources());
    if (!form.loadResource(EnterStringDialog::kFormId)) return false;
    const PromptControls controls = composeEntry(form, *resources(), message, text);
    if (prepare) prepare(*controls.field);
    const TKL::Size size = form.getSize();
    if (size.width <= 0 || size.height <= 0 || !out.resize(size.width, size.height, true)) return false;
    Hcy::GP::UpdateRegion whole;
    whole.addRect(Hcy::GP::RegionRect{0, 0, size.width, size.height});
    return form.paintTo(out, whole);
}

bool ToolkitDialogs::present(CollectionPrintDialog& print, const String& title, bool& accepted)
{
    if (!UIA::isGuiThread() || !resourcesReady()) return false;
    FormDialog dialog(resources());
    if (!dialog.load(CollectionPrintDialog::kFormId)) return false;
    DialogForm& form = dialog.form;
    auto rectOf = [&form](int32_t key, const UIA::Rect& fallback) {
        const TKL::Control* control = form.findControl(key);
        return control ? control->getRect() : fallback;
    };
    const UIA::Rect titleRect = rectOf(CollectionPrintDialog::kTitleKey, UIA::Rect{124, 8, 398, 30});
    const UIA::Rect folderRect = rectOf(CollectionPrintDialog::kFolderKey, UIA::Rect{124, 34, 320, 56});
    const UIA::Rect browseRect = rectOf(CollectionPrintDialog::kBrowseKey, UIA::Rect{326, 34, 398, 56});
    const UIA::Rect openRect = rectOf(CollectionPrintDialog::kOpenKey, UIA::Rect{12, 62, 398, 78});
    const UIA::Rect cuedRect = rectOf(CollectionPrintDialog::kIgnoreCuedKey, UIA::Rect{12, 82, 398, 98});
    const UIA::Rect listRect = rectOf(CollectionPrintDialog::kListKey, UIA::Rect{12, 124, 398, 322});
    const UIA::Rect okRect = rectOf(CollectionPrintDialog::kOkKey, UIA::Rect{236, 330, 314, 352});
    const UIA::Rect cancelRect = rectOf(CollectionPrintDialog::kCancelKey, UIA::Rect{320, 330, 398, 352});
    String typed = print.title;
    auto titleField = std::make_unique<EditField>(-CollectionPrintDialog::kTitleKey, titleRect, typed,
                                                  dynamic_cast<const TKL::TextEditControl*>(
                                                      form.findControl(CollectionPrintDialog::kTitleKey)));
    auto folderField = std::make_unique<EditField>(-CollectionPrintDialog::kFolderKey, folderRect,
                                                   print.folder.fullPath(),
                                                   dynamic_cast<const TKL::TextEditControl*>(
                                                       form.findControl(CollectionPrintDialog::kFolderKey)));
    for (int32_t id : {CollectionPrintDialog::kTitleKey, CollectionPrintDialog::kFolderKey,
                       CollectionPrintDialog::kBrowseKey, CollectionPrintDialog::kOpenKey,
                       CollectionPrintDialog::kIgnoreCuedKey, CollectionPrintDialog::kOkKey,
                       CollectionPrintDialog::kCancelKey})
        form.deleteControl(id);
    auto* field = static_cast<EditField*>(form.addControl(std::move(titleField)));
    field->showPicture();
    // The folder is chosen with "Browse...": its field shows it.
    auto* folder = static_cast<EditField*>(form.addControl(std::move(folderField)));
    folder->showPicture();

    auto addCheck = [&](int32_t id, const UIA::Rect& rect, const String& caption, bool checked) {
        auto box = std::make_unique<ButtonLabel>(id, kCheckPicture, nullptr);
        ButtonLabel* raw = box.get();
        box->makeCheckBox();
        box->setOnClick([raw] { raw->setChecked(!raw->checked()); });
        box->setFont(kTextFont);
        box->setVerticalAlignment(1);
        box->textPanel().setLeftMargin(20);
        box->setTextString(caption);
        box->setRect(rect);
        box->setLayer(3);
        form.addControl(std::move(box));
        raw->setChecked(checked);
        return raw;
    };
    ButtonLabel* openBox = addCheck(-CollectionPrintDialog::kOpenKey, openRect, u"Open HTML After Export",
                                    print.openAfterExport);
    ButtonLabel* cuedBox = addCheck(-CollectionPrintDialog::kIgnoreCuedKey, cuedRect, u"Ignore Cued Tracks",
                                    print.ignoreCuedTracks);

    // The list: a header row ("Print", "Title"), then the rows.
    const int32_t markWidth = 44;
    TKL::LabelControl* head = addText(form, -60, UIA::Rect{listRect.left, listRect.top, listRect.left + markWidth,
                                                          listRect.top + kRowHeight},
                                      kTextFont, u"Print");
    head->setVerticalAlignment(1);
    head->setLayer(2);
    head = addText(form, -61,
                   UIA::Rect{listRect.left + markWidth, listRect.top, listRect.right, listRect.top + kRowHeight},
                   kTextFont, u"Title");
    head->setVerticalAlignment(1);
    head->setLayer(2);
    const int32_t rowsTop = listRect.top + kRowHeight + 2;
    int32_t top = 0;
    int32_t pressedRow = -1;
    std::vector<TKL::LabelControl*> marks, names;
    auto refresh = [&] {
        top = std::max(0, std::min(top, CollectionPrintDialog::kColumnCount - kPrintRows));
        const std::vector<int32_t> order = print.rowOrder();
        for (int32_t r = 0; r < kPrintRows; ++r) {
            const int32_t row = top + r;
            const int32_t index = row < int32_t(order.size()) ? order[size_t(row)] : -1;
            marks[size_t(r)]->setTextString(index >= 0 && print.isMarked(row) ? String(u"   X") : String());
            names[size_t(r)]->setTextString(index >= 0 ? String(CollectionPrintDialog::columns()[size_t(index)].name)
                                                      : String());
            const bool highlighted = row == pressedRow;
            for (TKL::LabelControl* cell : {marks[size_t(r)], names[size_t(r)]}) {
                cell->setPanelType(highlighted ? TKL::TextPanelPictureFitted : TKL::TextPanelNone);
                if (highlighted) cell->setPictureId(kFieldPicture);
            }
        }
    };
    auto rowAtY = [&](int32_t y) { return y < rowsTop ? -1 : top + (y - rowsTop) / kRowHeight; };
    auto scroll = [&](int32_t delta) {
        if (delta == 0) return;
        const int32_t notches = delta / 120 != 0 ? delta / 120 : (delta > 0 ? 1 : -1);
        top -= notches * kWheelRows;
        refresh();
    };
    for (int32_t r = 0; r < kPrintRows; ++r) {
        const int32_t y = rowsTop + r * kRowHeight;
        for (int32_t cell = 0; cell < 2; ++cell) {
            auto label = std::make_unique<ColumnRowLabel>(
                -70 - 2 * r - cell,
                [&, r] {
                    print.toggleRow(top + r);
                    refresh();
                },
                [&, r](int32_t releaseY) {
                    const int32_t source = top + r;
                    const int32_t target = rowAtY(releaseY);
                    pressedRow = source;
                    if (target >= 0 && target < CollectionPrintDialog::kColumnCount && target != source) {
                        print.moveRow(source, target);
                        pressedRow = target;
                    }
                    refresh();
                },
                scroll);
            label->setPanelType(TKL::TextPanelNone);
            label->setFont(kFieldFont);
            label->setAlignment(0);
            label->setVerticalAlignment(1);
            label->textPanel().setLeftMargin(4);
            label->setRect(cell == 0 ? UIA::Rect{listRect.left, y, listRect.left + markWidth, y + kRowHeight}
                                     : UIA::Rect{listRect.left + markWidth, y, listRect.right, y + kRowHeight});
            label->setLayer(2);
            auto* added = static_cast<TKL::LabelControl*>(form.addControl(std::move(label)));
            (cell == 0 ? marks : names).push_back(added);
        }
    }
    refresh();

    bool ok = false;
    std::unique_ptr<FieldEditing> editing;
    auto finish = [&](bool accept) {
        ok = accept;
        editing->stop();
        dialog.endDialog();
    };
    addButton(form, -CollectionPrintDialog::kBrowseKey, browseRect, u"Browse...", [&] {
        UIA::FileDialogRequest request;
        request.mode = UIA::FileDialog::ModeFolder;
        request.title = u"Destination";
        request.initialFolder = print.folder.fullPath();
        UIA::FileDialogAnswer answer;
        if (present(request, answer) && !answer.path.empty()) {
            print.folder = Hcy::GP::FileName(answer.path);
            folder->setTextString(answer.path);
        }
    });
    addButton(form, -CollectionPrintDialog::kOkKey, okRect, u"OK", [&] { finish(true); });
    addButton(form, -CollectionPrintDialog::kCancelKey, cancelRect, u"Cancel", [&] { finish(false); });
    form.onReturn = [&] { finish(true); };
    form.onEscape = [&] { finish(false); };
    editing = std::make_unique<FieldEditing>(field, typed, [&] { finish(true); }, [&] { finish(false); });
    form.onTick = [&] { editing->tick(); };
    m_running.push_back(&dialog);
    const bool ran = dialog.run(title, m_shown);
    m_running.pop_back();
    editing.reset();
    if (!ran) return false;
    accepted = ok;
    if (ok) {
        print.title = typed;
        print.openAfterExport = openBox->checked();
        print.ignoreCuedTracks = cuedBox->checked();
    }
    return true;
}

bool ToolkitDialogs::present(const DeleteTrackMessageDialog& question, const String& title, int32_t& result,
                             int32_t& option)
{
    if (!UIA::isGuiThread() || !resourcesReady()) return false;
    FormDialog dialog(resources());
    if (!dialog.load(DeleteTrackMessageDialog::kFormId)) return false;
    DialogForm& form = dialog.form;
    auto rectOf = [&form](int32_t key, const UIA::Rect& fallback) {
        const TKL::Control* control = form.findControl(key);
        return control ? control->getRect() : fallback;
    };
    const UIA::Rect questionRect = rectOf(DeleteTrackMessageDialog::kQuestionKey, UIA::Rect{68, 10, 398, 80});
    const UIA::Rect optionRects[3] = {rectOf(DeleteTrackMessageDialog::kOptionKeys[0], UIA::Rect{13, 84, 398, 100}),
                                      rectOf(DeleteTrackMessageDialog::kOptionKeys[1], UIA::Rect{13, 100, 398, 116}),
                                      rectOf(DeleteTrackMessageDialog::kOptionKeys[2], UIA::Rect{13, 116, 398, 132})};
    const UIA::Rect confirmRect = rectOf(DeleteTrackMessageDialog::kConfirmKey, kOkRect);
    const UIA::Rect cancelRect = rectOf(DeleteTrackMessageDialog::kCancelKey, kCancelRect);
    // The dialog's own controls at the form's places; the picture stays.
    for (int32_t id : {DeleteTrackMessageDialog::kQuestionKey, DeleteTrackMessageDialog::kOptionKeys[0],
                       DeleteTrackMessageDialog::kOptionKeys[1], DeleteTrackMessageDialog::kOptionKeys[2],
                       DeleteTrackMessageDialog::kConfirmKey, DeleteTrackMessageDialog::kCancelKey})
        form.deleteControl(id);
    String text = question.question();
    if (TKL::FontManager* fonts = resources()->getFontManager()) {
        TKL::Font* font = fonts->acquire(kTextFont);
        text = breakLines(text, questionRect.width() - 4,
                          [font](std::u16string_view line) { return measureWith(font, line); });
        if (font) fonts->release(kTextFont);
    }
    addText(form, -DeleteTrackMessageDialog::kQuestionKey, questionRect, kTextFont, text);

    int32_t chosen = 0;
    ButtonLabel* boxes[3] = {};
    auto choose = [&](int32_t which) {
        chosen = which;
        for (int32_t i = 0; i < 3; ++i)
            if (boxes[i]) boxes[i]->setChecked(i == which);
    };
    for (int32_t i = 0; i < 3; ++i) {
        auto box = std::make_unique<ButtonLabel>(-DeleteTrackMessageDialog::kOptionKeys[i], kCheckPicture, nullptr);
        box->makeCheckBox();
        box->setOnClick([&choose, i] { choose(i); });
        box->setFont(kTextFont);
        box->setVerticalAlignment(1);
        box->textPanel().setLeftMargin(20);
        box->setTextString(question.caption(i));
        box->setRect(optionRects[i]);
        box->setLayer(3);
        boxes[i] = static_cast<ButtonLabel*>(form.addControl(std::move(box)));
    }
    choose(0);
    int32_t answer = DeleteTrackMessageDialog::ResultCancelled;
    addButton(form, -DeleteTrackMessageDialog::kConfirmKey, confirmRect, u"OK", [&] {
        answer = DeleteTrackMessageDialog::ResultConfirmed;
        dialog.endDialog();
    });
    addButton(form, -DeleteTrackMessageDialog::kCancelKey, cancelRect, u"Cancel", [&] {
        answer = DeleteTrackMessageDialog::ResultCancelled;
        dialog.endDialog();
    });
    m_running.push_back(&dialog);
    const bool ran = dialog.run(title, m_shown);
    m_running.pop_back();
    if (!ran) return false;
    result = answer;
    option = chosen;
    return true;
}

bool ToolkitDialogs::present(const EnterStringDialog& entry, const String& title, bool& accepted, String& text)
{
    if (!UIA::isGuiThread() || !resourcesReady()) return false;
    FormDialog dialog(resources());
    if (!dialog.load(EnterStringDialog::kFormId)) return false;
    DialogForm& form = dialog.form;
    String typed = text;
    const PromptControls controls = composeEntry(form, *resources(), entry.message(), typed);

    bool ok = false;
    std::unique_ptr<FieldEditing> editing;
    auto finish = [&](bool accept) {
        ok = accept;
        editing->stop();
        dialog.endDialog();
    };
    controls.ok->setOnClick([&] { finish(true); });
    controls.cancel->setOnClick([&] { finish(false); });
    form.onReturn = [&] { finish(true); };
    form.onEscape = [&] { finish(false); };
    editing = std::make_unique<FieldEditing>(controls.field, typed, [&] { finish(true); }, [&] { finish(false); });
    form.onTick = [&] { editing->tick(); };
    m_running.push_back(&dialog);
    const bool ran = dialog.run(title, m_shown);
    m_running.pop_back();
    editing.reset();
    if (!ran) return false;
    accepted = ok;
    text = typed;
    return true;
}

// The message dialog's form composed for the message: the text broken into
// the field's lines, the form grown to hold them (MessageLayout), the check
// box (checked as `dontShowAgain`), the buttons calling `pressed` with their
// result. The check box, or null; the text's control in `shownText`.
namespace {
ButtonLabel* composeMessage(DialogForm& form, TKL::ResourceManager& resources, const MessageDialog& message,
                            bool dontShowAgain, const std::function<void(int32_t)>& pressed,
                            MessageText** shownText = nullptr)
{
    // The dialog draws the text, the check box and the buttons itself at
    // the form's places: the form's own controls there (as many as the
    // toolkit knows the types of) go, the message picture stays.
    for (int32_t id : {kTextId, kCheckId, kButtonIds[0], kButtonIds[1], kButtonIds[2]}) form.deleteControl(-id);
    // The message: broken into lines the text field holds, the field and
    // the form as tall as they need, up to what the screen holds.
    const TKL::Size formSize = form.getSize();
    const UIA::ClientSize most = UIA::getMaximumClientSize();
    ToolkitDialogs::MessageLayout layout;
    if (TKL::FontManager* fonts = resources.getFontManager()) {
        TKL::Font* font = fonts->acquire(kTextFont);
        layout = ToolkitDialogs::layOutMessage(message.text(), formSize.height, most.height,
                                               font ? font->lineHeight() : 0,
                                               [font](std::u16string_view line) { return measureWith(font, line); });
        if (font) fonts->release(kTextFont);
    } else {
        layout.lines = message.text();
    }
    if (layout.grow > 0) {
        form.setSize(TKL::Size{formSize.width, formSize.height + layout.grow});
        if (TKL::FormContainer* container = form.formContainer()) container->updateFormSize(&form);
    }
    const int32_t grow = layout.grow;
    // The text field grows; the check box and the buttons move down.
    const auto moved = [grow](const UIA::Rect& r) { return UIA::Rect{r.left, r.top + grow, r.right, r.bottom + grow}; };
    const UIA::Rect textRect{kTextRect.left, kTextRect.top, kTextRect.right, kTextRect.bottom + grow};
    auto text = std::make_unique<MessageText>(kTextId, textRect, layout.lines);
    auto* shown = static_cast<MessageText*>(form.addControl(std::move(text)));
    if (shownText) *shownText = shown;

    ButtonLabel* check = nullptr;
    if (message.hasDontShowAgain()) {
        auto box = std::make_unique<ButtonLabel>(kCheckId, kCheckPicture, nullptr);
        ButtonLabel* raw = box.get();
        box->makeCheckBox();
        box->setOnClick([raw] { raw->setChecked(!raw->checked()); });
        box->setFont(kTextFont);
        box->setVerticalAlignment(1);
        box->textPanel().setLeftMargin(20);
        box->setTextString(message.dontShowAgainLabel().empty() ? String(u"Do Not Show Again.")
                                                                 : message.dontShowAgainLabel());
        box->setRect(moved(kCheckRect));
        box->setLayer(3);
        form.addControl(std::move(box));
        raw->setChecked(dontShowAgain);
        check = raw;
    }
    const std::vector<MessageDialog::Button> buttons = message.buttons();
    const size_t first = 3 - std::min<size_t>(buttons.size(), 3);
    TKL::FontManager* fonts = resources.getFontManager();
    TKL::Font* buttonFont = fonts ? fonts->acquire(kButtonFont) : nullptr;
    for (size_t i = 0; i < buttons.size() && i < 3; ++i) {
        const int32_t result = buttons[i].result;
        const UIA::Rect rect = moved(kButtonRects[first + i]);
        // A caller's caption longer than its button is cut, not drawn over
        // its neighbour.
        const String caption =
            buttonFont ? ToolkitDialogs::fitCaption(buttons[i].caption,
                                                    rect.right - rect.left - 2 * ToolkitDialogs::kCaptionMargin,
                                                    [buttonFont](std::u16string_view t) { return measureWith(buttonFont, t); })
                       : buttons[i].caption;
        addButton(form, kButtonIds[first + i], rect, caption, [pressed, result] { pressed(result); });
    }
    if (buttonFont) fonts->release(kButtonFont);
    return check;
}
} // namespace

bool ToolkitDialogs::drawMessage(const MessageDialog& message, UIA::Picture& out)
{
    if (!resourcesReady()) return false;
    DialogForm form;
    form.setResourceManager(resources());
    if (!form.loadResource(kMessageFormId)) return false;
    composeMessage(form, *resources(), message, false, [](int32_t) {});
    const TKL::Size size = form.getSize();
    if (size.width <= 0 || size.height <= 0 || !out.resize(size.width, size.height, true)) return false;
    Hcy::GP::UpdateRegion whole;
    whole.addRect(Hcy::GP::RegionRect{0, 0, size.width, size.height});
    return form.paintTo(out, whole);
}

bool ToolkitDialogs::present(const MessageDialog& message, const String& title, int32_t& result, bool& dontShowAgain)
{
    if (!UIA::isGuiThread() || !resourcesReady()) return false;
    FormDialog dialog(resources());
    if (!dialog.load(kMessageFormId)) return false;
    DialogForm& form = dialog.form;
    int32_t answer = message.cancelResult();
    MessageText* text = nullptr;
    ButtonLabel* check = composeMessage(
        form, *resources(), message, dontShowAgain,
        [&dialog, &answer](int32_t pressed) {
            answer = pressed;
            dialog.endDialog();
        },
        &text);
    // A text taller than its field scrolls by the keys too.
    form.onKey = [text](uint32_t key) {
        if (!text) return false;
        switch (key) {
        case UIA::KeyUp: text->scrollBy(-1); return true;
        case UIA::KeyDown: text->scrollBy(1); return true;
        case UIA::KeyPageUp: text->scrollPages(-1); return true;
        case UIA::KeyPageDown: text->scrollPages(1); return true;
        case UIA::KeyHome: text->scrollToStart(); return true;
        case UIA::KeyEnd: text->scrollToEnd(); return true;
        default: return false;
        }
    };
    const int32_t accept = message.acceptResult(), cancel = message.cancelResult();
    form.onReturn = [&] {
        answer = accept;
        dialog.endDialog();
    };
    form.onEscape = [&] {
        answer = cancel;
        dialog.endDialog();
    };
    if (check) {
        ButtonLabel* box = check;
        form.onChar = [box](char16_t unit) {
            if (unit == u' ') box->setChecked(!box->checked());
        };
    }
    // Unanswered until the timeout, the dialog ends with its result.
    UIA::TimerNode* timeout = message.hasTimeout() ? dialog.startTimer(MessageDialog::kTimeoutMs) : nullptr;
    if (timeout) {
        dialog.onTimer = [&dialog, &answer, &message, timeout](UIA::TimerNode* node) {
            if (node != timeout) return false;
            answer = message.timeoutResult();
            dialog.endDialog();
            return true;
        };
    }
    m_running.push_back(&dialog);
    const bool ran = dialog.run(title, m_shown);
    m_running.pop_back();
    if (timeout) dialog.stopTimer(timeout);
    if (!ran) return false;
    result = answer;
    if (check) dontShowAgain = check->checked();
    return true;
}

bool ToolkitDialogs::present(const SelectDirectoryDlg& prompt, const String& title, bool& accepted,
                             Hcy::GP::FileName& folder)
{
    if (!UIA::isGuiThread() || !resourcesReady()) return false;
    FormDialog dialog(resources());
    if (!dialog.load(kFolderFormId)) return false;
    DialogForm& form = dialog.form;
    String typed = folder.fullPath();
    const PromptControls controls = composePrompt(form, *resources(), prompt.message(), typed);
    EditField* field = controls.field;

    bool ok = false;
    std::unique_ptr<FieldEditing> editing;
    // Only a whole path is taken: a relative one would name a folder below
    // whatever the program's working folder happens to be.
    auto accept = [&] {
        if (typed.empty() || typed.front() != u'/') return;
        ok = true;
        editing->stop();
        dialog.endDialog();
    };
    auto cancel = [&] {
        ok = false;
        editing->stop();
        dialog.endDialog();
    };
    controls.ok->setOnClick(accept);
    controls.cancel->setOnClick(cancel);
    // The field edits itself: Return hands its text to OK, Escape (which
    // ends the editing without a commit) to Cancel; the form's keys serve
    // while the field is not editing.
    form.onReturn = accept;
    form.onEscape = cancel;
    editing = std::make_unique<FieldEditing>(field, typed, accept, cancel);
    form.onTick = [&] { editing->tick(); };
    m_running.push_back(&dialog);
    const bool ran = dialog.run(title, m_shown);
    m_running.pop_back();
    editing.reset();
    if (!ran) return false;
    accepted = ok;
    if (ok) folder = Hcy::GP::FileName(typed);
    return true;
}

int32_t ToolkitDialogs::showMessageBox(const Hcy::GP::MessageBoxRequest& request)
{
    using namespace Hcy::GP;
    // The box's button set as a message type, and the answers back.
    int32_t type = MessageDialog::TypeMessage;
    const std::vector<int32_t>& b = request.buttons;
    if (b == std::vector<int32_t>{MB_Ok, MB_Cancel}) type = MessageDialog::TypeOkCancel;
    else if (b == std::vector<int32_t>{MB_Yes, MB_No}) type = MessageDialog::TypeYesNo;
    else if (b == std::vector<int32_t>{MB_Yes, MB_No, MB_Cancel}) type = MessageDialog::TypeYesNoCancel;
    else if (b == std::vector<int32_t>{MB_Retry, MB_Cancel}) type = MessageDialog::TypeRetryCancel;
    else if (b == std::vector<int32_t>{MB_Abort, MB_Retry, MB_Ignore}) type = MessageDialog::TypeAbortRetryIgnore;
    auto show = [this, type, &request](int32_t& answer) {
        MessageDialog dialog(request.message, type);
        int32_t result = MessageDialog::ResultNone;
        bool unused = false;
        if (!present(dialog, request.caption, result, unused)) return false;
        switch (result) {
        case MessageDialog::ResultCancel: answer = MB_Cancel; break;
        case MessageDialog::ResultYes: answer = MB_Yes; break;
        case MessageDialog::ResultNo: answer = MB_No; break;
        case MessageDialog::ResultAbort: answer = MB_Abort; break;
        case MessageDialog::ResultRetry: answer = MB_Retry; break;
        case MessageDialog::ResultIgnore: answer = MB_Ignore; break;
        default: answer = MB_Ok; break;
        }
        return true;
    };
    int32_t answer = request.defaultButton;
    bool shown = false;
    if (UIA::isGuiThread()) {
        shown = show(answer);
    } else if (InvokeInGuiThread::instance()) {
        auto done = std::make_shared<std::promise<std::pair<bool, int32_t>>>();
        std::future<std::pair<bool, int32_t>> result = done->get_future();
        invokeInGuiThread([show, done] {
            int32_t pressed = 0;
            const bool ok = show(pressed);
            done->set_value({ok, pressed});
        });
        try {
            const auto [ok, pressed] = result.get();
            shown = ok;
            answer = pressed;
        } catch (const std::future_error&) {
            shown = false;
        }
    }
    if (shown) return answer;
    // Not drawn: the box goes to standard error, as without a window.
    std::fprintf(stderr, "%s: %s\n", toUtf8(request.caption).c_str(), toUtf8(request.message).c_str());
    return request.defaultButton;
}

bool ToolkitDialogs::present(const UIA::FileDialogRequest& request, UIA::FileDialogAnswer& answer)
{
    if (!UIA::isGuiThread() || !resourcesReady()) return false;
    FormDialog dialog(resources());
    if (!dialog.load(kFolderFormId)) return false;
    DialogForm& form = dialog.form;
    FileDialogBrowser browser(request);
    String typed = browser.name();
    // The name field in place of the form's folder field, with its look.
    auto made = std::make_unique<EditField>(kFolderId, kNameRect, typed, EditField::modelIn(form));
    for (int32_t id : {6, 27, 28, 2, 3, 1, 4}) form.deleteControl(id);
    const bool folderMode = request.mode == UIA::FileDialog::ModeFolder;

    int32_t selected = -1; // the entry the list shows selected
    int32_t top = 0;       // the entry in the list's first row
    if (folderMode) {
        // The folder picker starts with its starting folder selected: the
        // list shows it selected when it is one of the entries.
        const auto& entries = browser.entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (browser.resolve(entries[i].name) == browser.selectedFolder()) selected = int32_t(i);
    }

    TKL::LabelControl* path = addText(form, -30, kPathRect, kTextFont, {});
    path->setVerticalAlignment(1);
    auto* field = static_cast<EditField*>(form.addControl(std::move(made)));
    field->showPicture();
    std::unique_ptr<FieldEditing> editing;
    std::vector<TKL::LabelControl*> rows;
    std::function<void(int32_t, bool)> pressRow;

    // The list follows the selection, except when the wheel scrolled it.
    auto refresh = [&](bool showSelection = true) {
        path->setTextString(browser.folder());
        const auto& entries = browser.entries();
        const int32_t count = int32_t(entries.size());
        if (selected >= count) selected = -1;
        if (showSelection && selected >= 0 && selected < top) top = selected;
        if (showSelection && selected >= top + kFileRows) top = selected - kFileRows + 1;
        top = std::max(0, std::min(top, count - kFileRows));
        for (int32_t row = 0; row < kFileRows; ++row) {
            const int32_t index = top + row;
            String text;
            if (index < count) text = entries[size_t(index)].name + (entries[size_t(index)].folder ? u"/" : u"");
            else if (row == 0 && count == 0) text = problemText(browser);
            rows[size_t(row)]->setTextString(text);
            const bool highlighted = index == selected && index < count;
            rows[size_t(row)]->setPanelType(highlighted ? TKL::TextPanelPictureFitted : TKL::TextPanelNone);
            if (highlighted) rows[size_t(row)]->setPictureId(kFieldPicture);
        }
        if (typed != browser.name()) {
            typed = browser.name();
            editing->show(typed);
        }
    };
    auto scroll = [&](int32_t delta) {
        // A notch away from the user shows earlier entries.
        if (delta == 0) return;
        const int32_t notches = delta / 120 != 0 ? delta / 120 : (delta > 0 ? 1 : -1);
        top -= notches * kWheelRows;
        refresh(false);
    };
    for (int32_t row = 0; row < kFileRows; ++row) {
        auto label = std::make_unique<RowLabel>(
            -40 - row, [&pressRow, row](bool twice) { pressRow(row, twice); }, scroll);
        label->setPanelType(TKL::TextPanelNone);
        label->setFont(kFieldFont);
        label->setAlignment(0);
        label->setVerticalAlignment(1);
        label->textPanel().setLeftMargin(4);
        label->setRect(UIA::Rect{8, kListTop + row * kRowHeight, 402, kListTop + (row + 1) * kRowHeight});
        label->setLayer(2);
        rows.push_back(static_cast<TKL::LabelControl*>(form.addControl(std::move(label))));
    }

    auto tell = [&](const String& text) {
        if (text.empty()) return;
        MessageDialog message(text, MessageDialog::TypeMessage);
        int32_t unusedResult = 0;
        bool unusedCheck = false;
        present(message, request.title, unusedResult, unusedCheck);
        // The message's window had the keyboard; it comes back here.
        form.takeKeyboard();
    };
    auto opened = [&] {
        selected = -1;
        top = 0;
        refresh();
    };
    bool ok = false;
    auto accept = [&] {
        FileDialogBrowser::Outcome outcome = browser.confirm();
        if (outcome == FileDialogBrowser::Outcome::NeedsOverwrite) {
            MessageDialog question(u"The file \"" + browser.pendingOverwrite() +
                                       u"\" already exists.\nDo you want to replace it?",
                                   MessageDialog::TypeYesNo);
            int32_t result = MessageDialog::ResultNo;
            bool unusedCheck = false;
            const bool asked = present(question, request.title, result, unusedCheck);
            form.takeKeyboard();
            outcome = browser.confirmOverwrite(asked && result == MessageDialog::ResultYes);
        }
        switch (outcome) {
        case FileDialogBrowser::Outcome::Chosen:
            ok = true;
            editing->stop();
            dialog.endDialog();
            return;
        case FileDialogBrowser::Outcome::Navigated: opened(); return;
        case FileDialogBrowser::Outcome::NeedsOverwrite:
        case FileDialogBrowser::Outcome::Refused: tell(problemText(browser)); refresh(); return;
        }
    };
    auto goUp = [&] {
        if (browser.goUp()) opened();
    };
    pressRow = [&](int32_t row, bool twice) {
        const int32_t index = top + row;
        if (index >= int32_t(browser.entries().size())) return;
        if (twice && browser.entries()[size_t(index)].folder) {
            browser.enter(size_t(index));
            opened();
            return;
        }
        selected = index;
        browser.select(size_t(index));
        refresh();
        if (twice) accept();
    };

    addButton(form, -31, kUpRect, u"Up", goUp);
    ButtonLabel* choice = nullptr;
    if (folderMode && request.allowNewFolder) {
        choice = addButton(form, -32, kChoiceRect, u"New Folder", [&] {
            if (browser.createFolder(typed)) {
                const String made = browser.selectedFolder();
                browser.setName({});
                const auto& entries = browser.entries();
                for (size_t i = 0; i < entries.size(); ++i)
                    if (browser.resolve(entries[i].name) == made) selected = int32_t(i);
                refresh();
            } else {
                tell(problemText(browser));
            }
        });
    } else if (!folderMode && !request.filters.empty()) {
        choice = addButton(form, -33, kChoiceRect, request.filters[size_t(browser.filter())].description, {});
        choice->setOnClick([&] {
            const int32_t next = (browser.filter() + 1) % int32_t(request.filters.size());
            browser.selectFilter(next);
            choice->setTextString(request.filters[size_t(next)].description);
            opened();
        });
    }
    auto cancel = [&] {
        ok = false;
        editing->stop();
        dialog.endDialog();
    };
    addButton(form, -1, kOkRect, u"OK", accept);
    addButton(form, -4, kCancelRect, u"Cancel", cancel);
    // Return in the field (which commits its text) or, while it is not
    // editing, on the form; Escape likewise.
    form.onReturn = [&] {
        // A selected folder with nothing typed opens, except where folders
        // are what is chosen.
        if (!folderMode && typed.empty() && selected >= 0 && browser.entries()[size_t(selected)].folder) {
            browser.enter(size_t(selected));
            opened();
            return;
        }
        accept();
    };
    form.onEscape = cancel;
    form.onKey = [&](uint32_t key) {
        if (key != UIA::KeyUp && key != UIA::KeyDown) return false;
        const int32_t count = int32_t(browser.entries().size());
        if (count == 0) return true;
        selected = key == UIA::KeyUp ? std::max(0, selected - 1) : std::min(count - 1, selected + 1);
        browser.select(size_t(selected));
        refresh();
        return true;
    };
    // The field edits itself; Backspace with nothing typed goes up.
    field->onEmptyBackspace = goUp;
    editing = std::make_unique<FieldEditing>(field, typed, form.onReturn, cancel, [&] { browser.setName(typed); });
    form.onTick = [&] { editing->tick(); };
    refresh();

    String title = request.title;
    if (title.empty())
        title = folderMode ? u"Select Folder" : request.mode == UIA::FileDialog::ModeSave ? u"Save As" : u"Open";
    m_running.push_back(&dialog);
    const bool ran = dialog.run(title, m_shown);
    m_running.pop_back();
    editing.reset();
    if (!ran || !ok) return false;
    answer = browser.answer();
    return true;
}
