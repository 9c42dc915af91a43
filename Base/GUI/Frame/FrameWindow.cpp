#include "Base/GUI/Frame/FrameWindow.h"

#include "libs/uia/DragDrop.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Frame/DrawnMenu.h"
#include "Base/GUI/Frame/FrameFormCatalogue.h"
#include "Base/GUI/Frame/FrameFontScheme.h"
#include "Base/GUI/Frame/FrameViewControls.h"
#include "Base/GUI/Frame/FrameWindowHost.h"
#include "libs/gp/LibraryLog.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Panels/ProductName.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/PanelFormBase.h"
#include "libs/tkl/SwitchControl.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/TickRest.h"
#include "libs/gp/ChangeCount.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/Events.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Timer.h"
#include "libs/uia/WindowParams.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

// The window's forms: the strip across the top, placed by the window, and
// below it the panel area, where the panel form manager places the main
// form and its panels; both follow the window's size.
class FrameWindow::Forms : public PanelFormManager {
public:
    explicit Forms(FrameWindow& window) : m_window(window) {}
    void onWindowSized(Hcy::UIA::Size size) override { m_window.layoutForSize(size); }

private:
    FrameWindow& m_window;
};

class FrameWindow::FullscreenSink : public ControlSink {
public:
    explicit FullscreenSink(FrameWindow& window) : m_window(window) {}
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override
    {
        if (&control == m_window.m_fullscreenControl && channel == 0) m_window.onFullscreenControl(value.toInt());
    }

private:
    FrameWindow& m_window;
};

namespace {

// A plain panel of one colour that the end-to-end tests have the window
// host and place through its panel form manager, as a layout would place
// a panel, while the program has no layout of its own to do so.
class TestPanelForm : public Hcy::TKL::Form, public PanelFormIdentity {
public:
    static constexpr int32_t kFormId = 9999;
    int32_t panelFormId() const override { return kFormId; }
};

// A plain form of the catalogue: a resource's form under the id the
// layouts give it.
class CatalogueForm : public Hcy::TKL::Form, public PanelFormIdentity {
public:
    explicit CatalogueForm(int32_t formId) : m_formId(formId) {}
    int32_t panelFormId() const override { return m_formId; }
    // A form of controls alone: the tick reaches it only for them.
    bool hearsTicksItself() const override { return false; }

private:
    int32_t m_formId;
};

struct TestPanelPlace {
    int32_t x = 0, y = 0, width = 0, height = 0;
    uint32_t colour = 0;
};

// "x,y,width,height,colour,formId,widgetKey": a panel form of that id with
// one widget of that key over its left half.
bool readTooltipPanel(const char* text, TestPanelPlace& place, int32_t& formId, int32_t& widgetKey)
{
    if (!text || !*text) return false;
    unsigned long colour = 0;
    int x = 0, y = 0, width = 0, height = 0, form = 0, key = 0, used = 0;
    if (std::sscanf(text, "%d,%d,%d,%d,%lx,%d,%d%n", &x, &y, &width, &height, &colour, &form, &key, &used) != 7 ||
        text[used] != '\0')
        return false;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || colour > 0xFFFFFFFFul) return false;
    if (form <= 0 || form > 0xFFFF || key <= 0 || key > 0xFFFF) return false;
    place = TestPanelPlace{x, y, width, height, uint32_t(colour)};
    formId = form;
    widgetKey = key;
    return true;
}

// "x,y,width,height,colour": numbers only, the size positive and at most
// the toolkit's largest picture; anything else is no test panel.
// "formId,x,y,width,height;...": every well-formed entry, up to 64.
std::vector<std::array<int32_t, 5>> readPlacedForms(const char* text)
{
    std::vector<std::array<int32_t, 5>> out;
    while (text && *text && out.size() < 64) {
        int form = 0, x = 0, y = 0, width = 0, height = 0, used = 0;
        if (std::sscanf(text, "%d,%d,%d,%d,%d%n", &form, &x, &y, &width, &height, &used) != 5) break;
        if (width > 0 && height > 0 && width <= 16384 && height <= 16384) out.push_back({form, x, y, width, height});
        text += used;
        if (*text != ';') break;
        ++text;
    }
    return out;
}

