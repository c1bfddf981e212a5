/*
 * Loads libcurl at run time, fills a table of its functions and initialises it before the table is
 * handed out.
 */
#include "CurlLibrary.h"

#include "DynLib.h"

namespace {

const TLibraryNeed curlNeed{"libcurl.so.4", "The network library", "libcurl4"};

TOutcome<> Load(TDynLib& module, TCurlLibrary& library) {
    auto loaded = LoadWhole(module, curlNeed, [&library](const TDynLib& m) {
// Each name expands to one Bind followed by &&, so the first that fails stops the rest; the final
// true ends the chain.
#define ZS_CURL_BIND(name) m.Bind(library.name, "curl_" #name)&&
        return ZS_CURL_ENTRY_POINTS(ZS_CURL_BIND) true;
#undef ZS_CURL_BIND
    });
    // The order matters: global_init is itself a bound pointer, usable only after loading
    // succeeded.
    if (loaded.Ok() && library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return Failed("The network library could not be initialised");
    }
    return loaded;
}

} // namespace

TOutcome<const TCurlLibrary*> CurlLibrary() {
    return ProcessLibrary<TCurlLibrary>(Load);
}
