#include "TestSigner.h"
#include "UpdateSignature.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string Scratch(const std::string& name) {
    const std::string folder = std::string(std::getenv("ZS_TEST_TMP")) + "/signature-" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

void WriteFile(const std::string& fileName, const std::string& content) {
    std::ofstream(fileName, std::ios::binary) << content;
}

std::string ReadFile(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Changes one base64 character of the signature line inside the signature bytes.
std::string FlipSignatureBit(std::string minisig) {
    const auto line = minisig.find('\n') + 1;
    char& c = minisig[line + 40];
    c = c == 'A' ? 'B' : 'A';
    return minisig;
}

std::string FlipBit(std::string text, std::size_t at) {
    text[at] = static_cast<char>(text[at] ^ 0x01);
    return text;
}

std::string ReplaceTrustedComment(std::string minisig) {
    const auto at = minisig.find("timestamp:");
    minisig.replace(at, 10, "timestamq:");
    return minisig;
}

TEST(UpdateSignature, OnlyAValidPrehashedSignatureOfTheConfiguredKeyPasses) {
    const std::string folder = Scratch("table");
    const std::string fileName = folder + "/update.bin";
    const std::string content = "update payload \x01\x02\x03 with some length";
    TTestSigner signer;
    TTestSigner stranger;
    const std::string good = signer.Sign(content);

    struct {
        const char* name;
        std::string fileContent;
        std::string signature;
        std::string key;
        bool passes;
    } const cases[] = {
        {"good signature", content, good, signer.PublicKey(), true},
        {"flipped bit in the file", FlipBit(content, 5), good, signer.PublicKey(), false},
        {"flipped bit in the signature", content, FlipSignatureBit(good), signer.PublicKey(),
         false},
        {"altered trusted comment", content, ReplaceTrustedComment(good), signer.PublicKey(),
         false},
        {"signed with another key", content, stranger.Sign(content), signer.PublicKey(), false},
        {"legacy signature over the whole file", content,
         signer.Sign(content, TTestSigner::TKind::Legacy), signer.PublicKey(), false},
        {"no key configured", content, good, "", false},
        {"key that is not a minisign key", content, good, "bm90IGEga2V5", false},
        {"empty signature file", content, "", signer.PublicKey(), false},
        {"error page instead of a signature", content, "<html>404</html>", signer.PublicKey(),
         false},
        {"empty file signed", "", signer.Sign(""), signer.PublicKey(), true},
    };
    for (const auto& c : cases) {
        WriteFile(fileName, c.fileContent);
        std::string reason;
        std::string comment;
        EXPECT_EQ(TUpdateVerifier(c.key).Verify(fileName, c.signature, reason, comment), c.passes)
            << c.name << ": " << reason;
        EXPECT_EQ(reason.empty(), c.passes) << c.name;
    }
}

TEST(UpdateSignature, MissingFileFailsWithItsName) {
    TTestSigner signer;
    std::string reason;
    std::string comment;
    EXPECT_FALSE(TUpdateVerifier(signer.PublicKey())
                     .Verify(Scratch("missing") + "/none.bin", signer.Sign("x"), reason, comment));
    EXPECT_NE(reason.find("none.bin"), std::string::npos) << reason;
}

TEST(UpdateSignature, BuildKeyIsTheDefault) {
    EXPECT_EQ(TUpdateVerifier().PublicKey(), TUpdateVerifier::BuildPublicKey());
}

// Keys and signatures of the minisign tool itself, both ways.
TEST(UpdateSignature, InteroperatesWithTheMinisignTool) {
    const std::string folder = Scratch("tool");
    const std::string file = folder + "/update.bin";
    WriteFile(file, std::string(100000, 'z') + "end");
    const std::string keygen = "minisign -G -W -p " + folder + "/tool.pub -s " + folder +
                               "/tool.key >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(keygen.c_str()), 0);
    // The release's signing command, as the README gives it.
    const std::string sign = "minisign -S -s " + folder + "/tool.key -m " + file +
                             " -t \"$(printf 'timestamp:%s\\tfile:%s\\tversion:%s' 1700000000 "
                             "update.bin 1.2.3.4)\" >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0);
    const std::string publicFile = ReadFile(folder + "/tool.pub");
    const std::string publicKey = publicFile.substr(publicFile.find('\n') + 1, 56);
    std::string reason;
    std::string comment;
    EXPECT_TRUE(
        TUpdateVerifier(publicKey).Verify(file, ReadFile(file + ".minisig"), reason, comment))
        << reason;
    EXPECT_EQ(TUpdateVerifier::CommentField(comment, "file"), "update.bin");
    EXPECT_EQ(TUpdateVerifier::CommentField(comment, "version"), "1.2.3.4");
    EXPECT_EQ(TUpdateVerifier::CommentField(comment, "timestamp"), "1700000000");
    EXPECT_EQ(TUpdateVerifier::CommentField(comment, "author"), "");

    TTestSigner signer;
    WriteFile(folder + "/ours.pub", "untrusted comment: test key\n" + signer.PublicKey() + "\n");
    WriteFile(file + ".minisig", signer.Sign(ReadFile(file)));
    const std::string verify =
        "minisign -V -q -p " + folder + "/ours.pub -m " + file + " >/dev/null 2>&1 </dev/null";
    EXPECT_EQ(std::system(verify.c_str()), 0);
}

} // namespace
