#pragma once

#include "HttpExchange.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Bytes asked for in one read of a response body.
inline constexpr std::size_t transferBlockBytes = 1025;
// An information page is a small HTML page; anything larger is refused.
inline constexpr std::size_t maxPageBytes = 1024 * 1024;
// A recorder update is a few MB; a file announced as larger is refused before it is asked for.
inline constexpr long long maxUpdateBytes = 256LL * 1024 * 1024;

// What the checker shows of its exchanges: the length the last announcing server gave (kept
// between exchanges), the bytes of the current exchange so far, the size of its last block.
struct TTransferCounts {
    std::int32_t Total = 0;
    std::int32_t Downloaded = 0;
    std::uint32_t LastChunkSize = 0;
};

enum class TTransferEnd {
    Complete,  // the page or the whole announced file arrived
    Failed,    // the exchange failed or its body was refused: the checker reports an error
    Cancelled, // stopped on request
    Broken,    // an error inside the exchange (a length that is not a number, a file that
               // cannot be written); no error event of its own
};

// One exchange of the update checker, read in blocks of transferBlockBytes: an information page
// into memory, or an update file into a file of its own that is kept only when every announced
// byte arrived. After each block the counts are brought up to date and `afterBlock` runs;
// `stopping` is asked between the steps. One thread.
class TBlockTransfer {
  public:
    TBlockTransfer(TTransferCounts& counts, std::function<bool()> stopping,
                   std::function<void()> afterBlock);

    // The page as far as it came: complete when at least one byte arrived, whatever length was
    // announced, and refused beyond maxPageBytes.
    TTransferEnd ReadPage(const THttpRequest& request, std::string& text);
    // The file must announce its length, at most maxUpdateBytes.
    TTransferEnd ReadFile(const THttpRequest& request, const std::string& fileName);

    // Why the last exchange did not complete.
    const std::string& Error() const { return error_; }

  private:
    enum class TTarget { Page, File };
    // Waits for the headers; the announced length, or nothing when there is none. An end when
    // the exchange cannot go on.
    std::optional<TTransferEnd> Start(THttpExchange& exchange, TTarget target,
                                      std::optional<long long>& announced);
    // Hands each block to `sink`, which answers false to refuse the body (with error_ set).
    TTransferEnd ReadBody(THttpExchange& exchange,
                          const std::function<bool(const char*, std::size_t)>& sink);
    TTransferEnd Incomplete(const THttpExchange& exchange);
    TTransferEnd Cancelled();

    TTransferCounts& counts_;
    std::function<bool()> stopping_;
    std::function<void()> afterBlock_;
    std::string error_;
};

// A short text fetched whole, such as a signature or the page the information dialog shows.
struct TFetchedText {
    std::string Text;
    long Status = 0;   // of the final response
    std::string Error; // empty when the whole body came with a success status
};

// Reads a whole short body, refusing it beyond maxBytes. `afterBlock`, when set, runs after each
// block received and answers whether to go on.
TFetchedText FetchText(const THttpRequest& request, std::size_t maxBytes,
                       const std::function<bool()>& afterBlock = {});
