/*
 * Binds the libpulse functions named in the header's list and hands out one table for the process.
 */
#include "PulseLibrary.h"

#include "DynLib.h"

namespace {

const TLibraryNeed pulseNeed{"libpulse.so.0", "the sound server's library", "libpulse0"};

TOutcome<> Load(TDynLib& module, TPulseLibrary& library) {
    return LoadWhole(module, pulseNeed, [&library](const TDynLib& m) {
#define ZS_PULSE_BIND(name) m.Bind(library.name, "pa_" #name)&&
        // The closing true ends the && chain, which stops at the first failed bind.
        return ZS_PULSE_ENTRY_POINTS(ZS_PULSE_BIND) true;
#undef ZS_PULSE_BIND
    });
}

} // namespace

TOutcome<const TPulseLibrary*> PulseLibrary() {
    return ProcessLibrary<TPulseLibrary>(Load);
}
