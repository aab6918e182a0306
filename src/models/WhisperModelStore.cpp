/*
 * Joins the model folder, the saved selection and a single download into state that observers
 * follow through change signals. The constructor reads the selection and refresh() finds what is
 * installed; activate() stores a new choice and queues the engine's load or unload.
 * downloadModel() checks the request, issues a fresh token and starts a transfer, whose callbacks
 * are posted back to the main thread. The end of a transfer releases it, rescans the folder and
 * then runs the functions waiting for it. While a session is active, neither the selection nor the
 * installed files can be changed through activate() or remove().
 */
#include "models/WhisperModelStore.h"

#include "models/ByteCountFormat.h"
#include "recording/OfflineEngine.h"
#include "support/Messages.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "support/Scheduler.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace kelto {

namespace {

QString errnoText(const QString& path, int error)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

// A directory or other special file gives none, just like a missing path. Links are followed.
std::optional<qint64> fileSize(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<qint64>(info.st_size);
}

// The text must equal the hash exactly, so even a trailing newline makes it fail. The model file
// itself is not hashed here.
bool markerMatches(const QString& path, const QString& sha256)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(4096);
    return QString::fromUtf8(bytes) == sha256;
}

} // namespace

// One pass tracks two candidates: the largest model that keeps up, and the quickest of all. If a
// 60 MB and a 190 MB model keep up and a 540 MB one does not, the 190 MB one is chosen. If none
// keeps up and the previews take 5 and 9 seconds, the 5-second one is. An empty measurement leaves
// both candidates unset and gives none.
std::optional<WhisperModel> WhisperModelStore::machineChoice() const
{
    if (std::any_of(machineFits_.begin(), machineFits_.end(), [](const ModelFit& f) { return f.device.gpu; }))
        return std::nullopt;
    std::optional<WhisperModel> best;
    std::optional<WhisperModel> fastest;
    double fastestSeconds = 0;
    for (const ModelFit& fit : machineFits_) {
        const auto model = WhisperModel::find(catalogue_, fit.id);
        if (!model)
            continue;
        if (fit.fit == LiveFit::KeepsUp && (!best || model->bytes > best->bytes))
            best = model;
        // The strict comparison keeps the earlier entry on a tie.
        if (!fastest || fit.previewSeconds < fastestSeconds) {
            fastest = model;
            fastestSeconds = fit.previewSeconds;
        }
    }
    return best ? best : fastest; // nothing keeps up: the quickest is the least behind
}

// Looks only for the file and does not decode it, so true is no promise that the transfer can
// resume.
bool WhisperModelStore::hasResumeData(const WhisperModel& model) const
{
    return QFile::exists(folder_ + QLatin1Char('/') + model.resumeFileName());
}

WhisperModelStore::WhisperModelStore(Scheduler& scheduler, ModelEngine& engine, PreferencesStore& defaults,
                                     Options options, QObject* parent)
    : QObject(parent), scheduler_(scheduler), engine_(&engine), defaults_(defaults),
      catalogue_(std::move(options.catalogue)), folder_(options.folder.isEmpty() ? defaultFolder() : options.folder),
      freeSpace_(options.freeSpace ? std::move(options.freeSpace) : FreeSpaceProbe(&volumeFreeSpace)),
      makeTransfer_(std::move(options.makeTransfer)), downloadToken_(QUuid::createUuid())
{
    if (!makeTransfer_) {
        makeTransfer_ = [](const WhisperModel& model, const QString& folder, DownloadProgress progress,
                           DownloadCompletion completion) -> std::unique_ptr<ModelTransfer> {
            return std::make_unique<ModelDownload>(model, folder, std::move(progress), std::move(completion));
        };
    }
    // A stored id that the catalogue does not know is kept as it is; selectedModel() then returns
    // none.
    selectedID_ = defaults_.stringOr(prefkey::DictationEngineModel, kSystemRecognizerModelID);
    refresh();
}

WhisperModelStore::~WhisperModelStore()
{
    // Done in the body so that the transfer ends while the store's other members still exist.
    download_.reset(); // stops a running transfer, keeping its resume data
}

QString WhisperModelStore::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kelto/Models");
}

WhisperModelStore::FreeSpace WhisperModelStore::volumeFreeSpace(const QString& folder)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return {0, errnoText(folder, errno)};
    // What an unprivileged user can actually fill.
    return {static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize), {}};
}

