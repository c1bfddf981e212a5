#pragma once

#include "Exception.h"

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// Why a call failed: words a user can act on and, where known, what the failure was about.
struct TFailure {
    std::string Reason;
    TFailureInfo Info;
};

// A failure with the reason `reason`; converts to any TOutcome.
inline TFailure Failed(std::string reason, TFailureInfo info = {}) {
    return {std::move(reason), std::move(info)};
}

template <typename T> class TOutcome;

// What a TOutcome<T> takes as its value: what converts to T, other than a failure or an outcome.
template <typename U, typename T>
concept TOutcomeValue =
    std::is_convertible_v<U&&, T> && !std::is_same_v<std::decay_t<U>, TFailure> &&
    !std::is_same_v<std::decay_t<U>, TOutcome<T>>;

// The outcome of a call of our own that can fail without throwing: its value, or why it failed.
// TOutcome<> carries no value: a default-constructed one is a success. Exceptions stay where the
// described interfaces raise them.
template <typename T = void> class TOutcome {
  public:
    // Anything that converts to T, so a derived pointer is a value.
    template <TOutcomeValue<T> U>
    TOutcome(U&& value) // NOLINT(bugprone-forwarding-reference-overload): see TOutcomeValue
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    TOutcome(TFailure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool Ok() const { return state_.index() == 0; }
    // Only on success.
    const T& Value() const& {
        assert(Ok());
        return std::get<0>(state_);
    }
    T&& Value() && {
        assert(Ok());
        return std::get<0>(std::move(state_));
    }
    // Only on failure.
    const TFailure& Failure() const {
        assert(!Ok());
        return std::get<1>(state_);
    }
    // Empty on success.
    const std::string& Reason() const { return Ok() ? NoReason() : Failure().Reason; }

  private:
    static const std::string& NoReason() {
        static const std::string none;
        return none;
    }
    std::variant<T, TFailure> state_;
};

template <> class TOutcome<void> {
  public:
    TOutcome() = default;
    TOutcome(TFailure failure) : failure_(std::move(failure)) {}

    bool Ok() const { return !failure_; }
    // Only on failure.
    const TFailure& Failure() const {
        assert(!Ok());
        return *failure_;
    }
    // Empty on success.
    const std::string& Reason() const {
        static const std::string none;
        return failure_ ? failure_->Reason : none;
    }

  private:
    std::optional<TFailure> failure_;
};
