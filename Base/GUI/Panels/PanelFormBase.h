#pragma once
// The base of every bound panel form: a TooltipFormBase with the engine it
// was made with, the engine's control table, the form's own accessor
// manager (every widget-to-control binding lives and dies there) and the
// observer sub-objects a panel implements (a ControlSink, a widget
// listener, an IAppBaseSink, a ContentCollectionMgrSink).
//
// A panel is built in this order; the base records the steps it went
// through (buildSteps) so a panel's order can be checked:
//   1. the base and its sinks              (constructor)
//   2. the accessor manager, the engine and the control table (constructor)
//   3. the engine's resource manager       (constructor)
//   4. the form resource and the form id   (loadPanel)
//   5. widgets and bindings                (the phrases below; unused)
//   6. observers                           (watchControl, listenTo, joinEngine,
//                                           joinCollection)
//   7. initControls                        (finishConstruction)
//
// Binding phrases, each the accessor-manager operations its name says, on
// the widget with the key and the control with the id, at the channel (a
// deck, slot or unit index, or 0; -1 the focused deck where a display
// follows the focus):
//   shows C               bindControl
//   click: C <mode>       addAccessor type 5 (left button) with the mode
//   click sets C = v      addAccessorWithValue type 5
//   lit when C = v        bindSwitchWithTargetValue, compare equal
//   enabled when C = v    bindEnabler, compare equal
//   visible when C = v    bindRevealer, compare equal
//   knob C                type 9 Direct, 10 Reset, 11 Inc, 12 Dec, 13 Inc,
//                         13 Dec, then shows C
//   menu: C               type 14 Direct, then shows C
// A phrase whose widget key the loaded form lacks, whose control id the
// table lacks, or whose channel is not below the control's channel count
// binds nothing and answers false; the first such skip of a form is
// logged (one warning per form, not one per widget).
//
// Destruction mirrors construction: the engine's and the collection's
// observer lists let the form go (each waits for a notification running on
// another thread to end, so none reaches a form being destroyed: a removal
// that were only queued would let a loader or commit thread's running
// notification call a deleted form; see leaveEngine and leaveCollection for
// panels with overrides), the control sinks are unregistered, the accessor
// manager goes (taking every handler off its control) and then the form
// with its widgets.
//
// GUI thread, except the IAppBaseSink and ContentCollectionMgrSink
// notifications (any thread).

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessorManagerGUI.h"
#include "Base/Controls/ControlInterface.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Panels/TooltipFormBase.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/ControlValue.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/tkl/Control.h"

#include <cstdint>
#include <vector>

class ControlManager;
class PanelEngine;

enum class PanelBuildStep : int32_t {
    BaseAndSinks = 1,
    AccessorsAndControls = 2,
    ResourceManager = 3,
    Resource = 4,
    Widgets = 5,
    Observers = 6,
    InitControls = 7,
};

class PanelFormBase : public TooltipFormBase,
                      public ControlSink,
                      public Hcy::TKL::ControlListener,
                      public IAppBaseSink,
                      public ContentCollectionMgrSink {
public:
    // Steps 1 to 3. A null engine leaves the form unbound (no controls, no
    // resources): every phrase is skipped.
    explicit PanelFormBase(PanelEngine* engine);
    ~PanelFormBase() override;

    PanelEngine* engine() const { return m_engine; }
    ControlManager* controls() const { return m_controls; }
    ControlAccessorManagerGUI& gui() { return m_gui; }
    const std::vector<PanelBuildStep>& buildSteps() const { return m_steps; }
    // Phrases skipped so far (missing widget, control or channel).
    int32_t skippedBindings() const { return m_skipped; }
    // The collection whose listener list the form joined; null when none.
    ContentCollectionMgr* joinedCollection() const { return m_collection.get(); }

    // ControlSink: a watched control changed (GUI thread, during the tick's
    // dispatch). Nothing by default.
    void onControlChanged(::Control& control, int32_t channel, const ControlValue& value) override;
    // A widget the form listens to reported an event; false by default.
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

protected:
    // Step 4: the form resource; the form id becomes resource id + index.
    // False (the form stays empty, every later phrase is skipped) when the
    // resource is missing.
    bool loadPanel(int32_t resourceId, int32_t index = 0);

    // Step 5.
    Hcy::TKL::Control* widget(int32_t key);
    ::Control* engineControl(int32_t id);
    bool shows(int32_t key, int32_t controlId, int32_t channel);
    bool click(int32_t key, int32_t controlId, ControlInteraction mode, int32_t channel);
    bool clickSets(int32_t key, int32_t controlId, const ControlValue& value, int32_t channel);
    bool litWhen(int32_t key, int32_t controlId, const ControlValue& value, int32_t channel);
    bool enabledWhen(int32_t key, int32_t controlId, const ControlValue& value, int32_t channel);
    bool visibleWhen(int32_t key, int32_t controlId, const ControlValue& value, int32_t channel);
    bool knob(int32_t key, int32_t controlId, int32_t channel);
    bool menu(int32_t key, int32_t controlId, int32_t channel);
    // A widget this configuration does not use: disabled and hidden.
    bool unused(int32_t key);

    // Step 6: this form's ControlSink on the control (event flags, channel:
    // -1 every channel, -2 the focused deck), its listener on the widget,
    // its IAppBaseSink on the engine's observer list, its
    // ContentCollectionMgrSink on the main collection's (false while the
    // engine has no collection, and when already joined).
    bool watchControl(int32_t controlId, uint32_t eventFlags, int32_t channel);
    bool listenTo(int32_t key);
    bool joinEngine();
    // Leaves the engine's observer list and returns once no notification is
    // inside the form (one running on another thread is waited for). A
    // panel that overrides IAppBaseSink operations calls it first in its
    // destructor, before its own members go; the base calls it again (it
    // does nothing the second time).
    void leaveEngine();
    bool joinCollection();
    // Leaves the collection's listener list the same way: once it returns
    // no loader or commit thread is inside the form. A panel that overrides
    // ContentCollectionMgrSink operations calls it first in its destructor.
    void leaveCollection();

    // Step 7: initControls; a panel calls it at the end of its constructor.
    void finishConstruction();

private:
    struct Binding {
        Hcy::TKL::Control* widget = nullptr;
        ::Control* control = nullptr;
    };
    // The widget and the control of a phrase, or a skip (logged once).
    bool resolve(int32_t key, int32_t controlId, int32_t channel, bool anyChannel, Binding& binding);
    void skip(const char* what, int32_t number);
    void step(PanelBuildStep step);

    PanelEngine* m_engine = nullptr;
    ControlManager* m_controls = nullptr;
    ControlAccessorManagerGUI m_gui;
    std::vector<PanelBuildStep> m_steps;
    std::vector<::Control*> m_watched;
    std::vector<Hcy::TKL::Control*> m_listened;
    CallbackSink* m_engineSinks = nullptr;
    // Held while joined, so the listener list outlives the form's removal
    // even when the application has let the collection go first.
    SmartPtr<ContentCollectionMgr> m_collection;
    int32_t m_skipped = 0;
};
