/*
 * Keeps a picture manager and a font manager that are usable together or not at all. init builds
 * the picture manager first, because the font manager's factory takes its pointer, and release
 * takes them down in the reverse order. One flag stands for the pair, so hasResources can use both
 * without null checks once it is set. Opening a resource stream needs only the application module,
 * not that flag.
 */
#include "libs/tkl/ResourceManager.h"

#include "libs/tkl/Font.h"
#include "libs/tkl/PictureManager.h"
#include "libs/uia/Application.h"

namespace Hcy::TKL {

ResourceManager::ResourceManager() = default;

ResourceManager::~ResourceManager() = default;

std::unique_ptr<GP::ResourceStream> ResourceManager::getResourceStream(GP::ResourceId id, const char* type)
{
    const UIA::AppModule* module = UIA::AppModule::instance();
    if (!module) return nullptr;
    return module->openResource(id, type, GP::ByteOrderLittleEndian);
}

bool ResourceManager::init(uint32_t pictureIndexId, uint32_t fontIndexId)
{
    // A repeated call ignores its ids, even when they differ from the first ones.
    if (m_initialised) return true;
    m_pictureManager = createPictureManager();
    if (m_pictureManager && m_pictureManager->open(pictureIndexId)) {
        m_fontManager = createFontManager(*this);
        if (m_fontManager && m_fontManager->open(fontIndexId)) m_initialised = true;
    }
    if (!m_initialised) {
        // release deletes whichever managers exist only when initialised.
        m_initialised = true;
        release();
    }
    return m_initialised;
}

bool ResourceManager::hasResources(uint32_t pictureId, uint32_t fontId) const
{
    if (!m_initialised || (pictureId == 0 && fontId == 0)) return false;
    // Id 0 means nothing is asked of that manager: (5, 0) looks up only picture 5.
    if (pictureId != 0 && !m_pictureManager->hasEntry(pictureId)) return false;
    if (fontId != 0 && !m_fontManager->hasEntry(fontId)) return false;
    return true;
}

void ResourceManager::release()
{
    if (!m_initialised) return;
    if (m_fontManager) m_fontManager->close();
    m_fontManager.reset();
    if (m_pictureManager) m_pictureManager->close();
    m_pictureManager.reset();
    m_initialised = false;
}

std::unique_ptr<PictureManager> ResourceManager::createPictureManager() { return std::make_unique<PictureManager>(); }

std::unique_ptr<FontManager> ResourceManager::createFontManager(ResourceManager& resources)
{
    return std::make_unique<FontManager>(resources.getPictureManager());
}

} // namespace Hcy::TKL
