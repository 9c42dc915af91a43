#include "libs/tkl/Form.h"

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Init_GP.h"
#include "libs/gp/LibraryLog.h"
#include "libs/tkl/Control.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/EventPoints.h"
#include "libs/tkl/FormContainer.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/TickRest.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

namespace Hcy::TKL {

namespace {

int32_t g_defaultRegionMode = 2;

bool streamGood(const GP::Stream& stream) { return stream.storage() && !stream.storage()->hasFailed(); }

// The forms being loaded, outermost first: a sub-form control loads its
// form while the form around it is still being read, so a form that hosts
// itself (directly or through others) would be loaded inside itself until
// the stack ran out. GUI thread only, like all loading.
std::vector<int32_t> g_formsLoading;

// Deeper than any skin nests its forms, far below what the stack holds.
constexpr size_t kMaxFormNesting = 16;

std::u16string formChain(int32_t id)
{
    std::string chain;
    for (int32_t outer : g_formsLoading) chain += std::to_string(outer) + " -> ";
    return GP::toWideString(chain + std::to_string(id));
}

// A form of version 3 or less holds no control entries.
constexpr uint32_t kLastLegacyVersion = 3;
constexpr uint32_t kControlEntryMarker = 1;

} // namespace

uint32_t Form::recordVersionFor(uint32_t writingVersion)
{
    if (writingVersion == 0x3000000 || writingVersion == 0x3000004) return 4;
    if (writingVersion == 0x3000005) return 5;
    return 6;
}

Form::Form() : m_regionMode(g_defaultRegionMode) { m_background.setType(TextPanelColour); }

Form::~Form()
{
    releaseControlResources();
    while (!m_controls.empty()) {
        std::unique_ptr<Control> control = std::move(m_controls.back());
        m_controls.pop_back();
        markHitGridStale();
        control->detachFromForm();
    }
}

// ---- loading and records --------------------------------------------------------

bool Form::loadResource(int32_t id)
{
    m_resourceId = -1;
    deleteAllControls();
    releaseControlResources();
    if (!m_resourceManager) return false;
    if (std::find(g_formsLoading.begin(), g_formsLoading.end(), id) != g_formsLoading.end()) {
        GP::writeLibraryLog(GP::kLogWarning, u"Form " + GP::toWideString(std::to_string(id))
                                                 + u" was not loaded: it is already being loaded above it ("
                                                 + formChain(id) + u")");
        return false;
    }
    if (g_formsLoading.size() >= kMaxFormNesting) {
        GP::writeLibraryLog(GP::kLogWarning, u"Form " + GP::toWideString(std::to_string(id))
                                                 + u" was not loaded: forms nest deeper than "
                                                 + GP::toWideString(std::to_string(kMaxFormNesting)) + u" (" + formChain(id)
                                                 + u")");
        return false;
    }
    g_formsLoading.push_back(id);
    struct Loading {
        ~Loading() { g_formsLoading.pop_back(); }
    } loading;
    std::unique_ptr<GP::ResourceStream> stream = m_resourceManager->getResourceStream(GP::ResourceId(id), "FRM");
    if (!stream) return false;
    m_resourceId = id;
    // A record that fails part-way leaves what it read: the form shows the
    // controls it has.
    read(*stream);
    stream.reset();
    updateBackground();
    return true;
}

bool Form::read(GP::Stream& stream)
{
    const uint32_t version = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    if (version > kRecordVersion) GP::reportFatalError("Form_TKL", __LINE__, "Invalid Form resource version!");
    const bool legacy = version <= kLastLegacyVersion;

    if (version == 1) {
        const uint32_t pictureId = uint32_t(stream.readInt32());
        if (!streamGood(stream)) return false;
        setBackgroundType(TextPanelPicture);
        setBackgroundPicture(pictureId);
    } else if (version >= 2) {
        // The panel's reader takes a released panel.
        m_background.release(getPictureManager());
        if (!m_background.read(stream)) return false;
    }
    if (version >= 3) {
        const int32_t width = stream.readInt32();
        const int32_t height = stream.readInt32();
        if (!streamGood(stream)) return false;
        // A form is drawn into a picture of its size: a size no picture can
        // have (a width of 2^31 reads as negative) refuses the record.
        if (width < 0 || height < 0 || width > UIA::Picture::kMaxDimension || height > UIA::Picture::kMaxDimension)
            return false;
        m_size = Size{width, height};
    }
    if (version >= 5) {
        const bool hasMinimum = stream.readInt8() != 0;
        if (!streamGood(stream)) return false;
        m_resizable = hasMinimum;
        if (hasMinimum) {
            const int32_t width = stream.readInt32();
            const int32_t height = stream.readInt32();
            if (!streamGood(stream)) return false;
            m_minimumSize = Size{width, height};
            m_defaultSize = m_size;
        }
    }
    if (version >= 6) {
        std::string tooltip = stream.readNarrowString();
        if (!streamGood(stream)) return false;
        m_tooltip = GP::toWideString(tooltip);
    }

    // The count comes from the resource: reading ends at the first entry the
    // data does not hold, however many it claims.
    const uint32_t count = uint32_t(stream.readInt32());
    if (!streamGood(stream)) return false;
    deleteAllControls();
    for (uint32_t i = 0; i < count; ++i) {
        if (!readControlRecord(stream, legacy)) return false;
    }
    return streamGood(stream);
}

bool Form::readControlRecord(GP::Stream& stream, bool legacyForm)
{
    if (legacyForm) return false;
    stream.readInt32(); // the marker
    const int32_t key = stream.readInt32();
    const std::string typeName = stream.readNarrowString();
    const std::string subTypeName = stream.readNarrowString();
    if (!streamGood(stream)) return false;

    std::unique_ptr<Control> control;
    if (!subTypeName.empty()) control = createControl(subTypeName);
    if (!control) control = createControl(typeName);
    if (!control) return false;
    if (!subTypeName.empty()) control->setSubTypeName(subTypeName);
    if (!control->read(stream)) return false;
    // A control of id 0 has no place in the form: nothing could find it, and
    // it would never be written back.
    if (key != 0) {
        control->setId(key);
        addControl(std::move(control));
    }
    return streamGood(stream);
}

bool Form::write(GP::Stream& stream) const
{
    const uint32_t version = recordVersionFor(getResourceWritingVersion());
    bool good = stream.writeInt32(int32_t(version)) == 4;
    good = m_background.write(stream) && good;
    good = stream.writeInt32(m_size.width) == 4 && good;
    good = stream.writeInt32(m_size.height) == 4 && good;
    if (version >= 5) {
        good = stream.writeInt8(int8_t(m_resizable ? 1 : 0)) == 1 && good;
        if (m_resizable) {
            good = stream.writeInt32(m_minimumSize.width) == 4 && good;
            good = stream.writeInt32(m_minimumSize.height) == 4 && good;
        }
    }
    if (version >= 6) {
        const std::string tooltip = GP::toUtf8(m_tooltip);
        good = stream.writeNarrowString(tooltip) == 4 + tooltip.size() && good;
    }
    // Controls made at run time (negative ids) are not part of the form.
    const auto written = [](const std::unique_ptr<Control>& control) { return control->getId() >= 0; };
    const auto count = uint32_t(std::count_if(m_controls.begin(), m_controls.end(), written));
    good = stream.writeInt32(int32_t(count)) == 4 && good;
    for (const std::unique_ptr<Control>& control : m_controls) {
        if (!written(control)) continue;
        good = stream.writeInt32(int32_t(kControlEntryMarker)) == 4 && good;
        good = stream.writeInt32(control->getId()) == 4 && good;
        good = stream.writeNarrowString(control->typeName()) == 4 + control->typeName().size() && good;
        good = stream.writeNarrowString(control->subTypeName()) == 4 + control->subTypeName().size() && good;
        if (!good || !streamGood(stream)) return false;
        if (!control->write(stream)) return false;
    }
    return good && streamGood(stream);
}

// ---- size -----------------------------------------------------------------------

void Form::setSize(Size size)
{
    if (size == m_size) return;
    if (m_resizable) {
        const Size raised{std::max(size.width, m_minimumSize.width), std::max(size.height, m_minimumSize.height)};
        if (raised == m_size) return;
        const Size old = m_size;
        m_size = raised;
        onSizeChanged(old);
    } else {
        m_size = size;
    }
    invalidateAll();
    markLayerRegionsStale();
}

void Form::onSizeChanged(Size oldSize)
{
    const int32_t dx = m_size.width - oldSize.width;
    const int32_t dy = m_size.height - oldSize.height;
    // Each half rounded on its own, so a centred control moves by whole
    // pixels as the form grows one pixel at a time.
    const int32_t cx = m_size.width / 2 - oldSize.width / 2;
    const int32_t cy = m_size.height / 2 - oldSize.height / 2;
    for (size_t i = 0; i < m_controls.size(); ++i) {
        Control* control = m_controls[i].get();
        const uint32_t horizontal = control->anchor() & 0xF;
        const uint32_t vertical = control->anchor() >> 4;
        UIA::Rect rect = control->getRect();
        switch (horizontal) {
        case Control::AnchorStretch: rect.right += dx; break;
        case Control::AnchorFollow: rect.left += dx, rect.right += dx; break;
        case Control::AnchorCentre: rect.left += cx, rect.right += cx; break;
        default: break;
        }
        switch (vertical) {
        case Control::AnchorStretch: rect.bottom += dy; break;
        case Control::AnchorFollow: rect.top += dy, rect.bottom += dy; break;
        case Control::AnchorCentre: rect.top += cy, rect.bottom += cy; break;
        default: break;
        }
        if (rect != control->getRect()) control->setRect(rect);
    }
}

void Form::setMinimumSize(bool resizable, Size minimum)
{
    m_resizable = resizable;
    m_minimumSize = resizable ? minimum : m_size;
}

UIA::Rect Form::getBounds() const
{
    const Size reported = getSize();
    return UIA::Rect{0, 0, std::max(m_size.width, reported.width), std::max(m_size.height, reported.height)};
}

// ---- container and resources ----------------------------------------------------

PictureManager* Form::getPictureManager() const
{
    return m_resourceManager ? m_resourceManager->getPictureManager() : nullptr;
}

FontManager* Form::getFontManager() const { return m_resourceManager ? m_resourceManager->getFontManager() : nullptr; }

bool Form::computeTransparency() const
{
    switch (m_background.type()) {
    case TextPanelNone: return true;
    case TextPanelColour: return (m_background.colour() >> 24) != 0xFF;
    case TextPanelPicture:
    case TextPanelPictureFitted: {
        const UIA::Picture* picture = m_background.picture();
        return picture && picture->hasAlpha();
    }
    default: return false;
    }
}

void Form::updateBackground()
{
    m_background.acquire(getPictureManager());
    m_transparent = computeTransparency();
    UIA::Rect rect{0, 0, m_size.width, m_size.height};
    m_background.fitRect(rect);
    m_size = Size{rect.width(), rect.height()};
    if (!m_resizable) m_minimumSize = m_defaultSize = m_size;
    if (m_container) m_container->updateFormSize(this);
    if (!m_resourcesAttached) {
        m_resourcesAttached = true;
        for (size_t i = 0; i < m_controls.size(); ++i) m_controls[i]->setForm(this);
        // Their requests before they knew the form went unheard.
        noteRepaintPending();
    }
    markLayerRegionsStale();
}

void Form::releaseControlResources()
{
    clearOwnKeyboardControl();
    m_captureControl = m_hoverControl = m_hoverCandidate = m_cursorControl = nullptr;
    for (size_t i = 0; i < m_controls.size(); ++i) {
        if (m_controls[i]->hasFocus()) setFocus(m_controls[i].get(), false);
    }
    m_background.release(getPictureManager());
    m_resourcesAttached = false;
}

void Form::notifyContainerChanged()
{
    for (size_t i = 0; i < m_controls.size(); ++i) m_controls[i]->containerChanged();
}

// ---- background -----------------------------------------------------------------

void Form::setBackgroundType(uint32_t type)
{
    if (!m_background.setType(type)) return;
    updateBackground();
    invalidateAll();
}

void Form::setBackgroundColour(uint32_t argb)
{
    if (!m_background.setColour(argb)) return;
    updateBackground();
    invalidateAll();
}

void Form::setBackgroundPicture(uint32_t id)
{
    if (!m_background.setPictureId(id, getPictureManager())) return;
    updateBackground();
    invalidateAll();
}

bool Form::setPanelPicture(DETAIL::PanelItem& panel, uint32_t id)
{
    return panel.setPictureId(id, getPictureManager());
}

// ---- controls -------------------------------------------------------------------

void Form::noteListChanged(const Control* leaving)
{
    m_listChanged = true;
    markHitGridStale();
    for (Walk* walk = m_walks; walk; walk = walk->outer) {
        walk->changed = true;
        // The walk must not go on at a control that is gone (or about to be
        // deleted): it ends instead.
        if (leaving && walk->next == leaving) walk->next = nullptr;
    }
}

int32_t Form::indexOf(const Control* control) const
{
    for (size_t i = 0; i < m_controls.size(); ++i) {
        if (m_controls[i].get() == control) return int32_t(i);
    }
    return -1;
}

void Form::insertByLayer(std::unique_ptr<Control> control)
{
    const uint32_t layer = control->layer();
    auto after = std::upper_bound(m_controls.begin(), m_controls.end(), layer,
                                  [](uint32_t l, const std::unique_ptr<Control>& c) { return l < c->layer(); });
    m_controls.insert(after, std::move(control));
    // It may come with a dirty mask (a copy, or one invalidated before).
    noteRepaintPending();
    noteListChanged(nullptr);
}

std::unique_ptr<Control> Form::takeOut(Control* control, bool leaving)
{
    auto it = std::find_if(m_controls.begin(), m_controls.end(),
                           [control](const std::unique_ptr<Control>& c) { return c.get() == control; });
    if (it == m_controls.end()) return nullptr;
    std::unique_ptr<Control> owned = std::move(*it);
    m_controls.erase(it);
    noteListChanged(leaving ? control : nullptr);
    return owned;
}

Control* Form::addControl(std::unique_ptr<Control> owned)
{
    if (!owned) return nullptr;
    Control* control = owned.get();
    control->setEnabled(true);
    control->setVisible(true);
    insertByLayer(std::move(owned));
    if (m_resourcesAttached) control->setForm(this);
    control->invalidate(0);
    markLayerRegionsStale();
    return control;
}

void Form::bringControlToFront(Control* control)
{
    auto it = std::find_if(m_controls.begin(), m_controls.end(),
                           [control](const std::unique_ptr<Control>& c) { return c.get() == control; });
    if (it == m_controls.end()) return;
    auto last = it + 1;
    while (last != m_controls.end() && (*last)->layer() == control->layer()) ++last;
    if (last == it + 1) return;
    std::rotate(it, it + 1, last);
    noteListChanged(nullptr);
    control->invalidate(0);
}

void Form::releaseMarks(Control* control)
{
    if (m_hoverControl == control) m_hoverControl = nullptr;
    if (m_hoverCandidate == control) m_hoverCandidate = nullptr;
    if (m_captureControl == control) {
        m_captureControl = nullptr;
        if (m_container) m_container->releaseCaptureForm();
    }
    if (m_cursorControl == control) resetCursor();
    if (m_container && m_container->getKeyboardControl() == control) m_container->clearKeyboardControl();
    if (control->hasFocus()) setFocus(control, false);
}

void Form::removeTicksOf(Control* control)
{
    for (Tick& tick : m_ticks) {
        if (tick.control == control) tick.control = nullptr;
    }
    if (!m_dispatchingTicks) eraseRemovedTicks();
}

void Form::eraseRemovedTicks()
{
    std::erase_if(m_ticks, [](const Tick& tick) { return tick.control == nullptr; });
}

std::unique_ptr<Control> Form::removeControl(int32_t id)
{
    Control* control = findControl(id);
    if (!control) return nullptr;
    releaseMarks(control);
    // A subscription must not outlive its control's place in the form: the
    // next tick would reach a control that is gone.
    removeTicksOf(control);
    const UIA::Rect rect = control->getRect();
    control->detachFromForm();
    std::unique_ptr<Control> owned = takeOut(control, true);
    invalidateRect(rect);
    markLayerRegionsStale();
    return owned;
}

void Form::deleteControl(int32_t id) { removeControl(id); }

void Form::deleteAllControls()
{
    invalidateAll();
    // While the controls are still listed: a container that kept one of them
    // as its keyboard control would hand the next key to a deleted control.
    clearOwnKeyboardControl();
    m_captureControl = m_hoverControl = m_hoverCandidate = m_cursorControl = nullptr;
    while (!m_controls.empty()) {
        std::unique_ptr<Control> control = std::move(m_controls.back());
        m_controls.pop_back();
        noteListChanged(control.get());
        removeTicksOf(control.get());
        if (control->hasFocus()) setFocus(control.get(), false);
        control->detachFromForm();
    }
    markLayerRegionsStale();
}

void Form::controlLayerChanged(Control* control)
{
    // Only moved: a walk that goes on at this control finds it at its new
    // place.
    std::unique_ptr<Control> owned = takeOut(control, false);
    if (!owned) return;
    insertByLayer(std::move(owned));
    // It is drawn above or below other controls now.
    control->invalidate(0);
    markLayerRegionsStale();
}

void Form::controlEnabledChanged(Control* control)
{
    forgetUnusableControl(control);
    if (m_container) m_container->onControlDisabled(control);
}

void Form::controlVisibilityChanged(Control* control)
{
    for (Tick& tick : m_ticks)
        if (tick.control == control) tick.hidden = !control->isVisible();
    forgetUnusableControl(control);
    markLayerRegionsStale();
    if (m_container) m_container->onControlHidden(control);
}

void Form::forgetUnusableControl(Control* control)
{
    if (control->isVisible() && control->isEnabled()) return;
    if (m_captureControl == control) releaseMouseCapture();
    if (m_hoverControl == control) m_hoverControl = nullptr;
    if (m_hoverCandidate == control) m_hoverCandidate = nullptr;
    if (m_cursorControl == control) resetCursor();
}

Control* Form::findControl(int32_t id) const
{
    for (const std::unique_ptr<Control>& control : m_controls) {
        if (control->getId() == id) return control.get();
    }
    return nullptr;
}

Control* Form::findControlAt(UIA::Point point, bool enabledOnly) const
{
    if (hitGridReady()) {
        uint32_t cell = 0;
        if (!hitCell(point, cell)) return nullptr;
        for (uint32_t k = m_hitGrid.starts[cell + 1]; k > m_hitGrid.starts[cell]; --k) {
            const Control& control = *m_controls[m_hitGrid.items[k - 1]];
            if (!control.isVisible() || (enabledOnly && !control.isEnabled())) continue;
            if (control.getRect().contains(point)) return m_controls[m_hitGrid.items[k - 1]].get();
        }
        return nullptr;
    }
    for (auto it = m_controls.rbegin(); it != m_controls.rend(); ++it) {
        const Control& control = **it;
        if (!control.isVisible() || (enabledOnly && !control.isEnabled())) continue;
        if (control.getRect().contains(point)) return it->get();
    }
    return nullptr;
}

UIA::Rect Form::getControlsBounds() const
{
    UIA::Rect bounds;
    bool any = false;
    for (const std::unique_ptr<Control>& control : m_controls) {
        const UIA::Rect& r = control->getRect();
        if (r.isEmpty()) continue;
        if (!any) {
            bounds = r;
            any = true;
            continue;
        }
        bounds.left = std::min(bounds.left, r.left);
        bounds.top = std::min(bounds.top, r.top);
        bounds.right = std::max(bounds.right, r.right);
        bounds.bottom = std::max(bounds.bottom, r.bottom);
    }
    return bounds;
}

LabelControl* Form::findLabelControl(int32_t id) const
{
    Control* control = findControl(id);
    return control && control->typeName() == "Label" ? dynamic_cast<LabelControl*>(control) : nullptr;
}

SwitchControl* Form::findSwitchControl(int32_t id) const
{
    Control* control = findControl(id);
    return control && control->typeName() == "Switch" ? dynamic_cast<SwitchControl*>(control) : nullptr;
}

void Form::setControlEnabled(int32_t id, bool enabled)
{
    Control* control = findControl(id);
    if (control && control->isEnabled() != enabled) control->setEnabled(enabled);
}

void Form::setControlVisible(int32_t id, bool visible)
{
    Control* control = findControl(id);
    if (!control) return;
    control->setVisible(visible);
    control->invalidate(0);
    markLayerRegionsStale();
}

void Form::moveAllControls(UIA::Point offset)
{
    if (offset == UIA::Point{}) return;
    for (size_t i = 0; i < m_controls.size(); ++i) {
        Control* control = m_controls[i].get();
        control->setRect(control->getRect().translated(offset));
    }
    markLayerRegionsStale();
}

// ---- focus, keyboard, capture, cursor, ticks ------------------------------------

void Form::setFocus(Control* control, bool on)
{
    if (m_container) m_container->setFocusControl(control, this, on);
}

void Form::setKeyboardControl(Control* control, bool on)
{
    if (m_container) m_container->setKeyboardControl(control, on);
}

void Form::setKeyboardControlDroppingFocus(Control* control, bool on)
{
    if (m_container) m_container->setKeyboardControlDroppingFocus(control, on);
}

void Form::setCursor(Control* control, uint32_t cursorKind)
{
    m_cursorControl = control;
    if (m_container) m_container->setCursor(this, cursorKind);
}

void Form::resetCursor()
{
    if (!m_cursorControl) return;
    m_cursorControl = nullptr;
    if (m_container) m_container->resetCursor();
}

void Form::clearOwnKeyboardControl()
{
    if (!m_container) return;
    Control* keyboard = m_container->getKeyboardControl();
    if (!keyboard) return;
    const bool ours = std::any_of(m_controls.begin(), m_controls.end(),
                                  [keyboard](const std::unique_ptr<Control>& c) { return c.get() == keyboard; });
    if (ours) m_container->clearKeyboardControl();
}

void Form::captureMouse(Control* control)
{
    if (m_captureControl == control) return;
    if (m_captureControl) {
        m_captureControl = nullptr;
        if (m_container) m_container->releaseCaptureForm();
    }
    m_captureControl = control;
    if (m_container) m_container->setCaptureForm(this);
}

void Form::releaseMouseCapture()
{
    if (!m_captureControl) return;
    m_captureControl = nullptr;
    if (m_container) m_container->releaseCaptureForm();
}

void Form::setVisible(bool visible)
{
    m_visible = visible;
    if (visible) return;
    clearOwnKeyboardControl();
    releaseMouseCapture();
    resetCursor();
    if (Control* hover = m_hoverControl) {
        m_hoverControl = nullptr;
        UIA::MouseMoveEvent left;
        hover->dispatchEvent(UIA::EventMouseLeave, &left);
    }
    m_hoverControl = m_hoverCandidate = nullptr;
}

void Form::addTick(Control* control, int32_t id, int32_t period, bool whileHidden)
{
    if (!control) return;
    m_ticks.push_back(Tick{control, id, period, period, whileHidden, !control->isVisible()});
    if (m_container) m_container->formTickAdded(this);
}

bool Form::hearsTicksItself() const { return typeid(*this) != typeid(Form); }

void Form::removeTick(Control* control, int32_t id)
{
    auto it = std::find_if(m_ticks.begin(), m_ticks.end(),
                           [&](const Tick& tick) { return tick.control == control && tick.id == id; });
    if (it == m_ticks.end()) return;
    if (m_dispatchingTicks) it->control = nullptr;
    else m_ticks.erase(it);
}

void Form::dispatchTick(void* tickEvent)
{
    // A control may add or remove subscriptions while it handles its tick:
    // removed ones are only marked until the pass ends, added ones wait for
    // the next pass. A pass inside a pass (a handler that ticks the form)
    // leaves the erasing to the outer one.
    struct Pass {
        Form& form;
        bool outer;
        explicit Pass(Form& f) : form(f), outer(!f.m_dispatchingTicks) { f.m_dispatchingTicks = true; }
        // Also when a handler throws: the form goes on ticking afterwards.
        ~Pass()
        {
            if (!outer) return;
            form.m_dispatchingTicks = false;
            form.eraseRemovedTicks();
        }
    } pass(*this);
    // A walk of the resting window right after the one that reached this
    // form last: the ticks rested in between reached nothing (the walk
    // before found nothing to do), but each counted every countdown down.
    uint64_t rested = 0;
    if (TickRest::inWalk()) {
        if (m_lastWalk != 0 && m_lastWalk + 1 == TickRest::walks()) rested = TickRest::restsBeforeWalk();
        m_lastWalk = TickRest::walks();
    }
    const size_t count = m_ticks.size();
    for (size_t i = 0; i < count && i < m_ticks.size(); ++i) {
        if (!m_ticks[i].control) continue;
        if (m_ticks[i].hidden && !m_ticks[i].whileHidden) continue;
        Tick& tick = m_ticks[i];
        if (rested > 0) {
            // Each tick counts down, and at 0 fires and starts again at the
            // period: a cycle of period + 1 ticks. The fires it left out
            // found nothing to do (the control wanted no ticks).
            const uint64_t cycle = uint64_t(std::max(tick.period, 0)) + 1;
            const uint64_t left = rested % cycle;
            const uint64_t countdown = uint64_t(std::max(tick.countdown, 0));
            tick.countdown = int32_t(left <= countdown ? countdown - left : cycle - (left - countdown));
        }
        if (tick.countdown > 0) {
            --tick.countdown;
        } else {
            tick.countdown = tick.period;
            tick.control->dispatchEvent(UIA::EventTimer, tickEvent);
        }
        // Also a control between its fires: a caret that blinks every
        // tenth tick counts down in the nine between.
        if (m_ticks.size() > i && m_ticks[i].control && m_ticks[i].control->wantsTicks()) TickRest::wantTicks();
    }
}

// ---- coordinates ----------------------------------------------------------------

UIA::Point Form::formToScreen(UIA::Point point) const
{
    return m_container ? m_container->toWindowPoint(this, point) : point;
}

UIA::Point Form::formToClient(UIA::Point point) const
{
    return m_container ? m_container->fromWindowPoint(this, point) : point;
}

UIA::Rect Form::formRectToScreen(const UIA::Rect& rect) const
{
    return m_container ? m_container->toWindowRect(this, rect) : rect;
}

UIA::Rect Form::formRectToClient(const UIA::Rect& rect) const
{
    return m_container ? m_container->fromWindowRect(this, rect) : rect;
}

// ---- dirty state ----------------------------------------------------------------

namespace {

GP::RegionRect unite(const GP::RegionRect& a, const GP::RegionRect& b)
{
    return GP::RegionRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                          std::max(a.bottom, b.bottom)};
}

// In double: a rectangle near the 32-bit limits has an area beyond 64 bits.
double area(const GP::RegionRect& r) { return (double(r.right) - r.left) * (double(r.bottom) - r.top); }

} // namespace

