#pragma once

#include "support/Messages.h"

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace kelto {

// The error that carries a user-facing message (msg::whisper) of the offline recogniser and the
// model download. Its description is exactly the message.
struct WhisperFailure {
    QString message;
    bool operator==(const WhisperFailure&) const = default;
};

// Why an offline step stopped: the silent cancellation, or a WhisperFailure.
class WhisperError {
public:
    static WhisperError cancelled() { return WhisperError(); }
    WhisperError(WhisperFailure failure) : failure_(std::move(failure)) {}

    bool isCancellation() const { return !failure_; }
    // The failure's message; empty for a cancellation.
    QString message() const { return failure_ ? failure_->message : QString(); }
    const std::optional<WhisperFailure>& failure() const { return failure_; }
    bool operator==(const WhisperError&) const = default;

private:
    WhisperError() = default;
    std::optional<WhisperFailure> failure_;
};

// A value or the error that prevented it.
template <typename T>
class WhisperResult {
public:
    WhisperResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    WhisperResult(WhisperError error) : state_(std::in_place_index<1>, std::move(error)) {}
    WhisperResult(WhisperFailure failure) : state_(std::in_place_index<1>, WhisperError(std::move(failure))) {}

    bool ok() const { return state_.index() == 0; }
    const T& value() const { return std::get<0>(state_); }
    T& value() { return std::get<0>(state_); }
    const WhisperError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, WhisperError> state_;
};

} // namespace kelto
