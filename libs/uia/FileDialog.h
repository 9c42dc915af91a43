#pragma once
// Asks the user for a file to open, a file to save or a folder. The caller
// fills in a starting path and the file-type groups whose filters the dialog
// offers, runs it over a parent window and reads the result.
//
//     FileDialog dialog;
//     dialog.addFileTypeGroup(audio);
//     dialog.addFileTypeGroup(FileTypeGroup::byIndex(0));
//     dialog.setDefaultGroup(audio);
//     dialog.setInitialPath(lastFolder);
//     if (dialog.run(FileDialog::ModeOpen, &mainWindow)) open(dialog.result);
//
// Filters come from the file-type registry (FileType.h): a group lists all
// its types' extensions, a type its own ("WAV File (*.wav;*.wave)" with the
// pattern "*.wav;*.wave"). The library cannot draw: run hands a request to
// the presenter the GUI toolkit registers (setFileDialogPresenter) and
// answers false without one.
//
// GUI thread; run is modal.

#include <cstdint>
#include <vector>

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

namespace Hcy::GP {
class FileType;
class FileTypeGroup;
} // namespace Hcy::GP

namespace Hcy::UIA {

class WindowBase;

// Zero-terminated strings one after another; the capacity grows in steps
// of 256 units.
class FilterBuffer {
public:
    static constexpr size_t Step = 256;
    void append(const Hcy::GP::String& text);
    const std::u16string& units() const { return m_units; }
    size_t capacity() const { return m_capacity; }
    // The strings in order.
    std::vector<Hcy::GP::String> strings() const;

private:
    std::u16string m_units;
    size_t m_capacity = 0;
};

// What the presenter shows and how it must check the user's choice.
struct FileDialogRequest {
    int32_t mode = 0;
    WindowBase* parent = nullptr;
    Hcy::GP::String title; // empty: the presenter's own
    // The folder to start in (empty: the presenter's choice) and, for
    // files, the name to pre-fill.
    Hcy::GP::String initialFolder;
    Hcy::GP::String initialName;
    struct Filter {
        Hcy::GP::String description;
        Hcy::GP::String pattern; // "*.wav;*.wave"
    };
    std::vector<Filter> filters;
    int32_t preselectedFilter = -1; // index into filters, -1 none
    Hcy::GP::String defaultExtension;
    bool fileMustExist = false;     // open
    bool promptOverwrite = false;   // save
    bool allowNewFolder = true;     // folder
};

struct FileDialogAnswer {
    Hcy::GP::String path;
    // 1-based index of the filter chosen; 0 for none.
    int32_t filterIndex = 0;
};

class FileDialogPresenter {
public:
    // Shows the dialog and waits: true with the answer when the user
    // confirmed, false when cancelled or not shown.
    virtual bool present(const FileDialogRequest& request, FileDialogAnswer& answer) = 0;

protected:
    ~FileDialogPresenter() = default;
};

// Null takes the presenter away.
void setFileDialogPresenter(FileDialogPresenter* presenter);
FileDialogPresenter* fileDialogPresenter();

class FileDialog {
public:
    enum Mode : int32_t { ModeOpen = 0, ModeSave = 1, ModeFolder = 2 };

    struct FilterEntry {
        Hcy::GP::FileTypeGroup* group = nullptr;
        Hcy::GP::FileType* type = nullptr;
        bool singular = false;
    };

    FileDialog();
    ~FileDialog();

    // Clears result, initial path, groups, filters, default group, chosen
    // type and the all-files flag; new folders allowed; title empty.
    void reset();
    void setInitialPath(const Hcy::GP::FileName& path) { initialPath = path; }
    void addFileTypeGroup(Hcy::GP::FileTypeGroup* group) { groups.push_back(group); }
    void setDefaultGroup(Hcy::GP::FileTypeGroup* group) { defaultGroup = group; }
    void setAllowNewFolder(bool allowed) { allowNewFolder = allowed; }
    void setTitle(const Hcy::GP::String& text) { title = text; }
    // Clears the result, stores the mode and runs the dialog; true when the
    // user confirmed (the choice is then in result).
    bool run(int32_t mode, WindowBase* parent);

    // The filter entries for the mode; preselected becomes the entry to
    // preselect (-1: none).
    void buildFilterList(int32_t mode, int32_t& preselected);
    // The description and pattern of one entry into the buffer; the first
    // extension without "*" or "?" becomes the default extension while that
    // is empty.
    void appendFilter(const FilterEntry& entry, FilterBuffer& buffer, Hcy::GP::String& defaultExtension) const;
    static void appendExtension(const Hcy::GP::String& extension, Hcy::GP::String& description,
                                Hcy::GP::String& pattern, Hcy::GP::String& defaultExtension, bool first);

    Hcy::GP::FileName result;
    Hcy::GP::FileName initialPath;
    int32_t mode = ModeOpen;
    std::vector<Hcy::GP::FileTypeGroup*> groups;
    std::vector<FilterEntry> filterEntries;
    Hcy::GP::FileTypeGroup* defaultGroup = nullptr;
    Hcy::GP::FileType* chosenType = nullptr;
    bool allFiles = false;
    bool allowNewFolder = true;
    Hcy::GP::String title;

private:
    bool runDialog(int32_t mode, WindowBase* parent);
};

} // namespace Hcy::UIA
