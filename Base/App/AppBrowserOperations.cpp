/*
 * Answers what the browser's operations need from outside the browser: dialogs, file choices, the
 * cover store and the desktop. It registers itself as the operations host and as a sink of the
 * audio recorder, and takes both back when destroyed. Most calls run a dialog and pass its result
 * back through reference parameters, with the return value telling whether the user went through
 * with it. A finished recording takes the other direction: it arrives from the recorder and is
 * handed to the owning browser form on the GUI thread.
 */
#include "Base/App/AppBrowserOperations.h"

#include "Base/App/SorvaneApp.h"
#include "Base/Audio/Recording/AudioFileRecorder.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/GUI/Dialogs/CollectionPrintDialog.h"
#include "Base/GUI/Dialogs/DeleteTrackMessageDialog.h"
#include "Base/GUI/Dialogs/EnterStringDialog.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "libs/uia/FileDialog.h"

#include <string>

AppBrowserOperations::AppBrowserOperations(SorvaneApp& app) : m_app(app)
{
    setBrowserOperationsHost(this);
    if (AudioFileRecorder* recorder = m_app.getAudioRecorder()) recorder->addSink(static_cast<AudioRecorderSink*>(this));
}

AppBrowserOperations::~AppBrowserOperations()
{
    // Sink and host are both withdrawn here, since either would otherwise keep a pointer to a
    // destroyed object. The host is cleared only if it is still this one.
    if (AudioFileRecorder* recorder = m_app.getAudioRecorder())
        recorder->removeSink(static_cast<AudioRecorderSink*>(this));
    if (browserOperationsHost() == this) setBrowserOperationsHost(nullptr);
}

void AppBrowserOperations::entryCreated(ContentEntryTrack* entry)
{
    if (!entry) return;
    // The lambda captures this smart pointer by value, so the entry stays referenced until the GUI
    // thread gets to it.
    const SmartPtr<ContentEntry> recorded(entry);
    invokeInGuiThread([recorded] {
        // The owner is looked up when the lambda runs, not when the recording ends, because forms
        // can come and go in between. With no owner the notice is dropped.
        if (BrowserFormBase* owner = BrowserFormBase::commandOwner()) owner->onRecordingWritten(recorded);
    });
}

bool AppBrowserOperations::runDeleteTracksDialog(const Hcy::GP::String& text, const Hcy::GP::String& firstLabel,
                                                 int32_t& option)
{
    DeleteTrackMessageDialog dialog(text, firstLabel);
    // Any result but a confirmation leaves the caller's option untouched.
    if (dialog.run(u"Sorvane") != DeleteTrackMessageDialog::ResultConfirmed) return false;
    option = dialog.option();
    return true;
}

// The text is overwritten with the dialog's content even when the dialog was cancelled, so callers
// have to go by the return value and not by whether the text changed.
bool AppBrowserOperations::enterText(const Hcy::GP::String& prompt, const Hcy::GP::String& initial,
                                     bool dynamicPlaylist, Hcy::GP::String& text)
{
    // The prompt is both the dialog's text and its title; the dynamic
    // playlist's dialog starts empty and carries the prompt as its title.
    bool accepted = false;
    if (dynamicPlaylist) {
        DynamicPlaylistDialog dialog;
        dialog.setText(initial);
        accepted = dialog.run(prompt);
        text = dialog.text();
    } else {
        EnterStringDialog dialog(prompt, initial);
        accepted = dialog.run(prompt);
        text = dialog.text();
    }
    return accepted;
}

// Folder and name serve as the suggestion on the way in and as the choice on the way out. Both are
// assigned only after every check has passed, so a cancelled dialog or a path without a parent or
// name leaves them as they were.
bool AppBrowserOperations::chooseTarget(Hcy::GP::FileName& folder, Hcy::GP::String& name)
{
    Hcy::GP::String start = folder.fullPath();
    // The separator is added only where it is needed: "/Music" and "set.txt" become
    // "/Music/set.txt", as does "/Music/". An empty folder gets none, since a lone slash would
    // turn the name into a path at the root.
    if (!start.empty() && start.back() != u'/') start += u'/';
    Hcy::GP::FileName path(start + name);
    if (!m_app.showFileDialog(Hcy::UIA::FileDialog::ModeSave, path, nullptr)) return false;
    Hcy::GP::FileName parent;
    if (!path.getParent(parent)) return false;
    Hcy::GP::String chosen;
    path.getFileName(chosen, true);
    if (chosen.empty()) return false;
    folder = parent;
    name = chosen;
    return true;
}