// Walks the catalogue because the set of installed ids has no order of its own.
QStringList WhisperModelStore::installedIDs() const
{
    QStringList ids;
    for (const WhisperModel& model : catalogue_)
        if (installed_.contains(model.id))
            ids << model.id;
    return ids;
}

void WhisperModelStore::setSessionActive(bool active)
{
    if (sessionActive_ == active)
        return;
    sessionActive_ = active;
    emit sessionActiveChanged();
}

void WhisperModelStore::setMachineFits(std::vector<ModelFit> fits)
{
    machineFits_ = std::move(fits);
    emit machineFitsChanged();
}

// Nothing remembers that a request was made, so each call before the results arrive emits the
// signal again.
void WhisperModelStore::measureMachine()
{
    if (machineFits_.empty())
        emit machineMeasurementWanted();
}

std::optional<WhisperModel> WhisperModelStore::selectedCatalogueModel() const
{
    return WhisperModel::find(catalogue_, selectedID_);
}

std::optional<SelectedWhisperModel> WhisperModelStore::selectedModel() const
{
    if (const auto model = selectedCatalogueModel())
        return SelectedWhisperModel{model->id, model->englishOnly};
    return std::nullopt;
}

// A model counts as installed when its size is exact and its marker holds the expected hash. This
// keeps the scan cheap, since the large files are only measured, not read. A file one byte short
// is left out even if its marker is right.
void WhisperModelStore::refresh()
{
    QSet<QString> found;
    for (const WhisperModel& model : catalogue_) {
        const auto size = fileSize(modelPath(model));
        if (size && *size == model.bytes &&
            markerMatches(folder_ + QLatin1Char('/') + model.markerFileName(), model.sha256))
            found.insert(model.id);
    }
    if (found == installed_)
        return;
    installed_ = std::move(found);
    emit installedChanged();
}

void WhisperModelStore::prewarm()
{
    const auto model = selectedCatalogueModel();
    if (!model || !installed_.contains(model->id))
        return;
    // The id and path are copied because the posted work runs later, when the selection may be
    // different.
    const QString id = model->id;
    const QString path = modelPath(*model);
    // Queued behind any earlier unload so a fast switch cannot free the model just loaded.
    scheduler_.post(this, [this, id, path] {
        engine_->prepare(path, Scheduler::whileAlive(this, [this, id](std::optional<QString> error) {
                             // The answer may come after another model was picked; an error about
                             // the old one would then be misleading and is dropped.
                             if (error && selectedID_ == id)
                                 setMessage(*error);
                         }));
    });
}

void WhisperModelStore::activate(const QString& id)
{
    if (sessionActive_)
        return;
    if (id != kSystemRecognizerModelID && !installed_.contains(id))
        return;
    if (selectedID_ != id) {
        selectedID_ = id;
        emit selectedIDChanged();
    }
    // Saved and prewarmed even when the id was already selected, so activating the current model
    // again retries its loading.
    defaults_.setString(prefkey::DictationEngineModel, id);
    if (id == kSystemRecognizerModelID) {
        // Posted through the same scheduler as prepare(), so loads and unloads are queued in the
        // order of the choices.
        scheduler_.post(this, [this] { engine_->unload(); });
    } else {
        prewarm();
    }
}

