#include "ImaAdpcmBlocks.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#if defined(__x86_64__)
// GCC 12 takes the undefined source operand inside its unmasked AVX-512 intrinsics for an
// uninitialised variable: a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace {

std::int16_t SampleAt(const std::uint8_t* at) {
    return static_cast<std::int16_t>(at[0] | (at[1] << 8));
}

void EncodeOneByOne(const std::uint8_t* samples, int count, std::uint8_t* blocks, int blockSize,
                    std::span<TImaChannel> state) {
    const auto inputBytes = ImaAdpcm::InputBytesPerBlock(blockSize, static_cast<int>(state.size()));
    for (int j = 0; j < count; ++j) {
        const std::uint8_t* input = samples + static_cast<std::ptrdiff_t>(j) * inputBytes;
        std::uint8_t* block = blocks + static_cast<std::ptrdiff_t>(j) * blockSize;
        state[0].Sample = SampleAt(input);
        if (state.size() == 2) {
            state[1].Sample = SampleAt(input + 2);
            ImaAdpcm::EncodeStereoBlock(input + 4, block, blockSize, state[0], state[1]);
        } else {
            ImaAdpcm::EncodeMonoBlock(input + 2, block, blockSize, state[0]);
        }
    }
}

#if defined(__x86_64__)

// Each channel of a block is a serial chain: a sample's code depends on the predictor and the
// step that the sample before left, and a block starts from the step index on which the block
// before ended. One chain leaves most of a core idle, so the blocks are encoded side by side, 16
// chains to a vector register, each from a guessed start index. A block's bytes are kept once
// its guess proves to be the index its predecessor really ended on; the others are encoded
// again from better guesses until every block is settled. Predictor trajectories that start
// apart rarely meet again exactly, so a wrong guess costs the whole block, not a few samples.

// One channel of one block, encoded from a start index that may be a guess.
struct TChain {
    const std::uint8_t* input; // its samples after the first, 16-bit little-endian, in a row
    std::int32_t output;       // byte offset of its first 4 code bytes in the blocks
    std::int32_t predictor;    // in: the block's first sample; out: the last predictor
    std::int32_t index;        // in: the start index; out: the end index
};

// How the chains of one pass lie in the blocks.
struct TChainShape {
    int codes;       // codes per chain, a multiple of 8
    int groupStride; // block bytes from one of a chain's 4-byte groups of codes to the next
};

enum class TCodes { Store, Drop };

// The step sizes as 16-bit words in three registers of 32, the last padded: the step of a sample
// comes from the one before, and a lookup within registers keeps memory off that path.
constexpr std::array<std::int16_t, 96> StepWords() {
    std::array<std::int16_t, 96> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<std::int16_t>(
            ImaAdpcm::StepTable[std::min(i, ImaAdpcm::StepTable.size() - 1)]);
    }
    return words;
}
alignas(64) constexpr std::array<std::int16_t, 96> stepWords = StepWords();

// The step table in registers: entries 0-31, 32-63 and 64 on.
struct TSteps {
    __m512i below32;
    __m512i below64;
    __m512i from64;
};

// Up to 16 chains, one to each 32-bit lane.
struct TLanes {
    int count;
    std::array<const std::uint8_t*, 16> input; // a lane without a chain reads the first one's
    __mmask16 active;
    __m512i output;
    __m512i predictor;
    __m512i index;
    __m512i step;
    __m512i codes;      // the last 8 codes, the earliest in the low 4 bits
    __m256i samples[8]; // the next 8 samples of the 16 lanes
};

[[gnu::target("avx512f,avx512bw")]] inline __m512i StepOf(__m512i index, const TSteps& steps) {
    // Word lookups: the low word of each lane holds the index, the high word is cleared.
    const __mmask32 lowWords = 0x55555555;
    const __m512i below64 =
        _mm512_maskz_permutex2var_epi16(lowWords, steps.below32, index, steps.below64);
    const __m512i from64 = _mm512_maskz_permutexvar_epi16(lowWords, index, steps.from64);
    return _mm512_mask_mov_epi32(below64, _mm512_cmpge_epi32_mask(index, _mm512_set1_epi32(64)),
                                 from64);
}

