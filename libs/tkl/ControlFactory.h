#pragma once
// The control factory and the form-class registry: two process-wide tables
// of names and factory functions. Form resources name each control by a
// type name (Form.h); the factory turns the name into an object of the
// right class. Sub-form hosts create the forms they show by class name.
//
// Each table keeps its entries in registration order; a lookup walks it
// from the start and takes the first entry whose name equals the given one
// byte for byte (same length, case-sensitive), so a name registered twice
// keeps its first factory. Several names may share a factory (a type and
// its older names). The toolkit registers its own control types when it
// starts (Init_TKL.h); the application adds its types and form classes
// afterwards, before any form is loaded. Toolkit exit clears both tables.
//
// Lookups are linear in the number of entries (a few dozen) and run once
// per control entry read from a form.
//
// GUI thread only; the tables are not locked.

#include <memory>
#include <string_view>

namespace Hcy::TKL {

class Control;
class Form;

// Each makes a new object with its default constructor; the caller owns it.
using ControlFactoryFunction = Control* (*)();
using FormFactoryFunction = Form* (*)();
// Names the type a class is registered under.
using TypeNameFunction = const char* (*)();

void registerControlType(std::string_view name, ControlFactoryFunction factory);
// Registers under the name the function gives.
void registerControlTypeByFunction(TypeNameFunction name, ControlFactoryFunction factory);
// A new control of the type, carrying the name it was made under as its
// type name; null for a name not registered.
std::unique_ptr<Control> createControl(std::string_view name);
// Drops every entry, the application's included.
void clearControlTypes();
size_t controlTypeCount();

void registerFormClass(std::string_view name, FormFactoryFunction factory);
// A new form of the class (the name is not stored in it); null for a name
// not registered.
std::unique_ptr<Form> createForm(std::string_view name);
void clearFormClasses();
size_t formClassCount();

} // namespace Hcy::TKL
