#pragma once

#include <QString>

#include <optional>

namespace kelto {

// The stored model identifier that stands for the system speech recogniser.
inline const QString kSystemRecognizerModelID = QStringLiteral("apple");

// What the recording session needs of a catalogue entry.
struct SelectedWhisperModel {
    QString id;
    bool englishOnly = false;
};

// What the recording session needs of the model store. The model store implements it.
// Main thread only.
class ModelSelection {
public:
    virtual ~ModelSelection() = default;
    // Re-reads the installed models from disk.
    virtual void refresh() = 0;
    // "apple" for the system recogniser, otherwise a catalogue identifier.
    virtual QString selectedID() const = 0;
    // The catalogue entry of selectedID(); absent for "apple" or an unknown identifier.
    virtual std::optional<SelectedWhisperModel> selectedModel() const = 0;
    virtual bool isInstalled(const QString& modelID) const = 0;
    // The folder holding `<id>.bin` files.
    virtual QString folder() const = 0;
    // True while a recording is in progress (the store refuses deletions meanwhile).
    virtual void setSessionActive(bool active) = 0;
};

} // namespace kelto
