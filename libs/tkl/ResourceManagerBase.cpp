/*
 * Opens resources by plain numeric id for the managers built on the template, without depending on
 * any manager being open.
 */
#include "libs/tkl/ResourceManagerBase.h"

#include "libs/uia/Application.h"

namespace Hcy::TKL::DETAIL {

std::unique_ptr<GP::ResourceStream> ResourceManagerStatic::openResourceStream(uint32_t id, const char* type)
{
    const UIA::AppModule* module = UIA::AppModule::instance();
    if (!module) return nullptr;
    return module->openResource(GP::ResourceId(id), type, GP::ByteOrderLittleEndian);
}

} // namespace Hcy::TKL::DETAIL
