#include "DynLib.h"

#include <dlfcn.h>
#include <utility>

TDynLib::~TDynLib() {
    Free();
}

TDynLib::TDynLib(TDynLib&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), fileName_(std::move(other.fileName_)) {}

TDynLib& TDynLib::operator=(TDynLib&& other) noexcept {
    if (this != &other) {
        Free();
        handle_ = std::exchange(other.handle_, nullptr);
        fileName_ = std::move(other.fileName_);
    }
    return *this;
}

TOutcome<> TDynLib::Load(const std::string& fileName) {
    Free();
    fileName_ = fileName;
    // Every reference resolved now, so a broken library fails here and not in the middle of a
    // call; nothing of it leaks into the global namespace of later loads.
    handle_ = ::dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = ::dlerror();
        return Failed(reason != nullptr ? reason : "unknown reason");
    }
    return {};
}

void TDynLib::Free() {
    if (handle_ != nullptr) {
        ::dlclose(std::exchange(handle_, nullptr));
    }
}

void* TDynLib::Symbol(const char* name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    return ::dlsym(handle_, name);
}