void DirtyRectList::add(const GP::RegionRect& rect)
{
    if (rect.isEmpty()) return;
    GP::RegionRect added = rect;
    if (m_count < kCapacity && (m_count == 0 || !m_cover.intersects(added))) {
        m_cover = m_count == 0 ? added : unite(m_cover, added);
        m_rects[m_count++] = added;
        return;
    }
    for (;;) {
        // Merging grows the rectangle, which may then meet rectangles already
        // passed: pass again until one pass merges nothing. Each merge takes
        // one rectangle out, so this ends within kCapacity passes.
        bool merged = false;
        for (uint32_t i = 0; i < m_count;) {
            const GP::RegionRect& r = m_rects[i];
            // Disjoint, the usual case: one test.
            if (std::max(r.left, added.left) >= std::min(r.right, added.right)
                || std::max(r.top, added.top) >= std::min(r.bottom, added.bottom)) {
                ++i;
                continue;
            }
            if (r.contains(added)) return;
            added = unite(added, r);
            remove(i);
            merged = true;
        }
        if (!merged) break;
    }
    if (m_count < kCapacity) {
        m_cover = m_count == 0 ? added : unite(m_cover, added);
        m_rects[m_count++] = added;
        return;
    }
    // Full: merge with the rectangle whose bounding box with it adds the
    // least area, then place the result like a new rectangle.
    uint32_t best = 0;
    double bestGrowth = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        const double growth = area(unite(added, m_rects[i])) - area(m_rects[i]);
        if (i == 0 || growth < bestGrowth) best = i, bestGrowth = growth;
    }
    added = unite(added, m_rects[best]);
    remove(best);
    add(added);
}

