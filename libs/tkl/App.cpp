/*
 * Ties the resource manager's lifetime to the application: a null argument gets a default manager,
 * and release runs in exit and again on destruction.
 */
#include "libs/tkl/App.h"

namespace Hcy::TKL {

App::App(std::unique_ptr<ResourceManager> resources)
    : m_resources(resources ? std::move(resources) : std::make_unique<ResourceManager>())
{
}

App::~App() { m_resources->release(); }

bool App::init()
{
    if (!Hcy::UIA::Application::init()) return false;
    return m_resources->init(kPictureIndexId, kFontIndexId);
}

void App::exit(bool initSucceeded)
{
    m_resources->release();
    Hcy::UIA::Application::exit(initSucceeded);
}

} // namespace Hcy::TKL
