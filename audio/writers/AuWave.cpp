#include "AuWave.h"

#include "ImaAdpcmBlocks.h"
#include "Outcome.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace {

const char* const differentFormat = "Cannot append data in different audio format.";

// PCM steps move up to this many bytes from the input's buffer to the file.
constexpr std::int32_t pcmStepBytes = 16384;
// Most PCM data gathered for one write.
constexpr std::int64_t pcmBatchBytes = 256 * 1024;
// Appending to a file this long would give it RIFF sizes past 32 bits.
constexpr std::int64_t maxFileBytes = 0xFFFFFFFF;

// Whether an IMA ADPCM run with these input parameters can be written, or why not.
TOutcome<> CheckAdpcm(int bits, int channels, int blockSize) {
    if (bits != 16) {
        return Failed("Cannot encode 8 bit sound into ADPCM.");
    }
    if (channels != 1 && channels != 2) {
        return Failed("Cannot encode " + std::to_string(channels) +
                      "-channel sound into ADPCM: only mono and stereo can be encoded.");
    }
    if (!ImaAdpcm::BlockFits(blockSize, channels)) {
        const std::string size = std::to_string(blockSize);
        if (channels == 2) {
            return Failed("The ADPCM block size " + size +
                          " does not fit stereo sound: use a multiple of 8.");
        }
        return Failed(
            blockSize > ImaAdpcm::MaxMonoBlockBytes
                ? "The ADPCM block size " + size + " is too large for mono sound: use at most " +
                      std::to_string(ImaAdpcm::MaxMonoBlockBytes) + "."
                : "The ADPCM block size " + size + " is too small for mono sound: use at least 4.");
    }
    return {};
}

// "22050 Hz mono", with the sample width when it tells the two apart.
std::string SoundText(std::uint32_t rate, int bits, int channels, bool withBits) {
    const std::string layout = channels == 1   ? "mono"
                               : channels == 2 ? "stereo"
                                               : std::to_string(channels) + " channels";
    return std::to_string(rate) + " Hz " + (withBits ? std::to_string(bits) + "-bit " : "") +
           layout;
}

bool Printable(const std::uint8_t* bytes) {
    return std::all_of(bytes, bytes + 4, [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; });
}

} // namespace

TWaveOut::TWaveOut(TComponent* owner) : TAuFileOut(owner) {}

TWaveOut::~TWaveOut() {
    Shutdown();
}

void TWaveOut::SetWavType(TWavType value) {
    if (!Busy && (value == wtPCM || value == wtDVIADPCM)) {
        wavType_ = value;
    }
}

void TWaveOut::SetBlockSize(std::uint16_t value) {
    if (!Busy && value != 0 && value % 4 == 0) {
        blockSize_ = value;
    }
}

void TWaveOut::SetCrashSafety(TCrashSafety value) {
    if (!Busy) {
        crashSafety_ = value;
    }
}

// ---- Start of a run (main thread)

void TWaveOut::PrepareOutput() {
    EndOfInput = false;
    carried_ = 0;
    TAuInput* input = Input();
    if (input == nullptr) {
        throw EAuException("Input is not assigned");
    }
    const bool handedIn = StreamHandedIn();
    if (!handedIn && FileName().empty()) {
        throw EAuException("File name is not assigned.");
    }
    const bool appending = fileMode_ == foAppend && (handedIn || FileExists(FileName()));
    // Refuse what cannot be encoded before an existing file is emptied.
    if (!appending && wavType_ == wtDVIADPCM) {
        const auto encodable =
            CheckAdpcm(input->GetBitsPerSample(), input->GetChannels(), blockSize_);
        if (!encodable.Ok()) {
            throw EAuException(encodable.Reason());
        }
    }
    file_ = &OpenDestination(appending ? fmOpenReadWrite | fmShareExclusive : fmCreate);
    // The header uses the Size that the input sets when it opens.
    OpenInput();
    if (appending && file_->Size() > 0) {
        StartAppending();
    } else {
        StartNewFile();
    }
}

void TWaveOut::StartNewFile() {
    TAuInput& input = *OpenedInput();
    if (wavType_ == wtDVIADPCM) {
        const auto encodable =
            CheckAdpcm(input.GetBitsPerSample(), input.GetChannels(), blockSize_);
        if (!encodable.Ok()) {
            Refuse(encodable.Reason());
        }
        LeftIndex = 0;
        RightIndex = 0;
    }
    TNewWaveHeader header = NewWaveHeader(wavType_, input.GetChannels(),
                                          static_cast<std::uint32_t>(input.GetSampleRate()),
                                          input.GetBitsPerSample(), blockSize_, input.Size);
    if (file_->CanSeek()) {
        file_->SetPosition(0);
    } else {
        MarkSizesUnknown(header); // a stream's sizes cannot be fixed at the end
    }
    file_->WriteBuffer(header.Bytes.data(), static_cast<std::int64_t>(header.Bytes.size()));
    header_ = header.Info;
    announcedData_ = header.AnnouncedData;
    announcedFact_ = header.AnnouncedFact;
    StartData(header_.DataStartOffset);
}

