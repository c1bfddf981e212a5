// A file deleted (or whose folder is removed) while a writer records into it: the run fails and
// names the file, in every format, instead of ending as if the sound had been kept.
#include "AuFlac.h"
#include "AuLame.h"
#include "AuOpus.h"
#include "AuSoundCard.h"
#include "AuWave.h"
#include "capture_test_support.h"
#include "mp3_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

using namespace std::chrono_literals;

struct TDeletedCase {
    const char* name;
    const char* extension;
    bool removeFolder; // the whole folder goes, not only the file
    std::function<TAuFileOut*(TComponent*)> make;
};

void PrintTo(const TDeletedCase& c, std::ostream* os) {
    *os << c.name;
}

class DeletedWhileRecording : public testing::TestWithParam<TDeletedCase> {};

TEST_P(DeletedWhileRecording, FailsNamingTheFile) {
    const TDeletedCase& c = GetParam();
    // Ten times real time: the planned 30 s would take 3 s.
    ScopedVirtualCapture devices("tone:freq=1000,amp=0.5,speed=10");
    const std::filesystem::path folder = mp3test::ScratchPath("deleted");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / (std::string("take.") + c.extension)).string();
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    in->SetBaseChannel(0);
    SetFormat(*in, 16, 2, 44100, 30);
    TAuFileOut* out = c.make(&owner);
    out->ConnectInput(in);
    out->SetFileName(path);
    int dones = 0;
    std::vector<std::string> errors;
    out->OnDone = [&dones](TComponent*) { ++dones; };
    out->OnThreadException = [&errors, out](TComponent*) {
        errors.push_back(out->ExceptionMessage);
    };
    out->Run();
    // Sound has reached the file.
    ASSERT_TRUE(PumpUntil([&] {
        std::error_code error;
        return std::filesystem::file_size(path, error) > 8192 && !error;
    })) << "nothing was written";
    if (c.removeFolder) {
        std::filesystem::remove_all(folder);
    } else {
        std::filesystem::remove(path);
    }
    ASSERT_TRUE(PumpUntil([&] { return dones == 1; }, 60s));
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_EQ(errors[0], "The file \"" + path +
                             "\" was deleted while recording; what was "
                             "recorded is lost.");
    EXPECT_EQ(out->ExceptionInfo.Cause, TFailureCause::FileDeleted);
    EXPECT_EQ(out->ExceptionInfo.Subject, path);
    EXPECT_LT(in->Position, in->Size) << "the run went on to its end";
    EXPECT_FALSE(std::filesystem::exists(path));
}

TAuFileOut* MakeWave(TComponent* owner, TWavType type, TCrashSafety safety) {
    auto* out = new TWaveOut(owner);
    out->SetWavType(type);
    out->SetCrashSafety(safety);
    return out;
}

const TDeletedCase kDeletedCases[] = {
    {"Wav", "wav", false, [](TComponent* o) { return MakeWave(o, wtPCM, TCrashSafety::Synced); }},
    {"WavWithoutCrashSafety", "wav", false,
     [](TComponent* o) { return MakeWave(o, wtPCM, TCrashSafety::Off); }},
    {"AdpcmFolderRemoved", "wav", true,
     [](TComponent* o) { return MakeWave(o, wtDVIADPCM, TCrashSafety::Headers); }},
    {"Mp3", "mp3", false, [](TComponent* o) -> TAuFileOut* { return new TMP3Out(o); }},
    {"Flac", "flac", false, [](TComponent* o) -> TAuFileOut* { return new TFlacOut(o); }},
    {"OpusFolderRemoved", "opus", true,
     [](TComponent* o) -> TAuFileOut* { return new TOpusOut(o); }},
};

INSTANTIATE_TEST_SUITE_P(Formats, DeletedWhileRecording, testing::ValuesIn(kDeletedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file moved within its file system keeps its data: the recording goes on under the new name
// and ends normally.
TEST(MovedWhileRecording, GoesOnUnderTheNewName) {
    ScopedVirtualCapture devices("tone:freq=1000,amp=0.5,speed=10");
    const std::filesystem::path folder = mp3test::ScratchPath("moved");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "take.flac").string();
    const std::string moved = (folder / "renamed.flac").string();
    TComponent owner(nullptr);
    auto* in = new TAudioIn(&owner);
    in->SetBaseChannel(0);
    SetFormat(*in, 16, 2, 44100, 2);
    auto* out = new TFlacOut(&owner);
    out->ConnectInput(in);
    out->SetFileName(path);
    int dones = 0;
    std::vector<std::string> errors;
    out->OnDone = [&dones](TComponent*) { ++dones; };
    out->OnThreadException = [&errors, out](TComponent*) {
        errors.push_back(out->ExceptionMessage);
    };
    out->Run();
    ASSERT_TRUE(PumpUntil([&] {
        std::error_code error;
        return std::filesystem::file_size(path, error) > 8192 && !error;
    }));
    std::filesystem::rename(path, moved);
    ASSERT_TRUE(PumpUntil([&] { return dones == 1; }, 60s));
    EXPECT_TRUE(errors.empty()) << errors[0];
    EXPECT_EQ(RunTool({"flac", "-t", "-s", moved}), 0);
    EXPECT_GE(std::stol(ToolOutput({"metaflac", "--show-total-samples", moved})), 2 * 44100);
}

} // namespace
