/*
 * Keeps the main form, two black filler strips and the tooltip popup in step with the panel area's
 * size and origin. A new size is evened and given to the layout to arrange; formsChanged(nullptr)
 * then leads, while the layouts are active, through requestLayout to walk, where the layout hands
 * its cells back through placeForm. The main form moves at once, the other forms' placements wait
 * in it for finishPlacement. coverRest reads the main form's rectangle and the area, so it has to
 * run after either has changed.
 */
#include "Base/GUI/Panels/PanelFormManager.h"

#include "Base/GUI/Panels/PanelLayout.h"
#include "Base/GUI/Panels/TooltipControl.h"
#include "Base/Utils/Log.h"
#include "libs/uia/Events.h"
#include "libs/uia/MouseEvent.h"

#include <algorithm>
#include <atomic>

int32_t panelFormIdOf(const Hcy::TKL::Form& form)
{
    // A form's own identity wins over the other two answers. A plain form whose resource id
    // happens to be 117 also answers 117, which is why addPanelForm still checks the type.
    if (const auto* identity = dynamic_cast<const PanelFormIdentity*>(&form)) return identity->panelFormId();
    if (dynamic_cast<const PanelHostForm*>(&form)) return PanelHostForm::kMainFormId;
    return form.resourceId();
}

namespace {

// Toward zero: an odd positive value loses 1, an odd negative one gains 1.
int32_t evened(int32_t value) { return value - value % 2; }

// Relaxed order is enough for these two flags: each is read by itself and no other data is
// published through it.
std::atomic<bool> g_tooltipsSwitchedOn{true};
std::atomic<bool> g_popupMenuOpen{false};

} // namespace

PanelFormManager::PanelFormManager()
    : m_rightRest(std::make_unique<Hcy::TKL::Form>()), m_bottomRest(std::make_unique<Hcy::TKL::Form>())
{
    TooltipSettings& tooltips = tooltipSettings();
    tooltips.showDelay = kTooltipDelayTicks;
    tooltips.offset = kTooltipOffset;
    // The popup lies beside the pointer, never under it: a refresh must ask
    // the forms under the pointer, not the overlay holding the popup.
    setOverlayAnswersTooltips(false);
    // A strip may be a single pixel wide or high, so no larger minimum size may apply to it.
    for (Hcy::TKL::Form* rest : {m_rightRest.get(), m_bottomRest.get()}) {
        rest->setMinimumSize(true, Hcy::TKL::Size{0, 0});
        rest->setBackgroundColour(0xFF000000);
    }
}

PanelFormManager::~PanelFormManager()
{
    hideTooltip();
    hideTooltipControl();
    // The main form belongs to its caller, so it is only forgotten here, not deleted.
    m_mainForm = nullptr;
    // The rests go before the table that borrows them.
    for (Hcy::TKL::Form* rest : {m_rightRest.get(), m_bottomRest.get()})
        if (indexOf(rest) >= 0) FormManager::removeForm(rest);
}

// A strip joins the form table the first time it has something to cover. Later it is hidden rather
// than removed when its rectangle is empty, and moved or sized only when the rectangle differs, so
// repeated calls with the same geometry do nothing.
void PanelFormManager::placeRest(Hcy::TKL::Form& rest, const Hcy::UIA::Rect& rect)
{
    const bool needed = !rect.isEmpty();
    if (indexOf(&rest) < 0) {
        if (!needed) return;
        addForm(&rest, rect.left, rect.top, rect.right, rect.bottom, true);
        return;
    }
    if (!needed) {
        if (rest.isVisible()) showForm(&rest, false);
        return;
    }
    if (formRect(&rest) != rect) {
        moveForm(&rest, Hcy::UIA::Point{rect.left, rect.top});
        resizeForm(&rest, rect.width(), rect.height());
    }
    if (!rest.isVisible()) showForm(&rest, true);
}

// The right strip takes the full height of the area and the bottom one ends at the main form's
// right edge, so the two do not overlap. With origin (0, 0), an area of 1025 by 591 and a main
// form of 1024 by 590, the right strip is (1024, 0, 1025, 591) and the bottom one (0, 590, 1024,
// 591).
void PanelFormManager::coverRest()
{
    if (!m_mainForm) return;
    const Hcy::UIA::Rect main = formRect(m_mainForm);
    const int32_t right = m_origin.x + m_area.width, bottom = m_origin.y + m_area.height;
    placeRest(*m_rightRest, Hcy::UIA::Rect{main.right, m_origin.y, right, bottom});
    placeRest(*m_bottomRest, Hcy::UIA::Rect{m_origin.x, main.bottom, std::min(main.right, right), bottom});
}

// Only arranges; the forms move at the next walk. The client size starts at its defaults, so a
// layout set before the first setClientSize is arranged too.
void PanelFormManager::setLayout(PanelLayout* layout)
{
    m_layout = layout;
    if (m_layout && m_clientWidth > 0 && m_clientHeight > 0) {
        ++m_arrangeCount;
        m_layout->arrange(Hcy::UIA::Rect{0, 0, m_clientWidth, m_clientHeight});
    }
}

