#include "CurlLibrary.h"

#include "DynLib.h"

#include <mutex>

namespace {

const char* const curlLibraryName = "libcurl.so.4";

struct TLoaded {
    TDynLib Module;
    TCurlLibrary Library;
    std::string Error; // empty when the library is usable
};

void Load(TLoaded& loaded) {
    if (!loaded.Module.Load(curlLibraryName)) {
        loaded.Error = "The network library could not be loaded (" + loaded.Module.Error() +
                       "): install the package libcurl4";
        return;
    }
    bool complete = true;
#define ZS_CURL_BIND(name)                                                                         \
    loaded.Library.name =                                                                          \
        reinterpret_cast<decltype(&::curl_##name)>(loaded.Module.Symbol("curl_" #name));           \
    complete = complete && loaded.Library.name != nullptr;
    ZS_CURL_ENTRY_POINTS(ZS_CURL_BIND)
#undef ZS_CURL_BIND
    if (!complete) {
        loaded.Error = std::string("The network library ") + curlLibraryName +
                       " lacks an entry point: install a current libcurl4";
    } else if (loaded.Library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        loaded.Error = "The network library could not be initialised";
    }
}

} // namespace

const TCurlLibrary* CurlLibrary(std::string& error) {
    static std::once_flag once;
    // Never released: libcurl keeps global state, and an exchange may still run while the
    // program's statics are destroyed.
    static TLoaded& loaded = *new TLoaded;
    std::call_once(once, [] { Load(loaded); });
    error = loaded.Error;
    return loaded.Error.empty() ? &loaded.Library : nullptr;
}
