// The file-name pattern of zeltosonaro-rec: fields, the counter, and names never taken twice.

#include "NamePattern.h"

#include "CommandLine.h"
#include "Exception.h"
#include "cli_test_support.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace clitest;

// 2026-03-04 05:06:07 in UTC.
constexpr std::time_t when = 1772600767;

class NamePattern : public testing::Test {
  private:
    clitest::TUtcZone utc_;
};

struct ExpandCase {
    const char* pattern;
    int number;
    const char* name;
    bool fields;
    bool namesDiffer;
};

TEST_F(NamePattern, ExpandsFieldsAndTheCounter) {
    const ExpandCase cases[] = {
        {"take-%03n.wav", 7, "take-007.wav", true, true},
        {"take-%n.wav", 12, "take-12.wav", true, true},
        {"take-%2n.wav", 123, "take-123.wav", true, true}, // a wider number is not cut
        {"lecture-%Y%m%d-%H%M%S.flac", 1, "lecture-20260304-050607.flac", true, true},
        {"%F_%T.opus", 1, "2026-03-04_05:06:07.opus", true, true},
        {"day-%Y-%m-%d.wav", 1, "day-2026-03-04.wav", true, false},
        {"100%%-%n.wav", 3, "100%-3.wav", true, true},
        // A '%' before anything else is a plain character: old names keep working.
        {"50%.wav", 1, "50%.wav", false, false},
        {"a%qb.mp3", 1, "a%qb.mp3", false, false},
        {"plain.wav", 1, "plain.wav", false, false},
        {"end%", 1, "end%", false, false},
    };
    for (const ExpandCase& c : cases) {
        const TNamePattern pattern(c.pattern);
        EXPECT_EQ(pattern.Expand(when, c.number), c.name) << c.pattern;
        EXPECT_EQ(pattern.HasFields(), c.fields) << c.pattern;
        EXPECT_EQ(pattern.NamesDiffer(), c.namesDiffer) << c.pattern;
    }
}

// A padding wider than any name needs is refused before anything happens, on the command line
// as well: it would take minutes and gigabytes to write out, and end in a name nobody asked for.
TEST_F(NamePattern, RefusesFieldsPaddedBeyondReason) {
    const struct {
        const char* pattern;
        bool refused;
    } cases[] = {
        {"x%20n.wav", false},       {"x%020Y.wav", false},
        {"x%21n.wav", true},        {"x%100000n.wav", true},
        {"x%999999999n.wav", true}, {"x%99999999999999999999999n.wav", true}, // beyond any integer
        {"x-%H%100M.wav", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        if (c.refused) {
            EXPECT_THROW(TNamePattern{c.pattern}, TUsageError);
        } else {
            EXPECT_NO_THROW(TNamePattern{c.pattern});
        }
    }
    const std::string dir = TestDir();
    const TExit result =
        Rec({"--split", "1", dir + "/x%100000n.wav"}, {"ZS_VIRTUAL_CAPTURE=tone:speed=0"}, dir);
    EXPECT_EQ(result.Code, 2);
    EXPECT_EQ(CountLines(result.Err), 1) << result.Err;
    EXPECT_NE(result.Err.find("%100000n"), std::string::npos) << result.Err;
    int made = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        made += entry.path().extension() == ".wav" ? 1 : 0;
    }
    EXPECT_EQ(made, 0);
}

// A name that is taken (by an earlier recording or anyone else) is never written over.
TEST_F(NamePattern, ClaimsOnlyNamesThatAreFree) {
    const fs::path dir = TestDir();
    std::ofstream(dir / "take-02.wav") << "keep";
    std::ofstream(dir / "day-2026.wav") << "keep";

    TNamePattern counted((dir / "take-%02n.wav").string());
    EXPECT_EQ(counted.Claim(when), (dir / "take-01.wav").string());
    EXPECT_EQ(counted.Claim(when), (dir / "take-03.wav").string());
    EXPECT_EQ(counted.Claim(when), (dir / "take-04.wav").string());

    TNamePattern dated((dir / "day-%Y.wav").string());
    EXPECT_EQ(dated.Claim(when), (dir / "day-2026-2.wav").string());
    EXPECT_EQ(dated.Claim(when), (dir / "day-2026-3.wav").string());

    std::ifstream kept(dir / "take-02.wav");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(fs::file_size(dir / "take-01.wav"), 0u);

    TNamePattern nowhere((dir / "missing" / "take-%n.wav").string());
    EXPECT_THROW(nowhere.Claim(when), Exception);
}

} // namespace
