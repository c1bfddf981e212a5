#include "WaveData.h"

#include "AuClasses.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace {

// RIFF sizes are 32-bit: the file may not grow past this, nor the sample count.
constexpr std::int64_t maxFileBytes = 0xFFFFFFFF;
constexpr std::int64_t maxFactCount = 0xFFFFFFFF;
// Syncs before a size refresh come no closer together than this on the wall clock. Shorter than
// a second, so that in a recording every refresh (one per second of audio) is synced.
constexpr auto minSyncInterval = std::chrono::milliseconds(500);

} // namespace

TWaveData::TWaveData(TStream& stream, std::string fileName, const TWaveHeaderInfo& header,
                     const TWavePacing& pacing, std::int64_t dataEnd, TCrashSafety safety)
    : stream_(stream), rewritable_(stream.CanSeek()), file_(dynamic_cast<TFileStream*>(&stream)),
      fileName_(std::move(fileName)), header_(header), pacing_(pacing), dataEnd_(dataEnd),
      writtenEnd_(dataEnd), safety_(safety) {
    batch_.reserve(static_cast<std::size_t>(pacing_.BatchBytes));
}

void TWaveData::Write(const std::uint8_t* data, std::int64_t count) {
    // The last whole unit that keeps the file within 32-bit sizes.
    const std::int64_t limit =
        rewritable_ ? header_.DataStartOffset + (maxFileBytes - header_.DataStartOffset) /
                                                    pacing_.UnitBytes * pacing_.UnitBytes
                    : std::numeric_limits<std::int64_t>::max();
    std::int64_t part = std::clamp<std::int64_t>(limit - dataEnd_, 0, count);
    if (rewritable_ && FactCount(dataEnd_ - header_.DataStartOffset + count) > maxFactCount) {
        part = 0; // IMA ADPCM: the sample count would wrap first
    }
    const bool fits = part == count;
    if (pacing_.BatchBytes > 0) {
        batch_.insert(batch_.end(), data, data + part);
    } else if (part > 0) {
        WriteAll(data, part);
        writtenEnd_ += part;
    }
    dataEnd_ += part;
    const bool refresh = RefreshDue();
    if (refresh || !fits ||
        static_cast<std::int64_t>(batch_.size()) + pacing_.StepBytes > pacing_.BatchBytes) {
        WriteBatch();
    }
    if (refresh) {
        Refresh();
    }
    if (file_ != nullptr && dataEnd_ >= nextDeletionCheck_) {
        nextDeletionCheck_ = dataEnd_ + pacing_.SecondBytes;
        CheckNotDeleted(*file_);
    }
    if (!fits) {
        throw EAuException("The file \"" + fileName_ +
                               "\" has reached the 4 GB size limit of .wav files; the recording "
                               "stops there.",
                           {TFailureCause::FileTooLarge, fileName_});
    }
}

void TWaveData::Checkpoint() {
    WriteBatch();
    if (safety_ != TCrashSafety::Off && rewritable_) {
        Refresh();
    }
}

void TWaveData::WriteAll(const std::uint8_t* data, std::int64_t count) {
    std::int64_t moved = 0;
    try {
        moved = stream_.Write(data, count);
    } catch (...) {
        writeFailed_ = true;
        throw;
    }
    if (moved != count) {
        writeFailed_ = true;
        throw EWriteError("Cannot write to file \"" + fileName_ +
                              "\": the disk is full or the file cannot grow.",
                          {TFailureCause::NoSpace, fileName_});
    }
}

void TWaveData::WriteBatch() {
    if (batch_.empty()) {
        return;
    }
    const auto count = static_cast<std::int64_t>(batch_.size());
    try {
        WriteAll(batch_.data(), count);
    } catch (...) {
        batch_.clear(); // what failed to go out is lost; the end cuts back to whole units
        throw;
    }
    batch_.clear();
    writtenEnd_ += count;
}

// A step never adds more than StepBytes, so refreshing whenever the next step could carry the
// unrefreshed data past one second keeps the header at most one second behind at any moment.
bool TWaveData::RefreshDue() const {
    if (safety_ == TCrashSafety::Off || !rewritable_) {
        return false;
    }
    return refreshedEnd_ < 0 || dataEnd_ - refreshedEnd_ + pacing_.StepBytes > pacing_.SecondBytes;
}

void TWaveData::Refresh() {
    // Only the sync waits for the wall clock: a burst written at once still gets its sizes.
    if (safety_ == TCrashSafety::Synced && file_ != nullptr &&
        std::chrono::steady_clock::now() - lastSync_ >= minSyncInterval) {
        file_->Flush();
        lastSync_ = std::chrono::steady_clock::now();
    }
    WriteSizes(writtenEnd_, writtenEnd_,
               static_cast<std::uint32_t>(FactCount(writtenEnd_ - header_.DataStartOffset)));
    stream_.SetPosition(writtenEnd_);
    refreshedEnd_ = writtenEnd_;
}

void TWaveData::Finish(std::int64_t announcedData, std::uint32_t announcedFact) {
    std::exception_ptr failure;
    try {
        WriteBatch();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!rewritable_) {
        // Nothing to fix: the header says "to the end", and a pad byte would be read as sound.
        if (failure) {
            std::rethrow_exception(failure);
        }
        return;
    }
    std::int64_t fileLength = stream_.Size();
    if (writeFailed_ && file_ != nullptr) {
        const std::int64_t data = std::max<std::int64_t>(0, fileLength - header_.DataStartOffset);
        const std::int64_t whole = header_.DataStartOffset + data - data % pacing_.UnitBytes;
        if (whole < fileLength) {
            file_->SetSize(whole);
            fileLength = whole;
        }
    }
    const std::int64_t data = fileLength - header_.DataStartOffset;
    std::int64_t riffEnd = fileLength;
    if (data % 2 == 1 && fileLength < maxFileBytes) {
        // A chunk of odd length is followed by a pad byte, counted by RIFF but not by the chunk.
        try {
            stream_.SetPosition(fileLength);
            const std::uint8_t pad = 0;
            WriteAll(&pad, 1);
            riffEnd = fileLength + 1;
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    WriteSizes(riffEnd, fileLength,
               data == announcedData ? announcedFact : static_cast<std::uint32_t>(FactCount(data)));
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (file_ != nullptr) {
        CheckNotDeleted(*file_);
    }
}

void TWaveData::WriteSizes(std::int64_t riffEnd, std::int64_t dataEnd, std::uint32_t factCount) {
    std::uint8_t field[4];
    if (header_.RiffSizeOffset >= 0) {
        PutLE32(field, static_cast<std::uint32_t>(riffEnd - header_.RiffSizeOffset - 4));
        stream_.SetPosition(header_.RiffSizeOffset);
        WriteAll(field, 4);
    }
    PutLE32(field, static_cast<std::uint32_t>(dataEnd - header_.DataStartOffset));
    stream_.SetPosition(header_.DataSizeOffset);
    WriteAll(field, 4);
    if (header_.FactValueOffset >= 0) {
        PutLE32(field, factCount);
        stream_.SetPosition(header_.FactValueOffset);
        WriteAll(field, 4);
    }
}

std::int64_t TWaveData::FactCount(std::int64_t dataBytes) const {
    const std::int64_t count = dataBytes / pacing_.UnitBytes * header_.SamplesPerBlock;
    return dataBytes >= dataEnd_ - header_.DataStartOffset ? count - padFrames_ : count;
}
