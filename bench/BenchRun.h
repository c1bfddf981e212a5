#pragma once

// The benchmarks' run: one output from Run to OnDone, driven as a program's main loop drives it.

#include "AuClasses.h"
#include "Synchronize.h"

#include <cstdio>
#include <string>

// Runs `out` to its OnDone, serving synchronised calls on this (the main) thread. Returns the
// exit status for main: 0 when the run ended well, 1 (after printing why) when it failed.
inline int RunToEnd(TAuOutput& out) {
    bool done = false;
    std::string failure;
    out.OnDone = [&done](TComponent*) { done = true; };
    out.OnThreadException = [&failure, &out](TComponent*) { failure = out.ExceptionMessage; };
    out.Run();
    while (!done) {
        CheckSynchronize(100);
    }
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    return 0;
}
