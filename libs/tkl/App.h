#pragma once
// The toolkit's application: the windowing library's application with one
// toolkit resource manager, through which the program's forms find their
// pictures and fonts. The manager is the one handed to the constructor or,
// without one, one of its own; the application deletes it at the end.
//
// GUI thread.

#include <cstdint>
#include <memory>

#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"

namespace Hcy::TKL {

class App : public Hcy::UIA::Application {
public:
    // The index resources every program's pictures and fonts are listed in.
    static constexpr uint32_t kPictureIndexId = 1;
    static constexpr uint32_t kFontIndexId = 1;

    explicit App(std::unique_ptr<ResourceManager> resources = nullptr);
    // Releases the resource manager's pictures and fonts, then deletes it.
    ~App() override;

    // The windowing application's init, then the resource manager opens the
    // picture and font indexes; false when either fails.
    bool init() override;
    // Releases the resource manager's pictures and fonts, then the windowing
    // application's exit. Windows that show forms must be gone by then: their
    // controls hold pictures and fonts of these managers.
    void exit(bool initSucceeded) override;

    ResourceManager* getResourceManager() const { return m_resources.get(); }

private:
    std::unique_ptr<ResourceManager> m_resources;
};

} // namespace Hcy::TKL