[[gnu::target("avx512f,avx512bw")]] void LoadLanes(TLanes& l, const TChain* chains, int count,
                                                   const TSteps& steps) {
    alignas(64) std::array<std::int32_t, 16> output{};
    alignas(64) std::array<std::int32_t, 16> predictor{};
    alignas(64) std::array<std::int32_t, 16> index{};
    for (int i = 0; i < 16; ++i) {
        const TChain& chain = chains[i < count ? i : 0];
        l.input[i] = chain.input;
        output[i] = chain.output;
        predictor[i] = chain.predictor;
        index[i] = chain.index;
    }
    l.count = count;
    l.active = static_cast<__mmask16>((1U << count) - 1);
    l.output = _mm512_load_si512(output.data());
    l.predictor = _mm512_load_si512(predictor.data());
    l.index = _mm512_load_si512(index.data());
    l.step = StepOf(l.index, steps);
    l.codes = _mm512_setzero_si512();
}

[[gnu::target("avx512f,avx512bw")]] void StoreLanes(const TLanes& l, TChain* chains) {
    alignas(64) std::array<std::int32_t, 16> predictor{};
    alignas(64) std::array<std::int32_t, 16> index{};
    _mm512_store_si512(predictor.data(), l.predictor);
    _mm512_store_si512(index.data(), l.index);
    for (int i = 0; i < l.count; ++i) {
        chains[i].predictor = predictor[i];
        chains[i].index = index[i];
    }
}

// The 8 samples `offset` bytes into each lane's row, turned so that each register holds one sample
// of all 16: a gather per sample would cost more than the encoding.
[[gnu::target("avx512f,avx512bw")]] void LoadSamples(TLanes& l, std::size_t offset) {
    __m256i r[8];
    for (int i = 0; i < 8; ++i) {
        r[i] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(l.input[i + 8] + offset),
                                   reinterpret_cast<const __m128i*>(l.input[i] + offset));
    }
    // An 8 × 8 transpose of 16-bit samples in each 128-bit half: lanes 0-7 low, 8-15 high.
    __m256i a[8];
    for (int i = 0; i < 4; ++i) {
        a[2 * i] = _mm256_unpacklo_epi16(r[2 * i], r[2 * i + 1]);
        a[2 * i + 1] = _mm256_unpackhi_epi16(r[2 * i], r[2 * i + 1]);
    }
    __m256i b[8];
    for (int i = 0; i < 2; ++i) {
        for (int h = 0; h < 2; ++h) {
            b[4 * i + 2 * h] = _mm256_unpacklo_epi32(a[4 * i + h], a[4 * i + h + 2]);
            b[4 * i + 2 * h + 1] = _mm256_unpackhi_epi32(a[4 * i + h], a[4 * i + h + 2]);
        }
    }
    for (int i = 0; i < 4; ++i) {
        l.samples[2 * i] = _mm256_unpacklo_epi64(b[i], b[i + 4]);
        l.samples[2 * i + 1] = _mm256_unpackhi_epi64(b[i], b[i + 4]);
    }
}

// The quantiser of the block by block encoder, on 16 lanes.
[[gnu::target("avx512f,avx512bw")]] inline void EncodeSample(TLanes& l, __m256i samples,
                                                             const TSteps& steps) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i sample = _mm512_cvtepi16_epi32(samples);
    const __m512i diff = _mm512_sub_epi32(sample, l.predictor);
    const __mmask16 negative = _mm512_cmplt_epi32_mask(diff, zero);
    // Falling, the index only needs its floor; rising, only its ceiling: both are ready before
    // the sample's magnitude is known.
    const __m512i down = _mm512_max_epi32(_mm512_sub_epi32(l.index, _mm512_set1_epi32(1)), zero);
    __m512i rest = _mm512_abs_epi32(diff);
    const __m512i half = _mm512_srli_epi32(l.step, 1);
    const __m512i quarter = _mm512_srli_epi32(l.step, 2);
    const __m512i eighth = _mm512_srli_epi32(l.step, 3);
    const __mmask16 bit2 = _mm512_cmpge_epi32_mask(rest, l.step);
    rest = _mm512_mask_sub_epi32(rest, bit2, rest, l.step);
    const __mmask16 bit1 = _mm512_cmpge_epi32_mask(rest, half);
    rest = _mm512_mask_sub_epi32(rest, bit1, rest, half);
    const __mmask16 bit0 = _mm512_cmpge_epi32_mask(rest, quarter);
    rest = _mm512_mask_sub_epi32(rest, bit0, rest, quarter);
    // A magnitude of 4 to 7 raises the index by 2, 4, 6 or 8.
    const __m512i rise = _mm512_mask_mov_epi32(
        _mm512_mask_mov_epi32(_mm512_set1_epi32(2), bit0, _mm512_set1_epi32(4)), bit1,
        _mm512_mask_mov_epi32(_mm512_set1_epi32(6), bit0, _mm512_set1_epi32(8)));
    const __m512i up = _mm512_min_epi32(_mm512_add_epi32(l.index, rise),
                                        _mm512_set1_epi32(ImaAdpcm::MaxStepIndex));
    l.index = _mm512_mask_mov_epi32(down, bit2, up);
    l.step = StepOf(l.index, steps);
    // As in the scalar encoder: the sample, moved back by what the stages left over.
    const __m512i left = _mm512_sub_epi32(eighth, rest);
    const __m512i moved =
        _mm512_add_epi32(sample, _mm512_mask_sub_epi32(left, negative, zero, left));
    l.predictor = _mm512_min_epi32(_mm512_max_epi32(moved, _mm512_set1_epi32(-32767)),
                                   _mm512_set1_epi32(32767));
    // The code goes into the top 4 bits as the earlier ones move down.
    __m512i codes = _mm512_srli_epi32(l.codes, 4);
    codes = _mm512_mask_or_epi32(codes, negative, codes,
                                 _mm512_set1_epi32(static_cast<std::int32_t>(8U << 28)));
    codes = _mm512_mask_or_epi32(codes, bit2, codes, _mm512_set1_epi32(4 << 28));
    codes = _mm512_mask_or_epi32(codes, bit1, codes, _mm512_set1_epi32(2 << 28));
    l.codes = _mm512_mask_or_epi32(codes, bit0, codes, _mm512_set1_epi32(1 << 28));
}

