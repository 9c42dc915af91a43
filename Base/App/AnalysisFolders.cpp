#include "Base/App/AnalysisFolders.h"

#include "Base/Analysis/TransientsFile.h"
#include "Base/Database/AudioFileTags/CoverArtManager.h"
#include "Base/Database/AudioFileTags/MetadataCodec.h"
#include "Base/GUI/Browser/BrowserForm.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/StringTables.h"
#include "Base/Utils/Stripe/StripeFiles.h"
#include "libs/gp/FileName.h"

#include <cerrno>

namespace {

// The track list's Cover Art cells draw the list size of the cache.
std::shared_ptr<const Hcy::UIA::Picture> listCover(const Hcy::GP::String& coverArtId)
{
    CoverArtManager* covers = CoverArtManager::instance();
    return covers ? covers->loadPicture(coverArtId, CoverArtManager::kListSizeIndex, true) : nullptr;
}

// The browser's cover under the tree: the large size fitted to the pane.
std::shared_ptr<const Hcy::UIA::Picture> paneCover(const Hcy::GP::String& coverArtId, int32_t width, int32_t height)
{
    CoverArtManager* covers = CoverArtManager::instance();
    if (!covers || !covers->hasCover(coverArtId)) return nullptr;
    return covers->loadPictureSized(coverArtId, 0, width, height);
}

} // namespace

bool resolveAnalysisFolders(const Hcy::GP::FileName& root, const std::function<void(const Hcy::GP::String&)>& show)
{
    // The stores one after the other; the system's cause of a step that
    // failed is what errno holds after it (a folder that could not be made:
    // a full disk, a read-only one).
    const struct {
        const char* message;
        std::function<bool()> make;
    } steps[] = {
        {"IDS_MSG_ERR_INIT_RESOLVE_COVERARTDIR", [&root] { return CoverArtManager::create(root); }},
        {"IDS_MSG_ERR_INIT_RESOLVE_STRIPEDIR", [&root] { return StripeStore::initStripeFolder(root); }},
        {"IDS_MSG_ERR_INIT_RESOLVE_TRANSIENTDIR", [&root] { return initTransientsFolder(root); }},
    };
    const char* failed = nullptr;
    int cause = 0;
    for (const auto& step : steps) {
        errno = 0;
        if (step.make()) continue;
        cause = errno;
        failed = step.message;
        break;
    }
    if (!failed) {
        // The tag jobs that encode and decode the per-track metadata block
        // start after this.
        MetadataCodec::init();
        SorvaneListControl::setCoverPictureSource(&listCover);
        BrowserForm::setCoverSource(&paneCover);
        return true;
    }
    if (show) show(withSystemCause(StringTable::lookup(failed), cause));
    return false;
}

void releaseAnalysisFolders()
{
    // Exit also comes after a start-up that gave up before the codec was
    // made.
    if (MetadataCodec::isInitialised()) MetadataCodec::shutdown();
    SorvaneListControl::setCoverPictureSource(nullptr);
    BrowserForm::setCoverSource(nullptr);
    CoverArtManager::shutdown();
    StripeStore::releaseStripeListenerLock();
}
