/*
 * Writes one encoded buffer to a stream and turns a raised Exception or a short count into
 * EAuException, so that callers meet one type for both.
 */
#include "EncodedWrite.h"

#include "AuClasses.h"

void WriteEncoded(TStream& stream, const std::string& fileName, const void* data,
                  std::int64_t bytes) {
    // An empty or negative count never touches the stream or data.
    if (bytes <= 0) {
        return;
    }
    std::int64_t written = 0;
    try {
        written = stream.Write(data, bytes);
    } catch (const Exception& e) {
        throw EAuException(e.Message(), e.Info());
    }
    if (written != bytes) {
        throw EAuException("Cannot write to file \"" + fileName + "\". Only " +
                               std::to_string(written) + " of " + std::to_string(bytes) +
                               " bytes were written; the disk may be full.",
                           {TFailureCause::NoSpace, fileName});
    }
}
