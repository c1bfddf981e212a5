#pragma once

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

    // True when `signature` (the text of a .minisig file) authenticates the file's contents
    // and its trusted comment, which it then hands out in `trustedComment`. Otherwise false,
    // with the reason in `reason`.
    bool Verify(const std::string& fileName, const std::string& signature, std::string& reason,
                std::string& trustedComment) const;

    // The value of `key` in a trusted comment of tab-separated key:value fields, as the release
    // script writes it ("timestamp:<n>\tfile:<name>\tversion:<a.b.c.d>"); empty when absent.
    static std::string CommentField(const std::string& trustedComment, const std::string& key);

  private:
    std::string publicKey_;
};
