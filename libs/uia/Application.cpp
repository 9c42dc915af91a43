#include "libs/uia/Application.h"

namespace Hcy::UIA {

namespace {
std::atomic<AppModule*> g_module{nullptr};
}

void Application::leaveHostBusy()
{
    int32_t seen = m_hostBusy.load(std::memory_order_acquire);
    while (seen > 0 && !m_hostBusy.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel)) {
    }
}

AppModule::AppModule() { g_module.store(this, std::memory_order_release); }

AppModule::~AppModule()
{
    AppModule* self = this;
    g_module.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

AppModule* AppModule::instance() { return g_module.load(std::memory_order_acquire); }

Application* getApplication()
{
    AppModule* module = AppModule::instance();
    return module ? module->getApplication() : nullptr;
}

} // namespace Hcy::UIA
