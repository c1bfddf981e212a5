#include "PulseLibrary.h"

#include "DynLib.h"

namespace {

const char* const pulseLibraryName = "libpulse.so.0";

std::string Load(TDynLib& module, TPulseLibrary& library) {
    if (!module.Load(pulseLibraryName)) {
        return "the sound server's library could not be loaded (" + module.Error() +
               "): install the package libpulse0";
    }
    bool complete = true;
#define ZS_PULSE_BIND(name)                                                                        \
    library.name = reinterpret_cast<decltype(&::pa_##name)>(module.Symbol("pa_" #name));           \
    complete = complete && library.name != nullptr;
    ZS_PULSE_ENTRY_POINTS(ZS_PULSE_BIND)
#undef ZS_PULSE_BIND
    if (!complete) {
        return std::string("the sound server's library ") + pulseLibraryName +
               " lacks an entry point: install a current libpulse0";
    }
    return {};
}

} // namespace

const TPulseLibrary* PulseLibrary(std::string& error) {
    return ProcessLibrary<TPulseLibrary>(Load, error);
}
