#include "Base/App/AnalysisFolders.h"

#include "Base/Utils/StringTables.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "libs/gp/FileName.h"

bool resolveAnalysisFolders(const Hcy::GP::FileName& root, const std::function<void(const Hcy::GP::String&)>& show)
{
    if (StripeStore::initStripeFolder(root)) return true;
    if (show) show(StringTable::lookup("IDS_MSG_ERR_INIT_RESOLVE_STRIPEDIR"));
    return false;
}

void releaseAnalysisFolders() { StripeStore::releaseStripeListenerLock(); }
