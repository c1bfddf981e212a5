#include "PulseLibrary.h"

#include "DynLib.h"

#include <mutex>

namespace {

const char* const pulseLibraryName = "libpulse.so.0";

struct TLoaded {
    TDynLib Module;
    TPulseLibrary Library;
    std::string Error; // empty when the library is usable
};

void Load(TLoaded& loaded) {
    if (!loaded.Module.Load(pulseLibraryName)) {
        loaded.Error = "the sound server's library could not be loaded (" + loaded.Module.Error() +
                       "): install the package libpulse0";
        return;
    }
    bool complete = true;
#define ZS_PULSE_BIND(name)                                                                        \
    loaded.Library.name =                                                                          \
        reinterpret_cast<decltype(&::pa_##name)>(loaded.Module.Symbol("pa_" #name));               \
    complete = complete && loaded.Library.name != nullptr;
    ZS_PULSE_ENTRY_POINTS(ZS_PULSE_BIND)
#undef ZS_PULSE_BIND
    if (!complete) {
        loaded.Error = std::string("the sound server's library ") + pulseLibraryName +
                       " lacks an entry point: install a current libpulse0";
    }
}

} // namespace

const TPulseLibrary* PulseLibrary(std::string& error) {
    static std::once_flag once;
    // Never released: libpulse keeps threads and atexit work of its own.
    static TLoaded& loaded = *new TLoaded;
    std::call_once(once, [] { Load(loaded); });
    error = loaded.Error;
    return loaded.Error.empty() ? &loaded.Library : nullptr;
}
