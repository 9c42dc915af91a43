/*
 * Moves the boundary between two panes of a host form and keeps both panes fitted to the host's
 * width. Drags, ratio changes and host changes all end in applyPosition, which works out the new
 * widths, places both panes and the bar, and then tells the sinks. The pane rectangles themselves
 * hold the current split, so the ratio is computed from them on demand.
 */
#include "Base/GUI/Controls/SplitterControl.h"

#include "libs/tkl/Form.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/uia/Cursors.h"
#include "libs/uia/MouseEvent.h"

#include <algorithm>

SplitterControl::SplitterControl()
    : SwitchControl(FactoryMade{}, registeredTypeName()), m_cursorKind(uint32_t(Hcy::UIA::Cursor::SizeWE))
{
}

// Sinks are not owned, so one must be removed before it is destroyed. One added twice is told
// twice, and each removal takes out a single entry.
void SplitterControl::addSink(SplitterControlSink* sink) { m_sinks.push_back(sink); }

void SplitterControl::removeSink(SplitterControlSink* sink)
{
    auto it = std::find(m_sinks.begin(), m_sinks.end(), sink);
    if (it != m_sinks.end()) m_sinks.erase(it);
}

// A movement of 0 still runs the width fitting, so calling this again after the host was resized
// refits the panes. Before the panes are set it only stores the host.
void SplitterControl::setHostForm(Hcy::TKL::Form* host)
{
    m_host = host;
    applyPosition(0);
}

void SplitterControl::setPanes(Hcy::TKL::SubFormControl* left, Hcy::TKL::SubFormControl* right, bool horizontal)
{
    m_left = left;
    m_right = right;
    m_horizontal = horizontal;
    // The distance is taken once, here, and later fits restore it: a host 1000 wide with the right
    // pane ending at 990 gives 10.
    if (m_host && m_right) m_rightOffset = m_host->getSize().width - m_right->getRect().right;
    invalidate();
}

float SplitterControl::getRatio() const
{
    if (!m_horizontal || !m_left || !m_right) return 0.5f;
    const int32_t left = m_left->getRect().width();
    const int32_t both = left + m_right->getRect().width();
    return both > 0 ? float(left) / float(both) : 0.5f;
}

void SplitterControl::setRatio(float ratio)
{
    if (!m_horizontal || !m_left || !m_right) return;
    const int32_t left = m_left->getRect().width();
    const int32_t both = left + m_right->getRect().width();
    // With panes 200 and 400 wide, a ratio of 0.5 asks for a left width of 300, hence a movement
    // of 100.
    applyPosition(int32_t(float(both) * ratio) - left);
}

void SplitterControl::applyPosition(int32_t movement)
{
    if (!m_horizontal || !m_host || !m_left || !m_right) return;
    Hcy::TKL::Form* leftForm = m_left->hostedForm();
    Hcy::TKL::Form* rightForm = m_right->hostedForm();
    if (!leftForm || !rightForm) return;
    const int32_t hostWidth = m_host->getSize().width;
    Hcy::UIA::Rect leftRect = m_left->getRect();
    Hcy::UIA::Rect rightRect = m_right->getRect();
    int32_t leftWidth = leftRect.width() + movement;
    int32_t shift = movement;
    int32_t rightWidth = rightRect.width() - movement;
    if (hostWidth < rightRect.right) {
        // The host became narrower than the panes: the right pane keeps its
        // left edge and its distance to the host's right edge.
        shift = 0;
        // With no movement, a host now 800 wide, a distance of 10 and the pane's left edge at 204,
        // the width becomes 586 and the pane ends at 790.
        rightWidth = hostWidth - movement - m_rightOffset - rightRect.left;
    } else if (hostWidth - m_rightOffset > rightRect.right) {
        // The host became wider: the right pane's right edge follows the
        // host's, at the same distance, or the room beside it would show
        // the host's bare background.
        rightWidth = hostWidth - m_rightOffset - (rightRect.left + shift);
    }
    const int32_t leftMinimum = leftForm->getMinimumSize().width;
    // What the left pane lacks is taken from the right one and added to the shift. A 200 wide left
    // pane with a minimum of 100, moved by -150, would be 50 wide; the lack of 50 turns the shift
    // into -100.
    if (leftWidth < leftMinimum) {
        const int32_t lack = leftMinimum - leftWidth;
        rightWidth -= lack;
        shift += lack;
        leftWidth = leftMinimum;
    }
    // This test must stay after the left one: it takes its lack from the left pane even below that
    // pane's minimum, which is how the right minimum wins.
    const int32_t rightMinimum = rightForm->getMinimumSize().width;
    if (rightWidth < rightMinimum) {
        const int32_t lack = rightMinimum - rightWidth;
        leftWidth -= lack;
        shift -= lack;
        rightWidth = rightMinimum;
    }
    leftForm->setSize({leftWidth, leftForm->getSize().height});
    leftRect.right = leftRect.left + leftWidth;
    m_left->setRect(leftRect);
    rightRect.left += shift;
    rightRect.right = rightRect.left + rightWidth;
    m_right->setRect(rightRect);
    Hcy::UIA::Rect own = getRect();
    own.left += shift;
    own.right += shift;
    setRect(own);
    if (Hcy::TKL::Form* form = this->form()) form->invalidateAll();
    // A listener may remove itself (or another) while it is told.
    const std::vector<SplitterControlSink*> sinks = m_sinks;
    // Read after the rectangles are set, so sinks get the ratio reached within the minimum widths,
    // not the one asked for.
    const float ratio = getRatio();
    for (SplitterControlSink* sink : sinks)
        if (std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end()) sink->onSplitterMoved(ratio);
}

bool SplitterControl::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventMouse && event) {
        const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
        if (mouse->action == Hcy::UIA::MouseUp) {
            m_dragging = false;
            releaseMouseCapture();
        } else {
            m_dragging = true;
            m_lastX = mouse->x;
            m_lastY = mouse->y;
            captureMouse();
        }
    } else if (type == Hcy::UIA::EventMouseMove && event) {
        const auto* move = static_cast<const Hcy::UIA::MouseMoveEvent*>(event);
        setCursor(m_cursorKind);
        if (m_dragging) {
            // Each move passes on only the distance since the previous one, so the last position
            // has to be updated after every step or earlier movement would be applied again.
            applyPosition(m_horizontal ? move->x - m_lastX : move->y - m_lastY);
            m_lastX = move->x;
            m_lastY = move->y;
        }
    }
    return SwitchControl::handleEvent(type, event);
}