// Several registers of chains at once: the steps of one sample take long enough that a single
// register would leave the units waiting.
template <int Registers>
[[gnu::target("avx512f,avx512bw")]] void
EncodeLanes(TChain* chains, int count, std::uint8_t* blocks, TChainShape shape, TCodes codes) {
    const TSteps steps{_mm512_load_si512(stepWords.data()),
                       _mm512_load_si512(stepWords.data() + 32),
                       _mm512_load_si512(stepWords.data() + 64)};
    std::array<TLanes, Registers> lanes;
    for (int r = 0; r < Registers; ++r) {
        LoadLanes(lanes[r], chains + 16 * r, std::min(count - 16 * r, 16), steps);
    }
    const __m512i groupStride = _mm512_set1_epi32(shape.groupStride);
    for (int group = 0; group < shape.codes / 8; ++group) {
        for (TLanes& l : lanes) {
            LoadSamples(l, 16 * static_cast<std::size_t>(group));
        }
        for (int k = 0; k < 8; ++k) {
            for (TLanes& l : lanes) {
                EncodeSample(l, l.samples[k], steps);
            }
        }
        if (codes == TCodes::Store) {
            for (TLanes& l : lanes) {
                _mm512_mask_i32scatter_epi32(blocks, l.active, l.output, l.codes, 1);
                l.output = _mm512_add_epi32(l.output, groupStride);
            }
        }
    }
    for (int r = 0; r < Registers; ++r) {
        StoreLanes(lanes[r], chains + 16 * r);
    }
}

// Most chains encoded side by side, in 4 registers: enough to keep the units busy while each
// sample waits for the one before.
constexpr int maxLanes = 64;

void EncodeChains(std::vector<TChain>& chains, std::uint8_t* blocks, TChainShape shape,
                  TCodes codes) {
    const int count = static_cast<int>(chains.size());
    const int passes = (count + maxLanes - 1) / maxLanes;
    for (int pass = 0, done = 0; pass < passes; ++pass) {
        const int n = (count - done + passes - pass - 1) / (passes - pass); // even shares
        TChain* first = chains.data() + done;
        switch ((n + 15) / 16) {
        case 1:
            EncodeLanes<1>(first, n, blocks, shape, codes);
            break;
        case 2:
            EncodeLanes<2>(first, n, blocks, shape, codes);
            break;
        case 3:
            EncodeLanes<3>(first, n, blocks, shape, codes);
            break;
        default:
            EncodeLanes<4>(first, n, blocks, shape, codes);
            break;
        }
        done += n;
    }
}

// Stereo frames into one row of samples per channel, for the transposed loads.
[[gnu::target("avx512f,avx512bw")]] void Deinterleave(const std::uint8_t* frames, int count,
                                                      std::int16_t* left, std::int16_t* right) {
    alignas(64) std::array<std::int16_t, 32> even{};
    alignas(64) std::array<std::int16_t, 32> odd{};
    for (int i = 0; i < 32; ++i) {
        even[i] = static_cast<std::int16_t>(2 * i);
        odd[i] = static_cast<std::int16_t>(2 * i + 1);
    }
    const __m512i evenWords = _mm512_load_si512(even.data());
    const __m512i oddWords = _mm512_load_si512(odd.data());
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m512i a = _mm512_loadu_si512(frames + 4 * i);
        const __m512i b = _mm512_loadu_si512(frames + 4 * i + 64);
        _mm512_storeu_si512(left + i, _mm512_permutex2var_epi16(a, evenWords, b));
        _mm512_storeu_si512(right + i, _mm512_permutex2var_epi16(a, oddWords, b));
    }
    for (; i < count; ++i) {
        left[i] = SampleAt(frames + 4 * i);
        right[i] = SampleAt(frames + 4 * i + 2);
    }
}