void DirtyRectList::addRegion(const GP::UpdateRegion& region)
{
    for (const GP::RegionRect& r : region) add(r);
}

GP::RegionRect DirtyRectList::bounds() const
{
    if (m_count == 0) return GP::RegionRect{};
    GP::RegionRect all = m_rects[0];
    for (uint32_t i = 1; i < m_count; ++i) all = unite(all, m_rects[i]);
    return all;
}

void Form::invalidateRegion(const GP::UpdateRegion& region)
{
    m_dirtyRects.addRegion(region);
    noteRepaintPending();
}

void Form::invalidateRect(const UIA::Rect& rect)
{
    m_dirtyRects.add(DETAIL::regionRect(rect));
    noteRepaintPending();
}

void Form::noteRepaintPending()
{
    ++m_repaintNotes;
    TickRest::noteRepaint();
    m_repaintPending = true;
    // Always told up the chain (it is a few hosts deep): a host that
    // skipped a hidden sub-form's walk may have cleared its own flag while
    // this form's stayed set.
    if (m_container) m_container->onFormNeedsRepaint(this);
}

bool Form::takeDirtyRects(DirtyRectList& rects)
{
    rects.clear();
    if (m_wholeFormDirty) {
        m_wholeFormDirty = false;
        m_dirtyRects.clear();
        for (const std::unique_ptr<Control>& control : m_controls) control->validate();
        m_repaintPending = false;
        const Size size = getSize();
        if (size.width >= 1 && size.height >= 1) rects.add(GP::RegionRect{0, 0, size.width, size.height});
        return !rects.isEmpty();
    }
    rects = m_dirtyRects;
    m_dirtyRects.clear();
    // Controls tell the form only once they know it (resources attached):
    // before that every take walks them.
    if (!m_repaintPending && m_resourcesAttached) return !rects.isEmpty();
    // Cleared first: a control that asks again while it is asked for its
    // area sets it once more.
    m_repaintPending = false;
    GP::UpdateRegion area;
    for (const std::unique_ptr<Control>& control : m_controls) {
        // A hidden control keeps its mask until it is shown again (showing
        // it asks for a repaint).
        if (!control->isVisible()) continue;
        if (!control->getRepaintRegion(area, control->takeDirtyMask())) continue;
        rects.addRegion(area);
    }
    return !rects.isEmpty();
}

