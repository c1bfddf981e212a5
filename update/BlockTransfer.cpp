/*
 * Runs one HTTP exchange at a time in blocks and reports how it ended. ReadPage and ReadFile share
 * one path: Start waits for the headers and judges the announced length, then ReadBody passes each
 * block to a sink that appends to a string or writes to a file. The counts handed in by the caller
 * are updated along the way, and error_ keeps the reason when an exchange does not complete.
 * FetchText stands apart: it uses neither counts nor error_ and returns text, status and error
 * together.
 */
#include "BlockTransfer.h"

#include "DownloadFile.h"
#include "Exception.h"

#include <array>
#include <charconv>
#include <climits>

namespace {

// A Content-Length as the server wrote it; anything but a decimal integer is an error.
long long AnnouncedLength(const std::string& text) {
    long long value = 0;
    const char* first = text.data();
    // from_chars takes a minus sign but no plus, so a leading plus is stepped over first.
    if (!text.empty() && text.front() == '+') {
        ++first;
    }
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    // Requiring the end of the text refuses trailing characters: "12x" stops at the x and throws.
    if (error != std::errc() || end != text.data() + text.size() || first == end) {
        throw Exception("The server announced a length that is not a number: " + text);
    }
    return value;
}

std::string MiB(long long bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

} // namespace

// The counts are held by reference and must outlive this object. Both functions are called without
// a test for empty, so both must be set.
TBlockTransfer::TBlockTransfer(TTransferCounts& counts, std::function<bool()> stopping,
                               std::function<void()> afterBlock)
    : counts_(counts), stopping_(std::move(stopping)), afterBlock_(std::move(afterBlock)) {}

TTransferEnd TBlockTransfer::ReadPage(const THttpRequest& request, std::string& text) {
    error_.clear();
    text.clear();
    try {
        THttpExchange exchange(request);
        std::optional<long long> announced;
        if (const auto end = Start(exchange, TTarget::Page, announced)) {
            return *end;
        }
        const TTransferEnd end = ReadBody(exchange, [&](const char* data, std::size_t size) {
            // Tested before appending, so the text never grows past the limit: 1048000 bytes held
            // plus a block of 1025 would exceed 1048576, and the block is dropped.
            if (text.size() + size > maxPageBytes) {
                error_ = "The information page is larger than " + MiB(maxPageBytes);
                return false;
            }
            text.append(data, size);
            return true;
        });
        // A body that ended without a single byte is turned into a failure here, because ReadBody
        // reports it as Complete.
        return end == TTransferEnd::Complete && counts_.Downloaded == 0 ? Incomplete(exchange)
                                                                        : end;
    } catch (const std::exception& e) {
        error_ = e.what();
        return TTransferEnd::Broken;
    }
}

TTransferEnd TBlockTransfer::ReadFile(const THttpRequest& request, const std::string& fileName) {
    error_.clear();
    try {
        // The throw lands in the catch below, so a bad name ends as Broken with this text in
        // error_.
        if (!TDownloadFile::IsFileName(fileName)) {
            // Refused before anything is asked of the server.
            throw EFCreateError("Cannot create file \"" + fileName +
                                "\". The name does not end in a file name");
        }
        THttpExchange exchange(request);
        std::optional<long long> announced;
        if (const auto end = Start(exchange, TTarget::File, announced)) {
            return *end;
        }
        // Created only after Start has agreed, because the constructor removes an existing file of
        // that name; an exchange refused earlier leaves that file alone.
        TDownloadFile file(fileName);
        TTransferEnd end = ReadBody(exchange, [&](const char* data, std::size_t size) {
            file.Write(data, size);
            return true;
        });
        // Total belongs to this exchange, since Start lets no file through without a length. One
        // byte too few or too many fails; an announced 0 with an empty body is complete.
        if (end == TTransferEnd::Complete && counts_.Downloaded != counts_.Total) {
            end = Incomplete(exchange);
        }
        // On any other end, or an exception, the destructor of file removes what was written.
        if (end == TTransferEnd::Complete) {
            file.Keep();
        }
        return end;
    } catch (const std::exception& e) {
        error_ = e.what();
        return TTransferEnd::Broken;
    }
}

// An empty result means go on to the body. Total is written only on the last step, so a page
// without a length leaves the previous Total standing.
std::optional<TTransferEnd> TBlockTransfer::Start(THttpExchange& exchange, TTarget target,
                                                  std::optional<long long>& announced) {
    if (stopping_()) {
        return Cancelled();
    }
    const std::optional<std::string> length = exchange.QueryContentLength();
    // Asked again because a stop may have been requested while the headers were awaited.
    if (stopping_()) {
        return Cancelled();
    }
    if (!length) {
        if (target == TTarget::Page) {
            return std::nullopt;
        }
        error_ = exchange.ErrorText().empty()
                     ? "The server did not announce the length of the update file"
                     : exchange.ErrorText();
        return TTransferEnd::Failed;
    }
    announced = AnnouncedLength(*length);
    // Comes before the 32-bit check so that an oversized file ends as Failed: 3 GiB announced for
    // a file is refused here, while for a page it throws below and ends as Broken.
    if (target == TTarget::File && *announced > maxUpdateBytes) {
        error_ = "The update file is announced as " + std::to_string(*announced) +
                 " bytes, more than the " + MiB(maxUpdateBytes) + " an update may have";
        return TTransferEnd::Failed;
    }
    if (*announced > INT32_MAX || *announced < INT32_MIN) {
        throw Exception("The server announced a length beyond 2 GiB: " + *length);
    }
    counts_.Total = static_cast<std::int32_t>(*announced);
    return std::nullopt;
}

TTransferEnd TBlockTransfer::ReadBody(THttpExchange& exchange,
                                      const std::function<bool(const char*, std::size_t)>& sink) {
    // Reset only now, so an exchange that ends in Start leaves the previous Downloaded in place.
    counts_.Downloaded = 0;
    std::array<char, transferBlockBytes> block;
    for (;;) {
        if (stopping_()) {
            return Cancelled();
        }
        counts_.LastChunkSize =
            static_cast<std::uint32_t>(exchange.Read(block.data(), block.size()));
        // The state is looked at before the size, so that a read cut short by cancelling is not
        // taken for the end of the body.
        if (exchange.State() == THttpState::hsCancelled) {
            return Cancelled();
        }
        if (counts_.LastChunkSize == 0) {
            break;
        }
        // A refused block shows in LastChunkSize but is not added to Downloaded.
        if (!sink(block.data(), counts_.LastChunkSize)) {
            return TTransferEnd::Failed;
        }
        // Comparing with the room left avoids overflowing the sum: at 2147483000 bytes only 647
        // more fit, so a block of 1025 is refused.
        if (counts_.LastChunkSize > static_cast<std::uint32_t>(INT32_MAX - counts_.Downloaded)) {
            error_ = "The response is larger than 2 GiB";
            return TTransferEnd::Failed;
        }
        counts_.Downloaded += static_cast<std::int32_t>(counts_.LastChunkSize);
        // Runs after the counts are updated, so the callback sees figures that include this block.
        afterBlock_();
    }
    // A read of 0 bytes ends the loop on failure as well as at the end of the body. States not
    // listed count as Complete, which is why the callers still check the counts.
    switch (exchange.State()) {
    case THttpState::hsStalled:
    case THttpState::hsTimedOut:
    case THttpState::hsTooSlow:
        error_ = exchange.ErrorText();
        return TTransferEnd::Failed;
    default:
        return TTransferEnd::Complete;
    }
}

// The exchange's own error text is used only when nothing arrived; otherwise the message gives the
// figures, such as "The server sent 300 of 5000 bytes".
TTransferEnd TBlockTransfer::Incomplete(const THttpExchange& exchange) {
    error_ = counts_.Downloaded == 0 && !exchange.ErrorText().empty()
                 ? exchange.ErrorText()
                 : "The server sent " + std::to_string(counts_.Downloaded) + " of " +
                       std::to_string(counts_.Total) + " bytes";
    return TTransferEnd::Failed;
}

TTransferEnd TBlockTransfer::Cancelled() {
    error_ = "The transfer was cancelled";
    return TTransferEnd::Cancelled;
}

// Exceptions are not caught here. Text keeps what had arrived even when Error is set, so callers
// must look at Error first.
TFetchedText FetchText(const THttpRequest& request, std::size_t maxBytes,
                       const std::function<bool()>& afterBlock) {
    TFetchedText fetched;
    THttpExchange exchange(request);
    std::array<char, transferBlockBytes> block;
    while (const std::size_t n = exchange.Read(block.data(), block.size())) {
        fetched.Text.append(block.data(), n);
        // Tested after appending, so a refused Text can exceed maxBytes by up to one block.
        // Returning here leaves Status at 0.
        if (fetched.Text.size() > maxBytes) {
            fetched.Error = "The answer is larger than " + std::to_string(maxBytes) + " bytes";
            return fetched;
        }
        if (afterBlock && !afterBlock()) {
            fetched.Error = "The transfer was cancelled";
            return fetched;
        }
    }
    fetched.Status = exchange.Status();
    // An unfinished body is reported before the status is judged. Dividing by 100 accepts the
    // whole 2xx range: 204 gives 2, 404 gives 4.
    if (exchange.State() != THttpState::hsComplete) {
        fetched.Error = exchange.ErrorText();
    } else if (fetched.Status / 100 != 2) {
        fetched.Error = "The server answered with status " + std::to_string(fetched.Status);
    }
    return fetched;
}
