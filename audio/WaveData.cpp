/*
 * Appends sample data to a WAV stream and keeps the sizes in its header in step with it. Write
 * cuts the data at the 32-bit limit, passes it to WriteAll and lets RefreshIfDue rewrite the
 * header from time to time, so an interrupted recording stays readable nearly to its end. Finish
 * writes the final sizes, and a failed write recorded in writeFailed_ makes it trim the file
 * first.
 */
#include "WaveData.h"

#include "AuClasses.h"
#include "WaveHeader.h"

#include <algorithm>

namespace {

// RIFF sizes are 32-bit: the file may not grow past this, nor the sample count.
constexpr std::int64_t maxFileBytes = 0xFFFFFFFF;
constexpr std::int64_t maxFactCount = 0xFFFFFFFF;

} // namespace

TWaveData::TWaveData(TStream& stream, std::string fileName, const TWaveLayout& layout,
                     std::int64_t dataEnd, TCrashSafety safety)
    : stream_(stream), file_(dynamic_cast<TFileStream*>(&stream)), fileName_(std::move(fileName)),
      layout_(layout), dataEnd_(dataEnd), safety_(safety) {}

void TWaveData::Write(const std::uint8_t* data, std::int64_t count) {
    // The last whole unit that keeps the file within 32-bit sizes.
    const std::int64_t limit =
        layout_.DataStart +
        (maxFileBytes - layout_.DataStart) / layout_.UnitBytes * layout_.UnitBytes;
    // With DataStart 44 and 4-byte units the limit is 4294967292. What fits is still written
    // before the exception below; a dataEnd_ already past the limit gives 0.
    std::int64_t part = std::clamp<std::int64_t>(limit - dataEnd_, 0, count);
    if (FactCount(dataEnd_ - layout_.DataStart + count) > maxFactCount) {
        part = 0; // IMA ADPCM: the sample count would wrap first
    }
    const bool fits = part == count;
    if (part > 0) {
        WriteAll(data, part);
        dataEnd_ += part;
        RefreshIfDue();
    }
    if (!fits) {
        throw EAuException("The file \"" + fileName_ +
                           "\" has reached the 4 GB size limit of .wav files; the recording stops "
                           "there.");
    }
}

void TWaveData::WriteAll(const std::uint8_t* data, std::int64_t count) {
    std::int64_t moved = 0;
    try {
        moved = stream_.Write(data, count);
    } catch (...) {
        // Part of a unit may have reached the file; Finish cuts it off.
        writeFailed_ = true;
        throw;
    }
    if (moved != count) {
        writeFailed_ = true;
        throw EWriteError("Cannot write to file \"" + fileName_ +
                          "\": the disk is full or the file cannot grow.");
    }
}

// A step never adds more than StepBytes, so refreshing whenever the next step could carry the
// unrefreshed data past one second keeps the header at most one second behind at any moment.
void TWaveData::RefreshIfDue() {
    if (safety_ == TCrashSafety::Off) {
        return;
    }
    // A negative refreshedEnd_ makes the refresh due at once.
    if (refreshedEnd_ >= 0 && dataEnd_ - refreshedEnd_ + layout_.StepBytes <= layout_.SecondBytes) {
        return;
    }
    // The data goes out before the sizes that announce it.
    if (safety_ == TCrashSafety::Synced && file_ != nullptr) {
        file_->Flush();
    }
    WriteSizes(dataEnd_, static_cast<std::uint32_t>(FactCount(dataEnd_ - layout_.DataStart)));
    // WriteSizes leaves the position inside the header, and the next data must be appended.
    stream_.SetPosition(dataEnd_);
    refreshedEnd_ = dataEnd_;
}

void TWaveData::Finish(std::int64_t announcedData, std::uint32_t announcedFact) {
    std::int64_t fileLength = stream_.Size();
    if (writeFailed_ && file_ != nullptr) {
        const std::int64_t data = std::max<std::int64_t>(0, fileLength - layout_.DataStart);
        // With 4-byte units, 10 data bytes are cut to 8.
        const std::int64_t whole = layout_.DataStart + data - data % layout_.UnitBytes;
        if (whole < fileLength) {
            file_->SetSize(whole);
            fileLength = whole;
        }
    }
    const std::int64_t data = fileLength - layout_.DataStart;
    WriteSizes(fileLength,
               data == announcedData ? announcedFact : static_cast<std::uint32_t>(FactCount(data)));
}

void TWaveData::WriteSizes(std::int64_t fileLength, std::uint32_t factCount) {
    std::uint8_t field[4];
    // The RIFF size counts what follows its own field: at offset 4, a 1044-byte file gives 1036.
    PutLE32(field, static_cast<std::uint32_t>(fileLength - layout_.RiffSizeOffset - 4));
    stream_.SetPosition(layout_.RiffSizeOffset);
    WriteAll(field, 4);
    PutLE32(field, static_cast<std::uint32_t>(fileLength - layout_.DataStart));
    stream_.SetPosition(layout_.DataSizeOffset);
    WriteAll(field, 4);
    // A negative offset means there is no sample count field to fill.
    if (layout_.FactOffset >= 0) {
        PutLE32(field, factCount);
        stream_.SetPosition(layout_.FactOffset);
        WriteAll(field, 4);
    }
}

std::int64_t TWaveData::FactCount(std::int64_t dataBytes) const {
    return dataBytes / layout_.UnitBytes * layout_.SamplesPerBlock;
}
