#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace kelto {

// What the model store and the recorder need of the offline engine: load a model file once,
// and free it. WhisperEngine implements it; tests use a fake.
class ModelEngine {
public:
    virtual ~ModelEngine() = default;
    // Loads `modelPath` on the engine's executor; `done` runs on the main thread with an error
    // message (a WhisperFailure's text) or nothing on success.
    virtual void prepare(const QString& modelPath, std::function<void(std::optional<QString> error)> done) = 0;
    virtual void unload() = 0;
};

} // namespace kelto
