/*
 * Finds the ggml backend libraries beside libggml, loads the processor variant that scores
 * highest, and loads the Vulkan one on request. The outcome is kept in one process-wide LoadState
 * behind a mutex, where a "tried" flag makes a failure as final as a success. ensureGraphics goes
 * through ensureProcessor first; the query methods only read what those two have stored, except
 * that processorFeatures may fill in the features of a linked-in backend.
 */
#include "whisper/WhisperBackends.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <ggml-backend.h>

#include <dlfcn.h>

#include <mutex>

namespace kelto {

namespace {

Q_LOGGING_CATEGORY(lcBackends, KELTO_APP_ID ".Whisper")

constexpr auto kProcessorPrefix = "libggml-cpu-";
constexpr auto kProcessorFallback = "libggml-cpu.so";
constexpr auto kGraphicsLibrary = "libggml-vulkan.so";

// The tried flags are separate from the loaded ones so that a failed attempt is remembered and its
// folder scan, library opening and warnings are not repeated. `lock` guards the other fields.
struct LoadState {
    std::mutex lock;
    bool processorTried = false;
    bool processorLoaded = false;
    bool graphicsTried = false;
    bool graphicsLoaded = false;
    QString variant;
    QStringList features;
};

LoadState& state()
{
    static LoadState s;
    return s;
}

// The getter is looked up by name in the backend, and a backend without it yields an empty list.
// The array it returns has no length: an entry with a null name ends it. A feature AVX2 with value
// "1" becomes "AVX2", while one with value "64" becomes "NAME=64".
QStringList featuresOf(ggml_backend_reg_t reg)
{
    QStringList features;
    if (!reg)
        return features;
    auto get = reinterpret_cast<ggml_backend_get_features_t>(
        ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features"));
    if (!get)
        return features;
    for (const ggml_backend_feature* f = get(reg); f && f->name; ++f) {
        // Flags are reported as "1"; versions and the like carry their value.
        const QString name = QString::fromUtf8(f->name);
        const QString value = QString::fromUtf8(f->value ? f->value : "");
        features << (value == QLatin1String("1") ? name : name + QLatin1Char('=') + value);
    }
    return features;
}

// How well a variant library fits this processor, as the library itself judges it (0: it does
// not run here). The library is opened only to ask, then closed again.
int scoreOf(const QString& path)
{
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        qCWarning(lcBackends, "Cannot open %s: %s", qPrintable(path), ::dlerror());
        return 0;
    }
    int score = 0;
    // A library without this symbol keeps score 0, which bestScore passes over like a variant that
    // cannot run.
    if (auto fn = reinterpret_cast<int (*)()>(::dlsym(handle, "ggml_backend_score")))
        score = fn();
    ::dlclose(handle);
    return score;
}

// The caller holds s.lock. Fills in variant and features only on success, so after a failure both
// stay empty.
bool loadProcessorLocked(LoadState& s)
{
    if (!WhisperBackends::loadable()) {
        s.variant = QStringLiteral("built in");
        return true;
    }
    const QDir dir(WhisperBackends::directory());
    const QStringList candidates =
        dir.entryList({QLatin1String(kProcessorPrefix) + QLatin1String("*.so")}, QDir::Files, QDir::Name);
    // Scores are kept in the order of `candidates`, because bestScore returns a position that is
    // used to index that list.
    std::vector<int> scores;
    for (const QString& file : candidates)
        scores.push_back(scoreOf(dir.filePath(file)));
    QString chosen;
    if (const std::optional<int> best = WhisperBackends::bestScore(scores))
        chosen = candidates[*best];
    else if (dir.exists(QLatin1String(kProcessorFallback)))
        chosen = QLatin1String(kProcessorFallback);
    if (chosen.isEmpty()) {
        qCWarning(lcBackends, "No processor backend of whisper.cpp runs on this processor (looked in %s among %lld)",
                  qPrintable(dir.path()), static_cast<long long>(candidates.size()));
        return false;
    }
    ggml_backend_reg_t reg = ggml_backend_load(QFile::encodeName(dir.filePath(chosen)).constData());
    if (!reg) {
        qCWarning(lcBackends, "The processor backend %s did not load", qPrintable(dir.filePath(chosen)));
        return false;
    }
    s.variant = WhisperBackends::variantOfLibrary(chosen);
    s.features = featuresOf(reg);
    qCInfo(lcBackends, "Whisper's processor backend: %s (%s) from %s", qPrintable(s.variant),
           qPrintable(s.features.join(QLatin1Char(' '))), qPrintable(dir.path()));
    return true;
}

} // namespace

bool WhisperBackends::loadable()
{
#ifdef KELTO_WHISPER_LOADABLE_BACKENDS
    return true;
#else
    return false;
#endif
}

// Asks the dynamic linker which file contains ggml_backend_load and returns that file's folder
// with symbolic links resolved, so the backends are sought beside the real library and not beside
// a link to it.
QString WhisperBackends::directory()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ggml_backend_load), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
}

