/*
 * Keeps one table of control factories and one of form factories, and serves registration,
 * creation, counting and clearing from them. Registration appends without looking for duplicates,
 * and creation searches from the front. A created control is stamped with the name of the entry
 * that made it; a form comes back as its factory made it.
 */
#include "libs/tkl/ControlFactory.h"

#include "libs/tkl/Control.h"
#include "libs/tkl/Form.h"

#include <string>
#include <vector>

namespace Hcy::TKL {

namespace {

template <class Factory>
struct Entry {
    std::string name;
    Factory factory;
};

template <class Factory>
using Registry = std::vector<Entry<Factory>>;

Registry<ControlFactoryFunction>& controlTypes()
{
    // A function-local static is built on the first call, so a registration made during another
    // file's static initialisation still finds a constructed table.
    static Registry<ControlFactoryFunction> registry;
    return registry;
}

Registry<FormFactoryFunction>& formClasses()
{
    static Registry<FormFactoryFunction> registry;
    return registry;
}

// The first entry of exactly that name; the end when there is none.
template <class Factory>
typename Registry<Factory>::const_iterator findRegistryEntry(const Registry<Factory>& registry, std::string_view name)
{
    auto it = registry.begin();
    while (it != registry.end() && it->name != name) ++it;
    return it;
}

} // namespace

void registerControlType(std::string_view name, ControlFactoryFunction factory)
{
    controlTypes().push_back({std::string(name), factory});
}

void registerControlTypeByFunction(TypeNameFunction name, ControlFactoryFunction factory)
{
    // The name becomes a string_view here, so the function must return a non-null, terminated
    // string.
    registerControlType(name(), factory);
}

std::unique_ptr<Control> createControl(std::string_view name)
{
    const auto& registry = controlTypes();
    auto entry = findRegistryEntry(registry, name);
    if (entry == registry.end()) return nullptr;
    // The factory must not register or clear control types: entry points into the vector and is
    // read again on the next line. A null from the factory is passed on to the caller.
    std::unique_ptr<Control> control(entry->factory());
    if (control) control->setTypeName(entry->name);
    return control;
}

void clearControlTypes()
{
    // Swapping with an empty temporary frees the vector's storage too, which clear() would keep.
    Registry<ControlFactoryFunction>().swap(controlTypes());
}

size_t controlTypeCount() { return controlTypes().size(); }

void registerFormClass(std::string_view name, FormFactoryFunction factory)
{
    formClasses().push_back({std::string(name), factory});
}

std::unique_ptr<Form> createForm(std::string_view name)
{
    const auto& registry = formClasses();
    auto entry = findRegistryEntry(registry, name);
    if (entry == registry.end()) return nullptr;
    return std::unique_ptr<Form>(entry->factory());
}

void clearFormClasses()
{
    Registry<FormFactoryFunction>().swap(formClasses());
}

size_t formClassCount() { return formClasses().size(); }

} // namespace Hcy::TKL
