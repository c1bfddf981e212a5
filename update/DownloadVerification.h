#pragma once

#include "Outcome.h"
#include "WebUpdateProperties.h"

#include <string>

// A downloaded update and what it must match to be trusted.
struct TDownloadToVerify {
    std::string FileName;
    // The checker's own download: moved rather than copied, and removed when refused.
    bool Ours = false;
    std::string Signature; // the text of its .minisig file
    std::string PublicKey; // the base64 line of the minisign public key
    std::string OfferedVersion;
    std::string InstalledVersion;
    TUpdateVersionFormat VersionFormat = TUpdateVersionFormat::vfStandard;
};

// Moves the file out of a folder that others may write into a new folder of its own (mode 0700,
// made in `tempFolder`) and checks it there, so that the file verified and later opened is one
// nobody else can reach or change. The signature must authenticate the bytes and its trusted
// comment; the comment must name the file as it is saved (file:<name>) and the version on offer
// (version:<a.b.c.d>), newer than the installed one, so an old signed file cannot be replayed as
// another version or under another name. Answers the path of the checked file, or why it did not
// pass; nothing that failed is left behind.
TOutcome<std::string> VerifyDownloadedFile(const TDownloadToVerify& download,
                                           const std::string& tempFolder);

// Removes a checked file and its private folder, when it is not to be opened after all.
void DiscardVerifiedFile(const std::string& verified);