bool Form::getRepaintRegion(GP::UpdateRegion& region)
{
    region.clear();
    if (!takeDirtyRects(m_takenRects)) return false;
    for (const GP::RegionRect& r : m_takenRects) region.addRect(r);
    return !region.isEmpty();
}

void Form::validate()
{
    m_wholeFormDirty = false;
    m_dirtyRects.clear();
    for (const std::unique_ptr<Control>& control : m_controls) control->validate();
    m_repaintPending = false;
}

void Form::markLayerRegionsStale()
{
    // Rectangles, visibility or the list changed: the hit grid too.
    markHitGridStale();
    m_layerRegionsStale = true;
    if (m_container && isTransparent()) m_container->onTransparentFormChanged();
}

void Form::setRegionMode(int32_t mode)
{
    if (mode == 2 && m_regionMode == 2) markLayerRegionsStale();
    m_regionMode = mode;
}

void Form::setDefaultRegionMode(int32_t mode) { g_defaultRegionMode = mode; }

int32_t Form::defaultRegionMode() { return g_defaultRegionMode; }

// ---- painting -------------------------------------------------------------------

namespace {

// Adds a control's opaque area to a region; false when it has none.
bool addOpaqueArea(const Control& control, GP::UpdateRegion& region, GP::UpdateRegion& scratch)
{
    if (!control.getOpaqueRect(scratch)) return false;
    if (scratch.isSimple()) region.addRect(scratch.bounds());
    else if (!scratch.isEmpty()) region.combine(region, scratch);
    return true;
}

} // namespace

