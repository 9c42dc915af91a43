/*
 * Forwards each file query or deletion to the stripe store or the transients functions, keeping no
 * state.
 */
#include "Base/Database/AnalysisFileFolders.h"

#include "Base/Analysis/TransientsFile.h"
#include "Base/Utils/Stripe/StripeFiles.h"

bool AnalysisFileFolders::stripeFileExists(const ByteKey256& audioId, int32_t stripeKind)
{
    // Kind 0 passes false; any other number, such as 2, passes true.
    return StripeStore::stripeFileExists(audioId, stripeKind != 0);
}

bool AnalysisFileFolders::deleteStripeFile(const ByteKey256& audioId) { return StripeStore::deleteStripeFile(audioId); }

bool AnalysisFileFolders::transientFileExists(const ByteKey256& audioId) { return transientsFileExists(audioId); }

bool AnalysisFileFolders::deleteTransientFile(const ByteKey256& audioId) { return deleteTransientsFile(audioId); }

AnalysisFileFolders& AnalysisFileFolders::instance()
{
    // Constructed on the first call, and once only even if threads race.
    static AnalysisFileFolders folders;
    return folders;
}