// Fewest blocks encoded side by side: with fewer, passes that settle one block at a time leave
// the lanes too empty to beat one block after another (measured on 512-byte blocks).
constexpr int minBlocksTogether = 8;
// Most blocks encoded in one window: keeps offsets within 32 bits and the rows small.
constexpr int maxWindowBlocks = 128;
// Samples at the end of a block that guess the index on which it ends.
constexpr int guessSamples = 64;
// The index a guess starts from.
constexpr std::int32_t guessStartIndex = 40;

// The blocks of one window, encoded side by side until each is encoded from its true start.
class TWindow {
  public:
    TWindow(const std::uint8_t* samples, int count, std::uint8_t* blocks, int blockSize,
            std::span<TImaChannel> state);

    // Leaves the blocks and the state as one block after another would.
    void Encode();

  private:
    // Where sample `frame` of channel `c` in block `j` lies in its row.
    const std::uint8_t* At(int j, int frame, int c) const {
        return rows_[c] + 2 * (j * perBlock_ + frame);
    }
    std::size_t Id(int j, int c) const { return static_cast<std::size_t>(j * channels_ + c); }
    void GuessStarts();
    void ChoosePass();
    void Settle();
    void WriteHeaders();

    static constexpr std::int32_t never = -1;

    std::uint8_t* blocks_;
    int count_;
    int blockSize_;
    std::span<TImaChannel> state_;
    int channels_;
    int perBlock_;
    std::unique_ptr<std::int16_t[]> planes_;  // stereo taken apart
    std::array<const std::uint8_t*, 2> rows_; // each channel's samples in a row
    std::vector<std::int32_t> guess_;         // per chain (block, channel)
    std::vector<std::int32_t> encodedFrom_;   // the start index of its codes, or never
    std::vector<std::int32_t> endIndex_;      // where its codes ended
    std::vector<std::int32_t> endPredictor_;
    std::array<int, 2> settled_{};            // blocks before this one have true codes
    std::array<std::int32_t, 2> trueIndex_{}; // the start index of block settled_
    std::vector<std::size_t> pass_;           // the chains of one pass
    std::vector<bool> inPass_;
    std::vector<TChain> chains_;
};

TWindow::TWindow(const std::uint8_t* samples, int count, std::uint8_t* blocks, int blockSize,
                 std::span<TImaChannel> state)
    : blocks_(blocks), count_(count), blockSize_(blockSize), state_(state),
      channels_(static_cast<int>(state.size())),
      perBlock_(ImaAdpcm::SamplesPerBlock(blockSize, channels_)), rows_{samples, samples},
      guess_(Id(count, 0)), encodedFrom_(guess_.size(), never), endIndex_(guess_.size()),
      endPredictor_(guess_.size()), inPass_(guess_.size()) {
    if (channels_ == 2) {
        const std::size_t frames = static_cast<std::size_t>(count) * perBlock_;
        planes_ = std::make_unique_for_overwrite<std::int16_t[]>(2 * frames); // filled next
        Deinterleave(samples, static_cast<int>(frames), planes_.get(), planes_.get() + frames);
        rows_[0] = reinterpret_cast<const std::uint8_t*>(planes_.get());
        rows_[1] = reinterpret_cast<const std::uint8_t*>(planes_.get() + frames);
    }
    for (int c = 0; c < channels_; ++c) {
        trueIndex_[c] = state[c].Index;
    }
}

void TWindow::Encode() {
    GuessStarts();
    const TChainShape shape{perBlock_ - 1, 4 * channels_};
    for (;;) {
        ChoosePass();
        if (pass_.empty()) {
            break;
        }
        EncodeChains(chains_, blocks_, shape, TCodes::Store);
        for (std::size_t k = 0; k < pass_.size(); ++k) {
            inPass_[pass_[k]] = false;
            encodedFrom_[pass_[k]] = guess_[pass_[k]];
            endIndex_[pass_[k]] = chains_[k].index;
            endPredictor_[pass_[k]] = chains_[k].predictor;
        }
        Settle();
    }
    WriteHeaders();
    for (int c = 0; c < channels_; ++c) {
        state_[c].Sample = static_cast<std::int16_t>(endPredictor_[Id(count_ - 1, c)]);
        state_[c].Index = static_cast<std::uint8_t>(trueIndex_[c]);
    }
}

