#pragma once

#include "TestSigner.h"

#include <string>
#include <vector>

// One way a downloaded update can stand beside its signature: the file's bytes, the text of its
// .minisig file and the key it is checked with; `passes` when a verifier must accept it.
struct TSignatureCase {
    std::string name;
    std::string fileContent;
    std::string signature;
    std::string key;
    bool passes;
};

// The cases every check of an update's signature must get right, for `content` (not empty)
// signed by `signer` with `trustedComment`: the good signature, one bit changed in the file, in
// the signature or in the trusted comment, another key, a legacy signature, no key, a key that is
// not one, an empty signature file and an error page in its place.
std::vector<TSignatureCase> SignatureCases(const TTestSigner& signer, const std::string& content,
                                           const std::string& trustedComment);
