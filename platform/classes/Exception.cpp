/*
 * Turns a caught exception or an errno value into a message and a cause. The functions given an
 * exception_ptr rethrow it inside a try block, because only a catch clause can tell its type; the
 * pointer must not be null.
 */
#include "Exception.h"

#include <cerrno>
#include <cstring>

std::string ExceptionMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

TFailureInfo FailureOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Info();
    } catch (...) {
        // An exception from outside this hierarchy, such as std::bad_alloc, gives cause Other and
        // an empty subject.
        return {};
    }
}

std::string SystemReason(int errorNumber) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be in the buffer.
    return strerror_r(errorNumber, buffer, sizeof buffer);
}

// EDQUOT with subject "a.wav" gives NoSpace and "a.wav".
TFailureInfo SystemFailure(int errorNumber, const std::string& subject) {
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
        return {TFailureCause::NoSpace, subject};
    case EACCES:
    case EPERM:
        return {TFailureCause::NoPermission, subject};
    case EROFS:
        return {TFailureCause::ReadOnly, subject};
    case ENOENT:
    case ENOTDIR:
        return {TFailureCause::NoFolder, subject};
    case EFBIG:
        return {TFailureCause::FileTooLarge, subject};
    case EPIPE:
    case ECONNRESET:
        return {TFailureCause::ReaderGone, subject};
    default:
        return {TFailureCause::Other, subject};
    }
}
