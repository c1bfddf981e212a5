#pragma once

#include <stdexcept>
#include <string>

// The base of every exception the system raises itself; it carries only a message.
class Exception : public std::runtime_error {
  public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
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

// The system's reason for an errno value, as strerror gives it.
std::string SystemReason(int errorNumber);
