#pragma once

#include <initializer_list>
#include <vector>

// Signals turned into bytes on a pipe: the handler only writes the signal's number (async-signal
// safe), and a thread of the owner reads the pipe and acts on it outside the handler. Each
// signal reaches the pipe of the one instance that installed it.
//
// Created and destroyed on the main thread; ReadEnd is read by the owner's watcher thread.
class TSignalPipe {
  public:
    // The byte Quit writes: no signal has the number 0.
    static constexpr unsigned char QuitByte = 0;

    // Routes `signals` to a new pipe. Raises Exception("Cannot set up <purpose>: <reason>").
    TSignalPipe(std::initializer_list<int> signals, const char* purpose);
    // Puts the usual dispositions back (if Quit has not) and closes the pipe.
    ~TSignalPipe();
    TSignalPipe(const TSignalPipe&) = delete;
    TSignalPipe& operator=(const TSignalPipe&) = delete;

    int ReadEnd() const { return readEnd_; }
    // Puts the usual dispositions back and writes QuitByte, so that the watcher ends; it arrives
    // even behind a pipe full of signals. Before the owner joins its watcher.
    void Quit();

    // First thing in a program that installs instances later: `signals` that come before an
    // instance installs them are kept, not acted on by their default action (which would end the
    // program), and the instance that installs them receives them then.
    static void Hold(std::initializer_list<int> signals);
    // Gives `signal` its default action, or has it ignored.
    static void SetDefault(int signal);
    static void Ignore(int signal);
    // First thing on a watcher thread: signals land on the other threads. A watcher waits in
    // read() or poll(), and a runtime that holds handlers back until such a call returns (the
    // thread sanitizer's) would otherwise keep the signal from ever reaching the pipe.
    static void BlockSignalsOnThisThread();

  private:
    void Restore();

    std::vector<int> signals_;
    int readEnd_ = -1;
    int writeEnd_ = -1;
};