// Only the id of the request is used; the size and hash come from the catalogue entry. A request
// is dropped silently if a download is running or the model is installed, whereas folder and space
// problems set the message.
void WhisperModelStore::downloadModel(const WhisperModel& requested)
{
    if (downloadingID_ || installed_.contains(requested.id))
        return;
    // Only catalogue entries: their ids are the only names written into the folder.
    const auto model = WhisperModel::find(catalogue_, requested.id);
    if (!model || !isSafeModelId(model->id))
        return;

    std::error_code ec;
    // Must come before the space probe, since statvfs fails on a path that does not exist. An
    // existing folder is not an error.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder_).toStdString()), ec);
    if (ec) {
        setMessage(QStringLiteral("%1: %2").arg(folder_, QString::fromLocal8Bit(ec.message().c_str())));
        return;
    }
    const FreeSpace space = freeSpace_(folder_);
    if (!space.error.isEmpty()) {
        setMessage(space.error);
        return;
    }
    // The free space must exceed the sum, not just equal it: a model of 59721011 bytes needs more
    // than 259721011 free. The message names the model's size without the margin.
    if (!(model->bytes + kFreeSpaceMargin < space.bytes)) {
        setMessage(msg::models::notEnoughSpace(formatDecimalByteCount(model->bytes)));
        return;
    }

    // Renewed before the transfer exists, so late callbacks from an earlier one no longer match.
    downloadToken_ = QUuid::createUuid();
    const QUuid token = downloadToken_;
    setDownloadingID(model->id);
    setProgress(0.0);
    setMessage(msg::models::downloading);

    // Called on the download's worker thread, possibly after the store is gone: the store cannot be
    // the context of a post from there. So the check for the store is tied to the handlers here,
    // on the main thread, and runs on the main thread once the work arrives.
    auto onProgress = Scheduler::whileAlive(
        this, [this, token](double fraction, const QString& status) { onDownloadProgress(token, fraction, status); });
    auto onFinished = Scheduler::whileAlive(
        this, [this, token](const std::optional<QString>& message) { onDownloadFinished(token, message); });
    // Captures the scheduler and the guarded handler but not the store, because the worker may
    // call it after the store is gone. The scheduler therefore has to outlive the transfer.
    auto progress = [&scheduler = scheduler_, onProgress](double fraction, const QString& status) {
        scheduler.post(nullptr, [onProgress, fraction, status]() mutable { onProgress(fraction, status); });
    };
    auto completion = [&scheduler = scheduler_, onFinished](const std::optional<QString>& message) {
        scheduler.post(nullptr, [onFinished, message]() mutable { onFinished(message); });
    };
    // Stored before it starts, so that pauseDownload() can reach it from the first moment.
    download_ = makeTransfer_(*model, folder_, std::move(progress), std::move(completion));
    download_->start();
}

void WhisperModelStore::onDownloadProgress(const QUuid& token, double fraction, const QString& status)
{
    // The token stays the same after a download ends. The second test drops a progress report that
    // arrives after the end and would overwrite the final message.
    if (token != downloadToken_ || !downloadingID_)
        return;
    setProgress(fraction);
    setMessage(status);
}

void WhisperModelStore::onDownloadFinished(const QUuid& token, const std::optional<QString>& message)
{
    if (token != downloadToken_)
        return;
    // The order matters to observers: the download is cleared first, then the folder is rescanned,
    // and the final message follows. No message from the transfer means success.
    setDownloadingID(std::nullopt);
    download_.reset();
    refresh();
    setMessage(message.value_or(msg::models::complete));
    // The list is emptied before the calls, so a function that starts or pauses another download
    // cannot change the vector being walked. By now download_ is null, and a pause requested from
    // here settles at once.
    for (auto& settled : std::exchange(settledWaiters_, {}))
        settled();
}

void WhisperModelStore::pauseDownload()
{
    if (download_)
        download_->pause();
}

void WhisperModelStore::pauseDownload(std::function<void()> settled)
{
    if (!download_) {
        if (settled)
            settled();
        return;
    }
    // Listed before pausing, so the end of the download cannot be handled without it. Several
    // callers may wait for the same end, and an empty function still pauses.
    if (settled)
        settledWaiters_.push_back(std::move(settled));
    download_->pause();
}

// The selected model and the one being downloaded cannot be removed. As with downloads, file names
// come from the catalogue entry, not from the argument.
void WhisperModelStore::remove(const WhisperModel& model)
{
    if (sessionActive_ || model.id == selectedID_ || (downloadingID_ && *downloadingID_ == model.id))
        return;
    const auto entry = WhisperModel::find(catalogue_, model.id);
    if (!entry || !isSafeModelId(entry->id))
        return;
    const QString path = modelPath(*entry);
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    // lstat sees a link itself, even a dangling one, so the link is removed and not its target. A
    // missing model file is no error and the marker is still cleaned up. If unlinking fails, the
    // marker stays and the model remains installed.
    if (::lstat(encoded.constData(), &info) == 0 && ::unlink(encoded.constData()) != 0) {
        setMessage(errnoText(path, errno));
        return;
    }
    ::unlink(QFile::encodeName(folder_ + QLatin1Char('/') + entry->markerFileName()).constData());
    refresh();
}

void WhisperModelStore::setMessage(const QString& message)
{
    if (message_ == message)
        return;
    message_ = message;
    emit messageChanged();
}

void WhisperModelStore::setProgress(double progress)
{
    if (progress_ == progress)
        return;
    progress_ = progress;
    emit progressChanged();
}

// None marks the end of a download, which the downloadingID property shows as an empty string.
void WhisperModelStore::setDownloadingID(std::optional<QString> id)
{
    if (downloadingID_ == id)
        return;
    downloadingID_ = std::move(id);
    emit downloadingIDChanged();
}

} // namespace kelto
