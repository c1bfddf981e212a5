/*
 * Keeps one process-wide record of the loaded encoder library: the module, its table of function
 * pointers and a count of users. The first bind picks the file name, loads the library and fills
 * the table; later binds only raise the count, and the last unbind empties the table and frees the
 * module. A mutex guards the count and the loading, while Lame() hands out the table without it.
 * That works because the table changes only on the way from or to a count of zero, so a caller
 * holding a reference sees it stand still.
 */
#include "LameBinding.h"

#include "DynLib.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct TBinding {
    std::mutex lock;
    int references = 0;
    TDynLib module; // LameModule
    // These point into the code of the loaded module, so they can be called only while it stays
    // loaded.
    TLameEntryPoints entries;
    std::string libraryName = ZS_LAME_LIBRARY_FILE; // a build setting
};

TBinding& Binding() {
    // Built on the first call, which the language makes safe against two threads arriving
    // together.
    static TBinding binding;
    return binding;
}

std::string ConfiguredLibraryName() {
    // Not honoured in a set-user-ID program: there it would choose the code we run.
    const char* name = ::secure_getenv("ZS_LAME_LIBRARY");
    // A variable that is set but empty counts as unset and falls back to the build's name.
    return name != nullptr && *name != '\0' ? name : ZS_LAME_LIBRARY_FILE;
}

// Looks up every name in list order; a name the library lacks stays null.
void LookUpEntryPoints(const TDynLib& module, TLameEntryPoints& entries) {
// The one token gives both sides: for lame_init it fills entries.lame_init and asks the module for
// the symbol "lame_init".
#define ZS_LAME_LOOK_UP(name, type) module.Bind(entries.name, #name);
    ZS_LAME_ENTRY_POINTS(ZS_LAME_LOOK_UP)
#undef ZS_LAME_LOOK_UP
}

} // namespace

bool BindLameLibrary() {
    TBinding& b = Binding();
    const std::lock_guard guard(b.lock);
    if (b.references == 0) {
        b.libraryName = ConfiguredLibraryName();
        // A failed load returns before the count is raised, so the next bind reads the environment
        // again and retries. The name that failed stays in libraryName, where LameLibraryName can
        // report it.
        if (!b.module.Load(b.libraryName).Ok()) {
            return false;
        }
        LookUpEntryPoints(b.module, b.entries);
    }
    ++b.references;
    return true;
}

void UnbindLameLibrary() {
    TBinding& b = Binding();
    const std::lock_guard guard(b.lock);
    // A surplus unbind is ignored. Without this the count would reach -1, and the next bind would
    // take that for a loaded library and skip the load.
    if (b.references == 0) {
        return;
    }
    if (--b.references == 0) {
        // The table is emptied before the module goes, so it does not keep addresses of unloaded
        // code.
        b.entries = TLameEntryPoints{};
        b.module.Free();
    }
}

bool LameBound() {
    TBinding& b = Binding();
    const std::lock_guard guard(b.lock);
    return b.references > 0;
}

std::string LameLibraryName() {
    TBinding& b = Binding();
    const std::lock_guard guard(b.lock);
    return b.libraryName;
}

const TLameEntryPoints& Lame() {
    // Takes no lock, so the caller's own reference is what keeps the pointers from changing while
    // it reads them. The returned reference outlives an unbind, but the fields behind it become
    // null.
    return Binding().entries;
}

bool LameHasEntryPoint(const char* name) {
    const TLameEntryPoints& entries = Lame();
// Each row of the list becomes one comparison, tried in list order. The name must not be null,
// since strcmp reads it.
#define ZS_LAME_FIND(entry, type)                                                                  \
    if (std::strcmp(name, #entry) == 0) {                                                          \
        return entries.entry != nullptr;                                                           \
    }
    ZS_LAME_ENTRY_POINTS(ZS_LAME_FIND)
#undef ZS_LAME_FIND
    return false;
}
