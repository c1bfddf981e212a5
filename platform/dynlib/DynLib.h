#pragma once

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
