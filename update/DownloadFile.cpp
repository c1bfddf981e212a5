#include "DownloadFile.h"

#include "Exception.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// rw-r--r-- less the umask: nobody else may change the file between download and verification.
constexpr mode_t downloadMode = 0644;

constexpr std::size_t copyBlockBytes = 64 * 1024;

struct TDescriptor {
    int fd;
    ~TDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool CopyAll(int from, int to) {
    std::vector<char> block(copyBlockBytes);
    for (;;) {
        ssize_t n = ::read(from, block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        for (const char* at = block.data(); n > 0;) {
            const ssize_t written = ::write(to, at, static_cast<std::size_t>(n));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            at += written;
            n -= written;
        }
    }
}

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

std::string MoveIntoPrivateFolder(const std::string& fileName, const std::string& tempFolder,
                                  bool removeSource, std::string& error) {
    const auto slash = fileName.find_last_of('/');
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    if (!TDownloadFile::IsFileName(fileName) || tempFolder.empty()) {
        error = "The update file cannot be moved to a private folder";
        return {};
    }
    TDescriptor source{::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat info {};
    if (source.fd < 0 || ::fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "Cannot read the update file \"" + fileName + "\". " +
                (source.fd < 0 ? SystemReason(errno) : "It is not a regular file");
        return {};
    }
    std::string folder = tempFolder + "zeltosonaro-update-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        error = "Cannot create a private folder in \"" + tempFolder + "\". " + SystemReason(errno);
        return {};
    }
    const std::string target = folder + "/" + name;
    TDescriptor copy{
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, downloadMode)};
    if (copy.fd < 0 || !CopyAll(source.fd, copy.fd)) {
        error = "Cannot copy the update file into \"" + folder + "\". " + SystemReason(errno);
        ::unlink(target.c_str());
        ::rmdir(folder.c_str());
        return {};
    }
    if (removeSource) {
        ::unlink(fileName.c_str());
    }
    return target;
}
