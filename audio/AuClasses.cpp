#include "AuClasses.h"

#include "Application.h"

#include <cmath>
#include <cstring>
#include <exception>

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

TAuThread::TAuThread(TAuOutput* output) : Output(output) {}

TAuThread::~TAuThread() {
    TerminateAndWait();
}

void TAuThread::SendDone() {
    auto* notifier = new TVerySmallThread;
    notifier->Sender = Output;
    notifier->OnDone = Output->OnDone;
    notifier->worker_ = this;
    notifier->idleEpoch_ = SuspendCount();
    notifier->SetFreeOnTerminate(true);
    ++Output->notifiers_;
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
    if (!StopRequested) {
        const int progress = Output->Progress();
        if (progress != Output->LastProgress) {
            Output->LastProgress = progress;
            if (Output->OnProgress) {
                Synchronize([this] {
                    if (Output->EventsAllowed() && Output->OnProgress) {
                        CallHandler([this] { Output->OnProgress(Output); });
                    }
                });
            }
        }
    }
    // Between runs (CanOutput false) nothing reads the input, so a stop must abort.
    const bool abort = StopRequested && !(StopEndsInput && Output->CanOutput);
    const bool more = Output->OutputBlock(abort);
    if (abort || !more) {
        StopRequested = false;
        StopEndsInput = false;
        Output->CompleteRun();
        if (NotifyDone) {
            SendDone();
        }
        Stopped = true;
        SignalMainThread();
        GoIdle();
    } else if (!Output->CanOutput) {
        // Between runs with SuspendWhenIdle False: wait for the next Run instead of spinning.
        GoIdle();
    }
}

void TAuThread::FailRun(std::exception_ptr failure) {
    try {
        Output->CompleteRun();
    } catch (...) {
        // The first failure is the one reported; the run is closed either way.
    }
    if (NotifyDone) {
        SendDone();
    }
    Stopped = true;
    SignalMainThread();
    ErrorMessage = ExceptionMessage(failure);
    ErrorInfo = FailureOf(failure);
    Synchronize([this] {
        CallHandler([this] {
            if (OnException) {
                OnException(Output, ErrorMessage, ErrorInfo);
            }
        });
    });
    GoIdle();
}

void TAuThread::GoIdle() {
    if (Terminated()) {
        return;
    }
    if (SuspendWhenIdle) {
        Suspend();
    } else {
        IdleWait(idlePassMs);
    }
}

// ---- TVerySmallThread

void TVerySmallThread::Execute() {
    if (worker_->SuspendWhenIdle) {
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
    Thread->NotifyDone = true;
    Thread->OnException = [this](TComponent* sender, const std::string& msg,
                                 const TFailureInfo& info) {
        HandleThreadException(sender, msg, info);
    };
    Thread->SuspendWhenIdle = true;
}

TAuOutput::~TAuOutput() {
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
    try {
        Busy = true;
        Input()->OnHold = [this] { Checkpoint(); };
        PrepareOutput();
        Thread->StopRequested = false;
        Thread->StopEndsInput = false;
        CanOutput = true;
        // The worker is suspended, or on its way into suspension after the last run; the resume
        // request is kept until it gets there.
        Thread->Resume();
    } catch (const std::exception& e) {
        try {
            if (!Thread->SuspendWhenIdle && !Thread->Suspended()) {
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
    Thread->NotifyDone = Notify;
    Thread->Stopped = false;
    // Ending the input's stream wakes a worker that waits for data, and what was recorded up to
    // now is still written; only this output's own run may end the input. Both flags are set
    // before the input wakes the worker, so that it neither reports progress nor aborts the
    // reading of what was recorded.
    TAuInput* input = Input();
    const bool endsInput = Busy && CanOutput && input != nullptr && input->CanEndStream();
    Thread->StopEndsInput = endsInput;
    Thread->StopRequested = true;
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
    for (;;) {
        const std::uint64_t seen = MainThreadSignalCount();
        if (Thread->Suspended() || Thread->Stopped) {
            break;
        }
        WaitForMainThreadSignal(seen, mainWaitMs);
    }
    Thread->NotifyDone = true;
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
