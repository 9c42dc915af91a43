#pragma once
// What the browser form's operations on lists need of the application that
// the browser cannot reach itself: the dialogs that choose how to delete,
// ask for a name, choose an export or print target and show the
// consistency report, the application's file dialog, the cover-art store,
// the desktop's file manager and web browser, and the decks. The
// application registers one at start-up (setBrowserOperationsHost); tests
// register a scripted one. Without a host every operation that needs one
// of these ends as if the user had cancelled.
//
// Yes/no questions and plain messages do not pass through here: they use
// the program's message dialog (MessageDialog.h).
//
// GUI thread.

#include "Base/Database/ContentList.h"
#include "Base/Utils/SmartPtr.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

#include <cstdint>
#include <string>
#include <vector>

class BrowserOperationsHost {
public:
    // What the export dialog chose: the folder, the file name (starting as
    // "Playlist.kxl", or the list's name) and its two options (1 and 3).
    struct ExportChoice {
        Hcy::GP::FileName folder;
        Hcy::GP::String fileName = u"Playlist.kxl";
        int32_t firstOption = 1;
        int32_t secondOption = 3;
    };
    // What the print dialog chose: the folder, the page's file name, whether
    // to open the page afterwards, its second option and the columns in
    // order (track-list column ids).
    struct PrintChoice {
        Hcy::GP::FileName folder;
        Hcy::GP::String fileName;
        bool openAfterPrinting = true;
        bool secondOption = false;
        std::vector<int32_t> columns;
    };

    virtual ~BrowserOperationsHost() = default;

    // The delete dialog: the text and the label of its first choice (the
    // others also remove the program's tags from the files, or delete the
    // files). False when cancelled; else the option: 0 only the entries, 1
    // with the tags, 2 with the files.
    virtual bool runDeleteTracksDialog(const Hcy::GP::String& text, const Hcy::GP::String& firstLabel,
                                       int32_t& option) = 0;
    // The text-entry dialog (for a dynamic playlist its own dialog) with
    // the prompt as text and title and the initial text; false when
    // cancelled, else the text entered.
    virtual bool enterText(const Hcy::GP::String& prompt, const Hcy::GP::String& initial, bool dynamicPlaylist,
                           Hcy::GP::String& text) = 0;
    // The export and print dialogs under the title; false when cancelled.
    virtual bool runExportDialog(const Hcy::GP::String& title, ExportChoice& choice) = 0;
    virtual bool runPrintDialog(const Hcy::GP::String& title, PrintChoice& choice) = 0;
    // The consistency report of the tracks whose files are missing and
    // those not analysed (of the given list only when partial).
    virtual void showConsistencyReport(const Hcy::GP::String& title, const SmartPtr<ContentList>& checked,
                                       const SmartPtr<ContentList>& missing, const SmartPtr<ContentList>& notAnalyzed,
                                       bool partial) = 0;
    // The playlists that hold every selected track (their paths), under
    // the title.
    virtual void showPlaylistsContaining(const Hcy::GP::String& title, const std::vector<Hcy::GP::String>& paths) = 0;
    // The application's file dialog for one file to open, starting where
    // the application keeps covers from; false when nothing was chosen.
    virtual bool chooseCoverFile(Hcy::GP::FileName& file) = 0;
    // Stores the image file as a cover (PNG or JPEG); false when it could
    // not be read or stored, else its key.
    virtual bool storeCover(const Hcy::GP::FileName& file, bool png, Hcy::GP::String& key) = 0;
    // Opens the desktop's file manager on the file's folder.
    virtual void exploreFile(const Hcy::GP::FileName& file) = 0;
    // Opens the document with the desktop's handler for it; false when that
    // could not be started.
    virtual bool openDocument(const std::string& path) = 0;
    // Unloads every deck.
    virtual void resetAllDecks() = 0;
};

// The registered host; null while none is.
BrowserOperationsHost* browserOperationsHost();
void setBrowserOperationsHost(BrowserOperationsHost* host);