bool readTestPanelPlace(const char* text, TestPanelPlace& place)
{
    if (!text || !*text) return false;
    unsigned long colour = 0;
    int x = 0, y = 0, width = 0, height = 0, used = 0;
    if (std::sscanf(text, "%d,%d,%d,%d,%lx%n", &x, &y, &width, &height, &colour, &used) != 5 ||
        text[used] != '\0')
        return false;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || colour > 0xFFFFFFFFul) return false;
    place = TestPanelPlace{x, y, width, height, uint32_t(colour)};
    return true;
}

// The tooltip test panel: a bound panel form of the window's engine whose
// one widget, over its left half, is a switch that turns the tooltips off
// and on, as a panel's button bound to "Tool Tips Toggle" would.
class TestTooltipPanel : public PanelFormBase {
public:
    TestTooltipPanel(PanelEngine* engine, int32_t formId, const TestPanelPlace& place, int32_t widgetKey)
        : PanelFormBase(engine)
    {
        setFormId(formId);
        setSize(Hcy::TKL::Size{place.width, place.height});
        setBackgroundColour(place.colour);
        auto widget = std::make_unique<Hcy::TKL::SwitchControl>("Switch", widgetKey);
        widget->setRect(Hcy::UIA::Rect{0, 0, place.width / 2, place.height});
        addControl(std::move(widget));
        click(widgetKey, PanelFormManager::kToolTipsToggleControl, InteractionToggle, 0);
        joinEngine();
        finishConstruction();
    }
};

int32_t readInt(SettingsStore* store, const char* key, int32_t fallback)
{
    SettingValue value;
    if (!store || !store->getValue(key, value) || value.type() != SettingValue::TypeInt) return fallback;
    return value.intValue();
}

} // namespace

Hcy::UIA::Size FrameWindow::storedClientSize(SettingsStore* settings, Hcy::TKL::Size minimum)
{
    int32_t width = readInt(settings, kSizeXKey, kDefaultWidth);
    int32_t height = readInt(settings, kSizeYKey, kDefaultHeight);
    // A size no screen shows (a damaged or hand-edited file) is no size.
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    return {std::max(width, std::max(minimum.width, 1)), std::max(height, std::max(minimum.height, 1))};
}

FrameWindow::FrameWindow(FrameWindowHost* host, PanelEngine* engine)
    : Hcy::TKL::Window<Hcy::UIA::StandaloneWindow>(nullptr, new Forms(*this), true), m_host(host), m_engine(engine),
      m_mainForm(std::make_unique<SorvaneMainForm>()), m_menuBar(std::make_unique<MenuBarStrip>(*this))
{
    ControlManager* controls = engine ? engine->panelControls() : nullptr;
    if (controls)
        m_viewControls = std::make_unique<FrameViewControls>(*controls, host ? host->frameViewHooks() : FrameViewHooks{});
    FrameFontScheme::Hooks fonts;
    fonts.fontManager = [this]() -> Hcy::TKL::FontManager* {
        Hcy::TKL::ResourceManager* resources = resourceManager();
        return resources ? resources->getFontManager() : nullptr;
    };
    m_fontScheme = std::make_unique<FrameFontScheme>(std::move(fonts));
}

void FrameWindow::applyFontScheme(const Hcy::GP::String& typeface, uint32_t size) { m_fontScheme->apply(typeface, size); }

PanelFormManager& FrameWindow::panelForms() { return *static_cast<Forms*>(formManager()); }

FrameWindow::~FrameWindow()
{
    m_fontScheme.reset();
    m_viewControls.reset();
    detachFullscreenControl();
    m_levelTick.reset();
    if (TooltipTable::installed() == &m_tooltips) TooltipTable::install(nullptr);
    m_tooltips.reset();
    m_menuBar->closeMenu();
    m_menuBar->collectClosedPopups();
    m_layouts.reset();
    close();
    if (formManager()) formManager()->removeAllForms();
}

Hcy::TKL::PopupMenu::Style FrameWindow::popupMenuStyle()
{
    Hcy::TKL::PopupMenu::Style style;
    // A light menu over the dark skin read as another program's window.
    // The ground is a shade below the strip's darkest row, so that a menu
    // stands off the panels it opens over; the highlight is the middle of
    // the open title's orange gradient.
    style.fontId = 54;
    style.background = kPopupMenuBackground;
    style.highlightBackground = kPopupMenuHighlight;
    style.shadow = 0xff000000;
    style.line = 0xff55595d;
    style.highlightText = true;
    // Greyed items in the skin's greyed text (font 10055), still readable
    // on the dark ground and apart from the light captions.
    style.disabledText = 0xff7c8085;
    return style;
}