bool Form::unionOfOpaqueRects(GP::UpdateRegion& region) const
{
    region.clear();
    GP::UpdateRegion scratch;
    bool any = false;
    for (const std::unique_ptr<Control>& control : m_controls) {
        if (control->isVisible() && addOpaqueArea(*control, region, scratch)) any = true;
    }
    return any;
}

void Form::updateLayerRegions()
{
    constexpr uint32_t kTop = kLayerRegions - 1;
    // Each layer's own area is collected apart and then united with the
    // region above it in one pass over both: adding every rectangle to the
    // growing region directly would walk all of its bands per rectangle.
    GP::UpdateRegion own, scratch;
    uint32_t k = kTop;
    const auto close = [&] {
        if (k == kTop) own.copyTo(m_layerRegions[k]);
        else if (own.isEmpty()) m_layerRegions[k + 1].copyTo(m_layerRegions[k]);
        else m_layerRegions[k].combine(m_layerRegions[k + 1], own);
        own.clear();
    };
    size_t i = m_controls.size();
    // Layer 7 (and anything the records put above it) hides nothing.
    while (i > 0 && m_controls[i - 1]->layer() > kTop) --i;
    for (; i > 0; --i) {
        const Control& control = *m_controls[i - 1];
        // Walking down into a lower layer: what hides layer k also hides
        // every layer below it.
        while (control.layer() < k) {
            close();
            --k;
        }
        if (control.isVisible()) addOpaqueArea(control, own, scratch);
    }
    close();
    while (k > 0) {
        m_layerRegions[k].copyTo(m_layerRegions[k - 1]);
        --k;
    }
    m_layerRegionsStale = false;
}

bool Form::getOpaqueRegion(GP::UpdateRegion& region)
{
    if (!isTransparent()) {
        const Size size = getSize();
        if (size.width < 1 || size.height < 1) region.clear();
        else region.set(GP::RegionRect{0, 0, size.width, size.height});
        return !region.isEmpty();
    }
    switch (m_regionMode) {
    case 1: return unionOfOpaqueRects(region);
    case 2:
        if (m_layerRegionsStale) updateLayerRegions();
        m_layerRegions[0].copyTo(region);
        return !region.isEmpty();
    default: region.clear(); return false;
    }
}

