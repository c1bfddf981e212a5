#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// rw-r--r-- less the umask: nobody else may change a downloaded file before it is verified.
inline constexpr mode_t downloadFileMode = 0644;

// The local file an update is downloaded into, written block by block. Creating it replaces any
// file of that name; the new file is made afresh and never reached through a link, so a name
// planted in a shared folder cannot redirect the download. The file stays only when Keep was
// called: a download cut short or refused leaves nothing behind. Raises EFCreateError /
// EWriteError with the file name and the system's reason.
class TDownloadFile {
  public:
    explicit TDownloadFile(const std::string& fileName);
    ~TDownloadFile();
    TDownloadFile(const TDownloadFile&) = delete;
    TDownloadFile& operator=(const TDownloadFile&) = delete;

    void Write(const char* data, std::size_t size);
    // The download is complete: the file stays when the object goes.
    void Keep() { kept_ = true; }

    // True when the last part of the path names a file: not empty, "." or "..".
    static bool IsFileName(const std::string& path);

  private:
    std::string fileName_;
    int fd_ = -1;
    bool kept_ = false;
};
