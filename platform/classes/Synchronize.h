#pragma once

#include <cstdint>
#include <functional>

// Calls handed from worker threads to the main thread. One queue for the whole process.
//
// A worker calls Synchronize(fn): the call is queued, the main thread is woken through the wake
// hook, and the worker blocks until the main thread has run fn (an exception thrown by fn is
// raised again in the worker). The main thread runs queued calls in CheckSynchronize: its event
// loop does so when woken, and so does any main-thread wait for a worker.

using TThreadMethod = std::function<void()>;

// True on the thread that started the process (the main thread).
bool IsMainThread();

// Runs fn on the main thread and returns when it has run there. On the main thread: runs it now.
void Synchronize(const TThreadMethod& fn);

// Main thread: runs every queued call. With nothing queued, waits up to timeoutMs for a call or
// for SignalMainThread. Returns true when at least one call ran.
bool CheckSynchronize(int timeoutMs = 0);

// Workers announce a change of state that a main-thread wait may be waiting for.
void SignalMainThread();

// The number of signals so far; a waiter reads it before testing its condition and passes it to
// WaitForMainThreadSignal, so that a signal given in between is never missed.
std::uint64_t MainThreadSignalCount();

// Main thread: runs queued calls, then waits until a call is queued, the signal count differs
// from `seen`, or timeoutMs passes; runs any call that arrived before returning.
void WaitForMainThreadSignal(std::uint64_t seen, int timeoutMs);

// Called (from any thread) whenever a call is queued, so an event loop can wake up and run
// CheckSynchronize. Set by the GUI layer; empty by default.
void SetWakeMainThreadHook(std::function<void()> hook);
