#pragma once

#include "Component.h"
#include "Exception.h"
#include "FileStream.h"
#include "Thread.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

// The audio pipeline: inputs produce interleaved PCM, outputs pull it block by block on their own
// worker thread into a destination. Every event reaches the owner on the main thread.

class EAuException : public Exception {
    using Exception::Exception;
};

using TOutputDoneEvent = std::function<void(TComponent* Sender)>;
using TOutputProgressEvent = std::function<void(TComponent* Sender)>;
using TThreadExceptionEvent = std::function<void(TComponent* Sender)>;

enum TFileOutputMode { foRewrite, foAppend };

// An audio source. OpenStream and the parameters are used on the caller's thread (main thread);
// ReadData and CloseStream on the reading output's worker thread.
class TAuInput : public TComponent {
  public:
    explicit TAuInput(TComponent* owner) : TComponent(owner) {}

    virtual int GetBitsPerSample() = 0;
    virtual int GetChannels() = 0;
    virtual int GetSampleRate() = 0;
    virtual int GetDurationSeconds() { return 0; }
    // In: Bytes wanted. Out: Buffer points into the input's own storage, Bytes is the count
    // there (never more than wanted, maybe fewer). Bytes 0 with a null Buffer: end of stream.
    // An input with no data yet waits for it. The bytes stay valid until the next call.
    virtual void ReadData(std::uint8_t*& Buffer, std::int32_t& Bytes) = 0;
    // CloseStream, ignoring anything it raises; then not Busy.
    virtual void SafeCloseStream();
    virtual void OpenStream() = 0;
    virtual void CloseStream() = 0;
    // Whether EndStream would end the stream now: the input can do that and is open. Any thread.
    virtual bool CanEndStream() { return false; }
    // Asks an open stream to end at what it holds now: a reader waiting for data wakes at once,
    // the next reads hand out what was captured up to this moment, then 0. Any thread. False
    // when the input cannot do that (or is not open).
    virtual bool EndStream() { return false; }
    // Pausing, for an input that records from a source that keeps running. Any thread; False
    // when the input cannot pause or is not open; idempotent. Pause cuts the stream at this
    // moment: what the source delivers until the next Resume is dropped (and is not lost sound),
    // and ReadData goes on from the first byte after the Resume, as if the pause had not been.
    // Reads hand out what came before the cut first; a reader that has all of it waits in
    // ReadData for the Resume or the end of the stream, and runs OnHold just before it waits.
    virtual bool Pause() { return false; }
    virtual bool Resume() { return false; }
    // Between a Pause and the next Resume. Any thread.
    virtual bool Paused() { return false; }
    // Reader's thread, inside ReadData, once per pause that the reader waits out: the reader's
    // output brings its destination up to date here. What it raises ends the read.
    std::function<void()> OnHold;

    // One ReadData of up to Count bytes, copied into Buffer; returns the count (0 at the end).
    std::int32_t CopyBytes(void* Buffer, std::int32_t Count);

    // Read by the main thread (progress) while the worker reads data.
    std::atomic<std::int32_t> Position{0}; // bytes handed out since OpenStream
    std::atomic<std::int32_t> Size{0};     // bytes in all; -1 when the input cannot tell
    std::atomic<bool> Busy{false};         // between OpenStream and CloseStream
    // For inputs that keep their own buffer: 1-based first byte not handed out, last valid byte.
    std::int32_t BufferStart = 1;
    std::int32_t BufferEnd = 0;
};

class TAuOutput;

// What the main thread asks of the run under way; the worker acts on the latest one at its next
// step, never in the middle of one.
enum class TWorkerRequest : std::uint8_t {
    None,
    Stop,           // the step under way is the last
    StopAfterInput, // the input's stream has been ended: write what it still hands out, then stop
};

// The worker thread of an output: it carries out the runs. See AuClasses.cpp for the loop.
class TAuThread : public TThread {
  public:
    explicit TAuThread(TAuOutput* output);
    ~TAuThread() override;

