#include "AuClasses.h"

#include "Application.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

namespace {

// Event handlers run on the main thread inside synchronised calls; what they raise is reported
// there instead of travelling back into the worker.
void CallHandler(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        Application().HandleException(std::current_exception());
    }
}

// Longest single wait of a main-thread loop before it looks at its condition again; the wake-ups
// normally come from the worker's signals long before.
constexpr int mainWaitMs = 1000;

} // namespace

// ---- TAuInput

void TAuInput::SafeCloseStream() {
    try {
        CloseStream();
    } catch (...) {
    }
    Busy = false;
}

std::int32_t TAuInput::CopyBytes(void* Buffer, std::int32_t Count) {
    std::uint8_t* data = nullptr;
    std::int32_t bytes = Count;
    ReadData(data, bytes);
    if (data != nullptr) {
        std::memcpy(Buffer, data, static_cast<std::size_t>(bytes));
    }
    return bytes;
}

// ---- TAuThread

TAuThread::TAuThread(TAuOutput* output) : output_(output) {}

TAuThread::~TAuThread() {
    TerminateAndWait();
}

void TAuThread::RequestStop(TWorkerRequest request, bool notifyDone) {
    notifyDone_ = notifyDone;
    runEnded_ = false;
    request_ = request;
}

void TAuThread::WaitForRunEnd() {
    for (;;) {
        const std::uint64_t seen = MainThreadSignalCount();
        if (Suspended() || runEnded_) {
            break;
        }
        WaitForMainThreadSignal(seen, mainWaitMs);
    }
    notifyDone_ = true;
}

void TAuThread::SendDone() {
    auto* notifier = new TVerySmallThread;
    notifier->Sender = output_;
    notifier->OnDone = output_->OnDone;
    notifier->worker_ = this;
    notifier->idleEpoch_ = SuspendCount();
    notifier->SetFreeOnTerminate(true);
    ++output_->notifiers_;
    notifier->Resume();
}

void TAuThread::Execute() {
    while (!Terminated()) {
        try {
            Pass();
        } catch (...) {
            FailRun(std::current_exception());
        }
    }
}

void TAuThread::Pass() {
    TAuOutput& output = *output_;
    const TWorkerRequest request = request_;
    if (request == TWorkerRequest::None) {
        const int progress = output.Progress();
        if (progress != output.LastProgress) {
            output.LastProgress = progress;
            if (output.OnProgress) {
                Synchronize([&output] {
                    if (output.EventsAllowed() && output.OnProgress) {
                        CallHandler([&output] { output.OnProgress(&output); });
                    }
                });
            }
        }
    }
    // Between runs (CanOutput false) nothing reads the input, so any stop must abort.
    const bool abort = request == TWorkerRequest::Stop ||
                       (request == TWorkerRequest::StopAfterInput && !output.CanOutput);
    const bool more = output.OutputBlock(abort);
    if (abort || !more) {
        request_ = TWorkerRequest::None;
        output.CompleteRun();
        EndRun();
        GoIdle();
    } else if (!output.CanOutput) {
        // Between runs with SuspendWhenIdle False: wait for the next Run instead of spinning.
        GoIdle();
    }
}

void TAuThread::EndRun() {
    if (notifyDone_) {
        SendDone();
    }
    runEnded_ = true;
    SignalMainThread();
}

void TAuThread::FailRun(std::exception_ptr failure) {
    try {
        output_->CompleteRun();
    } catch (...) {
        // The first failure is the one reported; the run is closed either way.
    }
    EndRun();
    const std::string message = ExceptionMessage(failure);
    const TFailureInfo info = FailureOf(failure);
    Synchronize([this, &message, &info] {
        CallHandler(
            [this, &message, &info] { output_->HandleThreadException(output_, message, info); });
    });
    GoIdle();
}

void TAuThread::GoIdle() {
    if (Terminated()) {
        return;
    }
    if (suspendWhenIdle_) {
        Suspend();
    } else {
        IdleWait(idlePassMs);
    }
}

// ---- TVerySmallThread

void TVerySmallThread::Execute() {
    if (worker_->SuspendWhenIdle()) {
        worker_->WaitForSuspendAfter(idleEpoch_);
    }
    Synchronize([this] {
        if (Sender->EventsAllowed() && OnDone) {
            CallHandler([this] { OnDone(Sender); });
        }
    });
    Sender->NotifierFinished();
}

// ---- TAuOutput

TAuOutput::TAuOutput(TComponent* owner) : TComponent(owner) {
    Thread = std::make_unique<TAuThread>(this);
}

TAuOutput::~TAuOutput() {
    // By now the concrete part is gone, and a worker that has run could call into it. An output
    // whose constructor failed has never run: its worker ends here.
    if (Thread && ran_) {
        std::fputs("TAuOutput: a concrete output's destructor did not call Shutdown()\n", stderr);
        std::abort();
    }
    Shutdown();
}

void TAuOutput::Shutdown() {
    if (!Thread) {
        return;
    }
    destroying_ = true;
    Stop(false);
    WaitForStop();
    Thread->TerminateAndWait();
    for (;;) {
        const std::uint64_t seen = MainThreadSignalCount();
        if (notifiers_ == 0) {
            break;
        }
        WaitForMainThreadSignal(seen, mainWaitMs);
    }
    Thread.reset();
}

