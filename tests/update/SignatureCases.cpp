/*
 * Builds a table of update checks from one text signed once, with a single change or substitution
 * in each row after the first. The flip helpers return altered copies, so no row disturbs another.
 * Only the first row is expected to pass.
 */
#include "SignatureCases.h"

namespace {

std::string FlipBit(std::string text, std::size_t at) {
    text[at] = static_cast<char>(text[at] ^ 0x01);
    return text;
}

// Changes one base64 character of the signature line inside the signature bytes.
std::string FlipSignatureBit(std::string minisig) {
    // The first newline ends the untrusted comment, so +41 is character 40 of the base64 line.
    // Forty characters encode 30 bytes, which puts the change in byte 30, past the 10 bytes of
    // algorithm and key id.
    char& c = minisig[minisig.find('\n') + 41];
    // Swapping one letter for another keeps the line valid base64, so decoding still succeeds.
    c = c == 'A' ? 'B' : 'A';
    return minisig;
}

std::string FlipTrustedCommentBit(const std::string& minisig) {
    static const std::string line = "\ntrusted comment: ";
    return FlipBit(minisig, minisig.find(line) + line.size());
}

} // namespace

std::vector<TSignatureCase> SignatureCases(const TTestSigner& signer, const std::string& content,
                                           const std::string& trustedComment) {
    const TTestSigner stranger;
    const std::string key = signer.PublicKey();
    const std::string good = signer.Sign(content, TTestSigner::TKind::Prehashed, trustedComment);
    return {
        {"good signature", content, good, key, true},
        {"flipped bit in the file", FlipBit(content, content.size() / 2), good, key, false},
        {"flipped bit in the signature", content, FlipSignatureBit(good), key, false},
        {"altered trusted comment", content, FlipTrustedCommentBit(good), key, false},
        {"signed with another key", content,
         stranger.Sign(content, TTestSigner::TKind::Prehashed, trustedComment), key, false},
        {"legacy signature over the whole file", content,
         signer.Sign(content, TTestSigner::TKind::Legacy, trustedComment), key, false},
        {"no key configured", content, good, "", false},
        {"key that is not a minisign key", content, good, "bm90IGEga2V5", false},
        {"empty signature file", content, "", key, false},
        {"error page instead of a signature", content, "<html>404</html>", key, false},
    };
}
