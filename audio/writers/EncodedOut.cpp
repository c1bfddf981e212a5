/*
 * Carries a run of an encoding writer from its checks to its release. StartRun refuses bad
 * settings before anything is opened, OutputBlock then passes input blocks to the derived class's
 * Encode, and FinishOutput completes the file and frees what the run held. Encoder output reaches
 * the file through WriteEncoded; when a library callback sits in between, the exception waits in
 * writeFailure_ until RaiseWriteFailure.
 */
#include "EncodedOut.h"

#include <string>
#include <utility>

namespace {

// The most asked of the input per step, 4096 frames of 16-bit stereo; the input may give less.
constexpr std::int32_t blockBytes = 16384;

} // namespace

TEncodedOut::TEncodedOut(TComponent* owner, std::size_t tagBytes)
    : TAuFileOut(owner), tagBytes_(tagBytes) {}

void TEncodedOut::SetTags(const TRecordingTags& value) {
    if (!Busy) {
        tags_ = value;
    }
}

TAuInput& TEncodedOut::StartRun(const char* format) {
    TAuInput* input = Input();
    if (input == nullptr) {
        throw EAuException("Input is not assigned");
    }
    const int bits = input->GetBitsPerSample();
    const int channels = input->GetChannels();
    if ((bits != 8 && bits != 16) || (channels != 1 && channels != 2)) {
        throw EAuException(std::string("The ") + format +
                           " writer takes 8 or 16 bits per sample and 1 or 2 channels; the input "
                           "gives " +
                           std::to_string(bits) + " bits and " + std::to_string(channels) +
                           " channels.");
    }
    if (!StreamHandedIn() && FileName().empty()) {
        throw EAuException("File name is not assigned.");
    }
    // The texts filled in (a file's name, the date) are short and made valid; the limit is on
    // what was set.
    const TRecordingTags toWrite = TagsToWrite(tags_);
    if (const auto fault = toWrite.Fault(tagBytes_)) {
        throw EAuException(std::string("The ") + format + " tag " + fault->first + " " +
                           fault->second + "; the file was not touched.");
    }
    // Kept apart from tags_, so a title or date filled in for this file does not stick for the
    // next run.
    runTags_ = toWrite.CompletedFor(FileName());
    OpenDestination(fmCreate);
    return OpenInput();
}

bool TEncodedOut::OutputBlock(bool Abort) {
    // True without reading: the step does nothing, but the input is not reported as ended.
    if (!CanOutput) {
        return true;
    }
    if (Abort) {
        return false;
    }
    std::uint8_t* block = nullptr;
    std::int32_t bytes = blockBytes;
    OpenedInput()->ReadData(block, bytes);
    if (bytes <= 0 || block == nullptr) {
        return false;
    }
    CheckDestination();
    Encode(block, bytes);
    return true;
}

void TEncodedOut::FinishOutput() {
    std::exception_ptr failure;
    try {
        CompleteFile();
        CheckDestination();
    } catch (...) {
        failure = std::current_exception();
    }
    ReleaseEncoder();
    // A failure not raised by now must not reach the next run: WriteFromLibrary keeps the first it
    // meets and would hold on to this one.
    writeFailure_ = nullptr;
    ReleaseDestination();
    CloseInput(failure);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TEncodedOut::WriteEncoded(const void* data, std::int64_t bytes) {
    if (bytes <= 0) {
        return;
    }
    std::int64_t written = 0;
    try {
        written = Stream->Write(data, bytes);
    } catch (const Exception& e) {
        throw EAuException(e.Message(), e.Info());
    }
    if (written != bytes) {
        throw EAuException("Cannot write to file \"" + FileName() + "\". Only " +
                               std::to_string(written) + " of " + std::to_string(bytes) +
                               " bytes were written; the disk may be full.",
                           {TFailureCause::NoSpace, FileName()});
    }
}

bool TEncodedOut::WriteFromLibrary(const void* data, std::int64_t bytes) noexcept {
    try {
        WriteEncoded(data, bytes);
        return true;
    } catch (...) {
        // Only the first is kept: if the library calls again after a failure, the later error must
        // not hide the cause.
        if (!writeFailure_) {
            writeFailure_ = std::current_exception();
        }
        return false;
    }
}

void TEncodedOut::RaiseWriteFailure() {
    if (writeFailure_) {
        // Emptied before the throw, so a second call returns quietly.
        std::rethrow_exception(std::exchange(writeFailure_, nullptr));
    }
}
