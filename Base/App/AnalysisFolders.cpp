#include "Base/App/AnalysisFolders.h"

#include "Base/Analysis/TransientsFile.h"
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Utils/StringTables.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "libs/gp/FileName.h"

bool resolveAnalysisFolders(const Hcy::GP::FileName& root, const std::function<void(const Hcy::GP::String&)>& show)
{
    const char* failed = nullptr;
    if (!CoverArtManager::create(root))
        failed = "IDS_MSG_ERR_INIT_RESOLVE_COVERARTDIR";
    else if (!StripeStore::initStripeFolder(root))
        failed = "IDS_MSG_ERR_INIT_RESOLVE_STRIPEDIR";
    else if (!initTransientsFolder(root))
        failed = "IDS_MSG_ERR_INIT_RESOLVE_TRANSIENTDIR";
    if (!failed) return true;
    if (show) show(StringTable::lookup(failed));
    return false;
}

void releaseAnalysisFolders()
{
    CoverArtManager::shutdown();
    StripeStore::releaseStripeListenerLock();
}
