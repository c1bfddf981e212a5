#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream. Read and Write return what they moved; ReadBuffer and WriteBuffer raise when
// less than asked was moved.
class TStream {
  public:
    virtual ~TStream() = default;
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    std::int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, soBeginning); }
    std::int64_t Size();
    // Whether Seek can move: false for a pipe, a FIFO, a socket or a terminal, which can only be
    // written on in order.
    virtual bool CanSeek() const { return true; }
};

// Open modes, as the class library names them.
constexpr std::uint16_t fmCreate = 0xFFFF;
constexpr std::uint16_t fmOpenRead = 0x0000;
constexpr std::uint16_t fmOpenWrite = 0x0001;
constexpr std::uint16_t fmOpenReadWrite = 0x0002;
constexpr std::uint16_t fmShareExclusive = 0x0010;
constexpr std::uint16_t fmShareDenyWrite = 0x0020;
constexpr std::uint16_t fmShareDenyNone = 0x0040;

// A file on a POSIX descriptor, closed with the stream.
// fmCreate creates the file or empties an existing one; the fmOpen modes open an existing file.
// fmShareExclusive takes an exclusive advisory lock, so a second exclusive opening of the same
// file fails while the first is open. The first file opened for writing makes the process ignore
// SIGXFSZ, so a write past the file-size limit fails (EFBIG) instead of killing the process.
// Failures carry the system's cause (TFailureInfo) with the file name.
// fmCreate on an existing FIFO opens it for writing only (waiting for a reader, as a FIFO does),
// and on a local socket connects to it: either is then written as a stream (CanSeek false), and
// a write after the reader has gone fails with EPIPE (TFailureCause::ReaderGone): the first
// such stream opened for writing makes the process ignore SIGPIPE.
class TFileStream : public TStream {
  public:
    // accessRights: permission bits for a created file; 0 means the usual 0666 less the umask.
    TFileStream(const std::string& fileName, std::uint16_t mode, std::uint32_t accessRights = 0);
    // Takes over `handle`, an open descriptor (such as a dup of standard output), named `name`
    // in messages; it is closed with the stream.
    TFileStream(int handle, const std::string& name);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    bool CanSeek() const override { return seekable_; }
    // Pushes written data to the disk (fdatasync); nothing for a file that cannot be synced
    // (/dev/null). May block for as long as the disk takes.
    void Flush();
    void SetSize(std::int64_t size);
    // Whether the file has lost its last name while open (deleted, or its folder removed), so
    // that nothing written to it can be read any more. A file moved or renamed keeps a name; one
    // that had none when opened (an anonymous memory file) is never taken for deleted.
    bool Deleted() const;

    const std::string& FileName() const { return fileName_; }
    int Handle() const { return fd_; }
    // Bytes written through this stream so far; any thread.
    std::int64_t Written() const { return written_; }

  private:
    [[noreturn]] void RaiseWriteError(int error) const;
    std::uint64_t LinkCount() const;

    std::string fileName_;
    int fd_ = -1;
    bool namedAtOpen_ = false;
    bool seekable_ = true;
    std::atomic<std::int64_t> written_{0};
};

// Tests: runs before every Flush, on the flushing thread (a slow disk). Empty: none. Not while
// files are being flushed.
void SetFileFlushHook(std::function<void()> hook);

bool FileExists(const std::string& fileName);