bool WhisperBackends::ensureProcessor()
{
    LoadState& s = state();
    std::lock_guard lock(s.lock);
    if (!s.processorTried) {
        s.processorTried = true;
        s.processorLoaded = loadProcessorLocked(s);
    }
    return s.processorLoaded;
}

bool WhisperBackends::ensureGraphics()
{
    // Must come before the lock below: ensureProcessor takes the same mutex, which is not
    // recursive, so calling it with the lock held would deadlock.
    const bool processor = ensureProcessor();
    LoadState& s = state();
    std::lock_guard lock(s.lock);
    if (s.graphicsTried)
        return s.graphicsLoaded;
    // Set before the early returns, so a missing library or the environment switch settles the
    // answer for the rest of the process.
    s.graphicsTried = true;
    if (!loadable()) {
        s.graphicsLoaded = true;
        return true;
    }
    if (!processor)
        return false;
    if (qEnvironmentVariableIsSet("GGML_DISABLE_VULKAN")) {
        qCInfo(lcBackends, "The Vulkan backend is switched off (GGML_DISABLE_VULKAN)");
        return false;
    }
    const QString path = QDir(directory()).filePath(QLatin1String(kGraphicsLibrary));
    if (!QFileInfo::exists(path)) {
        qCInfo(lcBackends, "No Vulkan backend beside the processor one (%s)", qPrintable(path));
        return false;
    }
    ggml_backend_reg_t reg = ggml_backend_load(QFile::encodeName(path).constData());
    if (!reg) {
        qCWarning(lcBackends, "The Vulkan backend did not load from %s", qPrintable(path));
        return false;
    }
    s.graphicsLoaded = true;
    qCInfo(lcBackends, "Whisper's Vulkan backend loaded: %zu devices", ggml_backend_reg_dev_count(reg));
    return true;
}

bool WhisperBackends::graphicsLoaded()
{
    LoadState& s = state();
    std::lock_guard lock(s.lock);
    return s.graphicsTried && s.graphicsLoaded;
}

QString WhisperBackends::processorVariant()
{
    LoadState& s = state();
    std::lock_guard lock(s.lock);
    return s.variant;
}

// With a linked-in backend loadProcessorLocked returns before reading any features, so they are
// fetched here from ggml's registry on first request, once ensureProcessor has succeeded.
QStringList WhisperBackends::processorFeatures()
{
    LoadState& s = state();
    std::lock_guard lock(s.lock);
    if (s.features.isEmpty() && s.processorLoaded && !loadable())
        s.features = featuresOf(ggml_backend_reg_by_name("CPU"));
    return s.features;
}

// The longer prefix is tested first. "libggml-cpu.so" lacks its final dash, so it falls through to
// the shorter one, 8 characters long, and gives "cpu".
QString WhisperBackends::variantOfLibrary(const QString& fileName)
{
    QString name = fileName;
    if (name.endsWith(QLatin1String(".so")))
        name.chop(3);
    if (name.startsWith(QLatin1String(kProcessorPrefix)))
        return name.mid(static_cast<qsizetype>(qstrlen(kProcessorPrefix)));
    if (name.startsWith(QLatin1String("libggml-")))
        return name.mid(8);
    return name;
}

std::optional<int> WhisperBackends::bestScore(const std::vector<int>& scores)
{
    std::optional<int> best;
    for (int i = 0; i < static_cast<int>(scores.size()); ++i) {
        const int score = scores[static_cast<std::size_t>(i)];
        // The strict comparison keeps the earlier of two equals: scores 0, 5, 9, 9 give position
        // 2.
        if (score > 0 && (!best || score > scores[static_cast<std::size_t>(*best)]))
            best = i;
    }
    return best;
}

} // namespace kelto