void TAuOutput::NotifierFinished() {
    --notifiers_;
    SignalMainThread();
}

void TAuOutput::Run() {
    ExceptionMessage.clear();
    ExceptionInfo = {};
    if (Busy) {
        throw EAuException("Component is Busy");
    }
    if (Input() == nullptr) {
        throw EAuException("Input is not assigned");
    }
    ran_ = true;
    try {
        Busy = true;
        Input()->OnHold = [this] { Checkpoint(); };
        PrepareOutput();
        Thread->ClearRequest();
        CanOutput = true;
        // The worker is suspended, or on its way into suspension after the last run; the resume
        // request is kept until it gets there.
        Thread->Resume();
    } catch (const std::exception& e) {
        try {
            if (!Thread->SuspendWhenIdle() && !Thread->Suspended()) {
                Stop(true);
                WaitForStop();
            } else {
                CompleteRun();
                Thread->SendDone();
            }
        } catch (...) {
        }
        Busy = false;
        HandleThreadException(this, e.what(), FailureOf(std::current_exception()));
    }
}

void TAuOutput::Stop(bool Notify) {
    // Ending the input's stream wakes a worker that waits for data, and what was recorded up to
    // now is still written; only this output's own run may end the input. The request stands
    // before the input wakes the worker, so that it neither reports progress nor aborts the
    // reading of what was recorded.
    TAuInput* input = Input();
    const bool endsInput = Busy && CanOutput && input != nullptr && input->CanEndStream();
    Thread->RequestStop(endsInput ? TWorkerRequest::StopAfterInput : TWorkerRequest::Stop, Notify);
    if (endsInput) {
        input->EndStream();
    }
}

bool TAuOutput::Pause() {
    TAuInput* input = Input();
    return Busy && CanOutput && input != nullptr && input->Pause();
}

bool TAuOutput::Resume() {
    TAuInput* input = Input();
    return Busy && CanOutput && input != nullptr && input->Resume();
}

bool TAuOutput::Paused() const {
    TAuInput* input = Input();
    return Busy && input != nullptr && input->Paused();
}

void TAuOutput::WaitForStop() {
    Thread->WaitForRunEnd();
}

int TAuOutput::Progress() const {
    const TAuInput* input = Input();
    if (input == nullptr) {
        return 0;
    }
    const std::int32_t size = input->Size;
    if (size == -1) {
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    // The default rounding mode rounds halves to the even neighbour.
    return static_cast<int>(std::nearbyint(static_cast<double>(input->Position) / size * 100.0));
}

void TAuOutput::ConnectInput(TAuInput* Value) {
    if (Busy) {
        Stop(false);
        WaitForStop();
        input_ = Value;
        Run();
    } else {
        input_ = Value;
    }
}

void TAuOutput::Notification(TComponent* component, TOperation operation) {
    if (operation == opRemove && component != nullptr && component == Input()) {
        // A running output stops, and the new run on no input is refused. The removal comes from
        // the input's destruction, where nothing may be raised: the refusal ends here.
        try {
            ConnectInput(nullptr);
        } catch (const EAuException&) {
        }
    }
    TComponent::Notification(component, operation);
}

void TAuOutput::CompleteRun() {
    if (!Busy) {
        return;
    }
    CanOutput = false;
    // The input may outlive this output; a finish reads nothing more.
    if (TAuInput* input = Input()) {
        input->OnHold = nullptr;
    }
    try {
        FinishOutput();
    } catch (...) {
        // A failed finish still closes the run: it is reported once and never retried, so
        // nothing it released is touched again.
        Busy = false;
        throw;
    }
    Busy = false;
}

void TAuOutput::HandleThreadException(TComponent* Sender, const std::string& Msg,
                                      const TFailureInfo& Info) {
    CanOutput = false;
    Busy = false;
    ExceptionMessage = Msg;
    ExceptionInfo = Info;
    if (OnThreadException && EventsAllowed()) {
        OnThreadException(Sender);
    }
}

// ---- TAuFileOut

void CheckNotDeleted(const TFileStream& file) {
    if (file.Deleted()) {
        throw EAuException("The file \"" + file.FileName() +
                               "\" was deleted while recording; what was recorded is lost.",
                           {TFailureCause::FileDeleted, file.FileName()});
    }
}

void TAuFileOut::CheckDestination() const {
    if (ownFile_ != nullptr) {
        CheckNotDeleted(*ownFile_);
    }
}

TStream& TAuFileOut::OpenDestination(std::uint16_t mode) {
    if (!StreamHandedIn()) {
        auto file = std::make_unique<TFileStream>(FileName(), mode, AccessRights);
        ownFile_ = file.get();
        Stream = std::move(file);
    }
    return *Stream;
}

void TAuFileOut::ReleaseDestination() {
    if (ownFile_ != nullptr) {
        Stream.reset();
        ownFile_ = nullptr;
    }
}

TAuInput& TAuFileOut::OpenInput() {
    TAuInput* input = Input();
    input->OpenStream();
    openedInput_ = input;
    return *input;
}

void TAuFileOut::CloseInput(std::exception_ptr& failure) {
    if (TAuInput* input = std::exchange(openedInput_, nullptr)) {
        try {
            input->CloseStream();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
}