void TWaveOut::StartAppending() {
    TAuInput& input = *OpenedInput();
    header_ = ReadWaveHeader(*file_);
    if (!Appendable(header_)) {
        Refuse(cannotAppendText);
    }
    // The existing file decides the encoding.
    wavType_ = header_.WavType;
    blockSize_ = header_.BlockAlign;
    const auto rate = static_cast<std::uint32_t>(input.GetSampleRate());
    const bool sameRateAndChannels =
        rate == header_.SampleRate && input.GetChannels() == header_.Channels;
    const bool sameBits = input.GetBitsPerSample() == header_.BitsPerSample;
    const auto refuseDifference = [&](bool withBits) {
        Refuse(std::string(differentFormat) + " The file is " +
               SoundText(header_.SampleRate, header_.BitsPerSample, header_.Channels, withBits) +
               ", the recording would be " +
               SoundText(rate, input.GetBitsPerSample(), input.GetChannels(), withBits) + ".");
    };
    if (wavType_ == wtPCM) {
        if (!sameRateAndChannels || !sameBits) {
            refuseDifference(!sameBits);
        }
    } else {
        if (input.GetBitsPerSample() != 16) {
            Refuse("Cannot encode 8 bit sound into ADPCM.");
        }
        if (!sameRateAndChannels) {
            refuseDifference(false);
        }
        // New blocks must decode with the sample count the file announces per block.
        if (!CheckAdpcm(16, header_.Channels, blockSize_).Ok() ||
            header_.SamplesPerBlock != ImaAdpcm::SamplesPerBlock(blockSize_, header_.Channels)) {
            Refuse(cannotAppendText);
        }
    }
    std::int64_t position = AppendPosition();
    const std::int32_t carried = wavType_ == wtPCM ? 0 : PartialLastBlock(position);
    if (carried > 0) {
        position -= blockSize_; // its sound is encoded again, followed by the new
    }
    if (OwnFile() != nullptr && position < file_->Size()) {
        OwnFile()->SetSize(position); // the pad byte after odd-length data goes
    }
    announcedData_ = -1;
    StartData(position);
    carried_ = static_cast<std::size_t>(carried);
}

// The sound of the file's last block when its sample count says that the block ends in padding:
// decoded into the start of samples_, with the block's step indices taken over. Gives the bytes
// of sound, 0 when the last block is whole (or the file does not say).
std::int32_t TWaveOut::PartialLastBlock(std::int64_t dataEnd) {
    const int channels = header_.Channels;
    const std::int64_t blocks = (dataEnd - header_.DataStartOffset) / blockSize_;
    if (header_.FactValueOffset < 0 || blocks == 0) {
        return 0;
    }
    std::uint8_t field[4];
    file_->SetPosition(header_.FactValueOffset);
    file_->ReadBuffer(field, 4);
    const std::int64_t frames =
        GetLE32(field) - (blocks - 1) * ImaAdpcm::SamplesPerBlock(blockSize_, channels);
    if (frames <= 0 || frames >= ImaAdpcm::SamplesPerBlock(blockSize_, channels)) {
        return 0;
    }
    std::vector<std::uint8_t> block(blockSize_);
    file_->SetPosition(dataEnd - blockSize_);
    file_->ReadBuffer(block.data(), blockSize_);
    samples_.resize(static_cast<std::size_t>(ImaAdpcm::InputBytesPerBlock(blockSize_, channels)));
    ImaAdpcm::DecodeBlock(block.data(), blockSize_, channels, static_cast<int>(frames),
                          samples_.data());
    // A file's block may carry any byte as its step index; the encoder takes 0 to 88, as the
    // decoder above read it.
    LeftIndex = std::min<std::uint8_t>(block[2], ImaAdpcm::MaxStepIndex);
    RightIndex =
        ImaAdpcm::IsStereo(channels) ? std::min<std::uint8_t>(block[6], ImaAdpcm::MaxStepIndex) : 0;
    return static_cast<std::int32_t>(frames * 2 * channels);
}

