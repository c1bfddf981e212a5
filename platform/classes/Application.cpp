/*
 * Holds the process's one application object, whose hooks replace the default message processing
 * and error output, or run in addition when the program is asked to end.
 */
#include "Application.h"

#include "Exception.h"
#include "Synchronize.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

TApplication& Application() {
    static TApplication application;
    return application;
}

void TApplication::ProcessMessages() {
    if (processMessages_) {
        processMessages_();
    } else {
        CheckSynchronize(0);
    }
}

void TApplication::Terminate() {
    // Set before the hook runs, so a hook that asks Terminated() already gets true.
    terminated_ = true;
    if (terminate_) {
        terminate_();
    }
}

void TApplication::HandleException(std::exception_ptr error) {
    const std::string message = ExceptionMessage(error);
    if (exceptionHandler_) {
        exceptionHandler_(message);
    } else {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

std::string ProgramFileName() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}
