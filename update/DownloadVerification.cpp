/*
 * Copies a downloaded file into a new private folder, checks the copy against its signature and
 * the offer, and answers the copy's path. The copy comes first, so that the bytes checked are the
 * bytes handed on. The signature is verified next, and only then are the fields of its comment
 * compared with file name and versions. A failure at any step removes the copy and its folder; the
 * original is removed only when it is the checker's own download.
 */
#include "DownloadVerification.h"

#include "DownloadFile.h"
#include "Exception.h"
#include "InfoPage.h"
#include "PathPart.h"
#include "UpdateSignature.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr std::size_t copyBlockBytes = 64 * 1024;

// Closes the descriptor on every way out; a failed open leaves -1, which is skipped.
struct TDescriptor {
    int fd;
    ~TDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Answers true only at the end of the source; after a failed read or write errno is left for the
// caller's message.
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
        // One write may take only part of the block: 40000 of 65536 bytes leaves 25536 for the
        // next round.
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

// Copies the file into a new private folder; the source is removed when `removeSource` is set.
// Answers the new path.
TOutcome<std::string> MoveIntoPrivateFolder(const std::string& fileName,
                                            const std::string& tempFolder, bool removeSource) {
    const std::string name = LastPathPart(fileName, "/");
    if (!TDownloadFile::IsFileName(fileName) || tempFolder.empty()) {
        return Failed("The update file cannot be moved to a private folder");
    }
    TDescriptor source{::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat info {};
    // The open descriptor is examined, not the path, so the file tested is the very one that is
    // read.
    if (source.fd < 0 || ::fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return Failed("Cannot read the update file \"" + fileName + "\". " +
                      (source.fd < 0 ? SystemReason(errno) : "It is not a regular file"));
    }
    // The name is joined without a separator, so tempFolder must end in a slash. mkdtemp replaces
    // the six X characters in place, and folder then holds the real path.
    std::string folder = tempFolder + "zeltosonaro-update-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        return Failed("Cannot create a private folder in \"" + tempFolder + "\". " +
                      SystemReason(errno));
    }
    const std::string target = folder + "/" + name;
    TDescriptor copy{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            downloadFileMode)};
    if (copy.fd < 0 || !CopyAll(source.fd, copy.fd)) {
        // The message is built before the clean-up, whose own calls may change errno.
        TFailure failure =
            Failed("Cannot copy the update file into \"" + folder + "\". " + SystemReason(errno));
        DiscardVerifiedFile(target);
        return failure;
    }
    // The source goes only after the whole copy has succeeded.
    if (removeSource) {
        ::unlink(fileName.c_str());
    }
    return target;
}

// Whether the trusted comment binds the file to this name and this offer.
TOutcome<> CheckTrustedComment(const std::string& comment, const std::string& savedName,
                               const TDownloadToVerify& download) {
    const std::string file = TUpdateVerifier::CommentField(comment, "file");
    const std::string version = TUpdateVerifier::CommentField(comment, "version");
    if (file != savedName) {
        return Failed("The update's signature is for the file \"" + file + "\", not \"" +
                      savedName + "\"");
    }
    // Compared as text, so "1.2" does not match "1.2.0".
    if (version != download.OfferedVersion) {
        return Failed("The update's signature is for version \"" + version +
                      "\", not for the version on offer \"" + download.OfferedVersion + "\"");
    }
    if (!VersionIsNewer(download.InstalledVersion, version, download.VersionFormat)) {
        return Failed("The update's version " + version + " is not newer than the installed " +
                      download.InstalledVersion);
    }
    return {};
}

// Whether the signature holds for the checked file and binds it to this offer.
TOutcome<> CheckSignature(const std::string& verified, const TDownloadToVerify& download) {
    auto comment = TUpdateVerifier(download.PublicKey).Verify(verified, download.Signature);
    if (!comment.Ok()) {
        return comment.Failure();
    }
    return CheckTrustedComment(comment.Value(), LastPathPart(download.FileName), download);
}

} // namespace

TOutcome<std::string> VerifyDownloadedFile(const TDownloadToVerify& download,
                                           const std::string& tempFolder) {
    auto verified = MoveIntoPrivateFolder(download.FileName, tempFolder, download.Ours);
    if (verified.Ok()) {
        if (auto checked = CheckSignature(verified.Value(), download); !checked.Ok()) {
            DiscardVerifiedFile(verified.Value());
            verified = checked.Failure();
        }
    }
    // After a successful move the original is already gone and this finds nothing; it matters when
    // the move itself failed.
    if (!verified.Ok() && download.Ours) {
        ::unlink(download.FileName.c_str());
    }
    return verified;
}

// The file goes first because rmdir removes only an empty folder. The path must be one made by
// MoveIntoPrivateFolder, since its parent folder is removed as well.
void DiscardVerifiedFile(const std::string& verified) {
    ::unlink(verified.c_str());
    ::rmdir(verified.substr(0, verified.find_last_of('/')).c_str());
}
