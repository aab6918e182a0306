#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kelto {

// The ggml backends whisper.cpp computes with. The shipped build has them as libraries beside
// libggml: the processor backend once per instruction-set family (x86-64, SSE4.2, AVX, AVX2,
// AVX-512, ...) and the Vulkan backend. The processor one is loaded at the first whisper.cpp
// call that computes, choosing the best variant this processor runs; the Vulkan one only when a
// model is about to load (it brings in the Vulkan loader and the drivers, some of which pull in
// a compiler). A build with the backends linked in (the native benchmark build) has nothing to
// load. Safe to call from any thread; each library is loaded once per process.
class WhisperBackends {
public:
    // True when the backends are loadable libraries (the shipped build).
    static bool loadable();
    // The folder the libraries are loaded from: the one that holds libggml itself, so an
    // installed copy uses its own libraries and a build its whisper.cpp build's.
    static QString directory();

    // Loads the best processor backend; false when none runs here (the reason is logged).
    static bool ensureProcessor();
    // Loads the Vulkan backend; false when it is missing or cannot start. Loads the processor
    // backend first.
    static bool ensureGraphics();

    // Whether ensureGraphics has loaded the Vulkan backend in this process.
    static bool graphicsLoaded();
    // The processor backend in use: its library's variant ("haswell", "sse42", ...) or
    // "built in"; empty before ensureProcessor.
    static QString processorVariant();
    // The instruction-set features the processor backend reports ("AVX2", "FMA", ...).
    static QStringList processorFeatures();

    // The variant's name within a library file name: "libggml-cpu-haswell.so" -> "haswell".
    static QString variantOfLibrary(const QString& fileName);
    // The position of the best score, none when every score is 0 (the variant does not run here).
    // Ties keep the first.
    static std::optional<int> bestScore(const std::vector<int>& scores);
};

} // namespace kelto
