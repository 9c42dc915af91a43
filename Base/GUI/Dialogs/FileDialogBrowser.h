#pragma once
// What the drawn file dialog shows and decides, without drawing: the folder
// it shows (folders first, then the files the chosen filter lets through,
// each in the user's collation order), moving up and into folders, the
// name field, and what confirming it means.
//
// Filters are the request's patterns ("*.wav;*.wave"): an extension
// matches ignoring case as the file-type registry compares them, and "*"
// matches every file. Names starting with "." are hidden files and not
// listed. A folder that cannot be read (gone, no permission) lists nothing
// and says why (problem()).
//
// Confirming: a typed name is taken in the shown folder, or as it is when
// it starts with "/". A name that is a folder opens it. Open needs an
// existing file; save needs an existing folder, gives a name without
// extension the chosen filter's first (else the default extension), and
// asks before replacing a file (NeedsOverwrite, then confirmOverwrite);
// the folder picker takes the selected folder or the shown one. Paths have
// no length limit; "/" alone is the root.
//
// GUI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "libs/gp/String.h"
#include "libs/uia/FileDialog.h"

class FileDialogBrowser {
public:
    struct Entry {
        Hcy::GP::String name;
        bool folder = false;
    };
    enum class Outcome { Chosen, Navigated, NeedsOverwrite, Refused };
    enum class Problem { None, FolderUnreadable, FileNotFound, FolderNotFound, InvalidName, FolderNotCreated };

    explicit FileDialogBrowser(const Hcy::UIA::FileDialogRequest& request);

    // Lists the folder; false (an empty list, the problem said) when it
    // cannot be read. The shown folder becomes it either way.
    bool openFolder(const Hcy::GP::String& path);
    const Hcy::GP::String& folder() const { return m_folder; }
    const std::vector<Entry>& entries() const { return m_entries; }
    // The parent of the shown folder; false at the root.
    bool goUp();
    // Opens a folder entry; false for a file or a bad index.
    bool enter(size_t index);
    // A click on an entry: a file's name goes into the name field; in the
    // folder picker a folder becomes the selection.
    void select(size_t index);
    const Hcy::GP::String& selectedFolder() const { return m_selectedFolder; }

    // 0-based; the list follows.
    void selectFilter(int32_t index);
    int32_t filter() const { return m_filter; }
    bool matchesFilter(const Hcy::GP::String& name) const;

    void setName(const Hcy::GP::String& name) { m_name = name; }
    const Hcy::GP::String& name() const { return m_name; }

    Outcome confirm();
    // After NeedsOverwrite: yes chooses the file, no keeps the dialog open
    // (Refused, nothing chosen).
    Outcome confirmOverwrite(bool replace);
    // The file the overwrite question is about; empty when none is asked.
    const Hcy::GP::String& pendingOverwrite() const { return m_pending; }
    // The folder picker's new folder, in the shown folder; it is listed and
    // selected. False when not allowed or not made (problem()).
    bool createFolder(const Hcy::GP::String& name);

    // After Chosen: the path and the 1-based filter index.
    const Hcy::UIA::FileDialogAnswer& answer() const { return m_answer; }
    Problem problem() const { return m_problem; }
    // The path the problem is about and the system's reason (strerror).
    const Hcy::GP::String& problemPath() const { return m_problemPath; }
    const std::string& problemReason() const { return m_problemReason; }
    // The path a typed name means in the shown folder.
    Hcy::GP::String resolve(const Hcy::GP::String& name) const;

private:
    void fail(Problem problem, const Hcy::GP::String& path, int error);
    Outcome choose(const Hcy::GP::String& path);
    Hcy::GP::String withExtension(const Hcy::GP::String& path) const;

    Hcy::UIA::FileDialogRequest m_request;
    Hcy::GP::String m_folder;
    std::vector<Entry> m_entries;
    int32_t m_filter = 0;
    std::vector<Hcy::GP::String> m_extensions; // of the chosen filter; "*" for all
    Hcy::GP::String m_name;
    Hcy::GP::String m_selectedFolder;
    Hcy::GP::String m_pending; // waiting for the overwrite answer
    Hcy::UIA::FileDialogAnswer m_answer;
    Problem m_problem = Problem::None;
    Hcy::GP::String m_problemPath;
    std::string m_problemReason;
};
