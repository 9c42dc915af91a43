#pragma once
// The analysis-file folders at start-up and exit: the stripes and the
// transients folder lie in the program's data folder (the root of the folder
// layout) and must exist before the collection or a deck looks for a
// track's overview or transients.

#include <functional>

#include "libs/gp/String.h"

namespace Hcy::GP {
class FileName;
}

// Makes the stripes folder, then the transients folder in `root` when
// missing and keeps them for the run. When one cannot be had, shows
// IDS_MSG_ERR_INIT_RESOLVE_STRIPEDIR or IDS_MSG_ERR_INIT_RESOLVE_TRANSIENTDIR
// through `show` (when given) and answers false: start-up gives up.
bool resolveAnalysisFolders(const Hcy::GP::FileName& root,
                            const std::function<void(const Hcy::GP::String& message)>& show);
// At exit, after the threads that write analysis files have stopped.
void releaseAnalysisFolders();