bool FrameWindow::setup()
{
    Hcy::TKL::PopupMenu::setDefaultStyle(popupMenuStyle());
    m_mainForm->setResourceManager(resourceManager());
    if (!m_mainForm->loadResource(SorvaneMainForm::kFormId)) return false;
    m_menuBar->setResourceManager(resourceManager());
    if (!m_menuBar->load()) return false;
    Hcy::UIA::Application* app = Hcy::UIA::getApplication();
    m_menuBar->setMenu(app ? app->getMenuBar() : 0);

    SettingsStore* settings = m_host ? m_host->frameSettings() : nullptr;
    const Hcy::UIA::Size stored = storedClientSize(settings, m_mainForm->getMinimumSize());
    const int32_t width = stored.width;
    const int32_t height = stored.height;
    m_clientSize = stored;
    PanelFormManager& forms = panelForms();
    m_tooltips.build(m_engine, &forms);
    TooltipTable::install(&m_tooltips);
    forms.addForm(m_menuBar.get(), 0, 0, width, m_menuBar->getSize().height, menuBarShown());
    if (!forms.addPanelForm(m_mainForm.get())) return false;
    createForms();
    forms.setLayoutsActive(true);
    if (LayoutManager* layouts = LayoutManager::instance()) {
        m_layouts = std::make_unique<PanelLayouts>(*layouts, forms);
        m_layouts->setAfterWalk([this] { placeTestPanels(); });
    }
    layoutForSize(Hcy::UIA::Size{width, height});
    // The sizes may have been those the manager starts with: the main form
    // is placed in any case.
    forms.requestLayout();
    addTestPanel();

    Hcy::UIA::WindowParams params;
    params.setTitle(getProductName());
    params.setSize(width, height);
    params.flags |= Hcy::UIA::WindowParamClientSize;
    SettingValue x, y;
    if (settings && settings->getValue(kPositionXKey, x) && settings->getValue(kPositionYKey, y) && x.isValid() &&
        y.isValid())
        params.setPosition(x.intValue(), y.intValue());
    if (!create(params)) return false;
    storePosition();
    attachFullscreenControl();
    return true;
}

int32_t FrameWindow::createForms()
{
    PanelFormManager& forms = panelForms();
    if (!forms.mainForm()) return 0;
    // The panel form classes the catalogue names are not built into this
    // program: said once, not for every window.
    static bool panelsReported = false;
    if (!panelsReported) {
        panelsReported = true;
        Hcy::GP::String names;
        for (const char* name : FrameFormCatalogue::panelFormClasses()) {
            if (FrameFormCatalogue::isBuiltPanelClass(name)) continue;
            if (!names.empty()) names += u", ";
            names += Hcy::GP::W(name);
        }
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogTrace, u"Main window: panel forms not in this program: " + names);
    }
    int32_t made = 0;
    int32_t missingResource = 0;
    Hcy::GP::String missingIds;
    auto reportMissing = [&] {
        if (missingResource == 0) return;
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogWarning,
                                 u"Main window: form resource " + Hcy::GP::W(std::to_string(missingResource)) +
                                     u" is missing; forms " + missingIds + u" stay empty");
        missingResource = 0;
        missingIds.clear();
    };
    auto addPanels = [&](std::vector<std::unique_ptr<Hcy::TKL::Form>> panels) {
        for (std::unique_ptr<Hcy::TKL::Form>& panel : panels)
            if (forms.addPanelForm(panel.get())) {
                panel.release(); // the main form's now
                ++made;
            }
    };
    addPanels(FrameFormCatalogue::headerAndMasterForms(m_engine));
    for (const FrameCatalogueEntry& entry : FrameFormCatalogue::plainForms()) {
        if (entry.resourceId != missingResource) reportMissing();
        auto form = std::make_unique<CatalogueForm>(entry.formId);
        form->setResourceManager(resourceManager());
        if (!resourceManager() || !form->loadResource(entry.resourceId)) {
            if (missingResource == 0) missingResource = entry.resourceId;
            else missingIds += u", ";
            missingIds += Hcy::GP::W(std::to_string(entry.formId));
            continue;
        }
        if (entry.background != 0) form->setBackgroundColour(entry.background);
        if (!forms.addPanelForm(form.get())) continue;
        form.release(); // the main form's now
        ++made;
    }
    reportMissing();
    m_footer.setBackgroundColour(kFooterBackground);
    // The deck forms, then the mixer's.
    for (const FrameFormCatalogue::FramePanelMaker& maker : FrameFormCatalogue::panelFormMakers())
        addPanels(maker.make(m_engine));
    addPanels(FrameFormCatalogue::mixerForms(m_engine));
    // The browser last, on the skin's background.
    if (m_host) {
        if (std::unique_ptr<Hcy::TKL::Form> browser = m_host->frameCreateBrowserForm(resourceManager())) {
            browser->setBackgroundColour(kFooterBackground);
            if (forms.addPanelForm(browser.get())) {
                browser.release(); // the main form's now
                ++made;
            }
        }
    }
    m_formsCreated = true;
    return made;
}

