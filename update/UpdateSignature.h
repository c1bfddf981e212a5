#pragma once

#include "Outcome.h"

#include <string>

// Checks that a downloaded update file is authentic: a minisign signature in the pre-hashed
// form ("ED": Ed25519 over the file's BLAKE2b-512 hash), made with the key whose public half
// this verifier holds, with its trusted comment signed as well. Legacy signatures over the
// whole file ("Ed") are refused. Without a key nothing passes.
class TUpdateVerifier {
  public:
    // The key the build was configured with (empty when none was given).
    static std::string BuildPublicKey();

    // publicKey: the base64 line of a minisign public key.
    explicit TUpdateVerifier(std::string publicKey = BuildPublicKey());

    const std::string& PublicKey() const { return publicKey_; }

    // The trusted comment, when `signature` (the text of a .minisig file) authenticates the
    // file's contents and that comment; otherwise why not.
    TOutcome<std::string> Verify(const std::string& fileName, const std::string& signature) const;

    // The value of `key` in a trusted comment of tab-separated key:value fields, as the release
    // script writes it ("timestamp:<n>\tfile:<name>\tversion:<a.b.c.d>"); empty when absent.
    static std::string CommentField(const std::string& trustedComment, const std::string& key);

  private:
    std::string publicKey_;
};
