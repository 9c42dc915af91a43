#pragma once
// The values the application keeps in the registry rather than in its
// settings file: the root folder of its data, a start counter, whether the
// first collection scan is still due and which file types the program should
// register for itself. A value the registry lacks keeps its default.
// Read with the per-user then machine-wide scope, written per user.
//
// GUI thread.

#include <array>
#include <cstdint>

#include "libs/gp/FileName.h"

class SorvanePaths;

class RegistryValues {
public:
    // The stored file-type switches, in their order (indexes 0-8).
    static constexpr int32_t kStoredFileTypes = 9;
    static constexpr std::array<const char*, kStoredFileTypes> kFileTypeValues = {
        "Register.Filetype.KXL", "Register.Filetype.KXM", "Register.Filetype.WAV",
        "Register.Filetype.AIF", "Register.Filetype.MP3", "Register.Filetype.M4A",
        "Register.Filetype.FLAC", "Register.Filetype.WMA", "Register.Filetype.OGG"};
    // Index 9 is a switch that lives in memory only.
    static constexpr int32_t kFileTypeFlags = kStoredFileTypes + 1;

    // Makes "RootDirectory" (the default root when empty) the folder table's
    // root and drops a pending root; reads "Run" and counts this start;
    // reads "ScanInitial" and the file-type switches; the dialog manager
    // reads its remembered answers.
    void load(SorvanePaths& paths);
    // A pending root becomes the folder table's root; then writes
    // "RootDirectory", "Run", "ScanInitial" and the file-type switches, the
    // dialog manager its remembered answers, and flushes the registry. True
    // when every value was written.
    bool save(SorvanePaths& paths);

    int32_t runCount() const { return m_run; }
    bool scanInitial() const { return m_scanInitial; }
    void setScanInitial(bool due) { m_scanInitial = due; }
    // False for an index outside 0-9 (and setting one does nothing).
    bool fileTypeFlag(int32_t index) const;
    void setFileTypeFlag(int32_t index, bool on);
    // The root the user chose for the next start (empty: none).
    const Hcy::GP::FileName& pendingRoot() const { return m_pendingRoot; }
    void setPendingRoot(const Hcy::GP::FileName& root) { m_pendingRoot = root; }

private:
    int32_t m_run = 0;
    bool m_scanInitial = true;
    std::array<bool, kFileTypeFlags> m_fileTypes = {true, true, false, false, false, false, false, false, false, false};
    Hcy::GP::FileName m_pendingRoot;
};
