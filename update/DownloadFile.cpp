#include "DownloadFile.h"

#include "Exception.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// rw-r--r-- less the umask: nobody else may change the file between download and verification.
constexpr mode_t downloadMode = 0644;

[[noreturn]] void CannotCreate(const std::string& fileName, const std::string& reason) {
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
}

} // namespace

TDownloadFile::TDownloadFile(const std::string& fileName) : fileName_(fileName) {
    if (!IsFileName(fileName)) {
        CannotCreate(fileName, "The name does not end in a file name");
    }
    if (::unlink(fileName.c_str()) != 0 && errno != ENOENT) {
        CannotCreate(fileName, SystemReason(errno));
    }
    fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 downloadMode);
    if (fd_ < 0) {
        CannotCreate(fileName, SystemReason(errno));
    }
}

TDownloadFile::~TDownloadFile() {
    ::close(fd_);
}

void TDownloadFile::Write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw EWriteError("Cannot write file \"" + fileName_ + "\". " +
                              SystemReason(n < 0 ? errno : ENOSPC));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool TDownloadFile::IsFileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return !last.empty() && last != "." && last != "..";
}
