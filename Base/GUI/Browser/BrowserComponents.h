#pragma once
// What the browser form shows in its two exchangeable panes: the content
// pane beside the tree (the track list page, a message, the track editor)
// and the narrow column of buttons beside it. Each is a browser component,
// a panel form the browser form activates, hands the engine and lets read
// and write its settings.
//
// - BrowserComponentBase: the component itself; plain instances of it are
//   the browser's message forms (9 "Please select a category in the
//   tree...", 106 "Please wait while loading...", 113 "Please wait while
//   filtering...") and its empty button column (21).
// - BrowserControlsList (form 19): the list's buttons Edit (8), Analyze
//   (7), Delete (9), Save (10) and Current (11), each bound to its engine
//   command, enabled by what the shown list allows and what is selected in
//   it. The column follows the list page's track list while it is the
//   current one: every list change and every change of the list's
//   selection (the collection's selection notification, handed on by the
//   browser form) recomputes the buttons.
// - BrowserControlsTrackEdit (form 22): Restore (59), Apply (60), OK (64)
//   and Cancel (65) of the track editor.
//
// GUI thread only.

#include "Base/Controls/ControlAccessorManagerGUI.h"
#include "Base/Database/ContentList.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Panels/TooltipFormBase.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/tkl/Control.h"

#include <cstdint>

class BrowserEngine;
class BrowserFormBase;
class ControlManager;
class SettingsStore;

class BrowserComponentBase : public TooltipFormBase {
public:
    // The plain components' form resources and their texts.
    static constexpr int32_t kSelectCategoryForm = 9;
    static constexpr int32_t kLoadingForm = 106;
    static constexpr int32_t kFilteringForm = 113;
    static constexpr int32_t kEmptyColumnForm = 21;
    static constexpr const char16_t* kSelectCategoryText = u"Please select a category in the tree...";
    static constexpr const char16_t* kLoadingText = u"Please wait while loading...";
    static constexpr const char16_t* kFilteringText = u"Please wait while filtering...";
    // The message's label in the message forms.
    static constexpr int32_t kMessageLabel = 1;

    BrowserComponentBase() = default;
    ~BrowserComponentBase() override = default;

    // Called when the browser form registers the component (and with a
    // null owner when it lets it go).
    virtual void setContext(BrowserEngine* context, BrowserFormBase* owner);
    // Called once after all components are registered and loaded.
    virtual void bindControls() {}
    // Called with true after the component became its pane's current one.
    virtual void onShown(bool shown) { (void)shown; }
    virtual void saveSettings(SettingsStore& settings) { (void)settings; }
    virtual void loadSettings(const SettingsStore& settings) { (void)settings; }
    // False before the component is hidden, true after it is shown.
    virtual void setActive(bool on) { (void)on; }

    BrowserEngine* context() const { return m_context; }
    ControlManager* controls() const { return m_controls; }
    BrowserFormBase* owner() const { return m_owner; }

private:
    BrowserEngine* m_context = nullptr;
    ControlManager* m_controls = nullptr;
    BrowserFormBase* m_owner = nullptr;
};

class BrowserControlsList : public BrowserComponentBase,
                            public Hcy::TKL::ControlListener,
                            public SorvaneListControlSink {
public:
    static constexpr int32_t kForm = 19;
    enum Widgets : int32_t { Edit = 8, Analyze = 7, Delete = 9, Save = 10, Current = 11 };
    // The engine commands the buttons set.
    static constexpr int32_t kListEdit = 3215;
    static constexpr int32_t kListAnalyze = 3213;
    static constexpr int32_t kListDelete = 3211;
    static constexpr int32_t kSaveCollection = 3214;
    static constexpr int32_t kJumpToCurrentTrack = 3366;
    // Capability bits of the list (SorvaneListControl::makeListCapabilities).
    static constexpr uint32_t kReadOnly = 2;
    static constexpr uint32_t kEditable = 4;

    BrowserControlsList() = default;
    ~BrowserControlsList() override;

    // Binds the five buttons to their commands and hides the spare ones.
    void bindControls() override;
    void setActive(bool on) override;
    // Attaches the column to the list page's track list (null: none).
    void setListControl(SorvaneListControl* control);
    // The selection of the list at the path changed.
    void onListSelectionChanged(const Hcy::GP::String& path);
    // Recomputes which buttons are enabled; nothing without a list.
    void updateButtons();

    bool isActive() const { return m_active; }
    SorvaneListControl* listControl() const { return m_listControl; }
    const SmartPtr<ContentList>& list() const { return m_list; }

    // ---- the track list's news ----
    void onListChanged(SorvaneListControl* control, const SmartPtr<ContentList>& list) override;
    // ---- ControlListener: the buttons' own events are the accessors' ----
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

private:
    void attach(SorvaneListControl* control, bool on);

    ControlAccessorManagerGUI m_accessors;
    SorvaneListControl* m_listControl = nullptr;
    SmartPtr<ContentList> m_list;
    bool m_active = false;
};

// The track editor's operations the track-edit column starts.
class BrowserTrackEditor {
public:
    virtual ~BrowserTrackEditor() = default;
    // The attributes as the collection holds them.
    virtual void restoreAttributes() = 0;
    // The edited attributes into the collection.
    virtual void applyChanges() = 0;
    // Leaves the editor.
    virtual void leaveEditor() = 0;
};

class BrowserControlsTrackEdit : public BrowserComponentBase, public Hcy::TKL::ControlListener {
public:
    static constexpr int32_t kForm = 22;
    enum Widgets : int32_t { Restore = 59, Apply = 60, Ok = 64, Cancel = 65 };

    void bindControls() override;
    void setTrackEdit(BrowserTrackEditor* editor) { m_editor = editor; }
    BrowserTrackEditor* trackEdit() const { return m_editor; }
    // A press (EventValueChanged) of one of the four buttons with an
    // editor set acts on it; every event counts as handled.
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

private:
    BrowserTrackEditor* m_editor = nullptr;
};
