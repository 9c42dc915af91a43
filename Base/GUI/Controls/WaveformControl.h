#pragma once
// The deck waveform, type "Sorvane.WaveformControl" (a sub-type of
// "Generic", no record part of its own). The waveform's drawing from the
// track's overview, its zoom, markers and attached elements are not built:
// the control takes its place and events in the deck forms and draws
// nothing.
//
// GUI thread only.

#include "libs/tkl/Control.h"

class WaveformControl : public Hcy::TKL::Control {
public:
    WaveformControl() { setTypeName(registeredTypeName()); }
    static const char* registeredTypeName() { return "Sorvane.WaveformControl"; }
    static Hcy::TKL::Control* create() { return new WaveformControl; }
};
