#pragma once
// The application's side of the browser's commands: registers the 72
// commands in the engine's control table at start-up, before any browser
// form exists, and answers the form that owns them (BrowserFormBase) with
// the engine's loads, the recordings list and the posting of application
// command numbers.
//
// While no form owns the commands (no browser with a list page), "Load
// Selected" loads what the active list's cursor points at, so that the
// deck commands that set it ("Load into Stopped Deck", the mixer's "Load
// From List") still load something.
//
// GUI thread.

#include "Base/GUI/Browser/BrowserCommands.h"

class SorvaneApp;

class AppBrowserCommands : public BrowserCommandHost {
public:
    // Registers the commands and becomes the browser's command host.
    explicit AppBrowserCommands(SorvaneApp& app);
    // No longer the host: the owning form gives the commands up.
    ~AppBrowserCommands() override;
    AppBrowserCommands(const AppBrowserCommands&) = delete;
    AppBrowserCommands& operator=(const AppBrowserCommands&) = delete;

    // An application command number (SorvaneApp::handleCommand): the
    // browser's numbers go to the owning form. True when it carried it out.
    bool runApplicationCommand(int32_t number);

    ControlManager* browserControls() override;
    void postBrowserCommand(int32_t number) override;
    bool loadFromListAccessor(int32_t deck, const SmartPtr<ContentList>& list, const std::vector<int32_t>* order,
                              int32_t row) override;
    bool loadEntryIntoDeck(int32_t deck, const SmartPtr<ContentEntry>& entry) override;
    bool loadEntryIntoPreview(const SmartPtr<ContentEntry>& entry) override;
    SmartPtr<ContentEntry> previewEntry() override;
    bool unloadPreview() override;
    SmartPtr<ContentList> recordingsList() override;
    bool applyBrowserSettings(const SettingsStore& copy) override;

private:
    SorvaneApp& m_app;
};
