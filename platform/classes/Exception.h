#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

// What a failure was about, so that a window can explain it in the user's own words.
enum class TFailureCause {
    Other,        // the message says it
    NoSpace,      // the disk (or the user's quota) is full
    NoPermission, // the file or its folder may not be written
    ReadOnly,     // the file system is mounted read-only
    NoFolder,     // the folder of the file does not exist
    FileTooLarge, // the file has reached the largest size allowed
    DeviceLost,   // the capture device stopped delivering
    FileDeleted,  // the file was deleted (or its folder removed) while being written
    ReaderGone,   // the reader of a pipe, FIFO or socket closed its end
};

struct TFailureInfo {
    TFailureCause Cause = TFailureCause::Other;
    std::string Subject; // the file or device concerned; empty when none
};

// The base of every exception the system raises itself; it carries a message and, where known,
// the cause of the failure and what it concerned.
class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message, TFailureInfo info = {})
        : std::runtime_error(message), info_(std::move(info)) {}
    std::string Message() const { return what(); }
    const TFailureInfo& Info() const { return info_; }

  private:
    TFailureInfo info_;
};

// Failures of file streams; the texts name the file and the system's reason.
class EFCreateError : public Exception {
    using Exception::Exception;
};
class EFOpenError : public Exception {
    using Exception::Exception;
};
class EReadError : public Exception {
    using Exception::Exception;
};
class EWriteError : public Exception {
    using Exception::Exception;
};

// The message of any exception, for handlers that catch everything.
std::string ExceptionMessage(std::exception_ptr error);
// The cause of any exception; Other for those that do not carry one.
TFailureInfo FailureOf(std::exception_ptr error);

// The system's reason for an errno value, as strerror gives it.
std::string SystemReason(int errorNumber);
// The cause an errno value stands for, about `subject`.
TFailureInfo SystemFailure(int errorNumber, const std::string& subject);
