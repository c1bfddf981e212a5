#pragma once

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
    // system's library folders). False when it cannot be loaded; Error() then says why.
    // A library already loaded by this object is released first.
    bool Load(const std::string& fileName);
    // Releases the library; nothing looked up from it may be used afterwards.
    void Free();

    bool Loaded() const { return handle_ != nullptr; }
    const std::string& FileName() const { return fileName_; }
    // The loader's reason for the last failed Load.
    const std::string& Error() const { return error_; }

    // The address of an exported name, or null when the library does not export it.
    void* Symbol(const char* name) const;

  private:
    void* handle_ = nullptr;
    std::string fileName_;
    std::string error_;
};

// The entry points `Table` of a library that keeps global state of its own, loaded by `load` at
// the first call from any thread and kept until the process ends: never released, since a thread
// may still call into it while the program's statics are destroyed. `load` fills the table from
// the module and returns why it cannot, empty when the table is usable. Null when it could not,
// and then `error` holds that reason; later calls give the first call's outcome.
template <typename Table>
const Table* ProcessLibrary(std::string (*load)(TDynLib& module, Table& table),
                            std::string& error) {
    struct TLoaded {
        TDynLib Module;
        Table Library;
        std::string Error;
    };
    static std::once_flag once;
    static TLoaded& loaded = *new TLoaded;
    std::call_once(once, [load] { loaded.Error = load(loaded.Module, loaded.Library); });
    error = loaded.Error;
    return loaded.Error.empty() ? &loaded.Library : nullptr;
}
