#pragma once

#include <cstddef>
#include <string>

// The local file an update is downloaded into, written block by block and closed with the
// object. Creating it replaces any file of that name; the new file is made afresh and never
// reached through a link, so a name planted in a shared folder cannot redirect the download.
// Raises EFCreateError / EWriteError with the file name and the system's reason.
class TDownloadFile {
  public:
    explicit TDownloadFile(const std::string& fileName);
    ~TDownloadFile();
    TDownloadFile(const TDownloadFile&) = delete;
    TDownloadFile& operator=(const TDownloadFile&) = delete;

    void Write(const char* data, std::size_t size);

    // True when the last part of the path names a file: not empty, "." or "..".
    static bool IsFileName(const std::string& path);

  private:
    std::string fileName_;
    int fd_ = -1;
};