void FrameWindow::setPosition(int32_t x, int32_t y, bool remember)
{
    if (remember) m_position = {x, y};
    if (getImpl()) Base::setPosition(Hcy::UIA::Point{x, y}, false);
}

bool FrameWindow::storePosition()
{
    if (!getImpl()) return false;
    Hcy::UIA::Rect window;
    getRect(window, false);
    m_position = {window.left, window.top};
    return true;
}

void FrameWindow::attachFullscreenControl()
{
    ControlManager* controls = m_host ? m_host->frameControls() : nullptr;
    if (controls != m_controls) {
        detachFullscreenControl();
        m_levelTick.reset();
        m_controls = controls;
    }
    if (!m_controls) return;
    if (!m_levelTick) m_levelTick = std::make_unique<FrameLevelTick>(*m_controls);
    if (m_fullscreenControl) return;
    // Registered with the view controls, possibly after the window: looked
    // for again on every tick until found.
    m_fullscreenControl = m_controls->control(kFullscreenControl);
    if (!m_fullscreenControl) return;
    if (!m_fullscreenSink) m_fullscreenSink = std::make_unique<FullscreenSink>(*this);
    m_fullscreenControl->registerSink(m_fullscreenSink.get(), FrameLevelTick::kGuiSinkList, 0);
}

void FrameWindow::detachFullscreenControl()
{
    // The control table may have gone first: only a control it still holds
    // is told.
    if (m_fullscreenControl && m_controls && m_controls->control(kFullscreenControl) == m_fullscreenControl)
        m_fullscreenControl->unregisterSink(m_fullscreenSink.get());
    m_fullscreenControl = nullptr;
}

void FrameWindow::onFullscreenControl(int32_t value)
{
    if (!m_host) return;
    if (value < 1) {
        m_host->frameSetFullscreen(false, 0);
        return;
    }
    SettingsStore* settings = m_host->frameSettings();
    SettingValue mode;
    // Only a number names a mode: a text that does not parse switches
    // nothing, as a mode the display lacks.
    const bool known = settings && settings->getValue(kFullscreenModeKey, mode) && mode.type() == SettingValue::TypeInt;
    if (known && m_host->frameHasDisplayMode(mode.intValue())) {
        m_host->frameSetFullscreen(true, mode.intValue());
        return;
    }
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogWarning, u"Full screen not switched: the display lacks the chosen mode");
    if (m_fullscreenControl) m_fullscreenControl->setValue(0, ControlValue::fromInt(0), true);
}

Hcy::UIA::Size FrameWindow::minimumClientSize() const
{
    const Hcy::TKL::Size form = m_mainForm->getMinimumSize();
    const Hcy::UIA::Size layout = const_cast<FrameWindow*>(this)->panelForms().getLayoutMinimumSize();
    const int32_t strip = menuBarShown() ? m_menuBar->getSize().height : 0;
    return {std::max({form.width, layout.width, 1}), std::max({form.height, layout.height, 1}) + strip};
}

