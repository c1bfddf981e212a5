#include "CurlLibrary.h"

#include "DynLib.h"

namespace {

const char* const curlLibraryName = "libcurl.so.4";

std::string Load(TDynLib& module, TCurlLibrary& library) {
    if (!module.Load(curlLibraryName)) {
        return "The network library could not be loaded (" + module.Error() +
               "): install the package libcurl4";
    }
    bool complete = true;
#define ZS_CURL_BIND(name)                                                                         \
    library.name = reinterpret_cast<decltype(&::curl_##name)>(module.Symbol("curl_" #name));       \
    complete = complete && library.name != nullptr;
    ZS_CURL_ENTRY_POINTS(ZS_CURL_BIND)
#undef ZS_CURL_BIND
    if (!complete) {
        return std::string("The network library ") + curlLibraryName +
               " lacks an entry point: install a current libcurl4";
    }
    if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return "The network library could not be initialised";
    }
    return {};
}

} // namespace

const TCurlLibrary* CurlLibrary(std::string& error) {
    return ProcessLibrary<TCurlLibrary>(Load, error);
}
