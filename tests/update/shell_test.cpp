/*
 * Checks how targets and programs are started and which temporary folder is chosen. A recording
 * launcher first shows the argument list that ShellOpen builds; later tests go through the real
 * start with small scripts, one of them standing in for xdg-open through PATH. An empty Reason
 * means success throughout. The launcher and PATH are process-wide, so each test that changes them
 * puts them back.
 */
#include "Shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string ScratchFolder(const std::string& name) {
    const std::string folder = std::string(std::getenv("ZS_TEST_TMP")) + "/shell-" + name;
    // Cleared first, so a file found afterwards was made by this run.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(Shell, OpenHandsTheOneTargetToXdgOpen) {
    std::vector<std::vector<std::string>> calls;
    SetShellLauncher([&](const std::vector<std::string>& argv) -> TOutcome<> {
        calls.push_back(argv);
        return {};
    });
    EXPECT_EQ(ShellOpen("/tmp/update file.bin").Reason(), "");
    // A leading hyphen would make xdg-open read the target as an option; ./-rf names the same file
    // without that.
    EXPECT_EQ(ShellOpen("-rf").Reason(), "");
    EXPECT_EQ(ShellOpen("http://updates.test/zeltosonaro.php").Reason(), "");
    // Clears the recorder, which refers to a local variable, and lets the following tests start
    // real programs.
    SetShellLauncher({});
    const std::vector<std::vector<std::string>> expected{
        {"xdg-open", "/tmp/update file.bin"},
        {"xdg-open", "./-rf"},
        {"xdg-open", "http://updates.test/zeltosonaro.php"}};
    EXPECT_EQ(calls, expected);
}

TEST(Shell, LaunchPassesArgumentsLiterallyAndReportsAMissingProgram) {
    const std::string folder = ScratchFolder("spawn");
    const std::string script = folder + "/record.sh";
    const std::string out = folder + "/args.txt";
    {
        // The inner block closes the script before it runs; Linux refuses to execute a file still
        // open for writing.
        std::ofstream file(script);
        file << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << out << "\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Would create the file pwned if any shell interpreted the arguments; the same goes for $HOME,
    // which must arrive unexpanded.
    const std::string hostile = "; touch " + folder + "/pwned";
    ASSERT_EQ(Launch({script, "two words", hostile, "$HOME"}, 30000).Reason(), "");
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "two words\n" + hostile + "\n$HOME\n");
    EXPECT_FALSE(std::filesystem::exists(folder + "/pwned"));

    EXPECT_NE(Launch({folder + "/no-such-program"}).Reason(), "");
    EXPECT_NE(Launch({}).Reason(), "");
}

// xdg-open fails with a status of its own (2: no such file, 3: no handler, 4: the action
// failed); a failure at once is the caller's to report. One that keeps running counts as started.
TEST(Shell, OpenReportsTheOpenersFailure) {
    const std::string folder = ScratchFolder("opener");
    {
        std::ofstream file(folder + "/xdg-open");
        file << "#!/bin/sh\n[ \"$#\" = 1 ] || exit 1\ncase \"$1\" in\n"
                "*fails*) exit 4 ;;\n*slow*) exec sleep 2 ;;\nesac\n";
    }
    std::filesystem::permissions(folder + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH");
    setenv("PATH", (folder + ":" + path).c_str(), 1);
    EXPECT_EQ(ShellOpen("/tmp/update.deb").Reason(), "");
    EXPECT_EQ(ShellOpen("/tmp/fails.deb").Reason(), "xdg-open ended with status 4");
    // The script sleeps for 2 seconds but the wait lasts only 100 ms, so this is the case of an
    // opener still running.
    EXPECT_EQ(Launch({"xdg-open", "/tmp/slow.deb"}, 100).Reason(), "");
    setenv("PATH", path.c_str(), 1);
}

TEST(Shell, TempFolderComesFromTmpdirElseTmp) {
    const std::string folder = ScratchFolder("tmpdir");
    setenv("TMPDIR", folder.c_str(), 1);
    // The result ends in exactly one slash, whether or not TMPDIR has one; callers can append a
    // name directly.
    EXPECT_EQ(TempFolder(), folder + "/");
    setenv("TMPDIR", (folder + "/").c_str(), 1);
    EXPECT_EQ(TempFolder(), folder + "/");
    // A folder that does not exist is passed over for /tmp/ and not created.
    setenv("TMPDIR", (folder + "/missing").c_str(), 1);
    EXPECT_EQ(TempFolder(), "/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(TempFolder(), "/tmp/");
}

} // namespace