Hcy::UIA::Size FrameWindow::maximumClientSize() const
{
    const Hcy::UIA::Rect work = Hcy::UIA::getWorkArea();
    const Hcy::UIA::MonitorSource* monitors = Hcy::UIA::monitorSource();
    const Hcy::UIA::FrameExtents frame = monitors ? monitors->frameExtents() : Hcy::UIA::FrameExtents{};
    const Hcy::UIA::Size minimum = minimumClientSize();
    if (work.isEmpty()) return {std::max(kLargestSide, minimum.width), std::max(kLargestSide, minimum.height)};
    return {std::max(work.width() - frame.left - frame.right, minimum.width),
            std::max(work.height() - frame.top - frame.bottom, minimum.height)};
}

void FrameWindow::applyStoredFullscreen()
{
    attachFullscreenControl();
    SettingsStore* settings = m_host ? m_host->frameSettings() : nullptr;
    SettingValue mode;
    if (!m_fullscreenControl || !settings || !settings->getValue(kFullscreenModeKey, mode) ||
        mode.type() != SettingValue::TypeInt)
        return;
    if (!m_host->frameHasDisplayMode(mode.intValue())) {
        m_fullscreenControl->setValue(0, ControlValue::fromInt(0), true);
        return;
    }
    if (m_fullscreenControl->currentValue(0).toInt() < 1) return;
    m_host->frameSetFullscreen(false, 0);
    m_host->frameSetFullscreen(true, mode.intValue());
}

void FrameWindow::onTick()
{
    attachFullscreenControl();
    const FrameLevelSource* levels = m_host ? m_host->frameLevels() : nullptr;
    if (m_levelTick && levels) {
        m_levelTick->publish(*levels, m_host->frameDeckCount());
    } else if (m_controls) {
        // No meters to write; the sinks still hear this tick's changes.
        dispatchSinkChanges();
    }
}

void FrameWindow::tickInFull()
{
    onTick();
    // The tick dispatched the sinks' changes where it has the control
    // table; the view controls' table hears them here otherwise.
    if (!m_controls && m_viewControls) m_viewControls->deliverSinkChanges();
}

bool FrameWindow::menuBarShown() const
{
    return !m_fullscreen && m_menuBar->titleCount() > 0;
}

void FrameWindow::addTestPanel()
{
    TestPanelPlace place;
    int32_t formId = 0, widgetKey = 0;
    if (readTooltipPanel(std::getenv(kTestTooltipPanelVariable), place, formId, widgetKey)) {
        auto panel = std::make_unique<TestTooltipPanel>(m_engine, formId, place, widgetKey);
        PanelFormManager& forms = panelForms();
        if (forms.addPanelForm(panel.get())) {
            panel.release(); // the main form's now
            m_testPlacements.push_back({formId, place.x, place.y, place.width, place.height});
            placeTestPanels();
        }
    }
    if (m_host) {
        FrameWindowHost::TestPanel made = m_host->frameTestPanel(resourceManager());
        if (made.form && panelForms().addPanelForm(made.form.get())) {
            made.form.release(); // the main form's now
            m_testPlacements.push_back({made.formId, made.x, made.y, made.width, made.height});
            placeTestPanels();
        }
    }
    const auto placed = readPlacedForms(std::getenv(kTestPlacedFormsVariable));
    for (const auto& p : placed) {
        m_testPlacements.push_back({p[0], p[1], p[2], p[3], p[4]});
        m_placedFormIds.push_back(p[0]);
    }
    if (!placed.empty()) placeTestPanels();
    if (!readTestPanelPlace(std::getenv(kTestPanelVariable), place)) return;
    auto panel = std::make_unique<TestPanelForm>();
    panel->setSize(Hcy::TKL::Size{place.width, place.height});
    panel->setBackgroundColour(place.colour);
    PanelFormManager& forms = panelForms();
    if (!forms.addPanelForm(panel.get())) return;
    panel.release(); // the main form's now
    m_testPlacements.push_back({TestPanelForm::kFormId, place.x, place.y, place.width, place.height});
    placeTestPanels();
}

