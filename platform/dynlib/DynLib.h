#pragma once

#include "Outcome.h"

#include <mutex>
#include <string>

// A shared library loaded by file name at run time, with its entry points looked up by name.
// The library stays loaded while the object lives; it is released with the object.
// Loading and releasing belong to one thread at a time; Symbol may be called from any thread.
class TDynLib {
  public:
    TDynLib() = default;
    ~TDynLib();
    TDynLib(TDynLib&& other) noexcept;
    TDynLib& operator=(TDynLib&& other) noexcept;
    TDynLib(const TDynLib&) = delete;
    TDynLib& operator=(const TDynLib&) = delete;

    // Loads the library through the ordinary search (a name without '/' is looked up in the
    // system's library folders), or gives the loader's reason why it cannot. A library already
    // loaded by this object is released first.
    TOutcome<> Load(const std::string& fileName);
    // Releases the library; nothing looked up from it may be used afterwards.
    void Free();

    bool Loaded() const { return handle_ != nullptr; }
    const std::string& FileName() const { return fileName_; }

    // The address of an exported name, or null when the library does not export it.
    void* Symbol(const char* name) const;
    // Looks `name` up into `entry`, typed as the entry; false when the library lacks it (the
    // entry is then null).
    template <typename Fn> bool Bind(Fn& entry, const char* name) const {
        entry = reinterpret_cast<Fn>(Symbol(name));
        return entry != nullptr;
    }

  private:
    void* handle_ = nullptr;
    std::string fileName_;
};

// A library the program needs whole, as the user knows it: its file, how messages name it
// ("The network library") and the Debian package that brings it.
struct TLibraryNeed {
    const char* FileName;
    const char* Title;
    const char* Package;
};

// The shape every run-time library here is loaded in: load the file, bind the entry points,
// check that none is missing. `bind` looks them up and answers whether it found them all. The
// reasons name the library and the package to install.
template <typename Bind>
TOutcome<> LoadWhole(TDynLib& module, const TLibraryNeed& need, const Bind& bind) {
    if (auto loaded = module.Load(need.FileName); !loaded.Ok()) {
        return Failed(std::string(need.Title) + " could not be loaded (" + loaded.Reason() +
                      "): install the package " + need.Package);
    }
    if (!bind(module)) {
        return Failed(std::string(need.Title) + " " + need.FileName +
                      " lacks an entry point: install a current " + need.Package);
    }
    return {};
}

// The entry points `Table` of a library that keeps global state of its own, loaded by `load` at
// the first call from any thread and kept until the process ends: never released, since a thread
// may still call into it while the program's statics are destroyed. `load` fills the table from
// the module, or says why it cannot; later calls give the first call's outcome.
template <typename Table>
TOutcome<const Table*> ProcessLibrary(TOutcome<> (*load)(TDynLib& module, Table& table)) {
    struct TLoaded {
        TDynLib Module;
        Table Library;
        TOutcome<> Outcome;
    };
    static std::once_flag once;
    static TLoaded& loaded = *new TLoaded;
    std::call_once(once, [load] { loaded.Outcome = load(loaded.Module, loaded.Library); });
    if (!loaded.Outcome.Ok()) {
        return loaded.Outcome.Failure();
    }
    return &loaded.Library;
}