// The first block starts from the state; each later one from where its predecessor's last
// samples lead from a middle index, encoded without the samples before them.
void TWindow::GuessStarts() {
    const int codes = perBlock_ - 1;
    const int lead = std::min(guessSamples, codes);
    chains_.clear();
    for (int j = 1; j < count_; ++j) {
        for (int c = 0; c < channels_; ++c) {
            chains_.push_back({At(j - 1, codes - lead + 1, c), 0,
                               SampleAt(At(j - 1, codes - lead, c)), guessStartIndex});
        }
    }
    EncodeChains(chains_, blocks_, {lead, 0}, TCodes::Drop);
    for (int c = 0; c < channels_; ++c) {
        guess_[Id(0, c)] = trueIndex_[c];
    }
    for (std::size_t i = 0; i < chains_.size(); ++i) {
        guess_[static_cast<std::size_t>(channels_) + i] = chains_[i].index;
    }
}

// Up to maxLanes chains, the earliest whose codes were not made from their present guess. A
// chain whose predecessor is in the same pass would start from a guess that the pass is about to
// improve: such chains only fill lanes left over.
void TWindow::ChoosePass() {
    pass_.clear();
    chains_.clear();
    const int from = channels_ == 2 ? std::min(settled_[0], settled_[1]) : settled_[0];
    const auto before = static_cast<std::size_t>(channels_);
    for (const bool leftOver : {false, true}) {
        for (std::size_t id = Id(from, 0);
             id < guess_.size() && pass_.size() < static_cast<std::size_t>(maxLanes); ++id) {
            const bool predecessorIn = id >= before && inPass_[id - before];
            if (encodedFrom_[id] != guess_[id] && !inPass_[id] && predecessorIn == leftOver) {
                const int j = static_cast<int>(id) / channels_;
                const int c = static_cast<int>(id) % channels_;
                inPass_[id] = true;
                pass_.push_back(id);
                chains_.push_back({At(j, 1, c), j * blockSize_ + 4 * channels_ + 4 * c,
                                   SampleAt(At(j, 0, c)), guess_[id]});
            }
        }
    }
}

// Blocks encoded from their true start settle; the first unsettled one learns its start, and
// each later one guesses the end of its predecessor's last encoding.
void TWindow::Settle() {
    for (int c = 0; c < channels_; ++c) {
        int& j = settled_[c];
        while (j < count_ && encodedFrom_[Id(j, c)] == trueIndex_[c]) {
            trueIndex_[c] = endIndex_[Id(j, c)];
            ++j;
        }
        if (j < count_) {
            guess_[Id(j, c)] = trueIndex_[c];
        }
        for (int k = j + 1; k < count_; ++k) {
            if (encodedFrom_[Id(k - 1, c)] != never) {
                guess_[Id(k, c)] = endIndex_[Id(k - 1, c)];
            }
        }
    }
}

void TWindow::WriteHeaders() {
    for (int j = 0; j < count_; ++j) {
        for (int c = 0; c < channels_; ++c) {
            const std::uint8_t* first = At(j, 0, c);
            std::uint8_t* header = blocks_ + j * blockSize_ + 4 * c;
            header[0] = first[0];
            header[1] = first[1];
            header[2] = static_cast<std::uint8_t>(encodedFrom_[Id(j, c)]);
            header[3] = 0;
        }
    }
}

bool HasVectorUnits() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}

#endif

} // namespace

namespace ImaAdpcm {

void EncodeBlocks(const std::uint8_t* samples, int count, std::uint8_t* blocks, int blockSize,
                  std::span<TImaChannel> state) {
#if defined(__x86_64__)
    if (count >= minBlocksTogether && HasVectorUnits()) {
        const int inputBytes = InputBytesPerBlock(blockSize, static_cast<int>(state.size()));
        for (int j = 0; j < count; j += maxWindowBlocks) {
            TWindow(samples + static_cast<std::ptrdiff_t>(j) * inputBytes,
                    std::min(maxWindowBlocks, count - j),
                    blocks + static_cast<std::ptrdiff_t>(j) * blockSize, blockSize, state)
                .Encode();
        }
        return;
    }
#endif
    EncodeOneByOne(samples, count, blocks, blockSize, state);
}

} // namespace ImaAdpcm
