#pragma once
// Copies an earlier version's root folder into this version's and converts
// what changed between them.
//
// The copy takes the previous root's whole tree but the excluded names;
// symbolic links are copied as links and never followed, so the copy never
// leaves the old root (a link loop is copied as the link it is). The old
// root is read as the folder its name leads to (links in its name
// followed), and each folder and file below it only when it is still the
// entry its folder listed (device and inode), never through a link. A
// target inside the old root by any path is refused before anything is
// copied: by canonical path, and by the device and inode of the target and
// of every folder above it; a target the copy meets among the old root's
// folders (a bind mount) stops it before anything of that folder is
// written. A folder or file that cannot be read is left out and named in
// skipped(); the rest is copied. Then the
// copied settings file's favourites are kept in "Favorites Backup" beside
// it. The first version's and the Mesa versions' converters also leave the
// old "Stripes" folder behind and remove the copied settings file, whose
// form this version does not read.
//
// confirmCopy runs on the GUI thread; convert on the progress dialog's
// worker thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

class ProgressIndicator;
struct SorvaneVersionInfo;

// The message boxes and the folder chooser the copy's questions use (the
// application's; tests script them). `ask` shows the text with the buttons
// named from left to right and answers the index of the one pressed;
// `tell` shows a plain message; `chooseFolder` answers a folder, or false
// when none was chosen.
struct UserDataConverterQuestions {
    std::function<int(const Hcy::GP::String& text, const std::vector<Hcy::GP::String>& buttons)> ask;
    std::function<void(const Hcy::GP::String& text)> tell;
    std::function<bool(Hcy::GP::FileName& folder)> chooseFolder;
};

class UserDataConverter {
public:
    static constexpr const char16_t* kConfirmText =
        u"Copying SORVANE's root folder allows\n to roll back to the previous version. This will take some "
        u"minutes and requires sufficient space on your harddrive. Do you want to proceed?";
    static constexpr const char16_t* kOptionsText =
        u"Choose one of the following copy options:\n\nPath: copies the root folder to another location\n"
        u"New:  creates a new empty root folder";
    static constexpr const char16_t* kRefusedFolderText =
        u"The chosen folder cannot be used because it is protected or not empty";
    static constexpr const char16_t* kIntoItselfText = u"The copy cannot go into the folder it copies.";
    static constexpr const char16_t* kSettingsName = u"Sorvane Settings";
    static constexpr const char16_t* kFavouritesBackupName = u"Favorites Backup";
    // The settings category of the favourites.
    static constexpr uint32_t kFavouritesCategoryMask = 1u << 9;

    UserDataConverter(std::shared_ptr<SorvaneVersionInfo> current, std::shared_ptr<SorvaneVersionInfo> previous);
    virtual ~UserDataConverter();
    UserDataConverter(const UserDataConverter&) = delete;
    UserDataConverter& operator=(const UserDataConverter&) = delete;

    using Questions = UserDataConverterQuestions;
    // Asks whether to copy into `target` (with a previous version and a
    // target only): OK keeps it; Cancel empties it and sets the cancelled
    // mark; Configure offers Path (a folder that exists, is empty and may
    // be written becomes the target; another is refused with a message),
    // New (an empty target: a new empty root, nothing copied) or Cancel
    // (back to the first question).
    void confirmCopy(Hcy::GP::FileName& target, const Questions& questions);
    bool cancelled() const { return m_cancelled; }

    void setProgressDialog(ProgressIndicator* progress) { m_progress = progress; }
    // Polled between files: true stops the copy (convert then fails).
    void setAbortCheck(std::function<bool()> aborted) { m_aborted = std::move(aborted); }
    // Names (relative to the previous root, a folder with "/" after it)
    // left out of the copy.
    void addExcludedName(const Hcy::GP::String& name) { m_excluded.push_back(name); }
    const std::vector<Hcy::GP::String>& excludedNames() const { return m_excluded; }

    // False without a target or a version info, when the old root cannot be
    // read, when the target lies inside the old root, when the copy stopped
    // or could not write, or when the favourites backup could not be
    // replaced or written. What could not be read is no failure (skipped()).
    virtual bool convert(const Hcy::GP::FileName& target);
    // What went wrong in the last convert, for the log and the user.
    const Hcy::GP::String& failure() const { return m_failure; }
    // What the last convert could not read and left out: paths in the old
    // root, a folder's with "/" after it.
    const std::vector<Hcy::GP::String>& skipped() const { return m_skipped; }

    const std::shared_ptr<SorvaneVersionInfo>& current() const { return m_current; }
    const std::shared_ptr<SorvaneVersionInfo>& previous() const { return m_previous; }

protected:
    // The tree into the target (checks first); false when it stopped.
    bool copyStep(const Hcy::GP::FileName& target);
    // The first version's and the Mesa versions' conversion: the tree
    // without "Stripes/", the favourites kept, the copied settings file
    // removed. False only when the copy stopped.
    bool convertWithoutSettings(const Hcy::GP::FileName& target);
    bool copyTree(const std::string& source, const std::string& target);
    bool extractFavourites(const Hcy::GP::FileName& target);
    // The copied settings file in the target.
    Hcy::GP::FileName settingsFileIn(const Hcy::GP::FileName& target, const char16_t* name) const;

private:
    bool excluded(const std::string& relative, bool folder) const;

    std::shared_ptr<SorvaneVersionInfo> m_current;
    std::shared_ptr<SorvaneVersionInfo> m_previous;
    ProgressIndicator* m_progress = nullptr;
    std::function<bool()> m_aborted;
    std::vector<Hcy::GP::String> m_excluded;
    Hcy::GP::String m_failure;
    std::vector<Hcy::GP::String> m_skipped;
    bool m_cancelled = false;
};

// The first version's data. (A copy that stopped is reported as a failure
// here too, not as success.)
class UserDataConverterAtlas1Atlas2 : public UserDataConverter {
public:
    using UserDataConverter::UserDataConverter;
    bool convert(const Hcy::GP::FileName& target) override;
};

// A Mesa version's data.
class UserDataConverterMesaAtlas2 : public UserDataConverter {
public:
    using UserDataConverter::UserDataConverter;
    bool convert(const Hcy::GP::FileName& target) override;
};