void FrameWindow::placeTestPanels()
{
    if (m_testPlacements.empty()) return;
    PanelFormManager& forms = panelForms();
    for (const TestPlacement& p : m_testPlacements) forms.placeForm(p.formId, p.x, p.y, p.width, p.height, true);
    forms.finishPlacement();
    if (m_placedFormIds.empty() || !m_mainForm) return;
    // The placed forms are the test's: what the layout shows under them
    // steps aside, so they take the pointer as well as the paint.
    std::vector<Hcy::TKL::Control*> placed;
    for (int32_t id : m_placedFormIds)
        if (Hcy::TKL::Control* host = m_mainForm->hostOf(id); host && host->isVisible()) placed.push_back(host);
    for (const auto& control : m_mainForm->Hcy::TKL::Form::controls()) {
        Hcy::TKL::Control* host = control.get();
        if (host->getId() < SorvaneMainForm::kFirstHostControlId || !host->isVisible()) continue;
        if (std::find(placed.begin(), placed.end(), host) != placed.end()) continue;
        for (Hcy::TKL::Control* mine : placed)
            if (host->getRect().intersects(mine->getRect())) {
                host->setVisible(false);
                break;
            }
    }
}

void FrameWindow::layoutForSize(Hcy::UIA::Size client)
{
    Hcy::TKL::FormManager* forms = formManager();
    if (!forms) return;
    const int32_t width = std::max(client.width, 1);
    if (forms->formCount() == 0) return;
    int32_t top = 0;
    const bool shown = menuBarShown();
    forms->showForm(m_menuBar.get(), shown);
    if (shown) {
        top = m_menuBar->getSize().height;
        forms->moveForm(m_menuBar.get(), Hcy::UIA::Point{0, 0});
        forms->resizeForm(m_menuBar.get(), width, top);
    }
    // The panel area below the strip: the panel form manager places the
    // main form there at the area's size, evened.
    PanelFormManager& panels = panelForms();
    panels.setPanelOrigin(Hcy::UIA::Point{0, top});
    panels.setClientSize(width, std::max(client.height - top, 1));
    placeTestPanels();
}

void FrameWindow::onFullscreen(bool on, int32_t width, int32_t height)
{
    m_fullscreen = on;
    if (on) m_menuBar->closeMenu();
    layoutForSize(Hcy::UIA::Size{width, height});
}

void FrameWindow::prepareClose()
{
    m_menuBar->closeMenu();
    SettingsStore* settings = m_host ? m_host->frameSettings() : nullptr;
    if (!settings || !getImpl() || m_fullscreen) return;
    storePosition();
    settings->setValue(kPositionXKey, SettingValue(m_position.x), true);
    settings->setValue(kPositionYKey, SettingValue(m_position.y), true);
    settings->setValue(kSizeXKey, SettingValue(m_clientSize.width), true);
    settings->setValue(kSizeYKey, SettingValue(m_clientSize.height), true);
}

bool FrameWindow::applyStoredPlace()
{
    SettingsStore* settings = m_host ? m_host->frameSettings() : nullptr;
    if (!settings || !getImpl()) return false;
    if (m_fullscreen) {
        applyStoredFullscreen();
        return false;
    }
    const Hcy::UIA::Size stored = storedClientSize(settings, m_mainForm->getMinimumSize());
    int32_t width = stored.width;
    int32_t height = stored.height;
    Hcy::UIA::Rect window;
    getRect(window, false);
    Hcy::UIA::Point place{window.left, window.top};
    SettingValue x, y;
    if (settings->getValue(kPositionXKey, x) && settings->getValue(kPositionYKey, y) && x.isValid() && y.isValid())
        place = {x.intValue(), y.intValue()};
    // A size or place stored on a larger screen (another monitor, another
    // resolution) must not leave the window partly out of reach.
    const Hcy::UIA::MonitorSource* monitors = Hcy::UIA::monitorSource();
    const Hcy::UIA::Rect work = Hcy::UIA::getWorkArea();
    if (!work.isEmpty()) {
        const Hcy::UIA::FrameExtents frame = monitors ? monitors->frameExtents() : Hcy::UIA::FrameExtents{};
        width = std::clamp(width, 1, std::max(work.width() - frame.left - frame.right, 1));
        height = std::clamp(height, 1, std::max(work.height() - frame.top - frame.bottom, 1));
        const int32_t outerWidth = width + frame.left + frame.right;
        const int32_t outerHeight = height + frame.top + frame.bottom;
        place.x = std::clamp(place.x, work.left, std::max(work.right - outerWidth, work.left));
        place.y = std::clamp(place.y, work.top, std::max(work.bottom - outerHeight, work.top));
    }
    setSize(Hcy::UIA::Size{width, height}, true);
    // The one place the window moves itself: the restore.
    setPosition(place.x, place.y, true);
    Hcy::UIA::Size client;
    getSize(client, true);
    m_clientSize = {width, height};
    layoutForSize(client);
    applyStoredFullscreen();
    return true;
}

