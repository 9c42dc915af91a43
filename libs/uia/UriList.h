#pragma once
// File lists as text/uri-list: one file URI a line, lines ending in CR LF,
// lines starting with "#" comments. A path's bytes (pathToNative, so any
// Linux name round-trips) are percent-encoded except the unreserved
// characters and "/".
//
// What other programs send is outside input: only "file:" URIs whose host is
// empty, "localhost" or this machine's name become paths; a malformed or
// zero-byte escape, a relative path or another scheme drops that line.

#include <string>
#include <string_view>
#include <vector>

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

namespace Hcy::UIA::DETAIL {

std::string fileUri(const Hcy::GP::String& path);
std::string encodeUriList(const std::vector<Hcy::GP::FileName>& files);
// The path of one file URI; false when it is none we accept.
bool pathFromFileUri(std::string_view uri, Hcy::GP::String& path);
// The paths of the accepted lines, in order.
std::vector<Hcy::GP::String> decodeUriList(std::string_view text);
// This machine's host name (gethostname), empty when unknown.
const std::string& localHostName();

} // namespace Hcy::UIA::DETAIL
