#include "FileStream.h"

#include "Exception.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    if (count != 0 && Read(buffer, count) != count) {
        throw EReadError("Stream read error");
    }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count != 0 && Write(buffer, count) != count) {
        throw EWriteError("Stream write error");
    }
}

std::int64_t TStream::Size() {
    const std::int64_t position = Seek(0, soCurrent);
    const std::int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

namespace {

int OpenFlags(std::uint16_t mode) {
    if (mode == fmCreate) {
        return O_RDWR | O_CREAT | O_TRUNC;
    }
    switch (mode & 0x3) {
    case fmOpenWrite:
        return O_WRONLY;
    case fmOpenReadWrite:
        return O_RDWR;
    default:
        return O_RDONLY;
    }
}

bool Writes(std::uint16_t mode) {
    return mode == fmCreate || (mode & 0x3) != fmOpenRead;
}

// A file that reaches the process's size limit would otherwise kill the process with SIGXFSZ;
// ignored, the write fails with EFBIG and the run ends through its error path.
void IgnoreFileSizeSignal() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

// What an existing name that fmCreate is given stands for, when it is no file to be emptied.
enum class TSpecialFile { None, Fifo, Socket };

TSpecialFile SpecialFile(const std::string& fileName) {
    struct stat info {};
    if (::stat(fileName.c_str(), &info) != 0) {
        return TSpecialFile::None;
    }
    return S_ISFIFO(info.st_mode)   ? TSpecialFile::Fifo
           : S_ISSOCK(info.st_mode) ? TSpecialFile::Socket
                                    : TSpecialFile::None;
}

// A descriptor connected to the local socket `fileName`, or -1 with errno set.
int ConnectSocket(const std::string& fileName) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fileName.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, fileName.c_str(), fileName.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// A descriptor that can move: not a pipe, socket or terminal (ESPIPE), and not opened for
// appending, where every write lands at the end wherever the position was put.
bool Seekable(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return ::lseek(fd, 0, SEEK_CUR) >= 0 && flags >= 0 && (flags & O_APPEND) == 0;
}

// A reader that closes its end of a pipe would otherwise kill the process with SIGPIPE at the
// next write; ignored, the write fails with EPIPE (TFailureCause::ReaderGone).
void IgnorePipeSignal() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::function<void()>& FlushHook() {
    static std::function<void()> hook;
    return hook;
}

} // namespace

void SetFileFlushHook(std::function<void()> hook) {
    FlushHook() = std::move(hook);
}

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode,
                         std::uint32_t accessRights)
    : fileName_(fileName) {
    const mode_t permissions = accessRights != 0 ? accessRights : 0666;
    if (Writes(mode)) {
        IgnoreFileSizeSignal();
    }
    // A FIFO opened for reading as well would be its own reader: the writes would never learn
    // that the real reader has gone.
    const TSpecialFile special = mode == fmCreate ? SpecialFile(fileName) : TSpecialFile::None;
    if (special == TSpecialFile::Socket) {
        fd_ = ConnectSocket(fileName);
    } else {
        const int flags = special == TSpecialFile::Fifo ? O_WRONLY : OpenFlags(mode);
        fd_ = ::open(fileName.c_str(), flags | O_CLOEXEC, permissions);
    }
    if (fd_ < 0) {
        const int error = errno;
        const std::string reason = SystemReason(error);
        if (mode == fmCreate) {
            throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason,
                                SystemFailure(error, fileName));
        }
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason,
                          SystemFailure(error, fileName));
    }
    if (mode != fmCreate && (mode & fmShareExclusive) && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd_);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + SystemReason(error),
                          SystemFailure(error, fileName));
    }
    seekable_ = Seekable(fd_);
    if (!seekable_ && Writes(mode)) {
        IgnorePipeSignal();
    }
    // Only a file keeps what is written under its name; a FIFO's reader gets it either way.
    namedAtOpen_ = seekable_ && LinkCount() > 0;
}

TFileStream::TFileStream(int handle, const std::string& name)
    : fileName_(name), fd_(handle), seekable_(Seekable(handle)) {
    IgnoreFileSizeSignal();
    if (!seekable_) {
        IgnorePipeSignal();
    }
}

TFileStream::~TFileStream() {
    ::close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    auto* bytes = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd_, bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += n;
    }
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    const auto* bytes = static_cast<const char*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            RaiseWriteError(errno);
        }
        if (n == 0) {
            break;
        }
        done += n;
        written_ += n;
    }
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    const off_t position = ::lseek(fd_, offset, whence);
    if (position < 0) {
        throw EReadError("Cannot seek in file \"" + fileName_ + "\". " + SystemReason(errno));
    }
    return position;
}

void TFileStream::Flush() {
    if (const auto& hook = FlushHook()) {
        hook();
    }
    // EINVAL: a special file such as /dev/null, which keeps nothing that could be synced.
    if (::fdatasync(fd_) != 0 && errno != EINVAL) {
        RaiseWriteError(errno);
    }
}

void TFileStream::RaiseWriteError(int error) const {
    throw EWriteError("Cannot write to file \"" + fileName_ + "\". " + SystemReason(error),
                      SystemFailure(error, fileName_));
}

void TFileStream::SetSize(std::int64_t size) {
    if (::ftruncate(fd_, size) != 0) {
        const int error = errno;
        throw EWriteError("Cannot resize file \"" + fileName_ + "\". " + SystemReason(error),
                          SystemFailure(error, fileName_));
    }
}

std::uint64_t TFileStream::LinkCount() const {
    struct stat info {};
    // A failed look counts as named: only a file seen to lose its name is taken for deleted.
    return ::fstat(fd_, &info) == 0 ? info.st_nlink : 1;
}

bool TFileStream::Deleted() const {
    return namedAtOpen_ && LinkCount() == 0;
}

bool FileExists(const std::string& fileName) {
    struct stat info {};
    return ::stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