namespace {

// The part of the region inside the rectangle, from the region's
// rectangles sorted by their left edges. A region of many small areas (many
// controls changed) meets a control in one or two of them: those are taken
// alone rather than the whole region copied and cut for every control.
void clipTo(const std::vector<GP::RegionRect>& byLeft, int32_t widest, const GP::RegionRect& rect,
            GP::UpdateRegion& clip, std::vector<GP::RegionRect>& parts)
{
    clip.clear();
    parts.clear();
    const int64_t from = int64_t(rect.left) - widest;
    auto r = std::lower_bound(byLeft.begin(), byLeft.end(), from,
                              [](const GP::RegionRect& a, int64_t left) { return a.left < left; });
    for (; r != byLeft.end() && r->left < rect.right; ++r) {
        const GP::RegionRect part{std::max(r->left, rect.left), std::max(r->top, rect.top),
                                  std::min(r->right, rect.right), std::min(r->bottom, rect.bottom)};
        if (!part.isEmpty()) parts.push_back(part);
    }
    // Parts of one span cut apart by the bands of other controls' areas
    // are joined again, so a control paints its area once, not once a band.
    std::sort(parts.begin(), parts.end(), [](const GP::RegionRect& a, const GP::RegionRect& b) {
        return a.left != b.left ? a.left < b.left : a.right != b.right ? a.right < b.right : a.top < b.top;
    });
    for (size_t i = 0; i < parts.size();) {
        GP::RegionRect joined = parts[i++];
        while (i < parts.size() && parts[i].left == joined.left && parts[i].right == joined.right
               && parts[i].top <= joined.bottom)
            joined.bottom = std::max(joined.bottom, parts[i++].bottom);
        clip.addRect(joined);
    }
}

} // namespace

bool Form::paintTo(UIA::Picture& picture, const GP::UpdateRegion& region)
{
    if (m_regionMode == 2 && m_layerRegionsStale) updateLayerRegions();
    paintBackgroundRegion(picture, region);
    std::vector<GP::RegionRect> byLeft;
    byLeft.reserve(size_t(std::max(1, region.rectCount())));
    for (const GP::RegionRect& r : region) byLeft.push_back(r);
    std::sort(byLeft.begin(), byLeft.end(), [](const GP::RegionRect& a, const GP::RegionRect& b) { return a.left < b.left; });
    int32_t widest = 0;
    for (const GP::RegionRect& r : byLeft) widest = std::max(widest, int32_t(std::min<int64_t>(int64_t(r.right) - r.left, INT32_MAX)));
    GP::UpdateRegion clip;
    std::vector<GP::RegionRect> parts;
    // By index: a control's paint must not change the list, but if one does,
    // nothing beyond the list is read.
    for (size_t i = 0; i < m_controls.size(); ++i) {
        Control& control = *m_controls[i];
        if (!control.isVisible()) continue;
        const GP::RegionRect rect = DETAIL::regionRect(control.getRect());
        clipTo(byLeft, widest, rect, clip, parts);
        if (clip.isEmpty()) continue;
        const uint32_t layer = control.layer();
        if (m_regionMode == 2 && layer + 1 < uint32_t(kLayerRegions)) {
            const GP::UpdateRegion& above = m_layerRegions[layer + 1];
            if (!above.isEmpty()) clip.subtract(clip, above);
        }
        if (clip.isEmpty()) continue;
        control.paintRegion(picture, clip);
    }
    return true;
}

void Form::paintRects(UIA::Picture& picture, const DirtyRectList& rects)
{
    if (rects.isEmpty()) return;
    if (m_regionMode == 1) {
        unionOfOpaqueRects(m_layerRegions[0]);
        // Region 0 no longer holds the layers' area.
        m_layerRegionsStale = true;
    } else if (m_regionMode == 2 && m_layerRegionsStale) {
        updateLayerRegions();
    }
    const UIA::Rect bounds = getBounds();
    const GP::UpdateRegion& covered = m_layerRegions[0];
    const bool skipCovered = m_regionMode != 0 && !covered.isEmpty();
    // One rectangle is a simple region: clipping to it takes no node.
    GP::UpdateRegion clip;
    for (const GP::RegionRect& rect : rects) {
        if (!skipCovered || covered.classify(rect) != GP::UpdateRegion::Covered)
            paintBackground(picture, bounds, DETAIL::uiaRect(rect));
        forControlsMeeting(rect, [&](uint32_t i) {
            // By index: a control's paint must not change the list, but if
            // one does, nothing beyond the list is read.
            if (i >= m_controls.size()) return;
            Control& control = *m_controls[i];
            if (!control.isVisible()) return;
            const GP::RegionRect own = DETAIL::regionRect(control.getRect());
            const GP::RegionRect part{std::max(own.left, rect.left), std::max(own.top, rect.top),
                                      std::min(own.right, rect.right), std::min(own.bottom, rect.bottom)};
            if (part.isEmpty()) return;
            clip.set(part);
            const uint32_t layer = control.layer();
            if (m_regionMode == 2 && layer + 1 < uint32_t(kLayerRegions)) {
                const GP::UpdateRegion& above = m_layerRegions[layer + 1];
                if (!above.isEmpty()) {
                    switch (above.classify(part)) {
                    case GP::UpdateRegion::Covered: return;
                    case GP::UpdateRegion::Partly: clip.subtract(clip, above); break;
                    case GP::UpdateRegion::Outside: break;
                    }
                }
            }
            if (!clip.isEmpty()) control.paintRegion(picture, clip);
        });
    }
}

template <class Visit> void Form::forControlsMeeting(const GP::RegionRect& rect, Visit&& visit) const
{
    if (!hitGridReady()) {
        for (uint32_t i = 0; i < m_controls.size(); ++i) visit(i);
        return;
    }
    const HitGrid& grid = m_hitGrid;
    GP::RegionRect r = rect;
    r.left = std::max(r.left, grid.area.left), r.top = std::max(r.top, grid.area.top);
    r.right = std::min(r.right, grid.area.right), r.bottom = std::min(r.bottom, grid.area.bottom);
    if (r.isEmpty()) return;
    const uint32_t c0 = uint32_t((int64_t(r.left) - grid.area.left) / grid.cellWidth);
    const uint32_t c1 = uint32_t((int64_t(r.right) - 1 - grid.area.left) / grid.cellWidth);
    const uint32_t r0 = uint32_t((int64_t(r.top) - grid.area.top) / grid.cellHeight);
    const uint32_t r1 = uint32_t((int64_t(r.bottom) - 1 - grid.area.top) / grid.cellHeight);
    m_meeting.clear();
    for (uint32_t row = r0; row <= r1; ++row)
        for (uint32_t column = c0; column <= c1; ++column) {
            const uint32_t cell = row * grid.columns + column;
            m_meeting.insert(m_meeting.end(), grid.items.begin() + grid.starts[cell],
                             grid.items.begin() + grid.starts[cell + 1]);
        }
    // A control spanning several cells is listed in each.
    if (r0 != r1 || c0 != c1) {
        std::sort(m_meeting.begin(), m_meeting.end());
        m_meeting.erase(std::unique(m_meeting.begin(), m_meeting.end()), m_meeting.end());
    }
    // The visit may paint a control that starts another look-up: iterate a
    // copy of nothing shared, by index into the scratch, and stop when it
    // was replaced.
    const size_t n = m_meeting.size();
    for (size_t k = 0; k < n && k < m_meeting.size(); ++k) visit(m_meeting[k]);
}

