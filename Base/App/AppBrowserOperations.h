#pragma once
// The application's side of the browser's list operations: the dialogs
// that choose (the delete choice, the export and print targets, the cover
// file, the consistency report) over the program's message and file
// dialogs, the cover-art store, the desktop's file manager and web browser,
// and unloading the decks. Registered for the browser while it lives. It
// also hears the file recorder: each recorded file's entry joins the
// recordings list, through the browser, on the GUI thread.
//
// GUI thread.

#include "Base/Audio/Recording/AudioRecorderSink.h"
#include "Base/GUI/Browser/BrowserOperationsHost.h"

class SorvaneApp;

class AppBrowserOperations : public BrowserOperationsHost, public AudioRecorderSink {
public:
    explicit AppBrowserOperations(SorvaneApp& app);
    ~AppBrowserOperations() override;
    AppBrowserOperations(const AppBrowserOperations&) = delete;
    AppBrowserOperations& operator=(const AppBrowserOperations&) = delete;

    bool runDeleteTracksDialog(const Hcy::GP::String& text, const Hcy::GP::String& firstLabel,
                               int32_t& option) override;
    bool enterText(const Hcy::GP::String& prompt, const Hcy::GP::String& initial, bool dynamicPlaylist,
                   Hcy::GP::String& text) override;
    bool runExportDialog(const Hcy::GP::String& title, ExportChoice& choice) override;
    bool runPrintDialog(const Hcy::GP::String& title, PrintChoice& choice) override;
    void showConsistencyReport(const Hcy::GP::String& title, const SmartPtr<ContentList>& checked,
                               const SmartPtr<ContentList>& missing, const SmartPtr<ContentList>& notAnalyzed,
                               bool partial) override;
    void showPlaylistsContaining(const Hcy::GP::String& title, const std::vector<Hcy::GP::String>& paths) override;
    bool chooseCoverFile(Hcy::GP::FileName& file) override;
    bool storeCover(const Hcy::GP::FileName& file, bool png, Hcy::GP::String& key) override;
    void exploreFile(const Hcy::GP::FileName& file) override;
    bool openDocument(const std::string& path) override;
    void resetAllDecks() override;
    // The recorder's thread: the entry goes to the GUI thread.
    void entryCreated(ContentEntryTrack* entry) override;

    // The text of the consistency report.
    static Hcy::GP::String reportText(int32_t missing, int32_t notAnalyzed, bool partial);

private:
    // A save dialog on the folder and name; false when cancelled, else the
    // chosen folder and name.
    bool chooseTarget(Hcy::GP::FileName& folder, Hcy::GP::String& name);

    SorvaneApp& m_app;
};
