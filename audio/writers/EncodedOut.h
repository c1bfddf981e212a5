#pragma once

#include "AuClasses.h"
#include "RecordingTags.h"

#include <cstddef>
#include <cstdint>
#include <exception>

// A writer whose file holds what an encoder library makes of its input (MP3, FLAC, Opus). The
// run's frame is here: opening the file and the input, reading blocks, finishing in one place;
// each writer sets up, feeds, completes and frees its own encoder. The recording's tags are kept
// here too, and checked before a run touches its file.
//
// Main thread: PrepareOutput (inside Run). Worker thread: OutputBlock, FinishOutput and the
// hooks they call.
class TEncodedOut : public TAuFileOut {
  public:
    // `tagBytes`: how much text the format's tags hold together (see RecordingTags.h).
    TEncodedOut(TComponent* owner, std::size_t tagBytes);

    const TRecordingTags& Tags() const { return tags_; }
    // Ignored while Busy. An empty title or date is filled in when a run starts.
    void SetTags(const TRecordingTags& value);

    // Reads one block of the input and hands it to Encode; false at the end of the input.
    bool OutputBlock(bool Abort) final;
    // Completes the file (CompleteFile), frees the encoder, the file and the input, each even
    // when an earlier step failed, and then raises the first failure.
    void FinishOutput() final;

  protected:
    // The start of every PrepareOutput: checks that the input gives what `format` encodes (8 or
    // 16 bits, 1 or 2 channels), that a file is named and that the run's tags fit the format;
    // only then creates the file and opens the input.
    TAuInput& StartRun(const char* format);
    // The tags of the run under way: completed for its file, checked.
    const TRecordingTags& RunTags() const { return runTags_; }
    // The texts a run's file carries, from the tags as set; a writer with texts of its own puts
    // them in here, so that they are checked as well.
    virtual TRecordingTags TagsToWrite(const TRecordingTags& tags) const { return tags; }
    // One block of the input's bytes; it may end inside a frame or a sample.
    virtual void Encode(const std::uint8_t* block, std::int32_t bytes) = 0;
    // Flushes the encoder into the file and completes it; nothing when the run's encoder was
    // never set up.
    virtual void CompleteFile() = 0;
    // Frees what the run's encoder holds. Raises nothing.
    virtual void ReleaseEncoder() = 0;

    // Writes encoder output to the file. Raises EAuException naming the file on a failed or
    // short write (a short write means the disk is full).
    void WriteEncoded(const void* data, std::int64_t bytes);
    // WriteEncoded for a library's write callback, through which nothing may be thrown: false
    // when it failed, and the first failure waits for RaiseWriteFailure.
    bool WriteFromLibrary(const void* data, std::int64_t bytes) noexcept;
    // Raises the failure a library's write kept, if any, once.
    void RaiseWriteFailure();

  private:
    const std::size_t tagBytes_;
    TRecordingTags tags_;
    TRecordingTags runTags_;
    std::exception_ptr writeFailure_;
};
