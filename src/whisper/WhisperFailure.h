#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

namespace kelto {

// The error that carries a user-facing message of the offline recogniser and the model download.
// Its description is exactly the message.
struct WhisperFailure {
    QString message;
    bool operator==(const WhisperFailure&) const = default;
};

// Every user-facing message of the offline recogniser.
namespace WhisperMessages {
inline const QString modelLoad =
    QStringLiteral("Whisper could not load this model. Try a smaller model in Settings > Speech Models.");
inline const QString detectorMissing = QStringLiteral("The speech detector is missing. Please reinstall Kelto.");
inline const QString detectorLoad = QStringLiteral("The speech detector could not load. Please reinstall Kelto.");
inline const QString detectionFailed = QStringLiteral("Speech detection failed. Please restart dictation.");
inline const QString notReady = QStringLiteral("Whisper is not ready.");
inline const QString unsupportedLanguage = QStringLiteral("Whisper does not support the selected dictation language.");
inline const QString transcriptionFailed =
    QStringLiteral("Offline transcription failed. Try again or choose another model.");
inline const QString audioPrepare = QStringLiteral("Could not prepare microphone audio for Whisper.");
inline const QString audioConvert = QStringLiteral("Could not convert microphone audio for Whisper.");
inline const QString cannotKeepUp =
    QStringLiteral("This model cannot keep up on this computer. Choose a smaller model in Settings > Speech Models.");
// The same, naming the catalogue models (display names) that keep up on this machine; the
// plain message when none is known.
inline QString cannotKeepUpNaming(const QStringList& models)
{
    if (models.isEmpty())
        return cannotKeepUp;
    QString list = models.first();
    for (qsizetype i = 1; i < models.size(); ++i)
        list += (i + 1 == models.size() ? QStringLiteral(" or ") : QStringLiteral(", ")) + models[i];
    return QStringLiteral("This model cannot keep up on this computer. Choose a model that keeps up here in Settings > "
                          "Speech Models: %1.")
        .arg(list);
}
} // namespace WhisperMessages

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
