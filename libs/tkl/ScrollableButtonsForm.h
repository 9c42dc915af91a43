#pragma once
// The form inside a scrollable button bar: a row of labelled toggle
// buttons, one per label, of which as many as fit stand between a left and
// a right scroll arrow; one label is the selected one. The deck panels use
// it for their loop-size and move-size selectors.
//
// Its form resource holds the template button (key 302, an extended
// switch), the left arrow (303) and the right arrow (304), with the gap
// between the template and the right arrow as the spacing kept before the
// right arrow. Buttons are cloned from the template as needed (ids 100000,
// 100001, ...). A bar narrower than spacing + template + both arrows shows
// nothing at all.
//
// Clicks: an arrow scrolls by one; a button selects its label and passes
// its click (100001) on to the owning control. Observers hear when the first
// visible label changes. An arrow pointing at a selection scrolled out of
// sight blinks on the form's ticks (lit for 30 of every 60).
//
// GUI thread only.

#include "libs/gp/String.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/Form.h"

#include <vector>

namespace Hcy::TKL {

class SwitchControl;
class SwitchControlEx;

class ScrollableButtonsSink {
public:
    virtual ~ScrollableButtonsSink() = default;
    // The first visible label is now `first`.
    virtual void onScrolled(int32_t first) = 0;
};

class ScrollableButtonsForm : public Form, public ControlListener {
public:
    static constexpr int32_t kTemplateKey = 302;
    static constexpr int32_t kLeftArrowKey = 303;
    static constexpr int32_t kRightArrowKey = 304;
    static constexpr int32_t kFirstButtonKey = 100000;

    ScrollableButtonsForm() = default;
    ~ScrollableButtonsForm() override;

    // Loads the form resource through the form's resource manager and sets
    // the bar up from its template and arrows; false without the resource.
    bool load(int32_t resourceId);
    // Hides the template, listens to the arrows, keeps their captions and
    // the spacing, lays out.
    void initControls();

    // Replaces the labels and lays out.
    void setLabels(const std::vector<GP::String>& labels);
    // Selects a label (ignored outside the labels), scrolling it into
    // sight, and lays out.
    void select(int32_t index);
    // Makes the label the first visible one (clamped); false when there
    // are no labels or the bar's state is out of range.
    bool scrollTo(int32_t index);
    void layout();

    int32_t selected() const { return m_selected; }
    int32_t first() const { return m_first; }
    int32_t visibleCount() const { return m_visibleCount; }
    int32_t minimumWidth() const;
    const std::vector<GP::String>& labels() const { return m_labels; }
    // The button showing visible position i (made on demand); null beyond.
    SwitchControlEx* button(int32_t i) const;

    // The control told of button clicks.
    void setOwner(Control* owner) { m_owner = owner; }
    // Observers of the first visible label; they may add or remove
    // themselves while they are told.
    void addSink(ScrollableButtonsSink* sink);
    void removeSink(ScrollableButtonsSink* sink);

    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;
    // Ticks blink the arrows; then the form's own handling.
    bool handleEvent(int32_t type, void* event) override;
    // Lays out after the form's own resizing.
    void setSize(Size size) override;

private:
    void refreshLabels();
    void hideAll();

    std::vector<GP::String> m_labels;
    std::vector<SwitchControlEx*> m_buttons;
    std::vector<ScrollableButtonsSink*> m_sinks;
    int32_t m_visibleCount = 0;
    int32_t m_selected = 0;
    int32_t m_first = 0;
    int32_t m_blink = 0;
    int32_t m_spacing = 0;
    GP::String m_leftText;
    GP::String m_rightText;
    Control* m_owner = nullptr;
    SwitchControlEx* m_template = nullptr;
    SwitchControl* m_left = nullptr;
    SwitchControl* m_right = nullptr;
};

} // namespace Hcy::TKL