bool FrameWindow::windowCommand(int32_t commandId)
{
    int32_t page = -1;
    switch (commandId) {
    case kCommandPreferences: page = 0; break;
    case kCommandAudioSetup: page = kPageAudioSetup; break;
    case kCommandControllerManager: page = kPageControllerManager; break;
    case kCommandOutputRouting: page = kPageOutputRouting; break;
    case kCommandInert: return true;
    default: return false;
    }
    return m_host && m_host->frameShowPreferences(page);
}

void FrameWindow::menuCommand(int32_t commandId)
{
    if (windowCommand(commandId)) return;
    if (m_host) {
        m_host->frameCommand(commandId);
        return;
    }
    if (Hcy::UIA::Application* app = Hcy::UIA::getApplication()) app->postCommand(commandId);
}

FrameWindow::TickInputs FrameWindow::tickInputs() const
{
    TickInputs inputs;
    inputs.changes = Hcy::GP::changeCount();
    inputs.repaints = Hcy::TKL::TickRest::repaintNotes();
    inputs.loopEvents = Hcy::UIA::loopActivityCount();
    inputs.engineBlocks = m_host ? m_host->frameEngineBlocks() : 0;
    return inputs;
}

bool FrameWindow::TickInputs::sameButRepaints(const TickInputs& other) const
{
    return changes == other.changes && loopEvents == other.loopEvents && engineBlocks == other.engineBlocks;
}

bool FrameWindow::tickMayRest() const
{
    if (!m_tickRest.allowed || !m_tickRest.quiet || keyboardReleasePending()) return false;
    const Hcy::TKL::FormManager* manager = formManager();
    if (!manager || manager->tooltipTicking()) return false;
    // A repaint asked for between ticks (a form's own timer: a blink, a
    // flash) changed only pixels, which the rested tick paints; what the
    // tick's own sinks and pollers ask for is looked at in restTick.
    return tickInputs().sameButRepaints(m_tickRest.after);
}

void FrameWindow::dispatchSinkChanges()
{
    if (m_controls) {
        m_controls->dispatchChanges(FrameLevelTick::kAudioSinkList, FrameLevelTick::kAudioSinkMask);
        m_controls->dispatchChanges(FrameLevelTick::kGuiSinkList, FrameLevelTick::kGuiSinkMask);
    } else if (m_viewControls) {
        m_viewControls->deliverSinkChanges();
    }
}

bool FrameWindow::restTick(void* tickEvent)
{
    // What moves with time alone: values stored without a count (the CPU
    // meter) reach their displays through the sinks' pass, and the pollers
    // read their own sources. A display or a poller that moved something
    // is a change the walk must see this very tick.
    const TickInputs begun = tickInputs();
    dispatchSinkChanges();
    if (tickInputs() != begun) return false;
    Hcy::TKL::TickRest::runPollers(tickEvent);
    if (tickInputs() != begun) return false;
    Hcy::TKL::TickRest::noteRested();
    formManager()->restTick();
    ++m_tickRest.rested;
    return true;
}

bool FrameWindow::fullTick(int32_t type, void* tickEvent, const TickInputs& before)
{
    Hcy::TKL::TickRest::beginWalk();
    struct EndWalk {
        ~EndWalk() { Hcy::TKL::TickRest::endWalk(); }
    } endWalk;
    tickInFull();
    const bool handled = Base::handleEvent(type, tickEvent);
    ++m_tickRest.full;
    m_tickRest.after = tickInputs();
    const Hcy::TKL::FormManager* manager = formManager();
    m_tickRest.quiet = m_tickRest.after == before && !Hcy::TKL::TickRest::ticksWanted() &&
                       !(manager && manager->tooltipTicking()) && !keyboardReleasePending();
    return handled;
}