bool AppBrowserOperations::runExportDialog(const Hcy::GP::String&, ExportChoice& choice)
{
    // Only the folder and file name of the choice can change here.
    return chooseTarget(choice.folder, choice.fileName);
}

// The choice fills the dialog first and is written back only once the dialog was accepted with a
// title, so a refusal keeps the earlier settings. The page title travels in fileName and the
// switch for cued tracks in secondOption; both directions must keep the same pairing.
bool AppBrowserOperations::runPrintDialog(const Hcy::GP::String& title, PrintChoice& choice)
{
    CollectionPrintDialog dialog;
    dialog.title = choice.fileName;
    dialog.folder = choice.folder;
    dialog.openAfterExport = choice.openAfterPrinting;
    dialog.ignoreCuedTracks = choice.secondOption;
    dialog.setColumns(choice.columns);
    if (!dialog.run(title)) return false;
    // A page without a name cannot be written (no folder: the documents
    // folder, the browser's choice).
    if (dialog.title.empty()) return false;
    choice.fileName = dialog.title;
    choice.folder = dialog.folder;
    choice.openAfterPrinting = dialog.openAfterExport;
    choice.secondOption = dialog.ignoreCuedTracks;
    choice.columns = dialog.getColumns();
    return true;
}

// Singular wording is used for exactly 1: counts of 1 and 0 read "1 track whose file is missing"
// and "0 tracks not analyzed".
Hcy::GP::String AppBrowserOperations::reportText(int32_t missing, int32_t notAnalyzed, bool partial)
{
    std::string text = partial ? "In the checked list:\n" : "In the collection:\n";
    text += std::to_string(missing) + (missing == 1 ? " track whose file is missing\n" : " tracks whose files are missing\n");
    text += std::to_string(notAnalyzed) + (notAnalyzed == 1 ? " track not analyzed" : " tracks not analyzed");
    return Hcy::GP::W(text);
}

void AppBrowserOperations::showConsistencyReport(const Hcy::GP::String& title, const SmartPtr<ContentList>&,
                                                 const SmartPtr<ContentList>& missing,
                                                 const SmartPtr<ContentList>& notAnalyzed, bool partial)
{
    // A null list is reported as 0 tracks.
    MessageDialog dialog(reportText(missing ? missing->rowCount() : 0, notAnalyzed ? notAnalyzed->rowCount() : 0,
                                    partial),
                         MessageDialog::TypeMessage);
    dialog.run(title);
}

void AppBrowserOperations::showPlaylistsContaining(const Hcy::GP::String& title,
                                                   const std::vector<Hcy::GP::String>& paths)
{
    Hcy::GP::String text = paths.empty() ? Hcy::GP::String(u"No playlist holds the selected tracks.")
                                         : Hcy::GP::String(u"The selected tracks are in:");
    // Each path goes on its own line below the heading; with no paths the sentence above stands
    // alone.
    for (const Hcy::GP::String& path : paths) text += u"\n" + path;
    MessageDialog dialog(text, MessageDialog::TypeMessage);
    dialog.run(title);
}

bool AppBrowserOperations::chooseCoverFile(Hcy::GP::FileName& file)
{
    return m_app.showFileDialog(Hcy::UIA::FileDialog::ModeOpen, file, nullptr);
}

bool AppBrowserOperations::storeCover(const Hcy::GP::FileName& file, bool png, Hcy::GP::String& key)
{
    CoverArtManager* covers = CoverArtManager::instance();
    // Without a cover manager the answer is false and the key is left alone.
    return covers &&
           covers->storeCoverFile(file, png ? CoverArtManager::ImageType::Png : CoverArtManager::ImageType::Jpeg, key);
}

void AppBrowserOperations::exploreFile(const Hcy::GP::FileName& file)
{
    Hcy::GP::FileName folder;
    // The folder holding the file is opened, not the file itself; a path without a parent does
    // nothing.
    if (file.getParent(folder)) m_app.exploreFolder(folder);
}

bool AppBrowserOperations::openDocument(const std::string& path) { return m_app.openWithDesktop(path); }

void AppBrowserOperations::resetAllDecks() { m_app.unloadAllDecks(); }
