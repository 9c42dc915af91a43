#pragma once
// The folders and file names of exported tracks. Exporting a list with its
// audio files copies each track to a name built from its attributes below
// the folder the user chose (ContentEntryTrack::buildExportFileName); the
// helpers here make the folders on the way and tidy the names.
//
// Everything taken from a track's attributes lands in a name only in its
// file-safe form: tags of downloaded files are outside input, and a "/" or
// ".." in one must never lead out of the chosen folder. The file-safe form
// replaces control characters and the ten characters of FileNameCheck.h's
// character set 1 by "_", and keeps letters and digits of every script.

#include <functional>
#include <set>

#include "libs/gp/String.h"

namespace Hcy::GP {
class FileName;
}

// The names given in one export run. Two tracks can give one name (the same
// artist and title, or titles that differ only in characters a name cannot
// hold): the later one gets " (2)", " (3)" ... before its extension, so no
// exported file is written over another.
class ExportNames {
public:
    void makeUnique(Hcy::GP::FileName& name);

private:
    static Hcy::GP::String foldedName(const Hcy::GP::FileName& name);
    std::set<Hcy::GP::String> m_taken;
};

// Every run of two or more "_" becomes one "_".
void collapseUnderscores(Hcy::GP::String& text);

// Makes sure the folder of `path` exists. When it does not, its components
// are created in order from the root (or, for a relative path, from the
// current folder), each below the folders reached so far; a component that
// cannot be created is tried again in its file-safe form (when it is not
// one already), then in its ASCII form (every other character "_"), then
// shortened by one character at a time down to one
// character; one that still cannot be created is left out. `path` then
// names the folders reached, its name and extension kept. True when that
// folder exists. A "." or ".." component is refused at once: false, nothing
// created, `path` unchanged.
bool ensureDirectory(Hcy::GP::FileName& path);
// The same for a folder given as text ("/music/A/B/"), which becomes the
// folder reached. A component may be longer than a FileName holds (255
// units): it is shortened like any other that the file system refuses.
bool ensureDirectoryPath(Hcy::GP::String& folder);

// For tests: asked before each folder is created, with the folder's path
// ending in "/"; false makes that attempt fail as a file system that refuses
// the name would. An empty hook removes it.
using DirectoryCreationHook = std::function<bool(const Hcy::GP::String& folder)>;
void setDirectoryCreationHook(DirectoryCreationHook hook);
