/*
 * Everything shown follows from three numbers: the first visible label, how many buttons fit, and
 * the selected label. layout works out the fit from the form's width, corrects the first label,
 * makes missing buttons and places the row; refreshLabels then writes captions and states onto the
 * buttons. Scrolling and clicks change only the numbers and refresh, without placing anything
 * again. initControls must have found the template and both arrows, or layout does nothing.
 */
#include "libs/tkl/ScrollableButtonsForm.h"

#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/SwitchControlEx.h"
#include "libs/uia/Timer.h"

#include <algorithm>

namespace Hcy::TKL {

ScrollableButtonsForm::~ScrollableButtonsForm()
{
    // The arrows and buttons are this form's controls; they must not call
    // back into a form half gone.
    if (m_left) m_left->removeListener(this);
    if (m_right) m_right->removeListener(this);
    for (SwitchControlEx* b : m_buttons) b->removeListener(this);
}

bool ScrollableButtonsForm::load(int32_t resourceId)
{
    if (!loadResource(resourceId)) return false;
    initControls();
    return true;
}

void ScrollableButtonsForm::initControls()
{
    // The casts give null when a control is missing or of another type, which the code below has
    // to check for.
    m_template = dynamic_cast<SwitchControlEx*>(findControl(kTemplateKey));
    m_left = dynamic_cast<SwitchControl*>(findControl(kLeftArrowKey));
    m_right = dynamic_cast<SwitchControl*>(findControl(kRightArrowKey));
    if (m_template) {
        m_template->setVisible(false);
        m_template->setEnabled(false);
    }
    if (m_left) {
        m_left->addListener(this);
        m_leftText = m_left->getText();
    }
    if (m_right) {
        m_right->addListener(this);
        m_rightText = m_right->getText();
    }
    // Measured before layout moves the right arrow away from its place in the resource. A template
    // ending at 60 and an arrow starting at 64 give a spacing of 4.
    if (m_template && m_right) m_spacing = m_right->getRect().left - m_template->getRect().right;
    layout();
}

int32_t ScrollableButtonsForm::minimumWidth() const
{
    if (!m_template || !m_left || !m_right) return 0;
    // Room for exactly one button: arrows of 20 each, a template of 40 and a spacing of 4 make 84.
    return m_spacing + m_template->getRect().width() + m_left->getRect().width() + m_right->getRect().width();
}

SwitchControlEx* ScrollableButtonsForm::button(int32_t i) const
{
    // Buttons are never deleted, so i may also reach a hidden one past the visible count.
    return i >= 0 && size_t(i) < m_buttons.size() ? m_buttons[size_t(i)] : nullptr;
}

void ScrollableButtonsForm::setLabels(const std::vector<GP::String>& labels)
{
    m_labels = labels;
    layout();
}

void ScrollableButtonsForm::hideAll()
{
    for (SwitchControl* arrow : {m_left, m_right}) {
        if (!arrow) continue;
        arrow->setVisible(false);
        arrow->setEnabled(false);
    }
    for (SwitchControlEx* b : m_buttons) {
        b->setVisible(false);
        b->setEnabled(false);
    }
    m_visibleCount = 0;
}

void ScrollableButtonsForm::layout()
{
    if (!m_template || !m_left || !m_right) return;
    const int32_t width = getSize().width;
    // m_first is left alone here, so the scroll position is still there when the bar grows again.
    if (width < minimumWidth()) {
        hideAll();
        return;
    }
    const int32_t buttonWidth = m_template->getRect().width();
    const int32_t room = width - m_left->getRect().width() - m_right->getRect().width() - m_spacing;
    const int32_t labelCount = int32_t(m_labels.size());
    // With those widths a bar of 184 leaves 184 - 20 - 20 - 4 = 140, which holds 3 whole buttons.
    // The width check also guards the division against zero.
    m_visibleCount = buttonWidth > 0 && room >= buttonWidth ? room / buttonWidth : 0;
    m_visibleCount = std::min(m_visibleCount, labelCount);
    // Fewer labels or a wider bar can leave empty places at the end. With 10 labels, 4 visible and
    // m_first 8, it goes back to 6.
    if (m_first + m_visibleCount > labelCount) m_first = labelCount - m_visibleCount;
    if (m_first < 0) m_first = 0;

    while (int32_t(m_buttons.size()) < m_visibleCount) {
        auto made = std::make_unique<SwitchControlEx>(*m_template);
        made->setPanelType(TextPanelPicture);
        // The id carries the button's position, which onControlEvent works back from the key, so
        // buttons must be added in order and never be reordered.
        made->setId(kFirstButtonKey + int32_t(m_buttons.size()));
        auto* b = static_cast<SwitchControlEx*>(addControl(std::move(made)));
        b->addListener(this);
        m_buttons.push_back(b);
    }
    for (size_t i = size_t(m_visibleCount); i < m_buttons.size(); ++i) {
        m_buttons[i]->setVisible(false);
        m_buttons[i]->setEnabled(false);
    }
    int32_t x = 0;
    // Places a control at the running x with its own size and moves x past it. In the example the
    // left arrow stands at 0, the buttons at 20, 60 and 100, and the right arrow at 144, directly
    // after the row and not at the bar's right edge.
    const auto place = [&x](Control& c, uint32_t layer) {
        c.setVisible(true);
        c.setEnabled(true);
        const UIA::Rect r = c.getRect();
        c.setRect(UIA::Rect{x, 0, x + r.width(), r.height()});
        c.setLayer(layer);
        x += r.width();
    };
    place(*m_left, 4);
    for (int32_t i = 0; i < m_visibleCount; ++i) place(*m_buttons[size_t(i)], 3);
    x += m_spacing;
    place(*m_right, 4);
    refreshLabels();
}

void ScrollableButtonsForm::refreshLabels()
{
    // The label index stays in range because layout keeps m_first + m_visibleCount within the
    // label count.
    for (int32_t i = 0; i < m_visibleCount; ++i) {
        SwitchControlEx* b = m_buttons[size_t(i)];
        const int32_t label = m_first + i;
        b->setTextString(m_labels[size_t(label)]);
        b->setValue(label == m_selected ? 1 : 0);
    }
}

bool ScrollableButtonsForm::scrollTo(int32_t index)
{
    const int32_t labelCount = int32_t(m_labels.size());
    // The highest first label that still fills the row: 10 labels with 4 visible give 6.
    const int32_t last = labelCount - m_visibleCount;
    if (labelCount == 0 || m_first < 0 || m_first > last) return false;
    const int32_t before = m_first;
    m_first = std::clamp(index, 0, last);
    refreshLabels();
    if (m_first != before) {
        // Observers may add or remove themselves while they are told.
        const std::vector<ScrollableButtonsSink*> sinks = m_sinks;
        // The loop runs over the copy but asks the live list, so a sink removed by an earlier one
        // is not called.
        for (ScrollableButtonsSink* sink : sinks)
            if (std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end()) sink->onScrolled(m_first);
    }
    return true;
}

void ScrollableButtonsForm::select(int32_t index)
{
    if (index < 0 || index >= int32_t(m_labels.size())) return;
    m_selected = index;
    // Scrolls just far enough. With 4 visible from label 0, selecting 6 scrolls to 3 and shows 3
    // to 6, with the selection last.
    if (index >= m_first + m_visibleCount)
        scrollTo(index - m_visibleCount + 1);
    else if (index < m_first)
        scrollTo(index);
    layout();
}

void ScrollableButtonsForm::addSink(ScrollableButtonsSink* sink) { m_sinks.push_back(sink); }

void ScrollableButtonsForm::removeSink(ScrollableButtonsSink* sink)
{
    // Takes out one entry only; a sink added twice has to be removed twice.
    auto it = std::find(m_sinks.begin(), m_sinks.end(), sink);
    if (it != m_sinks.end()) m_sinks.erase(it);
}

bool ScrollableButtonsForm::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    if (eventType != EventValueChanged) return false;
    // At either end scrollTo clamps and nothing moves, but the click still counts as handled.
    if (widgetKey == kLeftArrowKey) {
        scrollTo(m_first - 1);
        return true;
    }
    if (widgetKey == kRightArrowKey) {
        scrollTo(m_first + 1);
        return true;
    }
    const int32_t i = widgetKey - kFirstButtonKey;
    if (i < 0 || i >= m_visibleCount) return false;
    // Key 100002 is position 2, so with m_first 3 it selects label 5. The selection is stored
    // before the owner's listeners are told, because they may read it back.
    m_selected = m_first + i;
    refreshLabels();
    if (m_owner) m_owner->notifyListeners(EventValueChanged, event);
    return true;
}

bool ScrollableButtonsForm::handleEvent(int32_t type, void* event)
{
    if (type == UIA::EventTimer) {
        ++m_blink;
        // The state changes on every tenth tick: off at 10, 20 and 30, on at 40, 50 and 60. The
        // wrap comes after this test, so 60 is still seen before the counter returns to 0.
        if (m_blink % 10 == 0) {
            const bool lit = m_blink > 30;
            if (m_left) m_left->setValue(m_selected < m_first && lit ? 1 : 0);
            if (m_right) m_right->setValue(m_selected >= m_first + m_visibleCount && lit ? 1 : 0);
        }
        m_blink %= 60;
    }
    return Form::handleEvent(type, event);
}

void ScrollableButtonsForm::setSize(Size size)
{
    // The base goes first, since layout reads the width back through getSize.
    Form::setSize(size);
    layout();
}

} // namespace Hcy::TKL
