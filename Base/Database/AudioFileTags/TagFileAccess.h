#pragma once
// How the tag classes open files: through TagLib's file stream by default.
// Tests replace the opener to see what a file that cannot be written does
// (they run as root, who may write any file).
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
