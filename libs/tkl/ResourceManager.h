#pragma once
// The one object through which forms and controls reach the program's
// resources: it opens resource streams by id and type ("FRM" for forms),
// and owns the picture manager and the font manager of the windows that use
// it, whose indexes ("PM", "FM") it opens at initialisation.
//
// The application makes one for its windows and hands it to each window's
// container, which passes it on to its forms; separately made windows (the
// splash window) have their own. Every picture and font acquired through the
// managers is released before release() is called.
//
// GUI thread only.

#include "libs/gp/BinaryStream.h"
#include "libs/gp/Resources.h"

#include <cstdint>
#include <memory>

namespace Hcy::TKL {

class FontManager;
class PictureManager;

class ResourceManager {
public:
    ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;
    // Releases nothing: call release first.
    virtual ~ResourceManager();

    // The resource (id, type) of the program module as a little-endian
    // stream, the caller's to delete; null when it does not exist.
    virtual std::unique_ptr<GP::ResourceStream> getResourceStream(GP::ResourceId id, const char* type);

    // Effective once: makes the picture manager and opens its index, then
    // the font manager and its index. True when both opened (and on every
    // later call); false, with neither manager kept, when either failed, and
    // a later init tries again.
    virtual bool init(uint32_t pictureIndexId, uint32_t fontIndexId);
    // False when not initialised or both ids are 0; otherwise true when every
    // non-zero id has an entry: the picture id in the picture manager, the
    // font id in the font manager.
    virtual bool hasResources(uint32_t pictureId, uint32_t fontId) const;
    // Closes and deletes the font manager, then the picture manager (fonts
    // hold pictures); uninitialised afterwards.
    virtual void release();

    // Let a derived resource manager supply other managers.
    virtual std::unique_ptr<PictureManager> createPictureManager();
    // A font manager whose fonts take their pictures from resources'
    // picture manager.
    virtual std::unique_ptr<FontManager> createFontManager(ResourceManager& resources);

    bool isInitialised() const { return m_initialised; }
    PictureManager* getPictureManager() const { return m_pictureManager.get(); }
    FontManager* getFontManager() const { return m_fontManager.get(); }

private:
    bool m_initialised = false;
    std::unique_ptr<PictureManager> m_pictureManager;
    std::unique_ptr<FontManager> m_fontManager;
};

} // namespace Hcy::TKL