// Where the new data go: the physical end of the file, unless the file ends in the pad byte of
// odd-length data. Refuses a file whose data are followed by another chunk (the new data would
// land inside it) or end inside a frame or block.
std::int64_t TWaveOut::AppendPosition() {
    const std::int64_t fileLength = file_->Size();
    if (fileLength > maxFileBytes) {
        Refuse(cannotAppendText);
    }
    const std::int64_t dataStart = header_.DataStartOffset;
    const std::int64_t onDisk = fileLength - dataStart;
    const std::int64_t stated = header_.DataSize;
    std::int64_t position = fileLength;
    if (stated < onDisk) {
        if (stated % 2 == 1 && onDisk == stated + 1) {
            position = dataStart + stated;
        } else if (ChunkAt(dataStart + stated + stated % 2, fileLength)) {
            Refuse(cannotAppendText);
        }
    }
    const int unit =
        wavType_ == wtPCM ? std::max(1, header_.BitsPerSample / 8 * header_.Channels) : blockSize_;
    if ((position - dataStart) % unit != 0) {
        Refuse(cannotAppendText);
    }
    return position;
}

// Whether a chunk starts at `offset`: a readable identifier and a length that fits the file.
// A header that merely understates its data, as after a crash, is followed by samples instead.
bool TWaveOut::ChunkAt(std::int64_t offset, std::int64_t fileLength) {
    if (fileLength - offset < 8) {
        return false;
    }
    std::uint8_t bytes[8];
    file_->SetPosition(offset);
    file_->ReadBuffer(bytes, 8);
    return Printable(bytes) && offset + 8 + GetLE32(bytes + 4) <= fileLength;
}

// The header is in place and the stream stands at `dataEnd`: set up the steps.
void TWaveOut::StartData(std::int64_t dataEnd) {
    TAuInput& input = *OpenedInput();
    channels_ = input.GetChannels();
    const auto rate = static_cast<std::int64_t>(std::max(1, input.GetSampleRate()));
    TWavePacing pacing;
    if (wavType_ == wtPCM) {
        pacing.UnitBytes = std::max(1, input.GetBitsPerSample() / 8 * channels_);
        pacing.SecondBytes = rate * pacing.UnitBytes;
        pacing.StepBytes = pcmStepBytes;
        // Steps go out together, at most a second of audio at a time: one large write costs
        // the system far less than many small ones.
        pacing.BatchBytes =
            std::min<std::int64_t>(pacing.SecondBytes, pcmBatchBytes) / pcmStepBytes * pcmStepBytes;
        samples_.clear();
        block_.clear();
    } else {
        pacing.UnitBytes = blockSize_;
        const int samplesPerBlock = ImaAdpcm::SamplesPerBlock(blockSize_, channels_);
        pacing.SecondBytes = std::max<std::int64_t>(1, rate / samplesPerBlock) * blockSize_;
        // A step encodes up to a second: the encoder works on many blocks side by side, and the
        // sizes still follow within a second.
        const auto stepBlocks = std::clamp<std::int64_t>(rate / samplesPerBlock, 1, 128);
        pacing.StepBytes = stepBlocks * blockSize_;
        // Blocks go out together, at most a second of audio at a time: fewer system calls.
        pacing.BatchBytes =
            std::max<std::int64_t>(blockSize_, std::min<std::int64_t>(pacing.SecondBytes, 65536) /
                                                   blockSize_ * blockSize_);
        samples_.resize(
            static_cast<std::size_t>(ImaAdpcm::InputBytesPerBlock(blockSize_, channels_)));
        block_.resize(static_cast<std::size_t>(pacing.StepBytes));
    }
    if (file_->CanSeek()) {
        file_->SetPosition(dataEnd);
    } else {
        pacing.BatchBytes = 0; // a reader at the other end of a pipe gets each step as it comes
    }
    data_ = std::make_unique<TWaveData>(*file_, FileName(), header_, pacing, dataEnd, crashSafety_);
}

// Closes the input and frees the file, then raises: nothing has been written.
void TWaveOut::Refuse(const std::string& message) {
    std::exception_ptr ignored; // the refusal is what the caller needs to hear
    CloseInput(ignored);
    ReleaseStream();
    throw EAuException(message);
}

void TWaveOut::ReleaseStream() {
    data_.reset();
    ReleaseDestination();
    file_ = nullptr;
}

// ---- Steps and the end of a run (worker thread)

bool TWaveOut::OutputBlock(bool Abort) {
    if (!CanOutput) {
        return true;
    }
    if (Abort || EndOfInput || data_ == nullptr) {
        return false;
    }
    if (wavType_ == wtPCM) {
        return WritePcmStep();
    }
    WriteAdpcmStep();
    return true;
}

