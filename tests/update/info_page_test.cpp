/*
 * Checks how the update checker reads an information page and what it concludes from it. The table
 * tests hand page text to ReadInfoPage or to a TWebUpdate built with a null argument, then compare
 * the parsed values, the verdict of IsNewerVersion or the address and file name derived from them.
 * Settings such as tag names, installed version and format go in before the step that reads them.
 * No test here starts a check, so none needs a server; only the client file name test touches the
 * environment and the disk.
 */
#include "InfoPage.h"
#include "WebUpdate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// The expected side of a page test. A case names only the fields its page sets; the others stay
// empty, and the defaulted comparison then also proves that the page did not fill them.
struct PageValues {
    std::string product{}, clientName{}, version{}, author{}, email{}, download{}, redirection{},
        parameters{};
    bool operator==(const PageValues&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PageValues. Without it a failed comparison would not show the fields by name.
void PrintTo(const PageValues& v, std::ostream* os) {
    *os << "{product=" << v.product << " client=" << v.clientName << " version=" << v.version
        << " author=" << v.author << " email=" << v.email << " download=" << v.download
        << " redirection=" << v.redirection << " parameters=" << v.parameters << "}";
}

PageValues ParsedValues(const std::string& page) {
    const TInfoPage p = ReadInfoPage(page, TUpdateTagInfo{});
    // The order must follow the declaration order of PageValues. All eight are strings, so two
    // swapped entries would still compile and only show up as wrong expectations.
    return {p.ProductName, p.ClientSideName, p.Version,     p.Author,
            p.Email,       p.Download,       p.Redirection, p.RunParameters};
}

struct PageCase {
    const char* name;
    std::string page;
    PageValues expected;
};

TEST(InfoPage, ParsesTheMetaLinesAsTheFormatSays) {
    const std::string longValue(254, 'v');
    // The rows fix the reader's exact tolerance. A tag name starts two characters after META NAME
    // and runs to the next double quote, which is why single quotes yield no name. The value
    // likewise skips one character after CONTENT= and ends at a double quote, so CONTENT=*7" gives
    // 7. That quote must come within 255 characters: 254 characters plus the quote fit, 255
    // characters before it leave the value empty.
    const PageCase cases[] = {
        {"all eight tags",
         "<HTML><HEAD>\r\n"
         "<META NAME=\"wuProduct\" CONTENT=\"Zelto Sonaro\">\r\n"
         "<META NAME=\"wuClientSideName\" CONTENT=\"zs-setup.bin\">\r\n"
         "<META NAME=\"wuVersion\" CONTENT=\"1.0.0.51\">\r\n"
         "<META NAME=\"wuAuthor\" CONTENT=\"Zelto\">\r\n"
         "<META NAME=\"wuEmail\" CONTENT=\"info@example.com\">\r\n"
         "<META NAME=\"wuDownload\" CONTENT=\"http://host/zs-setup.bin\">\r\n"
         "<META NAME=\"wuRedirection\" CONTENT=\"http://host/next.html\">\r\n"
         "<META NAME=\"wuRunParameters\" CONTENT=\"/silent /lang=it\">\r\n"
         "</HEAD></HTML>",
         {"Zelto Sonaro", "zs-setup.bin", "1.0.0.51", "Zelto", "info@example.com",
          "http://host/zs-setup.bin", "http://host/next.html", "/silent /lang=it"}},
        {"meta name in small letters sets nothing",
         "<meta name=\"wuVersion\" content=\"1.0\">",
         {}},
        {"content= in small letters still counts",
         "<META NAME=\"wuVersion\" content=\"1.2\">",
         {.version = "1.2"}},
        {"single quotes give an empty name", "<META NAME='wuVersion' CONTENT='1.3'>", {}},
        {"the later of two lines wins",
         "<META NAME=\"wuVersion\" CONTENT=\"1.0\">\n<META NAME=\"wuVersion\" CONTENT=\"2.0\">",
         {.version = "2.0"}},
        {"a matching tag without CONTENT= gives an empty value",
         "<META NAME=\"wuVersion\" CONTENT=\"1.0\">\n<META NAME=\"wuVersion\">",
         {}},
        {"only the first META NAME of a line counts",
         "<META NAME=\"wuProduct\" CONTENT=\"A\"><META NAME=\"wuVersion\" CONTENT=\"2.0\">",
         {.product = "A"}},
        {"the two characters after META NAME are not examined",
         "META NAMExxwuVersion\" CONTENT=*7\"",
         {.version = "7"}},
        {"values are taken as they stand",
         "<META NAME=\"wuProduct\" CONTENT=\" Zelto &amp; Co \">",
         {.product = " Zelto &amp; Co "}},
        {"a value of 254 characters fits",
         "<META NAME=\"wuProduct\" CONTENT=\"" + longValue + "\">",
         {.product = longValue}},
        {"a value with no quote within 255 characters is empty",
         "<META NAME=\"wuProduct\" CONTENT=\"" + longValue + "v\">",
         {}},
        {"an unterminated value is empty", "<META NAME=\"wuProduct\" CONTENT=\"abc", {}},
        {"a line cut right after META NAME", "<META NAME", {}},
        {"CR, LF and CR LF all end lines",
         "<META NAME=\"wuProduct\" CONTENT=\"P\">\r<META NAME=\"wuVersion\" CONTENT=\"V\">\n"
         "<META NAME=\"wuAuthor\" CONTENT=\"A\">\r\n<META NAME=\"wuEmail\" CONTENT=\"E\">",
         {.product = "P", .version = "V", .author = "A", .email = "E"}},
        {"a NUL ends the text",
         std::string("<META NAME=\"wuProduct\" CONTENT=\"P\">\n\0<META NAME=\"wuVersion\" "
                     "CONTENT=\"V\">",
                     70),
         {.product = "P"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParsedValues(c.page), c.expected) << c.name;
    }
}

TEST(InfoPage, ParsingClearsTheValuesOfThePreviousPage) {
    TWebUpdate update(nullptr);
    update.ParseInfoPage("<META NAME=\"wuRedirection\" CONTENT=\"http://h/next\">\n"
                         "<META NAME=\"wuVersion\" CONTENT=\"1\">");
    // The second page has neither a redirection nor a version line, so anything left in those two
    // values could only come from the first page. A stale redirection would belong to a page that
    // is no longer the current one.
    update.ParseInfoPage("<META NAME=\"wuProduct\" CONTENT=\"P\">");
    EXPECT_EQ(update.PageRedirection(), "");
    EXPECT_EQ(update.PageVersion(), "");
    EXPECT_EQ(update.PageProductName(), "P");
}

TEST(InfoPage, TagNamesComeFromTagInfo) {
    TWebUpdate update(nullptr);
    // The name is changed before parsing because the page is matched against the tag names while
    // it is read; the value 2 can only come from the line with the new name.
    update.TagInfo().Version = "appVersion";
    update.ParseInfoPage("<META NAME=\"wuVersion\" CONTENT=\"1\">\n"
                         "<META NAME=\"appVersion\" CONTENT=\"2\">");
    EXPECT_EQ(update.PageVersion(), "2");
}

struct VersionCase {
    const char* installed;
    const char* offered;
    TUpdateVersionFormat format;
    bool newer;
};

TEST(InfoPage, ComparesVersionsInEachFormat) {
    using enum TUpdateVersionFormat;
    // Standard compares the dotted parts as numbers, so 10.0 is newer than 2.0 and 1.9 is not
    // newer than 1.10. The number of parts counts too: 1.0 to 1.0.1 is not newer, 1.0.5 to 1 is.
    // String goes by character order, where 9 beats the 1 of 10 and a small a comes after a
    // capital B. Number reads the whole text as one decimal: 1.10 is 1.1 and so below 1.9, 1.50
    // equals 1.5, 1e1 is 10, and text such as abc, inf or 1,5 never makes an update. A format
    // outside the enumeration finds nothing newer.
    const VersionCase cases[] = {
        {"1.0.0.50", "1.0.0.51", vfStandard, true},
        {"1.0.0.51", "1.0.0.51", vfStandard, false},
        {"1.0.0.51", "1.0.0.9", vfStandard, false},
        {"1.0", "1.0.1", vfStandard, false},
        {"1.0.5", "1", vfStandard, true},
        {"2a", "1", vfStandard, true},
        {"1.10", "1.9", vfStandard, false},
        {"0.0.0.0", "1.0.0.0", vfStandard, true},
        {"2.0", "10.0", vfStandard, true},
        {"1.-1", "1.0", vfStandard, true},
        {"", "1", vfStandard, true},
        {"1", "", vfStandard, false},
        {"1.99999999999", "1.5", vfStandard, true},
        {"1.10", "1.9", vfString, true},
        {"1.0", "1.0", vfString, false},
        {"1.0", "1.0.1", vfString, true},
        {"B", "a", vfString, true},
        {"b", "B", vfString, false},
        {"1.10", "1.9", vfNumber, true},
        {"1.5", "1.50", vfNumber, false},
        {"1.0", "abc", vfNumber, false},
        {"1,5", "2", vfNumber, false},
        {"1e1", "11", vfNumber, true},
        {"1.0", "inf", vfNumber, false},
        {"1.0", "", vfNumber, false},
        {"1", "2", static_cast<TUpdateVersionFormat>(7), false},
    };
    for (const auto& c : cases) {
        TWebUpdate update(nullptr);
        // Counted afresh for each row, so that the handler is shown to run exactly once when
        // nothing is newer and not at all otherwise.
        int noUpdateFound = 0;
        update.OnNoUpdateFound = [&](TWebUpdate* sender) {
            EXPECT_EQ(sender, &update);
            ++noUpdateFound;
        };
        update.ProductInfo().Version = c.installed;
        update.ProductInfo().VersionFormat = c.format;
        update.ParseInfoPage(std::string("<META NAME=\"wuVersion\" CONTENT=\"") + c.offered +
                             "\">");
        // Built from all three inputs, because the same pair of versions occurs under several
        // formats with different results.
        const std::string label = std::string(c.installed) + " -> " + c.offered + " format " +
                                  std::to_string(static_cast<int>(c.format));
        EXPECT_EQ(update.IsNewerVersion(), c.newer) << label;
        // Read after IsNewerVersion, since asking for the verdict is part of what may raise the
        // event.
        EXPECT_EQ(noUpdateFound, c.newer ? 0 : 1) << label;
    }
}

TEST(InfoPage, ProductAddressGetsTheSchemeWhenItLacksIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "http://"},
        {"example.com/info.html", "http://example.com/info.html"},
        {"HTTP://Example.com/Info.html", "HTTP://Example.com/Info.html"},
        {"https://example.com/", "http://https://example.com/"},
        {"http:/", "http://http:/"},
    };
    TWebUpdate update(nullptr);
    // The stored address carries the scheme even before anyone sets one.
    EXPECT_EQ(update.ProductInfo().URL(), "http://");
    for (const auto& [given, stored] : cases) {
        update.ProductInfo().SetURL(given);
        EXPECT_EQ(update.ProductInfo().URL(), stored) << given;
    }
}

TEST(InfoPage, SplitsAddressesIntoHostAndPath) {
    struct {
        const char* url;
        const char* host;
        const char* path;
    } const cases[] = {
        {"http://host.example/a/b.html", "host.example", "/a/b.html"},
        {"HTTP://Host/p", "Host", "/p"},
        {"host/p", "host", "/p"},
        {"http://host", "", "host"},
        {"http://host:8080/p", "host:8080", "/p"},
        {"https://host/p", "https:", "//host/p"},
    };
    TWebUpdate update(nullptr);
    for (const auto& c : cases) {
        std::string host = "stale";
        std::string path = "stale";
        update.SplitURL(c.url, host, path);
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

TEST(InfoPage, ConstructionGivesTheDescribedDefaults) {
    TWebUpdate update(nullptr);
    EXPECT_EQ(update.Version(), "1.2");
    // The setter accepts a value but the reported version stays the same, so callers cannot change
    // it.
    update.SetVersion("9.9");
    EXPECT_EQ(update.Version(), "1.2");
    EXPECT_EQ(update.Options(),
              (TUpdateOptions{TUpdateOption::uoRunUpdate, TUpdateOption::uoTerminate}));
    EXPECT_EQ(update.ProductInfo().Version, "1.0");
    EXPECT_EQ(update.ProductInfo().VersionFormat, TUpdateVersionFormat::vfStandard);
    const auto& tags = update.TagInfo();
    // Joining the eight names checks them in one comparison; the expected text has to keep this
    // same order.
    EXPECT_EQ(tags.Author + tags.Email + tags.ClientFileName + tags.Download + tags.ProductName +
                  tags.Redirection + tags.RunParameters + tags.Version,
              "wuAuthorwuEmailwuClientSideNamewuDownloadwuProductwuRedirection"
              "wuRunParameterswuVersion");
    EXPECT_EQ(update.InfoCaption().OkButton, "&OK");
    EXPECT_EQ(update.InfoCaption().CancelButton, "&Cancel");
    EXPECT_EQ(update.InfoCaption().CheckForUpdate, "C&heck for updates in the future");
    EXPECT_EQ(update.Total(), 0);
    EXPECT_TRUE(update.UserName().empty() && update.Password().empty());
}

TEST(InfoPage, ClientFileNameKeepsOnlyTheLastPathPart) {
    // The test run has to provide ZS_TEST_TMP, because a std::string cannot be built from a null
    // pointer.
    const std::string tmp = std::string(std::getenv("ZS_TEST_TMP")) + "/client-names";
    std::filesystem::create_directories(tmp);
    // Set before the names are asked for, as every non-empty expectation lies in this folder. The
    // value remains set for later tests in the same process.
    setenv("TMPDIR", tmp.c_str(), 1);
    // Both slash and backslash separate path parts, whatever the platform, so ../../../etc/passwd
    // is reduced to passwd and cannot leave the temporary folder. If the last part is empty, . or
    // .., there is no usable name and the whole result is empty, not just the folder.
    const std::pair<const char*, std::string> cases[] = {
        {"setup.bin", tmp + "/setup.bin"},
        {"dir/sub/setup.bin", tmp + "/setup.bin"},
        {"C:\\Programs\\Zelto\\setup.exe", tmp + "/setup.exe"},
        {"../../../etc/passwd", tmp + "/passwd"},
        {"/etc/profile", tmp + "/profile"},
        {"", ""},
        {"dir/", ""},
        {".", ""},
        {"..", ""},
        {"a/..", ""},
        {"a\\.", ""},
    };
    TWebUpdate update(nullptr);
    for (const auto& [pageValue, expected] : cases) {
        update.ParseInfoPage(std::string("<META NAME=\"wuClientSideName\" CONTENT=\"") + pageValue +
                             "\">");
        EXPECT_EQ(update.GetDefaultClientFileName(), expected) << pageValue;
    }
}

} // namespace
