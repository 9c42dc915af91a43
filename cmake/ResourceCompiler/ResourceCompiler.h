#pragma once
// The resource compiler: turns the sources we author in resources/source
// into the resources the toolkit reads, with the toolkit's own writers where
// it has them (forms, controls, panels, texts, picture and font indexes):
//
//   pictures.xml     PICTURE (PNG) and ICON resources, from PNG files or the
//                    picture generator (PictureGenerator.h), and the "PM"
//                    index each picture belongs to, with its frame layout
//   fonts.xml        "TTFd" TrueType files (Debian's DejaVu fonts), "FNT"
//                    records and the "FM" index each font belongs to
//   forms/*.xml      "FRM" forms, one a file (FormCompiler.h)
//
// Every output is a file <TYPE>/<id>.<ext> of the output folder, which the
// embedding step takes into the program's resource table. The sources are
// checked before anything is written: an unknown control type, a duplicate
// (type, id), a picture, font or TrueType id that does not exist, control
// key 0, a layer above 7, an anchor half above 3, a text outside
// Windows-1252, a PNG that does not decode or a malformed XML file stops the
// compiler with the file, the line and the reason (SourceError).
//
// The same sources give the same bytes; writing leaves a file whose bytes
// did not change untouched, so an unchanged tree rebuilds nothing and an
// edited picture rebuilds only what holds it.

#include "cmake/ResourceCompiler/SourceFile.h"
#include "libs/uia/PictureProperties.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ResourceCompiler {

using Bytes = std::vector<uint8_t>;

struct Options {
    std::filesystem::path sources; // resources/source
    std::filesystem::path fonts;   // the folder the TRUETYPE files are named in
    // The checked-in resource files (resources/<TYPE>/<id>.<ext>): a compiled
    // resource may not take the place of one.
    std::vector<std::filesystem::path> embedded;
};

// Where a resource is defined.
struct Origin {
    std::string file;
    int line = 0;
};

struct Output {
    std::string type;
    uint32_t id = 0;
    std::string extension; // with its dot
    Bytes bytes;
    Origin origin;

    std::string path() const { return type + "/" + std::to_string(id) + extension; }
};

struct PictureInfo {
    uint32_t id = 0;
    std::string type; // "PICTURE" or "ICON"
    uint32_t index = 0; // the PM index (0 for an icon)
    Hcy::UIA::PictureProperties properties;
    int32_t width = 0;
    int32_t height = 0;
};

struct FontInfo {
    uint32_t id = 0;
    uint32_t index = 0; // the FM index
    uint32_t kind = 0;
    uint32_t trueType = 0; // kind 2
    uint32_t pixelSize = 0;
    uint32_t glyphs = 0; // kind 0
};

struct FormInfo {
    uint32_t id = 0;
    uint32_t index = 0; // the PM and FM index its pictures and fonts belong to
    std::set<uint32_t> pictures;
    std::set<uint32_t> fonts;
    // Every control entry in the order written: key, type name.
    std::vector<std::pair<uint32_t, std::string>> controls;
};

struct Compilation {
    std::vector<Output> outputs; // ordered by path
    std::vector<std::filesystem::path> inputs; // every file read, ordered
    std::vector<PictureInfo> pictures;
    std::vector<FontInfo> fonts;
    std::vector<FormInfo> forms;
    std::map<uint32_t, std::filesystem::path> trueType; // TTFd id -> file
};

// Reads and checks every source and makes every output in memory. Throws
// SourceError for a fault in the sources.
Compilation compile(const Options& options);

// The list the embedding step reads: one line per output, "<path> <size>
// <digest>", so that the list changes whenever an output does.
std::string outputList(const Compilation& compilation);

struct WriteResult {
    std::vector<std::string> written;   // paths rewritten (new or changed)
    std::vector<std::string> removed;   // stale outputs of earlier runs
    size_t unchanged = 0;
};

// Writes the outputs below `folder` (each through a temporary renamed over
// it, and only when its bytes differ), removes outputs of earlier runs that
// the sources no longer make, then writes the list (folder/resources.list)
// and, when given, the depfile naming every input, each only when changed.
WriteResult writeOutputs(const Compilation& compilation, const std::filesystem::path& folder,
                         const std::filesystem::path& depfile);

} // namespace ResourceCompiler
