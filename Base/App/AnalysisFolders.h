#pragma once
// The data-folder stores at start-up and exit: the cover-art cache, the
// stripes and the transients folder lie in the program's data folder (the
// root of the folder layout) and must exist before the collection, a tag
// read or a deck looks for a track's cover, overview or transients.

#include <functional>

#include "libs/gp/String.h"

namespace Hcy::GP {
class FileName;
}

// Makes the cover-art cache (CoverArtManager::create), then the stripes and
// the transients folder in `root` when missing and keeps them for the run;
// when all are there, builds the metadata block's chunk registry
// (MetadataCodec::init).
// When one cannot be had, shows IDS_MSG_ERR_INIT_RESOLVE_COVERARTDIR,
// IDS_MSG_ERR_INIT_RESOLVE_STRIPEDIR or IDS_MSG_ERR_INIT_RESOLVE_TRANSIENTDIR
// through `show` (when given), with the system's cause of the failure after
// it ("No space left on device"), and answers false: start-up gives up.
bool resolveAnalysisFolders(const Hcy::GP::FileName& root,
                            const std::function<void(const Hcy::GP::String& message)>& show);
// At exit, after the threads that write analysis files and read tags have
// stopped: empties the metadata block's chunk registry, shuts the cover-art
// cache down and drops the stripe listeners' lock.
void releaseAnalysisFolders();
