/*
 * Produces minisign public keys and .minisig texts from a key pair made in the constructor. Both
 * outputs carry the same random key id, which ties a signature to its key. Sign signs twice: first
 * the content or its hash, then that signature joined with the trusted comment.
 */
#include "TestSigner.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace {

std::string Base64(const std::vector<unsigned char>& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the closing NUL, so 3 bytes give 5 characters, cut back to 4 here.
    text.resize(text.find('\0'));
    return text;
}

} // namespace

TTestSigner::TTestSigner() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot start");
    }
    crypto_sign_keypair(publicKey_.data(), secretKey_.data());
    randombytes_buf(keyId_.data(), keyId_.size());
}

std::string TTestSigner::PublicKey() const {
    std::vector<unsigned char> bytes{'E', 'd'};
    bytes.insert(bytes.end(), keyId_.begin(), keyId_.end());
    bytes.insert(bytes.end(), publicKey_.begin(), publicKey_.end());
    return Base64(bytes);
}

std::string TTestSigner::Sign(const std::string& content, TKind kind,
                              const std::string& trustedComment) const {
    std::vector<unsigned char> message(content.begin(), content.end());
    if (kind == TKind::Prehashed) {
        std::vector<unsigned char> hash(crypto_generichash_BYTES_MAX);
        crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
        message = hash;
    }
    std::vector<unsigned char> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         secretKey_.data());

    // "ED" marks a signature over the hash and "Ed" one over the raw content. With 8 key id and 64
    // signature bytes the line holds 74 bytes, or 100 base64 characters.
    std::vector<unsigned char> line{
        'E', static_cast<unsigned char>(kind == TKind::Prehashed ? 'D' : 'd')};
    line.insert(line.end(), keyId_.begin(), keyId_.end());
    line.insert(line.end(), signature.begin(), signature.end());

    // Covers the signature and comment bytes only, so altering the comment breaks this second
    // signature and leaves the first one valid.
    std::vector<unsigned char> signedComment = signature;
    signedComment.insert(signedComment.end(), trustedComment.begin(), trustedComment.end());
    std::vector<unsigned char> globalSignature(crypto_sign_BYTES);
    crypto_sign_detached(globalSignature.data(), nullptr, signedComment.data(),
                         signedComment.size(), secretKey_.data());

    return "untrusted comment: signature from a test key\n" + Base64(line) +
           "\ntrusted comment: " + trustedComment + "\n" + Base64(globalSignature) + "\n";
}
