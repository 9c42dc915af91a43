#pragma once
// Where the analysis files of a track lie: every kind (stripes, transients)
// has a root folder of its own, and the file of an audio id is
//
//     <root>/<nnn>/<name>
//
// with d = blockDigest(id), nnn = (d[0] AND 127) as "%03i" ("000" to "127")
// and name = encodeDigestName(d), 28 characters from "A"-"Z" and "0"-"5"
// without an extension. The cover-art cache names its files with the same
// digest and encoding.
//
// Pure functions (analysisFilePath with createFolders touches the disk);
// any thread.

#include <array>
#include <cstddef>
#include <cstdint>

#include "libs/gp/String.h"

class ByteKey256;
namespace Hcy::GP {
class FileName;
}

// The four words A, B, C, D of the MD5 compression function run over the
// bytes in 64-byte blocks, without MD5's padding: the remaining bytes
// (possibly none) are zero-filled to one more block, which is always
// compressed. So 256 bytes take four data blocks and one all-zero block, and
// the result differs from the MD5 of the same bytes.
using BlockDigest = std::array<uint32_t, 4>;
BlockDigest blockDigest(const uint8_t* bytes, size_t length);

// 28 characters: for each word w0..w3 seven characters, each the alphabet
// "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345" at (word AND 31), the word then shifted
// right by 5 (so every seventh character is one of A-D).
Hcy::GP::String encodeDigestName(const BlockDigest& digest);

// The root folder of one kind of analysis file: `dataFolder` (the program's
// data folder), a "/" unless present, `kindName` ("Stripes",
// "Transients") and a "/". The empty name for an empty data folder.
Hcy::GP::FileName analysisFolder(const Hcy::GP::FileName& dataFolder, const Hcy::GP::String& kindName);

// The file of the audio id below `kindFolder`. With createFolders the kind
// folder (its last level) and the sub-folder are created when missing, and
// the result is false when either cannot be; without it nothing is checked
// on disk. False for an empty kind folder.
bool analysisFilePath(const Hcy::GP::FileName& kindFolder, const ByteKey256& audioId, Hcy::GP::FileName& out,
                      bool createFolders);
