#include "CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>

namespace {

const char* const curlLibraryName = "libcurl.so.4";

struct TLoaded {
    TCurlLibrary Library;
    std::string Error; // empty when the library is usable
};

TLoaded Load() {
    TLoaded loaded;
    void* handle = dlopen(curlLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        loaded.Error = std::string("The network library could not be loaded (") + dlerror() +
                       "): install the package libcurl4";
        return loaded;
    }
    bool complete = true;
#define ZS_CURL_BIND(name)                                                                         \
    loaded.Library.name =                                                                          \
        reinterpret_cast<decltype(&::curl_##name)>(dlsym(handle, "curl_" #name));                  \
    complete = complete && loaded.Library.name != nullptr;
    ZS_CURL_ENTRY_POINTS(ZS_CURL_BIND)
#undef ZS_CURL_BIND
    if (!complete) {
        loaded.Error = std::string("The network library ") + curlLibraryName +
                       " lacks an entry point: install a current libcurl4";
    } else if (loaded.Library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        loaded.Error = "The network library could not be initialised";
    }
    // Never closed: libcurl keeps global state that outlives every exchange.
    return loaded;
}

} // namespace

const TCurlLibrary* CurlLibrary(std::string& error) {
    static std::once_flag once;
    static TLoaded loaded;
    std::call_once(once, [] { loaded = Load(); });
    error = loaded.Error;
    return loaded.Error.empty() ? &loaded.Library : nullptr;
}
