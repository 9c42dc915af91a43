/*
 * Most calls here pass through to the hosted bar once attach has made one; until then the control
 * answers from its own index. Following is recorded on both sides: the follower is a sink of the
 * other control's bar and also stands in that control's follower list, so the two entries have to
 * be made and removed together.
 */
#include "libs/tkl/ScrollableButtonsControl.h"

#include <algorithm>

namespace Hcy::TKL {

ScrollableButtonsControl::~ScrollableButtonsControl()
{
    forgetFollowed();
    for (ScrollableButtonsControl* follower : m_followers) follower->m_followed = nullptr;
}

void ScrollableButtonsControl::forgetFollowed()
{
    if (!m_followed) return;
    if (m_followed->m_bar) m_followed->m_bar->removeSink(this);
    auto& followers = m_followed->m_followers;
    followers.erase(std::remove(followers.begin(), followers.end(), this), followers.end());
    m_followed = nullptr;
}

bool ScrollableButtonsControl::attach()
{
    Form* parent = form();
    if (!parent || !parent->resourceManager()) return false;
    auto made = std::make_unique<ScrollableButtonsForm>();
    // The manager has to be set before load, which finds the resource through it.
    made->setResourceManager(parent->resourceManager());
    if (!made->load(int32_t(formResourceId()))) return false;
    made->setVisible(true);
    // Ownership moves to the host two lines down, so the plain pointer is taken first.
    ScrollableButtonsForm* bar = made.get();
    adoptHostedForm(std::move(made));
    m_bar = bar;
    // Bars following this one listened to the bar just replaced.
    for (ScrollableButtonsControl* follower : m_followers) bar->addSink(follower);
    const UIA::Rect& rect = getRect();
    bar->setSize(Size{rect.width(), rect.height()});
    bar->updateBackground();
    bar->layout();
    bar->setOwner(this);
    invalidate();
    return true;
}

void ScrollableButtonsControl::setItems(const std::vector<GP::String>& labels)
{
    if (m_bar) m_bar->setLabels(labels);
}

void ScrollableButtonsControl::setSelectedIndex(int32_t index)
{
    if (m_bar) {
        m_bar->select(index);
        invalidate();
        return;
    }
    // Once a bar exists, selectedIndex no longer reads this value.
    update(m_selected, index);
}

int32_t ScrollableButtonsControl::selectedIndex() const { return m_bar ? m_bar->selected() : m_selected; }

void ScrollableButtonsControl::listenTo(ScrollableButtonsControl& other)
{
    if (!m_bar || !other.m_bar || &other == this) return;
    // Dropping the old link first keeps this control to one followed bar, and keeps a repeated
    // call from registering it twice.
    forgetFollowed();
    m_followed = &other;
    other.m_followers.push_back(this);
    other.m_bar->addSink(this);
}

void ScrollableButtonsControl::onScrolled(int32_t first)
{
    // scrollTo clamps, so a bar with fewer labels goes only as far as it can. It tells its sinks
    // only about a real change, so two bars following each other settle.
    if (m_bar) m_bar->scrollTo(first);
}

} // namespace Hcy::TKL
