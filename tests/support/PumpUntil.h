#pragma once

#include "Synchronize.h"

#include <chrono>

// Runs synchronised calls on this (the main) thread until `done` holds; false when the limit
// passes first.
template <typename Pred>
bool PumpUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        CheckSynchronize(5);
    }
    return true;
}
