/*
 * Wraps the system's file calls in a create, write, keep sequence: the constructor clears the name
 * and opens a new file, Write fills it, and the destructor closes it and removes it unless Keep
 * came first.
 */
#include "DownloadFile.h"

#include "Exception.h"
#include "PathPart.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

[[noreturn]] void CannotCreate(const std::string& fileName, const std::string& reason) {
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
}

} // namespace

TDownloadFile::TDownloadFile(const std::string& fileName) : fileName_(fileName) {
    if (!IsFileName(fileName)) {
        CannotCreate(fileName, "The name does not end in a file name");
    }
    // ENOENT only means there was nothing to replace.
    if (::unlink(fileName.c_str()) != 0 && errno != ENOENT) {
        CannotCreate(fileName, SystemReason(errno));
    }
    // O_EXCL makes this fail if the name has reappeared since the unlink.
    fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 downloadFileMode);
    if (fd_ < 0) {
        CannotCreate(fileName, SystemReason(errno));
    }
}

TDownloadFile::~TDownloadFile() {
    ::close(fd_);
    if (!kept_) {
        ::unlink(fileName_.c_str());
    }
}

void TDownloadFile::Write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write may take only part, say 600 of 1025 bytes, and the loop sends the other 425. A
        // result of 0 sets no errno, so ENOSPC is reported.
        if (n <= 0) {
            throw EWriteError("Cannot write file \"" + fileName_ + "\". " +
                              SystemReason(n < 0 ? errno : ENOSPC));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool TDownloadFile::IsFileName(const std::string& path) {
    const std::string last = LastPathPart(path, "/");
    return !last.empty() && last != "." && last != "..";
}
