/*
 * Checks a file against a minisign signature with libsodium. The key and the signature's lines are
 * decoded first, then the file is hashed in blocks and the hash is tested against the signature on
 * the second line. The signature on the fourth line is tested last, because it covers the first
 * signature's bytes as well as the comment. Success hands back that comment, whose fields can then
 * be looked up by name.
 */
#include "UpdateSignature.h"

#include "FileStream.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t algorithmBytes = 2;
constexpr std::size_t keyIdBytes = 8;
// With Ed25519's 32-byte keys and 64-byte signatures this makes 42 bytes for a key and 74 for a
// signature.
constexpr std::size_t publicKeyBytes = algorithmBytes + keyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t signatureBytes = algorithmBytes + keyIdBytes + crypto_sign_BYTES;
constexpr std::size_t hashBytes = crypto_generichash_BYTES_MAX; // BLAKE2b-512
constexpr std::size_t readBlockBytes = 64 * 1024;
constexpr char trustedPrefix[] = "trusted comment: ";

// The buffer has exactly the expected size, so longer input fails in the decoder and shorter input
// fails the length comparison. Callers can therefore use fixed offsets into the result.
std::optional<std::vector<unsigned char>> DecodeBase64(const std::string& text,
                                                       std::size_t expectedBytes) {
    std::vector<unsigned char> bytes(expectedBytes);
    std::size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != expectedBytes) {
        return std::nullopt;
    }
    return bytes;
}

// Blank lines are kept, since Verify finds its parts by position, but a final newline adds no
// line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// The hash is written only after the last block, so when an exception is caught the caller's array
// is unchanged.
TOutcome<> HashFile(const std::string& fileName, std::array<unsigned char, hashBytes>& hash) {
    try {
        TFileStream file(fileName, fmOpenRead);
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, hash.size());
        std::vector<unsigned char> block(readBlockBytes);
        for (;;) {
            const auto n = file.Read(block.data(), static_cast<std::int64_t>(block.size()));
            if (n <= 0) {
                break;
            }
            crypto_generichash_update(&state, block.data(), static_cast<std::size_t>(n));
        }
        crypto_generichash_final(&state, hash.data(), hash.size());
        return {};
    } catch (const std::exception& e) {
        return Failed(e.what());
    }
}

} // namespace

std::string TUpdateVerifier::BuildPublicKey() {
    return ZS_UPDATE_PUBLIC_KEY;
}

TUpdateVerifier::TUpdateVerifier(std::string publicKey) : publicKey_(std::move(publicKey)) {}

TOutcome<std::string> TUpdateVerifier::Verify(const std::string& fileName,
                                              const std::string& signature) const {
    // A repeated start answers 1, not an error, so each Verify can call this.
    if (sodium_init() < 0) {
        return Failed("The signature library could not be started");
    }
    if (publicKey_.empty()) {
        return Failed("No key for checking updates was configured; the update is not trusted");
    }
    const auto key = DecodeBase64(publicKey_, publicKeyBytes);
    // The key is marked "Ed" although the signature below must be marked "ED"; the comparison
    // depends on letter case.
    if (!key || std::memcmp(key->data(), "Ed", algorithmBytes) != 0) {
        return Failed("The configured update key is not a valid minisign public key");
    }
    const auto lines = Lines(signature);
    if (lines.size() < 4 || !lines[2].starts_with(trustedPrefix)) {
        return Failed("The update's signature file is malformed");
    }
    const auto sig = DecodeBase64(lines[1], signatureBytes);
    const auto globalSig = DecodeBase64(lines[3], crypto_sign_BYTES);
    if (!sig || !globalSig) {
        return Failed("The update's signature file is malformed");
    }
    if (std::memcmp(sig->data(), "ED", algorithmBytes) != 0) {
        return Failed("The update's signature is not of the pre-hashed kind; it is refused");
    }
    // A differing id gives a clearer message than a failed check would; a matching id proves
    // nothing by itself.
    if (std::memcmp(sig->data() + algorithmBytes, key->data() + algorithmBytes, keyIdBytes) != 0) {
        return Failed("The update was signed with another key");
    }
    const unsigned char* publicKey = key->data() + algorithmBytes + keyIdBytes;
    const unsigned char* fileSignature = sig->data() + algorithmBytes + keyIdBytes;

    std::array<unsigned char, hashBytes> hash{};
    if (auto hashed = HashFile(fileName, hash); !hashed.Ok()) {
        return hashed.Failure();
    }
    if (crypto_sign_verify_detached(fileSignature, hash.data(), hash.size(), publicKey) != 0) {
        return Failed("The update file does not match its signature");
    }
    // The trusted comment is signed together with the file's signature.
    const std::string comment = lines[2].substr(sizeof trustedPrefix - 1);
    // The signed message is the 64 raw signature bytes, then the comment without its 17-character
    // prefix. This ties the comment to this one file signature.
    std::vector<unsigned char> signedComment(fileSignature, fileSignature + crypto_sign_BYTES);
    signedComment.insert(signedComment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(globalSig->data(), signedComment.data(), signedComment.size(),
                                    publicKey) != 0) {
        return Failed("The trusted comment of the update's signature has been altered");
    }
    return comment;
}

std::string TUpdateVerifier::CommentField(const std::string& trustedComment,
                                          const std::string& key) {
    const std::string prefix = key + ":";
    std::size_t start = 0;
    for (;;) {
        const auto end = trustedComment.find('\t', start);
        // In the last field `end` is npos, and substr cuts the oversized count at the end of the
        // text.
        const std::string field = trustedComment.substr(start, end - start);
        if (field.starts_with(prefix)) {
            return field.substr(prefix.size());
        }
        if (end == std::string::npos) {
            return {};
        }
        // After a trailing tab this equals the text's size, which substr accepts, giving an empty
        // last field.
        start = end + 1;
    }
}
