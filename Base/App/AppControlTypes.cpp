/*
 * Lists the control classes that forms can name and hands them to the toolkit's factory. Each
 * entry is a pair of function pointers taken from the class itself, so the table holds no type
 * names of its own; types exposes the table and registerAll walks it in order.
 */
#include "Base/App/AppControlTypes.h"

#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/GUI/Controls/BrowserControls.h"
#include "Base/GUI/Controls/RotatableLabelControl.h"
#include "Base/GUI/Controls/ScrollerControl.h"
#include "Base/GUI/Controls/SplitterControl.h"
#include "Base/GUI/Controls/TextEditControlEx.h"
#include "Base/GUI/Controls/WaveformControl.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/ListControl.h"
#include "libs/tkl/PhaseTempoControl.h"
#include "libs/tkl/ResizeAreaControl.h"
#include "libs/tkl/ScopeXYControl.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/PanelSubFormControl.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/tkl/SwitchControlEx.h"

namespace AppControlTypes {

namespace {

// The class must offer registeredTypeName and create as static functions with the signatures Type
// expects; a class that lacks one fails to compile here and not when a form is loaded.
template <class C>
constexpr Type typeOf()
{
    return Type{&C::registeredTypeName, &C::create};
}

// The tree comes first: forms of the browser name it before anything else.
constexpr Type kTypes[] = {
    typeOf<SorvaneTreeControl>(),
    typeOf<Hcy::TKL::PanelSubFormControl>(),
    typeOf<Hcy::TKL::MultiSubFormControl>(),
    typeOf<Hcy::TKL::ListControl>(),
    typeOf<Hcy::TKL::LevelMeterClipControl>(),
    typeOf<SorvaneListControl>(),
    typeOf<Hcy::TKL::SwitchControlEx>(),
    typeOf<TextEditControlEx>(),
    typeOf<Hcy::TKL::TabSubFormControl>(),
    typeOf<SplitterControl>(),
    typeOf<Hcy::TKL::SliderControl>(),
    typeOf<Hcy::TKL::PhaseTempoControl>(),
    typeOf<ScrollerControl>(),
    typeOf<Hcy::TKL::ScrollableButtonsControl>(),
    typeOf<WaveformControl>(),
    typeOf<RotatableLabelControl>(),
    typeOf<Hcy::TKL::ResizeAreaControl>(),
    typeOf<Hcy::TKL::ScopeXYControl>(),
};

} // namespace

// The span views the static table, so it stays valid after the call and nothing is copied.
std::span<const Type> types() { return kTypes; }

void registerAll()
{
    for (const Type& type : kTypes) Hcy::TKL::registerControlTypeByFunction(type.name, type.create);
}

} // namespace AppControlTypes