void Form::paintBackgroundRegion(UIA::Picture& picture, const GP::UpdateRegion& region)
{
    const UIA::Rect bounds = getBounds();
    if (m_regionMode == 1) {
        unionOfOpaqueRects(m_layerRegions[0]);
        // Region 0 no longer holds the layers' area.
        m_layerRegionsStale = true;
    } else if (m_regionMode == 2 && m_layerRegionsStale) {
        updateLayerRegions();
    }
    const GP::UpdateRegion& covered = m_layerRegions[0];
    const bool skipCovered = m_regionMode != 0 && !covered.isEmpty();
    for (const GP::RegionRect& rect : region) {
        if (skipCovered && covered.classify(rect) == GP::UpdateRegion::Covered) continue;
        paintBackground(picture, bounds, DETAIL::uiaRect(rect));
    }
}

void Form::paintBackground(UIA::Picture& picture, const UIA::Rect& bounds, const UIA::Rect& clip)
{
    UIA::Rect update = clip;
    if (!update.intersect(bounds)) return;
    m_background.draw(picture, bounds, 0, update);
}

// ---- hit-test grid ---------------------------------------------------------------

bool Form::hitGridReady() const
{
    if (m_hitGrid.stale) rebuildHitGrid();
    return m_hitGrid.usable;
}

void Form::rebuildHitGrid() const
{
    HitGrid& grid = m_hitGrid;
    grid.stale = false;
    grid.usable = false;
    // A control that does not hold this form does not report its moves here.
    for (const std::unique_ptr<Control>& control : m_controls) {
        if (control->form() != this) return;
    }
    bool any = false;
    GP::RegionRect area;
    for (const std::unique_ptr<Control>& control : m_controls) {
        const GP::RegionRect r = DETAIL::regionRect(control->getRect());
        if (r.isEmpty()) continue;
        area = any ? unite(area, r) : r;
        any = true;
    }
    grid.starts.clear();
    grid.items.clear();
    if (!any) {
        // No control can be hit anywhere.
        grid.area = GP::RegionRect{};
        grid.columns = grid.rows = 0;
        grid.usable = true;
        return;
    }
    // Cells of about 32 pixels, at most 64 x 64 of them.
    const int64_t width = int64_t(area.right) - area.left, height = int64_t(area.bottom) - area.top;
    grid.columns = uint32_t(std::clamp<int64_t>(width / 32, 1, 64));
    grid.rows = uint32_t(std::clamp<int64_t>(height / 32, 1, 64));
    grid.cellWidth = (width + grid.columns - 1) / grid.columns;
    grid.cellHeight = (height + grid.rows - 1) / grid.rows;
    grid.area = area;
    const auto span = [&](const GP::RegionRect& r, uint32_t& c0, uint32_t& c1, uint32_t& r0, uint32_t& r1) {
        c0 = uint32_t((int64_t(r.left) - area.left) / grid.cellWidth);
        c1 = uint32_t((int64_t(r.right) - 1 - area.left) / grid.cellWidth);
        r0 = uint32_t((int64_t(r.top) - area.top) / grid.cellHeight);
        r1 = uint32_t((int64_t(r.bottom) - 1 - area.top) / grid.cellHeight);
    };
    const uint32_t cells = grid.columns * grid.rows;
    grid.starts.assign(cells + 1, 0);
    uint64_t entries = 0;
    uint32_t c0, c1, r0, r1;
    for (const std::unique_ptr<Control>& control : m_controls) {
        const GP::RegionRect r = DETAIL::regionRect(control->getRect());
        if (r.isEmpty()) continue;
        span(r, c0, c1, r0, r1);
        entries += uint64_t(c1 - c0 + 1) * (r1 - r0 + 1);
        // Many large overlapping controls: the walk costs less than the grid.
        if (entries > kMaxGridEntries) {
            grid.starts.clear();
            return;
        }
        for (uint32_t row = r0; row <= r1; ++row)
            for (uint32_t column = c0; column <= c1; ++column) ++grid.starts[row * grid.columns + column + 1];
    }
    for (uint32_t cell = 0; cell < cells; ++cell) grid.starts[cell + 1] += grid.starts[cell];
    grid.items.resize(entries);
    std::vector<uint32_t> fill(grid.starts.begin(), grid.starts.end() - 1);
    for (uint32_t i = 0; i < m_controls.size(); ++i) {
        const GP::RegionRect r = DETAIL::regionRect(m_controls[i]->getRect());
        if (r.isEmpty()) continue;
        span(r, c0, c1, r0, r1);
        for (uint32_t row = r0; row <= r1; ++row)
            for (uint32_t column = c0; column <= c1; ++column) grid.items[fill[row * grid.columns + column]++] = i;
    }
    grid.usable = true;
}

bool Form::hitCell(UIA::Point point, uint32_t& cell) const
{
    const HitGrid& grid = m_hitGrid;
    if (grid.columns == 0 || point.x < grid.area.left || point.x >= grid.area.right || point.y < grid.area.top
        || point.y >= grid.area.bottom)
        return false;
    const uint32_t column = uint32_t((int64_t(point.x) - grid.area.left) / grid.cellWidth);
    const uint32_t row = uint32_t((int64_t(point.y) - grid.area.top) / grid.cellHeight);
    cell = row * grid.columns + column;
    return true;
}

// ---- events ---------------------------------------------------------------------

template <class Visit> bool Form::walkDown(Visit&& visit)
{
    Walk walk(*this);
    return walkFrom(walk, m_controls.size(), visit);
}

template <class Visit> bool Form::walkDownAt(UIA::Point point, Visit&& visit)
{
    if (!hitGridReady()) return walkDown(visit);
    uint32_t cell = 0;
    // Outside the grid no control's rectangle holds the point.
    if (!hitCell(point, cell)) return false;
    // The candidates are copied: a handler may change the list, and the next
    // look-up then rebuilds the grid under this walk.
    constexpr uint32_t kMaxCandidates = 32;
    std::array<Control*, kMaxCandidates> candidates;
    const uint32_t from = m_hitGrid.starts[cell], to = m_hitGrid.starts[cell + 1];
    if (to - from > kMaxCandidates) return walkDown(visit);
    uint32_t n = 0;
    for (uint32_t k = from; k < to; ++k) candidates[n++] = m_controls[m_hitGrid.items[k]].get();
    Walk walk(*this);
    while (n > 0) {
        Control* control = candidates[--n];
        walk.next = n > 0 ? candidates[n - 1] : nullptr;
        walk.changed = false;
        m_listChanged = false;
        if (visit(*control)) return true;
        if (!walk.changed) continue;
        // The list changed under the handler: go on at the next candidate
        // wherever it is now, with the plain walk (the grid is stale); when
        // it left, the walk ends.
        if (!walk.next) return false;
        const int32_t at = indexOf(walk.next);
        if (at < 0) return false;
        return walkFrom(walk, size_t(at) + 1, visit);
    }
    return false;
}

