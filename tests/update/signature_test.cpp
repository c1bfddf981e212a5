/*
 * Checks that an update file passes only with a fitting signature and key, and that this agrees
 * with the minisign tool. TTestSigner makes signatures in the process, TUpdateVerifier checks them
 * against a file on disk, and the last test exchanges files with the command line tool in both
 * directions. A result carries either the signature's comment as its value or a reason for the
 * failure.
 */
#include "SignatureCases.h"
#include "UpdateSignature.h"
#include "WebUpdate.h"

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
    // Binary mode and the immediate close matter: the signature covers the exact bytes, and they
    // must be on disk before the verifier or the tool opens the file.
    std::ofstream(fileName, std::ios::binary) << content;
}

std::string ReadFile(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(UpdateSignature, OnlyAValidPrehashedSignatureOfTheConfiguredKeyPasses) {
    const std::string folder = Scratch("table");
    const std::string fileName = folder + "/update.bin";
    const std::string content = "update payload \x01\x02\x03 with some length";
    TTestSigner signer;
    std::vector<TSignatureCase> cases =
        SignatureCases(signer, content, "timestamp:1700000000\tfile:update.bin");
    // Signing nothing is still a valid signature, so an empty file must pass and not be taken for
    // a failed read.
    cases.push_back({"empty file signed", "", signer.Sign(""), signer.PublicKey(), true});
    for (const auto& c : cases) {
        // All cases share one file name, so the content is rewritten before each check.
        WriteFile(fileName, c.fileContent);
        const auto verified = TUpdateVerifier(c.key).Verify(fileName, c.signature);
        EXPECT_EQ(verified.Ok(), c.passes) << c.name << ": " << verified.Reason();
        // Ties the two together: a failure always gives a reason, a success never does.
        EXPECT_EQ(verified.Reason().empty(), c.passes) << c.name;
    }
}

TEST(UpdateSignature, MissingFileFailsWithItsName) {
    TTestSigner signer;
    const auto verified = TUpdateVerifier(signer.PublicKey())
                              .Verify(Scratch("missing") + "/none.bin", signer.Sign("x"));
    EXPECT_FALSE(verified.Ok());
    // The signature itself is well formed, so the missing file is what must be reported, by name.
    EXPECT_NE(verified.Reason().find("none.bin"), std::string::npos) << verified.Reason();
}

// An installed program checks updates with the key it was built with.
TEST(UpdateSignature, VerifierAndCheckerStartWithTheConfiguredKey) {
    EXPECT_EQ(TUpdateVerifier().PublicKey(), ZS_CONFIGURED_UPDATE_KEY);
    EXPECT_EQ(TWebUpdate(nullptr).UpdatePublicKey(), ZS_CONFIGURED_UPDATE_KEY);
}

// Keys and signatures of the minisign tool itself, both ways.
TEST(UpdateSignature, InteroperatesWithTheMinisignTool) {
    const std::string folder = Scratch("tool");
    const std::string file = folder + "/update.bin";
    // Larger than a short payload, with a different ending, so the whole file has to be hashed to
    // match.
    WriteFile(file, std::string(100000, 'z') + "end");
    // No password and no input from a terminal, so the tool cannot stop and wait during a test
    // run.
    const std::string keygen = "minisign -G -W -p " + folder + "/tool.pub -s " + folder +
                               "/tool.key >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(keygen.c_str()), 0);
    // The release's signing command, as the README gives it.
    const std::string sign = "minisign -S -s " + folder + "/tool.key -m " + file +
                             " -t \"$(printf 'timestamp:%s\\tfile:%s\\tversion:%s' 1700000000 "
                             "update.bin 1.2.3.4)\" >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(std::system(sign.c_str()), 0);
    const std::string publicFile = ReadFile(folder + "/tool.pub");
    // The key is the second line of the file: 42 bytes, which Base64 writes as 56 characters. The
    // fixed length leaves out the line end.
    const std::string publicKey = publicFile.substr(publicFile.find('\n') + 1, 56);
    const auto verified = TUpdateVerifier(publicKey).Verify(file, ReadFile(file + ".minisig"));
    ASSERT_TRUE(verified.Ok()) << verified.Reason();
    const std::string& comment = verified.Value();
    // Fields are separated by tabs and split at the colon after the name; one that is absent, like
    // author, reads as empty.
    EXPECT_EQ(TUpdateVerifier::CommentField(comment, "file"), "update.bin");
    EXPECT_EQ(TUpdateVerifier::CommentField(comment, "version"), "1.2.3.4");
    EXPECT_EQ(TUpdateVerifier::CommentField(comment, "timestamp"), "1700000000");
    EXPECT_EQ(TUpdateVerifier::CommentField(comment, "author"), "");

    TTestSigner signer;
    WriteFile(folder + "/ours.pub", "untrusted comment: test key\n" + signer.PublicKey() + "\n");
    // Replaces the tool's own signature, already checked above, because minisign looks for the
    // name of the file plus .minisig when none is given.
    WriteFile(file + ".minisig", signer.Sign(ReadFile(file)));
    const std::string verify =
        "minisign -V -q -p " + folder + "/ours.pub -m " + file + " >/dev/null 2>&1 </dev/null";
    EXPECT_EQ(std::system(verify.c_str()), 0);
}

} // namespace
