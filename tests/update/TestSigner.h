#pragma once

#include <array>
#include <string>

// Makes minisign keys and signatures inside a test, with libsodium.
class TTestSigner {
  public:
    enum class TKind { Prehashed, Legacy };

    TTestSigner(); // a fresh key pair with a random key id

    // The base64 line of the public key, as `minisign -G` writes it.
    std::string PublicKey() const;

    // The text of a .minisig file for `content`.
    std::string
    Sign(const std::string& content, TKind kind = TKind::Prehashed,
         const std::string& trustedComment = "timestamp:1700000000\tfile:update.bin") const;

  private:
    std::array<unsigned char, 8> keyId_{};
    std::array<unsigned char, 32> publicKey_{};
    std::array<unsigned char, 64> secretKey_{};
};
