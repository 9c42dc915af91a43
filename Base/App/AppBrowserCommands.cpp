/*
 * Connects the browser's commands to the application. The constructor registers the controls,
 * hooks the load command and then becomes the command host; from there requests run both ways.
 * Command numbers from the application go to the form that owns the commands, while loads,
 * preview, recordings and settings asked for through the host interface are passed on to the
 * application object, which must outlive this one.
 */
#include "Base/App/AppBrowserCommands.h"

#include "Base/App/SorvaneApp.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/Settings/SettingsStore.h"

AppBrowserCommands::AppBrowserCommands(SorvaneApp& app) : m_app(app)
{
    ControlManager& controls = *static_cast<SorvaneEngine&>(m_app).getControls();
    BrowserCommands::registerBrowserControls(controls);
    if (Control* load = controls.control(BrowserCommands::kLoadSelected)) {
        // Beside the handler, not as it: a handler would take the trigger
        // back before the owning form's sink hears it.
        load->setExtraCallback([this, load](int32_t deck, const ControlValue&) {
            // With an owning form the load is that form's job; going on here would load the deck
            // as well.
            if (BrowserFormBase::commandOwner()) return;
            m_app.loadDeckTrack(deck, m_app.selectedEntry(), 0);
            // No form is there to take the trigger back, so it is reset here for this deck.
            load->resetToDefault(deck, true);
        });
    }
    // The lists were ordered before the commands existed (the recorder's
    // switch they link to comes with the application's controls).
    controls.prepareUpdateLists();
    BrowserFormBase::setCommandHost(this);
}

AppBrowserCommands::~AppBrowserCommands()
{
    // Another host may have taken the place meanwhile; its registration must survive this
    // destructor.
    if (BrowserFormBase::commandHost() == this) BrowserFormBase::setCommandHost(nullptr);
}

bool AppBrowserCommands::runApplicationCommand(int32_t number)
{
    if (!BrowserCommands::isBrowserApplicationCommand(number)) return false;
    BrowserFormBase* owner = BrowserFormBase::commandOwner();
    // Without an owning form the number counts as not carried out.
    return owner && owner->runApplicationCommand(number);
}

ControlManager* AppBrowserCommands::browserControls() { return static_cast<SorvaneEngine&>(m_app).getControls(); }

void AppBrowserCommands::postBrowserCommand(int32_t number) { m_app.postCommand(number); }

bool AppBrowserCommands::loadFromListAccessor(int32_t deck, const SmartPtr<ContentList>& list,
                                              const std::vector<int32_t>* order, int32_t row)
{
    if (!list) return false;
    RefPtr<ContentListAccessorBase> accessor = m_app.activeListAccessor();
    // The accessor is made on the first load and reused later; list and order are set anew each
    // time.
    if (!accessor) {
        accessor = m_app.createListAccessor(list);
        if (!accessor) return false;
        m_app.setActiveListAccessor(accessor);
    }
    accessor->setList(list, order, true);
    // The row counts in the order shown, so it is translated to the list's own index before the
    // accessor is aimed; a negative index ends the load with the deck not asked to load.
    const int32_t listRow = accessor->listIndexAt(row);
    if (listRow < 0 || !accessor->aimAt(listRow)) return false;
    return m_app.loadNextEntry(deck);
}

bool AppBrowserCommands::loadEntryIntoDeck(int32_t deck, const SmartPtr<ContentEntry>& entry)
{
    return m_app.loadDeckTrack(deck, entry, 0);
}

bool AppBrowserCommands::loadEntryIntoPreview(const SmartPtr<ContentEntry>& entry) { return m_app.loadPreview(entry); }

SmartPtr<ContentEntry> AppBrowserCommands::previewEntry() { return m_app.getPreviewEntry(); }

bool AppBrowserCommands::unloadPreview() { return m_app.unloadPreviewDeck(); }

SmartPtr<ContentList> AppBrowserCommands::recordingsList() { return m_app.getRecordingsList(); }

bool AppBrowserCommands::applyBrowserSettings(const SettingsStore& copy)
{
    // The parameter is const, so applyPreferences is given a local object instead.
    SettingsStore applied(copy);
    return m_app.applyPreferences(applied, true);
}
