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

// One recording from a tone device at ten times real time into `folder`/`file`.
struct TRecording {
    TRecording(const std::string& folderName, const std::string& file, int seconds,
               const std::function<TAuFileOut*(TComponent*)>& make)
        : devices("tone:freq=1000,amp=0.5,speed=10"), folder(mp3test::ScratchPath(folderName)),
          path((folder / file).string()) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        in = new TAudioIn(&owner);
        in->SetBaseChannel(0);
        SetFormat(*in, 16, 2, 44100, seconds);
        out = make(&owner);
        out->ConnectInput(in);
        out->SetFileName(path);
        out->OnDone = [this](TComponent*) { ++dones; };
        out->OnThreadException = [this](TComponent*) { errors.push_back(out->ExceptionMessage); };
        out->Run();
    }
    // Sound has reached the file.
    bool SoundInFile() const {
        return PumpUntil([&] {
            std::error_code error;
            return std::filesystem::file_size(path, error) > 8192 && !error;
        });
    }
    bool Ended() const {
        return PumpUntil([&] { return dones == 1; }, 60s);
    }

    ScopedVirtualCapture devices;
    std::filesystem::path folder;
    std::string path;
    TComponent owner{nullptr};
    TAudioIn* in = nullptr;
    TAuFileOut* out = nullptr;
    int dones = 0;
    std::vector<std::string> errors;
};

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
    // The planned 30 s would take 3 s.
    TRecording run("deleted", std::string("take.") + c.extension, 30, c.make);
    ASSERT_TRUE(run.SoundInFile()) << "nothing was written";
    if (c.removeFolder) {
        std::filesystem::remove_all(run.folder);
    } else {
        std::filesystem::remove(run.path);
    }
    ASSERT_TRUE(run.Ended());
    ASSERT_EQ(run.errors.size(), 1U);
    EXPECT_EQ(run.errors[0], "The file \"" + run.path +
                                 "\" was deleted while recording; what was recorded is lost.");
    EXPECT_EQ(run.out->ExceptionInfo.Cause, TFailureCause::FileDeleted);
    EXPECT_EQ(run.out->ExceptionInfo.Subject, run.path);
    EXPECT_LT(run.in->Position, run.in->Size) << "the run went on to its end";
    EXPECT_FALSE(std::filesystem::exists(run.path));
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
                         [](const auto& test) { return std::string(test.param.name); });

// A file moved within its file system keeps its data: the recording goes on under the new name
// and ends normally.
TEST(MovedWhileRecording, GoesOnUnderTheNewName) {
    TRecording run("moved", "take.flac", 2,
                   [](TComponent* o) -> TAuFileOut* { return new TFlacOut(o); });
    ASSERT_TRUE(run.SoundInFile());
    const std::string moved = (run.folder / "renamed.flac").string();
    std::filesystem::rename(run.path, moved);
    ASSERT_TRUE(run.Ended());
    EXPECT_TRUE(run.errors.empty()) << run.errors[0];
    EXPECT_EQ(RunTool({"flac", "-t", "-s", moved}), 0);
    EXPECT_GE(std::stol(ToolOutput({"metaflac", "--show-total-samples", moved})), 2 * 44100);
}

} // namespace
