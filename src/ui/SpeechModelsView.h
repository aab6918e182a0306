#pragma once

#include "models/WhisperModel.h"
#include "whisper/WhisperMachineFit.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kelto {

class WhisperModelStore;

// The models page: choose a model from the catalogue, download, pause and resume it, pick the
// recogniser dictation uses, remove downloaded models, and read the licences. Every action goes
// through the model store; the page keeps only the chooser's group and choice and the model
// awaiting removal, and redraws whenever the store changes.
class SpeechModelsView : public QWidget {
    Q_OBJECT
public:
    static inline const QString kDefaultMultilingualChoice = QStringLiteral("ggml-large-v3-turbo-q5_0");
    static inline const QString kDefaultEnglishChoice = QStringLiteral("ggml-small.en-q5_1");

    explicit SpeechModelsView(WhisperModelStore& store, QWidget* parent = nullptr);

    // "574 MB", "1.62 GB": decimal units, as the platform's byte-count formatter writes them.
    static QString formattedSize(qint64 bytes);
    static QStringList licenceNames();
    // The licence text, empty when the resource is missing.
    static QString licenceText(const QString& name);

    bool englishOnly() const { return englishOnly_; }
    void setEnglishOnly(bool englishOnly);
    QString choice() const { return choice_; }
    void setChoice(const QString& id);
    std::optional<WhisperModel> model() const;
    QList<WhisperModel> choices() const;

    // Widgets, for tests and the screenshots.
    QButtonGroup* languageGroup() const { return languageGroup_; }
    QComboBox* modelPicker() const { return modelPicker_; }
    QLabel* noteLabel() const { return note_; }
    QLabel* downloadSizeLabel() const { return downloadSize_; }
    QLabel* speedLabel() const { return speed_; }
    QLabel* downloadedLabel() const { return downloaded_; }
    QPushButton* useModelButton() const { return useModel_; }
    QPushButton* downloadButton() const { return download_; }
    QLabel* progressNameLabel() const { return progressName_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* progressLineLabel() const { return progressLine_; }
    QPushButton* pauseButton() const { return pause_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* activeEngineLabel() const { return activeEngine_; }
    QPushButton* useSystemButton() const { return useSystem_; }
    QLabel* sessionActiveLabel() const { return sessionActiveNote_; }
    QWidget* downloadedSection() const { return downloadedSection_; }
    QPushButton* rowUseButton(const QString& id) const;
    QPushButton* rowRemoveButton(const QString& id) const;
    QToolButton* licencesToggle() const { return licencesToggle_; }
    QWidget* licencesBox() const { return licencesBox_; }

    // The removal confirmation, while one is open.
    std::optional<WhisperModel> removal() const { return removal_; }
    QMessageBox* removalAlert() const;
    void requestRemoval(const WhisperModel& model);

protected:
    void showEvent(QShowEvent*) override;

private:
    void refreshFromStore();
    void rebuildPicker();
    // Brings the downloaded-model rows up to date, in place while the set of rows stays.
    void syncDownloadedRows();
    void rebuildDownloadedRows(const QStringList& ids);
    // Without a usable graphics device, the chooser opens on the largest model that keeps up
    // here (once the machine measurement is in) instead of the Turbo default.
    void applyMachineChoice();
    std::optional<ModelFit> fitOf(const QString& id) const;
    std::optional<WhisperModel> entry(const QString& id) const;

    WhisperModelStore& store_;
    bool englishOnly_ = false;
    QString choice_ = kDefaultMultilingualChoice;
    std::optional<WhisperModel> removal_;
    QPointer<QMessageBox> removalAlert_;
    bool machineChoicePending_ = false; // opened with no model in use, measurement not in yet
    std::size_t shownFits_ = 0;

    QButtonGroup* languageGroup_ = nullptr;
    QComboBox* modelPicker_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* downloadSize_ = nullptr;
    QLabel* speed_ = nullptr;
    QLabel* downloaded_ = nullptr;
    QPushButton* useModel_ = nullptr;
    QPushButton* download_ = nullptr;
    QWidget* progressBox_ = nullptr;
    QLabel* progressName_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* progressLine_ = nullptr;
    QPushButton* pause_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* activeEngine_ = nullptr;
    QPushButton* useSystem_ = nullptr;
    QLabel* sessionActiveNote_ = nullptr;
    QWidget* downloadedSection_ = nullptr;
    QVBoxLayout* downloadedRows_ = nullptr;
    QStringList downloadedRowIds_;
    QToolButton* licencesToggle_ = nullptr;
    QWidget* licencesBox_ = nullptr;
};

} // namespace kelto
