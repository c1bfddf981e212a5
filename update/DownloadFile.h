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

// Moves a downloaded file out of a folder that others may write into a new folder of its own
// (mode 0700, made in `tempFolder`), by copying its bytes into a file created there, so that the
// file verified and later opened is one nobody else can reach or change. The source is removed
// when `removeSource` is set. Answers the new path, or empty with the reason in `error`.
std::string MoveIntoPrivateFolder(const std::string& fileName, const std::string& tempFolder,
                                  bool removeSource, std::string& error);
