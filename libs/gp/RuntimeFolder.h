#pragma once
// The per-user runtime folder: where the program keeps what lives only as
// long as the user's session (IPC sockets, the single-instance block).
// $XDG_RUNTIME_DIR/sorvane when that variable names an absolute folder,
// else /tmp/sorvane-<uid>.
//
// Any thread.

#include <string>

namespace Hcy::GP {

std::string defaultRuntimeFolder();

// Makes the folder (mode 0700) when it is missing and refuses one another
// user could reach: it must be a real folder (no symlink), ours, and closed
// to group and others. False with errno set otherwise.
bool ensurePrivateFolder(const std::string& folder);

} // namespace Hcy::GP
