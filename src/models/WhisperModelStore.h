#pragma once

#include "models/ModelDownload.h"
#include "models/WhisperModel.h"
#include "recording/ModelSelection.h"
#include "whisper/WhisperMachineFit.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelto {

class ModelEngine;
class PreferencesStore;
class Scheduler;

// Everything the application knows about offline models on this machine: the model folder,
// which catalogue models are installed, the selected recogniser, the one download that may
// run, and the status line of the models page. Main thread only; download callbacks come
// back through the scheduler and are dropped once their downloadToken is no longer current, or
// once the store is gone.
class WhisperModelStore : public QObject, public ModelSelection {
    Q_OBJECT
    Q_PROPERTY(QString selectedID READ selectedID NOTIFY selectedIDChanged)
    Q_PROPERTY(QStringList installedIDs READ installedIDs NOTIFY installedChanged)
    Q_PROPERTY(QString downloadingID READ downloadingIDText NOTIFY downloadingIDChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool sessionActive READ sessionActive WRITE setSessionActive NOTIFY sessionActiveChanged)

public:
    // Free space of the volume that holds a folder, or the error text.
    struct FreeSpace {
        qint64 bytes = 0;
        QString error;
    };
    using FreeSpaceProbe = std::function<FreeSpace(const QString& folder)>;
    using TransferFactory = std::function<std::unique_ptr<ModelTransfer>(
        const WhisperModel& model, const QString& folder, DownloadProgress progress, DownloadCompletion completion)>;

    struct Options {
        QString folder; // empty: defaultFolder()
        std::vector<WhisperModel> catalogue = WhisperModel::all();
        FreeSpaceProbe freeSpace;     // empty: statvfs of the volume
        TransferFactory makeTransfer; // empty: a ModelDownload
    };

    static constexpr qint64 kFreeSpaceMargin = 200'000'000;

    WhisperModelStore(Scheduler& scheduler, ModelEngine& engine, PreferencesStore& defaults, QObject* parent = nullptr)
        : WhisperModelStore(scheduler, engine, defaults, Options(), parent)
    {
    }
    WhisperModelStore(Scheduler& scheduler, ModelEngine& engine, PreferencesStore& defaults, Options options,
                      QObject* parent = nullptr);
    ~WhisperModelStore() override;

    // "Kelto/Models" under the XDG data directory.
    static QString defaultFolder();
    static FreeSpace volumeFreeSpace(const QString& folder);

    QString selectedID() const override { return selectedID_; }
    const QSet<QString>& installed() const { return installed_; }
    bool isInstalled(const QString& id) const override { return installed_.contains(id); }
    QStringList installedIDs() const; // catalogue order
    const std::optional<QString>& downloadingID() const { return downloadingID_; }
    double progress() const { return progress_; }
    QString message() const { return message_; }
    bool sessionActive() const { return sessionActive_; }
    // Written by the recording session only.
    void setSessionActive(bool active) override;

    // How each catalogue model runs on this machine, in catalogue order; empty until the
    // engine's measurement is in. Written by whoever measures (the composition root).
    const std::vector<ModelFit>& machineFits() const { return machineFits_; }
    void setMachineFits(std::vector<ModelFit> fits);
    // Asks for the measurement (announced by machineMeasurementWanted) while none is in.
    void measureMachine();
    // The model the measurement suggests on a machine without a graphics device: the largest
    // that keeps up, else the quickest. None until measured, or where a graphics device runs
    // the default well.
    std::optional<WhisperModel> machineChoice() const;
    // Whether a paused download of `model` left resume data to go on from.
    bool hasResumeData(const WhisperModel& model) const;

    QString folder() const override { return folder_; }
    const std::vector<WhisperModel>& catalogue() const { return catalogue_; }
    QString modelPath(const WhisperModel& model) const { return folder_ + QLatin1Char('/') + model.fileName(); }
    // The catalogue entry of selectedID; none for "apple" and unknown ids. Installation plays no part.
    std::optional<WhisperModel> selectedCatalogueModel() const;
    // The same, as the recording session reads it.
    std::optional<SelectedWhisperModel> selectedModel() const override;
    bool hasDownload() const { return download_ != nullptr; }
    QUuid downloadToken() const { return downloadToken_; }

    void refresh() override;
    void prewarm();
    void activate(const QString& id);
    void downloadModel(const WhisperModel& model);
    void pauseDownload();
    // Pauses as above and calls `settled` on the main thread once the download has stopped and
    // what it keeps for resuming is on disk (it is when the download reports its end); at once
    // when no download runs. What quitting waits for.
    void pauseDownload(std::function<void()> settled);
    void remove(const WhisperModel& model);

signals:
    void selectedIDChanged();
    void installedChanged();
    void downloadingIDChanged();
    void progressChanged();
    void messageChanged();
    void sessionActiveChanged();
    void machineFitsChanged();
    void machineMeasurementWanted();

private:
    QString downloadingIDText() const { return downloadingID_.value_or(QString()); }
    void setMessage(const QString& message);
    void setProgress(double progress);
    void setDownloadingID(std::optional<QString> id);
    void onDownloadProgress(const QUuid& token, double fraction, const QString& status);
    void onDownloadFinished(const QUuid& token, const std::optional<QString>& message);

    Scheduler& scheduler_;
    ModelEngine* engine_;
    PreferencesStore& defaults_;
    const std::vector<WhisperModel> catalogue_;
    const QString folder_;
    FreeSpaceProbe freeSpace_;
    TransferFactory makeTransfer_;

    QString selectedID_;
    QSet<QString> installed_;
    std::optional<QString> downloadingID_;
    double progress_ = 0.0;
    QString message_;
    bool sessionActive_ = false;
    std::vector<ModelFit> machineFits_;
    std::unique_ptr<ModelTransfer> download_;
    QUuid downloadToken_;
    std::vector<std::function<void()>> settledWaiters_; // of the current download
};

} // namespace kelto
