#pragma once

#include <QString>

#include <cstdio>

namespace kelto {

// `kelto --check-engine MODEL AUDIO`: the Whisper engine of this installation, without a desktop.
// It loads the backends the way a dictation does (the processor variant that suits this
// processor, then Vulkan when a model is about to load), finds the speech in the WAV file with
// the installed voice-activity model, decodes it with MODEL and prints what ran and what it read.
// Exit status 0 when the speech was found and decoded, 1 otherwise (the reason is printed).
struct EngineCheck {
    static int run(const QString& modelPath, const QString& audioPath, std::FILE* out, std::FILE* err);
};

} // namespace kelto
