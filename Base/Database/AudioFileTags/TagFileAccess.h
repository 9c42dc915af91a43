#pragma once
// How the tag classes open files: through TagLib's file stream by default
// where a file is to be written (the WMA editor reads its header through
// it, and saveTagFile asks it whether the file may be written at all; the
// edit itself goes to a copy, see TagFileSave.h), through a read-only
// TagReadStream for a read. Tests replace the opener to see what a file
// that cannot be written does (they run as root, who may write any file);
// a replaced opener serves reads as well.
//
// Set at start-up or in a test before any tag call; read by every call.

#include <memory>
#include <string>

namespace TagLib {
class IOStream;
}

using TagFileOpener = std::unique_ptr<TagLib::IOStream> (*)(const std::string& nativePath);

// Null restores the default opener (read and write when allowed, read-only
// otherwise).
void setTagFileOpener(TagFileOpener opener);
std::unique_ptr<TagLib::IOStream> openTagFile(const std::string& nativePath);
// The stream a reader reads through: the replaced opener's when one is set,
// else a TagReadStream.
std::unique_ptr<TagLib::IOStream> openTagFileForReading(const std::string& nativePath);