bool FrameWindow::handleEvent(int32_t type, void* event)
{
    switch (type) {
    case Hcy::UIA::EventTimer: {
        m_menuBar->collectClosedPopups();
        const auto* tick = static_cast<const Hcy::UIA::TimerEvent*>(event);
        if (!tick || !tickSubscription() || tick->handle != tickSubscription()) {
            tickInFull();
            break;
        }
        Hcy::TKL::TickRest::beginTick();
        // Taken first: what the sinks' pass or the pollers of a tick that
        // then walks after all moved makes that tick no quiet one.
        const TickInputs before = tickInputs();
        if (tickMayRest() && restTick(event)) return true;
        return fullTick(type, event, before);
    }
    case Hcy::UIA::EventCommand:
        if (event && windowCommand(*static_cast<const int32_t*>(event))) return true;
        break;
    case Hcy::UIA::EventQuerySizeLimits: {
        // The toolkit answers only for a window of one form; this one has
        // the strip and the panel area.
        if (!event) break;
        auto* limits = static_cast<Hcy::UIA::SizeLimits*>(event);
        const Hcy::UIA::Size minimum = minimumClientSize(), maximum = maximumClientSize();
        limits->flags |= Hcy::UIA::SizeLimits::MinimumGiven | Hcy::UIA::SizeLimits::MaximumGiven;
        limits->minimumWidth = minimum.width;
        limits->minimumHeight = minimum.height;
        limits->maximumWidth = maximum.width;
        limits->maximumHeight = maximum.height;
        return true;
    }
    case Hcy::UIA::EventQueryZoomSize: {
        if (!event) break;
        auto* zoom = static_cast<Hcy::UIA::ZoomSize*>(event);
        const Hcy::UIA::Size maximum = maximumClientSize();
        zoom->clientWidth = maximum.width;
        zoom->clientHeight = maximum.height;
        return true;
    }
    case Hcy::UIA::EventWindowMoved:
        // Only noted: see the class comment.
        storePosition();
        break;
    case Hcy::UIA::EventWindowSized:
        if (event && *static_cast<const int32_t*>(event) != Hcy::UIA::WindowMinimised && !m_fullscreen && getImpl()) {
            Hcy::UIA::Size client;
            getSize(client, true);
            if (client.width > 0 && client.height > 0) m_clientSize = client;
        }
        break;
    case Hcy::UIA::EventQueryClose:
        if (m_host) {
            // The application decides, on the quit command's path; the
            // window stays until then.
            if (event) *static_cast<bool*>(event) = false;
            m_host->frameQuitRequest();
            return true;
        }
        break;
    case Hcy::UIA::EventKeyDown:
        // An open menu takes the keys that move in it.
        if (event && m_menuBar->openIndex() >= 0 &&
            m_menuBar->handleKey(*static_cast<const Hcy::UIA::KeyEvent*>(event)))
            return true;
        break;
    case Hcy::UIA::EventMouse: {
        // A press anywhere in the window but on the strip closes an open
        // menu.
        const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
        if (mouse && mouse->action == Hcy::UIA::MouseDown && m_menuBar->openIndex() >= 0 &&
            !(menuBarShown() && mouse->y < m_menuBar->getSize().height))
            m_menuBar->closeMenu();
        break;
    }
    case Hcy::UIA::EventDragOver: {
        // The forms' controls first; what none of them takes may still be
        // the application's (files dropped anywhere on the window).
        const bool handled = Hcy::TKL::Window<Hcy::UIA::StandaloneWindow>::handleEvent(type, event);
        auto* drag = static_cast<Hcy::UIA::DragDropEvent*>(event);
        if (!drag || drag->acceptingTarget || !m_host) return handled;
        const int32_t effects = m_host->frameDragOver(*drag);
        return (effects != 0 && drag->setResult(this, effects) != 0) || handled;
    }
    case Hcy::UIA::EventDrop:
        // Only a drop this window took itself comes here: a control that
        // took the drag gets its drop directly.
        if (event && m_host) return m_host->frameDrop(*static_cast<const Hcy::UIA::DragDropEvent*>(event));
        return false;
    default: break;
    }
    return Hcy::TKL::Window<Hcy::UIA::StandaloneWindow>::handleEvent(type, event);
}
