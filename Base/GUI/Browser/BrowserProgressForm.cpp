/*
 * Shows a reported text and level in the browser's status area and offers a menu that drops queued
 * analysis jobs. The reporting calls store their value under m_lock and bump m_revision; onTick
 * compares that number with the one it last showed and copies the values into the controls when it
 * moved. A right press travels from handleEvent through onControlEvent to the popup, and the
 * chosen item comes back through onControlEvent to chooseMenuItem, which needs the engine given to
 * attach.
 */
#include "Base/GUI/Browser/BrowserProgressForm.h"

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/Scheduler.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/uia/MouseEvent.h"

#include <algorithm>

BrowserProgressForm::BrowserProgressForm() = default;

BrowserProgressForm::~BrowserProgressForm()
{
    // The popup is opened with this form as an argument, so it is closed before the form goes
    // away.
    if (m_menu) m_menu->closeAll();
}

void BrowserProgressForm::attach(IAppBase* engine, BrowserFormBase* browser)
{
    m_engine = engine;
    m_browser = browser;
}

void BrowserProgressForm::initControls()
{
    m_label = dynamic_cast<Hcy::TKL::LabelControl*>(findControl(kStatusLabel));
    m_bar = dynamic_cast<Hcy::TKL::LevelMeterClipControl*>(findControl(kLevelBar));
    // A bar is built only when no control has the key. If a control of another type has it, m_bar
    // stays null and the tick skips the bar.
    if (!m_bar && !findControl(kLevelBar)) {
        auto bar = std::make_unique<Hcy::TKL::LevelMeterClipControl>("Sorvane.LevelMeterClip", kLevelBar);
        bar->setPanelType(1);
        bar->setColour(kBarColour);
        bar->setVertical(false);
        m_bar = static_cast<Hcy::TKL::LevelMeterClipControl*>(addControl(std::move(bar)));
        placeBar();
    }
    setStatusText(Hcy::GP::String());
    // The menu joins the form's controls once its resource is loaded (a load
    // replaces the controls).
    if (!m_menu) {
        m_menu = static_cast<Hcy::TKL::PopupMenu*>(
            addControl(std::make_unique<Hcy::TKL::PopupMenu>("PopupMenu", kMenuKey)));
        if (m_menu) m_menu->addListener(this);
    }
    if (m_menu) {
        // Emptied first, so a repeated call leaves one item and not two.
        m_menu->clear();
        m_menu->addItem(Hcy::GP::String(kRemoveAnalysisText), Hcy::GP::String(), kRemoveAnalysisJobs);
    }
    if (Hcy::TKL::Control* area = findControl(kMenuArea)) area->addListener(this);
    // New controls (a load may reuse the old ones' addresses) show the
    // values whatever was shown before.
    m_shown = false;
    onTick();
}

void BrowserProgressForm::placeBar()
{
    if (!m_bar) return;
    const Hcy::TKL::Size size = getSize();
    // With a form of 400 by 30 the right edge is 396, the left 246, and the bar runs from 6 down
    // to 24. The limits keep a tiny form from giving an inverted rectangle: the bar stays at least
    // one unit wide and high.
    const int32_t right = size.width - 4;
    m_bar->setRect(Hcy::UIA::Rect{std::max(0, right - kBarWidth), 6, std::max(1, right), std::max(7, size.height - 6)});
}

void BrowserProgressForm::setSize(Hcy::TKL::Size size)
{
    // The base class takes the size first, because placeBar() reads it back through getSize().
    TooltipFormBase::setSize(size);
    placeBar();
}

void BrowserProgressForm::setStatusText(const Hcy::GP::String& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_text = text;
    m_revision.fetch_add(1, std::memory_order_release);
}

void BrowserProgressForm::setMaximum(int32_t maximum)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_maximum = maximum;
    m_revision.fetch_add(1, std::memory_order_release);
}

void BrowserProgressForm::setPosition(int32_t position)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_position = position;
    m_revision.fetch_add(1, std::memory_order_release);
}

