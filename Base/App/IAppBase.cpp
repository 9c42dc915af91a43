#include "Base/App/IAppBase.h"

#include <atomic>

namespace {
std::atomic<IAppBase*> g_app{nullptr};
}

IAppBase* getAppBase() { return g_app.load(std::memory_order_acquire); }

void setAppBase(IAppBase* app) { g_app.store(app, std::memory_order_release); }