    // Main thread, before a run: no request stands.
    void ClearRequest() { request_ = TWorkerRequest::None; }
    // Main thread: asks the run under way to end (Stop or StopAfterInput); its end sends OnDone
    // only when `notifyDone`. Asked of an idle worker, the request stands until the next run.
    void RequestStop(TWorkerRequest request, bool notifyDone);
    // Main thread: waits until the worker has ended the run asked to stop, or is suspended,
    // serving synchronised calls meanwhile; later runs send OnDone again.
    void WaitForRunEnd();

    // Any thread. With False the worker waits between runs instead of suspending.
    bool SuspendWhenIdle() const { return suspendWhenIdle_; }
    void SetSuspendWhenIdle(bool value) { suspendWhenIdle_ = value; }

    // Worker thread or, on Run's failure path, the main thread: starts a notifier that delivers
    // the output's OnDone once this thread has gone idle.
    void SendDone();

  protected:
    void Execute() override;

  private:
    // Longest idle wait between passes when the worker does not suspend between runs.
    static constexpr int idlePassMs = 10;
    void Pass();
    void EndRun();
    void FailRun(std::exception_ptr failure);
    void GoIdle();

    TAuOutput* const output_;
    std::atomic<TWorkerRequest> request_{TWorkerRequest::None};
    std::atomic<bool> notifyDone_{true};
    std::atomic<bool> runEnded_{false}; // the run asked to stop has ended
    std::atomic<bool> suspendWhenIdle_{true};
};

// Announces the end of one run: waits until the worker has suspended itself, then runs OnDone on
// the main thread. Frees itself.
class TVerySmallThread : public TThread {
  public:
    TOutputDoneEvent OnDone; // copy of the output's handler when the run ended
    TAuOutput* Sender = nullptr;

  protected:
    void Execute() override;

  private:
    friend class TAuThread;
    TAuThread* worker_ = nullptr;
    std::uint64_t idleEpoch_ = 0; // the worker's suspend count when the run ended
};

// An audio sink with its own worker thread.
//
// Main thread: Run, Stop, WaitForStop, ConnectInput, Progress, construction and destruction,
// PrepareOutput (inside Run). Worker thread: OutputBlock, FinishOutput (normally), CompleteRun.
// A concrete output's destructor must call Shutdown() first, so that the worker has finished the
// run and ended before the concrete part is destroyed; the base ends the program when one that
// has run did not.
class TAuOutput : public TComponent {
  public:
    explicit TAuOutput(TComponent* owner);
    ~TAuOutput() override;

    void Run();
    void Stop(bool Notify = true);
    void WaitForStop();
    // Pause and resume the run under way (see TAuInput::Pause): the input keeps running and
    // drops what it captures in between; the destination goes on as one recording. Once the
    // worker has written everything up to a pause, Checkpoint runs on it. False without a run
    // under way or when the input cannot pause. Any thread; idempotent.
    bool Pause();
    bool Resume();
    bool Paused() const;
    // Percentage of the input delivered: 0 without input or with Size 0, -1 with Size -1;
    // rounded half to even, not clamped.
    int Progress() const;

    TAuInput* Input() const { return input_; }
    virtual void ConnectInput(TAuInput* Value);
    bool SuspendWhenIdle() const { return Thread->SuspendWhenIdle(); }
    void SetSuspendWhenIdle(bool value) { Thread->SetSuspendWhenIdle(value); }

    void Notification(TComponent* component, TOperation operation) override;

    // Worker side. OutputBlock moves one block; False when the run is over (Abort, or end of
    // input). True without doing anything when CanOutput is False.
    virtual bool OutputBlock(bool Abort) = 0;
    virtual void FinishOutput() = 0;
    virtual void PrepareOutput() = 0;
    // Worker thread, inside a step, when the input has paused and handed out everything before
    // the cut: a writer makes its destination whole up to there (a process that dies during the
    // pause leaves a playable file). Nothing by default.
    virtual void Checkpoint() {}
    void CompleteRun();
    void HandleThreadException(TComponent* Sender, const std::string& Msg,
                               const TFailureInfo& Info = {});