void PanelFormManager::setClientSize(int32_t width, int32_t height)
{
    // The area keeps the size before evening, since the odd pixel is what the strips cover.
    m_area = Hcy::UIA::Size{std::max(width, 0), std::max(height, 0)};
    width = evened(width);
    height = evened(height);
    // Going from 1024 to 1025 wide leaves the evened size at 1024, so nothing is arranged, yet the
    // area has grown by a pixel and the right strip must follow.
    if (width == m_clientWidth && height == m_clientHeight) {
        coverRest();
        return;
    }
    // Stored even when empty: coming back from 0 by 0 to the former size then counts as a change
    // and lays everything out again.
    m_clientWidth = width;
    m_clientHeight = height;
    // A window being made or minimised reports sizes nothing can be laid
    // out in; the layout keeps its last arrangement.
    if (width <= 0 || height <= 0) {
        coverRest();
        return;
    }
    if (m_layout) {
        ++m_arrangeCount;
        m_layout->arrange(Hcy::UIA::Rect{0, 0, width, height});
    }
    // Comes after arrange, because the walk it may start applies the arrangement just made.
    formsChanged(nullptr);
    coverRest();
}

void PanelFormManager::setPanelOrigin(Hcy::UIA::Point origin)
{
    if (origin == m_origin) return;
    m_origin = origin;
    // Moved directly so that the origin takes effect even while the layouts are inactive and no
    // walk follows. The layout needs no new arrangement, as its coordinates are relative to the
    // origin.
    if (m_mainForm) moveForm(m_mainForm, m_origin);
    formsChanged(nullptr);
    coverRest();
}

Hcy::UIA::Size PanelFormManager::getLayoutMinimumSize() const
{
    return m_layout ? m_layout->arrangedSize() : Hcy::UIA::Size{};
}

bool PanelFormManager::addPanelForm(Hcy::TKL::Form* form)
{
    if (!form) return false;
    if (panelFormIdOf(*form) == PanelHostForm::kMainFormId) {
        auto* main = dynamic_cast<PanelHostForm*>(form);
        if (!main || m_mainForm) {
            writeLog(kLogWarning, m_mainForm ? "Panels: a second main form was refused"
                                             : "Panels: a form with the main form's id cannot host panels");
            return false;
        }
        const uint32_t before = formCount();
        const Hcy::TKL::Size size = form->getSize();
        addForm(form, m_origin.x, m_origin.y, m_origin.x + size.width, m_origin.y + size.height, true);
        // The form count tells whether the toolkit took the form; a main form that did not enter
        // the table is not remembered.
        if (formCount() == before) return false;
        m_mainForm = main;
        coverRest();
        return true;
    }
    if (!m_mainForm) {
        writeLog(kLogWarning, "Panels: a panel form added before the main form was refused");
        return false;
    }
    // Ownership leaves the caller here, after the refusals above have returned with the form still
    // the caller's.
    return m_mainForm->addPanelForm(std::unique_ptr<Hcy::TKL::Form>(form));
}

void PanelFormManager::placeForm(int32_t formId, int32_t x, int32_t y, int32_t width, int32_t height, bool visible)
{
    if (!m_mainForm) return;
    if (formId == PanelHostForm::kMainFormId) {
        // An invisible placement leaves the main form where it is; it is not hidden, only
        // refreshed.
        if (visible) {
            moveForm(m_mainForm, Hcy::UIA::Point{m_origin.x + x, m_origin.y + y});
            resizeForm(m_mainForm, width, height);
            coverRest();
        }
        m_mainForm->refreshLayout();
        return;
    }
    m_mainForm->queuePlacement(formId, x, y, width, height, visible);
}

void PanelFormManager::finishPlacement()
{
    if (m_mainForm) m_mainForm->applyPendingVisibility();
}

void PanelFormManager::walk()
{
    // Placing the main form re-lays the container out: that must not start
    // another walk inside this one.
    if (m_walking) return;
    m_walking = true;
    ++m_walkCount;
    if (m_layout) {
        m_layout->applyToForms(*this);
    } else {
        placeForm(PanelHostForm::kMainFormId, 0, 0, m_clientWidth, m_clientHeight, true);
        finishPlacement();
    }
    m_walking = false;
}

void PanelFormManager::requestLayout()
{
    if (!m_layoutsActive) {
        // Calls the toolkit's version directly, since the override below is the one that turns
        // re-layouts into requests.
        FormManager::formsChanged(nullptr);
        return;
    }
    if (m_clientWidth > 0 && m_clientHeight > 0) walk();
}

// Only a null form, meaning the container as a whole, starts a walk. Inside a walk that step is
// left out, but the toolkit's own handling still runs for the forms being moved.
void PanelFormManager::formsChanged(Hcy::TKL::Form* form)
{
    if (!form && m_layoutsActive && !m_walking) requestLayout();
    FormManager::formsChanged(form);
}