bool BrowserProgressForm::getStatusText(Hcy::GP::String& out) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Without a text, out keeps what the caller had in it.
    if (m_text.empty()) return false;
    out = m_text;
    return true;
}

BrowserProgressForm::Snapshot BrowserProgressForm::snapshot() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The lock keeps each value whole, but maximum and position are reported by separate calls, so
    // a reading between the two pairs the new maximum with the old position.
    return Snapshot{m_text, m_maximum, m_position};
}

void BrowserProgressForm::onTick()
{
    // At rest nothing reports: the tick neither takes the lock nor builds
    // the ready text to compare it with the label's.
    if (m_shown && m_label == m_shownLabel && m_bar == m_shownBar &&
        m_revision.load(std::memory_order_acquire) == m_shownRevision)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    // Relaxed order is enough here, since reports bump the number under the same lock and it
    // therefore matches the values copied below. A report that comes after the unlock moves it
    // again and is shown by the next tick.
    m_shownRevision = m_revision.load(std::memory_order_relaxed);
    m_shownLabel = m_label;
    m_shownBar = m_bar;
    m_shown = true;
    if (m_label) {
        const Hcy::GP::String shown = m_text.empty() ? Hcy::GP::String(kReadyText) : m_text;
        // A report that only moves the position leaves the label untouched.
        if (m_label->textPanel().text() != shown) m_label->setTextString(shown);
    }
    if (m_bar) {
        // A maximum of 0 (or less) is an empty bar whatever the position.
        const float maximum = float(m_maximum > 0 ? m_maximum : 0);
        // The level is held within 0 and the maximum: with a maximum of 200, a position of 250
        // shows as 200 and one of -5 as 0.
        float level = float(m_position);
        if (level < 0.0f) level = 0.0f;
        if (level > maximum) level = maximum;
        m_bar->setMaxLevel(maximum);
        m_bar->setLevel(level);
    }
}

void BrowserProgressForm::removeAnalysisJobs(Scheduler& scheduler)
{
    for (JobKind kind : {JobKind::Analyze, JobKind::AnalyzeQuiet, JobKind::DetectBpm, JobKind::DetectGain})
        scheduler.removeJobsOfKind(kind, false);
}

void BrowserProgressForm::chooseMenuItem(int32_t id)
{
    if (id != kRemoveAnalysisJobs || !m_engine) return;
    if (Scheduler* scheduler = engineScheduler(m_engine)) removeAnalysisJobs(*scheduler);
}

bool BrowserProgressForm::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    if (m_menu && widgetKey == m_menu->getId() && eventType == Hcy::TKL::PopupMenu::kEventChosen) {
        const auto* choice = static_cast<const Hcy::TKL::MenuChoiceEvent*>(event);
        // The item's data is the id passed to addItem in initControls.
        if (choice && choice->menu) chooseMenuItem(choice->menu->getItemData(choice->index));
        return true;
    }
    if (widgetKey == kMenuArea && eventType == Hcy::UIA::EventMouse && event) {
        const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
        if (mouse->button == Hcy::UIA::MouseRight && mouse->action == Hcy::UIA::MouseDown && m_menu)
            m_menu->popup(mouse->x, mouse->y, this);
        // Every mouse event on the area counts as handled, though only a right press opens the
        // menu, so handleEvent checks the button again.
        return true;
    }
    return false;
}

bool BrowserProgressForm::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventMouse && event) {
        const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
        const Hcy::TKL::Control* under = findControlAt(Hcy::UIA::Point{mouse->x, mouse->y}, false);
        // Only right button events end here; others go on to the base class even after
        // onControlEvent has taken them. While the menu is open this branch is skipped altogether.
        if (under && under->getId() == kMenuArea && (!m_menu || !m_menu->isOpen()) &&
            onControlEvent(kMenuArea, type, event) && mouse->button == Hcy::UIA::MouseRight)
            return true;
    }
    return TooltipFormBase::handleEvent(type, event);
}