bool TWaveOut::WritePcmStep() {
    std::uint8_t* bytes = nullptr;
    std::int32_t count = pcmStepBytes;
    OpenedInput()->ReadData(bytes, count);
    if (count <= 0 || bytes == nullptr) {
        return false;
    }
    data_->Write(bytes, count);
    return true;
}

void TWaveOut::WriteAdpcmStep() {
    const auto wanted = static_cast<std::int32_t>(samples_.size());
    // Sound carried over from an appended file's partial last block begins the next block.
    auto got = static_cast<std::int32_t>(std::exchange(carried_, 0));
    if (got == 0) {
        // Whole blocks are encoded where the input holds them, without a copy, and go out
        // together.
        std::uint8_t* data = nullptr;
        std::int32_t count = wanted * static_cast<std::int32_t>(block_.size() / blockSize_);
        OpenedInput()->ReadData(data, count);
        if (data == nullptr || count <= 0) {
            EndOfInput = true;
            return;
        }
        const std::int32_t whole = count / wanted;
        if (whole > 0) {
            EncodeAdpcmBlocks(data, whole, block_.data());
            data_->Write(block_.data(), whole * blockSize_);
            data_->SetPadFrames(0);
        }
        got = count - whole * wanted;
        if (got == 0) {
            return;
        }
        // A block split across reads is gathered.
        std::copy_n(data + whole * wanted, got, samples_.begin());
    }
    // Whatever the input does not fill stays zero: a short last block is padded with silence.
    std::fill(samples_.begin() + got, samples_.end(), 0);
    while (got < wanted) {
        const std::int32_t n = OpenedInput()->CopyBytes(samples_.data() + got, wanted - got);
        if (n <= 0) {
            EndOfInput = true;
            break;
        }
        got += n;
    }
    if (got > 0) {
        WriteAdpcmBlock(got);
    }
}

void TWaveOut::EncodeAdpcmBlocks(const std::uint8_t* input, std::int32_t count,
                                 std::uint8_t* blocks) {
    std::array<TImaChannel, 2> state{{{LeftSample, LeftIndex}, {RightSample, RightIndex}}};
    ImaAdpcm::EncodeBlocks(input, count, blocks, blockSize_,
                           std::span(state).first(ImaAdpcm::IsStereo(channels_) ? 2 : 1));
    LeftSample = state[0].Sample;
    LeftIndex = state[0].Index;
    RightSample = state[1].Sample;
    RightIndex = state[1].Index;
}

// Encodes samples_, of which the first `filled` bytes are sound, into one block.
void TWaveOut::WriteAdpcmBlock(std::int32_t filled) {
    EncodeAdpcmBlocks(samples_.data(), 1, block_.data());
    data_->Write(block_.data(), blockSize_);
    const int frameBytes = 2 * channels_;
    data_->SetPadFrames(ImaAdpcm::SamplesPerBlock(blockSize_, channels_) -
                        (filled + frameBytes - 1) / frameBytes);
}

void TWaveOut::Checkpoint() {
    if (data_ != nullptr) {
        data_->Checkpoint();
    }
}

void TWaveOut::EncodeMonoBlock(const std::uint8_t* Samples, std::uint8_t* Block) {
    TImaChannel left{LeftSample, LeftIndex};
    ImaAdpcm::EncodeMonoBlock(Samples, Block, blockSize_, left);
    LeftSample = left.Sample;
    LeftIndex = left.Index;
}

void TWaveOut::EncodeStereoBlock(const std::uint8_t* Samples, std::uint8_t* Block) {
    TImaChannel left{LeftSample, LeftIndex};
    TImaChannel right{RightSample, RightIndex};
    ImaAdpcm::EncodeStereoBlock(Samples, Block, blockSize_, left, right);
    LeftSample = left.Sample;
    LeftIndex = left.Index;
    RightSample = right.Sample;
    RightIndex = right.Index;
}

// Fixes the sizes, then releases the file and the input even when that fails; the first
// failure is raised after everything is released.
void TWaveOut::FinishOutput() {
    std::exception_ptr failure;
    if (data_ != nullptr) {
        try {
            if (carried_ > 0) {
                // An append that got no step: the sound taken from the file goes back.
                WriteAdpcmBlock(static_cast<std::int32_t>(std::exchange(carried_, 0)));
            }
            data_->Finish(announcedData_, announcedFact_);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    ReleaseStream();
    CloseInput(failure);
    if (failure) {
        std::rethrow_exception(failure);
    }
}