void PanelFormManager::removeForm(Hcy::TKL::Form* form)
{
    if (form && form == m_mainForm) m_mainForm = nullptr;
    FormManager::removeForm(form);
}

void PanelFormManager::removeAllForms()
{
    // The strips are still owned here, and coverRest does nothing until a new main form has been
    // added.
    m_mainForm = nullptr;
    FormManager::removeAllForms();
}

// After a deactivation tooltips stay off until the pointer next moves. For other events the
// current state is checked first, so the toolkit is not told to switch off what is already off.
void PanelFormManager::tooltipState(int32_t type)
{
    if (type == Hcy::UIA::EventMouseMove) {
        setTooltipsEnabled(!m_tooltipsSuppressed);
    } else if (type == Hcy::UIA::EventAppDeactivated || m_tooltipsSuppressed) {
        if (tooltipsEnabled()) setTooltipsEnabled(false);
    }
}

bool PanelFormManager::handleEvent(int32_t type, void* event)
{
    tooltipState(type);
    return FormManager::handleEvent(type, event);
}

// ---- tooltips -------------------------------------------------------------------

void PanelFormManager::setTooltipsSwitchedOn(bool on) { g_tooltipsSwitchedOn.store(on, std::memory_order_relaxed); }
bool PanelFormManager::tooltipsSwitchedOn() { return g_tooltipsSwitchedOn.load(std::memory_order_relaxed); }
void PanelFormManager::setPopupMenuOpen(bool open) { g_popupMenuOpen.store(open, std::memory_order_relaxed); }
bool PanelFormManager::popupMenuOpen() { return g_popupMenuOpen.load(std::memory_order_relaxed); }

bool PanelFormManager::isTooltipShown() const
{
    // The toolkit's removal of every form also empties the overlay.
    return m_tooltip && m_tooltip->isVisible() && const_cast<PanelFormManager*>(this)->overlayForm().isVisible();
}

void PanelFormManager::showTooltip(Hcy::UIA::Point position, const Hcy::GP::String& text, bool firstTime)
{
    if (!tooltipsSwitchedOn() || popupMenuOpen()) return;
    if (!m_tooltip) m_tooltip = std::make_unique<TooltipControl>();
    // A refresh brings the same text every period: setting it again would
    // lay the lines out again (and copy the text) for nothing.
    if (m_tooltip->getText() != text) m_tooltip->setTextString(text);
    // Moves the popup to the pointer at the size it has; layoutTooltip then works out the size and
    // the final place from this rectangle.
    const Hcy::UIA::Rect& rect = m_tooltip->getRect();
    m_tooltip->setRect(Hcy::UIA::Rect{position.x, position.y, position.x + rect.width(), position.y + rect.height()});
    if (!isTooltipShown()) showTooltipControl(m_tooltip.get());
    layoutTooltip(firstTime);
}

void PanelFormManager::hideTooltip()
{
    if (!m_tooltip) return;
    // The overlay was given a plain pointer to the popup, so it has to let go before the popup is
    // deleted.
    if (isTooltipShown()) hideTooltipControl();
    m_tooltip.reset();
}

void PanelFormManager::layoutTooltip(bool firstShow)
{
    if (!m_tooltip) return;
    const Hcy::UIA::Size extent = getExtent();
    const int32_t w = extent.width, h = extent.height;
    Hcy::UIA::Size size =
        m_tooltip->preferredSize(std::min(w, 50), std::min(h, 12), std::min(w, 220), std::min(h, 440));
    const Hcy::UIA::Rect current = m_tooltip->getRect();
    // A refresh may widen or heighten the popup but not shrink it, so it does not jitter while its
    // text changes under a resting pointer.
    if (!firstShow) {
        size.width = std::max(size.width, current.width());
        size.height = std::max(size.height, current.height());
    }
    Hcy::UIA::Rect rect{current.left, current.top, current.left + size.width, current.top + size.height};
    const bool inside = rect.left >= 0 && rect.top >= 0 && rect.right <= w && rect.bottom <= h;
    if (w <= 0 || h <= 0 || !inside) {
        // Each axis is pushed back by its overhang, but not past zero. In an extent 1024 wide, a
        // popup 220 wide at 900 ends at 1120, so it moves left by 96 to 804. One too large for the
        // extent ends up at 0 and overhangs on the right or below, which keeps the start of the
        // text in view.
        int32_t dx = 0, dy = 0;
        if (rect.right > w) dx = -std::min(rect.right - w, std::max(rect.left, 0));
        if (rect.bottom > h) dy = -std::min(rect.bottom - h, std::max(rect.top, 0));
        rect = rect.translated(Hcy::UIA::Point{dx, dy});
        if (rect.left < 0) rect = rect.translated(Hcy::UIA::Point{-rect.left, 0});
        if (rect.top < 0) rect = rect.translated(Hcy::UIA::Point{0, -rect.top});
    }
    m_tooltip->setRect(rect);
}
