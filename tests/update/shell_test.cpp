#include "Shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string ScratchFolder(const std::string& name) {
    const std::string folder = std::string(std::getenv("ZS_TEST_TMP")) + "/shell-" + name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

TEST(Shell, SplitsParametersWithoutInterpretingThem) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {}},
        {"   ", {}},
        {"/silent", {"/silent"}},
        {" -a  -b\t-c ", {"-a", "-b", "-c"}},
        {"--dir \"C:\\Program Files\\Zelto\"", {"--dir", "C:\\Program Files\\Zelto"}},
        {"\"\"", {""}},
        {"$(rm -rf /) ; `id` | x", {"$(rm", "-rf", "/)", ";", "`id`", "|", "x"}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(SplitParameters(text), expected) << text;
    }
}

TEST(Shell, OpenHandsTheTargetAndParametersToXdgOpenAsAVector) {
    std::vector<std::vector<std::string>> calls;
    SetShellLauncher([&](const std::vector<std::string>& argv) {
        calls.push_back(argv);
        return true;
    });
    EXPECT_TRUE(ShellOpen("/tmp/update file.bin", "/silent \"a b\""));
    EXPECT_TRUE(ShellOpen("-rf"));
    EXPECT_TRUE(ShellOpen("http://updates.test/zeltosonaro.php"));
    SetShellLauncher({});
    const std::vector<std::vector<std::string>> expected{
        {"xdg-open", "/tmp/update file.bin", "/silent", "a b"},
        {"xdg-open", "./-rf"},
        {"xdg-open", "http://updates.test/zeltosonaro.php"}};
    EXPECT_EQ(calls, expected);
}

TEST(Shell, SpawnPassesArgumentsLiterallyAndReportsAMissingProgram) {
    const std::string folder = ScratchFolder("spawn");
    const std::string script = folder + "/record.sh";
    const std::string out = folder + "/args.txt";
    {
        std::ofstream file(script);
        file << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << out
             << ".part\"\nmv \"" << out << ".part\" \"" << out << "\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string hostile = "; touch " + folder + "/pwned";
    ASSERT_TRUE(SpawnDetached({script, "two words", hostile, "$HOME"}));
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "two words\n" + hostile + "\n$HOME\n");
    EXPECT_FALSE(std::filesystem::exists(folder + "/pwned"));

    EXPECT_FALSE(SpawnDetached({folder + "/no-such-program"}));
    EXPECT_FALSE(SpawnDetached({}));
}

TEST(Shell, TempFolderComesFromTmpdirElseTmp) {
    const std::string folder = ScratchFolder("tmpdir");
    setenv("TMPDIR", folder.c_str(), 1);
    EXPECT_EQ(TempFolder(), folder + "/");
    setenv("TMPDIR", (folder + "/").c_str(), 1);
    EXPECT_EQ(TempFolder(), folder + "/");
    setenv("TMPDIR", (folder + "/missing").c_str(), 1);
    EXPECT_EQ(TempFolder(), "/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(TempFolder(), "/tmp/");
}

} // namespace