    std::string ExceptionMessage;
    TFailureInfo ExceptionInfo; // the cause of the failure in ExceptionMessage, where known
    std::atomic<bool> CanOutput{false};
    std::atomic<std::int32_t> LastProgress{0};
    std::unique_ptr<TAuThread> Thread;
    std::atomic<bool> Busy{false};
    TOutputDoneEvent OnDone;
    TOutputProgressEvent OnProgress;
    TThreadExceptionEvent OnThreadException;

  protected:
    // Ends the run under way without OnDone, ends the worker and waits for every notifier.
    // Idempotent; from the destructor of each concrete output.
    void Shutdown();

  private:
    friend class TAuThread;
    friend class TVerySmallThread;
    // Events are not delivered once destruction has begun.
    bool EventsAllowed() const { return !destroying_; }
    void NotifierFinished();

    std::atomic<TAuInput*> input_{nullptr};
    bool destroying_ = false;
    bool ran_ = false; // a run has started: the worker or a notifier may call the concrete part
    std::atomic<int> notifiers_{0};
};

// An output whose destination is a stream.
class TAuStreamedOutput : public TAuOutput {
  public:
    using TAuOutput::TAuOutput;
    std::unique_ptr<TStream> Stream;
    // Described only: the owner would have handed the stream in; nothing sets it, so the writers
    // create and free their stream themselves.
    bool StreamAssigned = false;
};

// Raises when `file` was deleted while a run wrote it (see TFileStream::Deleted): what went into
// it is lost, and the run must not end as if it had been kept. One system call.
void CheckNotDeleted(const TFileStream& file);

// An output whose destination is a file named by the owner.
class TAuFileOut : public TAuStreamedOutput {
  public:
    using TAuStreamedOutput::TAuStreamedOutput;

    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& value) { fileName_ = value; }
    TFileOutputMode FileMode() const { return fileMode_; }
    void SetFileMode(TFileOutputMode value) { StoreFileMode(value); }
    // Passed to the file-creating call as its permission bits; 0 means the usual ones.
    std::uint32_t AccessRights = 0;

  protected:
    // A writer that cannot append keeps this one: it always rewrites.
    virtual void StoreFileMode(TFileOutputMode /*Value*/) { fileMode_ = foRewrite; }
    // Whether the owner handed a stream in, so that the run neither creates nor frees it.
    bool StreamHandedIn() const { return StreamAssigned && Stream != nullptr; }
    // A run's destination: the stream handed in, or else the file FileName opened in `mode`.
    TStream& OpenDestination(std::uint16_t mode);
    // Frees the file OpenDestination opened; a stream handed in stays.
    void ReleaseDestination();
    // The file OpenDestination opened, for what only a file can do; null for a handed-in stream.
    TFileStream* OwnFile() const { return ownFile_; }
    // Worker thread, once per step and at the end of a run: raises when the file OpenDestination
    // opened has been deleted (CheckNotDeleted).
    void CheckDestination() const;
    // Opens the input's stream for the run under way (inside PrepareOutput, main thread).
    TAuInput& OpenInput();
    // The input whose stream OpenInput opened; null before that and after CloseInput.
    TAuInput* OpenedInput() const { return openedInput_; }
    // Closes the stream OpenInput opened, if any; what that raises goes into `failure` unless it
    // already holds an earlier one.
    void CloseInput(std::exception_ptr& failure);

    TFileOutputMode fileMode_ = foRewrite;

  private:
    std::string fileName_;
    TFileStream* ownFile_ = nullptr;
    TAuInput* openedInput_ = nullptr;
};