template <class Visit> bool Form::walkFrom(Walk& walk, size_t from, Visit& visit)
{
    size_t i = from;
    while (i > 0) {
        Control* control = m_controls[i - 1].get();
        walk.next = i >= 2 ? m_controls[i - 2].get() : nullptr;
        walk.changed = false;
        m_listChanged = false;
        if (visit(*control)) return true;
        if (!walk.changed) {
            --i;
            continue;
        }
        // A handler added, removed or moved controls: go on at the control
        // that came next, wherever it is now; when it left, the walk ends.
        if (!walk.next) return false;
        const int32_t at = indexOf(walk.next);
        if (at < 0) return false;
        i = size_t(at) + 1;
    }
    return false;
}

void Form::sendCrossing(Control* control, int32_t type, int32_t sourceType, const void* source)
{
    UIA::MouseMoveEvent crossing;
    UIA::Point point;
    if (eventPoint(sourceType, source, point)) crossing.x = point.x, crossing.y = point.y;
    crossing.modifiers = eventModifiers(sourceType, source);
    control->dispatchEvent(type, &crossing);
}

bool Form::handleEvent(int32_t type, void* event)
{
    switch (UIA::eventClass(type)) {
    case UIA::EventClassTimer: dispatchTick(event); return true;
    case UIA::EventClassMouse: return dispatchMouseEvent(type, event);
    case UIA::EventClassKeyboard:
        return walkDown([&](Control& control) {
            return control.isVisible() && control.isEnabled() && control.dispatchEvent(type, event);
        });
    default: break;
    }
    switch (type) {
    case EventDragOver:
    case EventTooltipRequest: {
        UIA::Point point;
        if (!eventPoint(type, event, point)) return false;
        const bool enabledOnly = type == EventDragOver;
        const bool taken = walkDownAt(point, [&](Control& control) {
            if (!control.isVisible() || (enabledOnly && !control.isEnabled())) return false;
            return control.getRect().contains(point) && control.dispatchEvent(type, event);
        });
        if (taken) return true;
        if (type == EventTooltipRequest && !m_tooltip.empty()) {
            auto* request = static_cast<TooltipRequest*>(event);
            request->needsResolving = true;
            request->text = m_tooltip;
            return true;
        }
        return false;
    }
    case EventDrop:
    case EventDragLeave: return false;
    case EventCaptureEnded:
        if (Control* capture = m_captureControl) {
            capture->dispatchEvent(type, event);
            releaseMouseCapture();
        }
        return true;
    case EventKeyboardControlLost: setKeyboardControlDroppingFocus(nullptr, false); return true;
    default: {
        bool any = false;
        walkDown([&](Control& control) {
            if (control.isVisible() && control.dispatchEvent(type, event)) any = true;
            return false;
        });
        return any;
    }
    }
}

bool Form::dispatchMouseEvent(int32_t type, void* event)
{
    switch (type) {
    case UIA::EventMouse:
    case UIA::EventMouseMove:
    // The move of a window that holds the capture while a button is down
    // (the main window's): the control that captured it, a knob being
    // turned, needs it as much as a plain move.
    case UIA::EventMouseDrag:
    case UIA::EventMouseWheel: break;
    case UIA::EventMouseLeave: {
        Control* hover = m_hoverControl;
        m_hoverControl = m_hoverCandidate = nullptr;
        if (hover) hover->dispatchEvent(type, event);
        if (m_cursorControl) resetCursor();
        return false;
    }
    default: return false;
    }
    if (Control* capture = m_captureControl) return capture->dispatchEvent(type, event);

    UIA::Point point;
    if (!eventPoint(type, event, point)) return false;
    m_hoverCandidate = nullptr;
    // Hidden controls are skipped: a click or a hover must not reach a
    // control the user cannot see.
    const bool taken = walkDownAt(point, [&](Control& control) {
        if (!control.isEnabled() || !control.isVisible()) return false;
        const UIA::Rect& rect = control.getRect();
        if (rect.isEmpty() || !rect.contains(point)) return false;
        if (!m_hoverCandidate) m_hoverCandidate = &control;
        return control.dispatchEvent(type, event);
    });

    // A control that left the form meanwhile is no longer a candidate or the
    // hover control (releaseMarks), so neither pointer below is stale.
    Control* old = m_hoverControl;
    Control* candidate = m_hoverCandidate;
    if (old != candidate) {
        m_hoverControl = candidate;
        if (old) {
            sendCrossing(old, UIA::EventMouseLeave, type, event);
            if (m_cursorControl) resetCursor();
        }
        // The leave handler may have removed the candidate.
        if (candidate && m_hoverControl == candidate) sendCrossing(candidate, UIA::EventMouseEnter, type, event);
    }
    return taken;
}

Control* Form::findTaggedControlAt(int32_t x, int32_t y, int32_t& tag) const
{
    const UIA::Point point{x, y};
    // Answers whether the search ends at this control (with `found`).
    Control* found = nullptr;
    const auto at = [&](Control* control) {
        if (!control->isEnabled() || !control->isVisible()) return false;
        const UIA::Rect& rect = control->getRect();
        if (rect.isEmpty() || !rect.contains(point)) return false;
        if (control->hasTag()) {
            const int32_t t = control->tagAt(x, y);
            if (t < 0) return false;
            tag = t;
            found = control;
            return true;
        }
        if (const FormContainer* hosted = control->getHostedContainer()) {
            found = hosted->findControlAt(x, y, FormContainer::FindTagged, &tag);
            return true;
        }
        return false;
    };
    if (hitGridReady()) {
        uint32_t cell = 0;
        if (!hitCell(point, cell)) return nullptr;
        for (uint32_t k = m_hitGrid.starts[cell + 1]; k > m_hitGrid.starts[cell]; --k) {
            if (at(m_controls[m_hitGrid.items[k - 1]].get())) return found;
        }
        return nullptr;
    }
    for (auto it = m_controls.rbegin(); it != m_controls.rend(); ++it) {
        if (at(it->get())) return found;
    }
    return nullptr;
}

Control* Form::findControlByTag(int32_t tag) const
{
    if (tag == -1) return nullptr;
    for (auto it = m_controls.rbegin(); it != m_controls.rend(); ++it) {
        const Control& control = **it;
        if (control.hasTag()) {
            if (control.hasTagValue(tag)) return it->get();
            continue;
        }
        if (const FormContainer* hosted = control.getHostedContainer()) {
            if (Control* found = hosted->findControlByTag(tag)) return found;
        }
    }
    return nullptr;
}

} // namespace Hcy::TKL
