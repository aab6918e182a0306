/*
 * Lets the user browse, download, activate and remove speech models, and shows which engine is
 * active. The constructor creates the widgets once; afterwards the store's signals lead to
 * refreshFromStore(), which reads the store again and updates them. The language and model being
 * looked at are kept here in englishOnly_ and choice_, apart from the model the store has
 * selected, so browsing changes nothing until a button is pressed. Showing the page brings the two
 * together again and starts a measurement of the machine, whose result may pick the model for a
 * user who has none selected.
 */
#include "ui/SpeechModelsView.h"

#include "models/ByteCountFormat.h"
#include "models/WhisperModelStore.h"
#include "support/DataDirectories.h"
#include "support/Messages.h"
#include "ui/AppBrand.h"
#include "ui/SettingsWidgets.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kelto {

using namespace settingsui;

namespace {

// The id that activates the system engine in the store, also compared with selectedID(). The user
// sees a separate label, never this string.
const QString kSystemId = QStringLiteral("apple");

// A note in a slightly larger size, 12 pixels instead of 11; wrapping and colour come from note().
QLabel* secondary(const QString& text, QWidget* parent)
{
    auto* label = note(text, parent);
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    return label;
}

} // namespace

QString SpeechModelsView::formattedSize(qint64 bytes) { return formatDecimalByteCount(bytes); }

// Each name is used three ways: as the file name without ".txt", as the argument of licenceText(),
// and as the object name of the text box that shows it.
QStringList SpeechModelsView::licenceNames()
{
    return {QStringLiteral("Whisper-LICENSE"), QStringLiteral("WhisperCpp-LICENSE"),
            QStringLiteral("SileroVAD-LICENSE")};
}

// Looks in the built-in resources first, then in the data directories, and returns the first file
// that opens. "Whisper-LICENSE" is tried as ":/kelto/Whisper-LICENSE.txt" and then as
// "licenses/Whisper-LICENSE.txt" below each directory. The result is empty if none opens.
QString SpeechModelsView::licenceText(const QString& name)
{
    ensureResources();
    const QString file = name + QStringLiteral(".txt");
    for (const QString& dir : QStringList{QStringLiteral(":/kelto")} + dataDirectories()) {
        // A leading colon marks a Qt resource path, where the files lie directly in the folder and
        // not under "licenses".
        QFile f(dir + (dir.startsWith(QLatin1Char(':')) ? QStringLiteral("/") : QStringLiteral("/licenses/")) + file);
        if (f.open(QIODevice::ReadOnly))
            return QString::fromUtf8(f.readAll());
    }
    return {};
}

// The store is held by reference and must outlive this view. Texts and visibility that depend on
// it are left open here and filled in by the two calls at the end.
SpeechModelsView::SpeechModelsView(WhisperModelStore& store, QWidget* parent) : QWidget(parent), store_(store)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(20, 20, 20, 20);
    page->setSpacing(18);

    // Title.
    {
        auto* box = new QVBoxLayout;
        box->setSpacing(4);
        auto* title = new QLabel(QStringLiteral("Your voice. On this computer."), this);
        QFont f = title->font();
        f.setPixelSize(20);
        f.setBold(true);
        title->setFont(f);
        box->addWidget(title);
        box->addWidget(
            secondary(QStringLiteral("Choose one model to get started. Download it once, then dictate offline "
                                     "with no API key or usage fees."),
                      this));
        page->addLayout(box);
    }

    // Chooser.
    {
        auto* box = new QVBoxLayout;
        box->setSpacing(12);
        auto* groupRow = new QHBoxLayout;
        groupRow->addWidget(new QLabel(QStringLiteral("Languages"), this));
        languageGroup_ = new QButtonGroup(this);
        // The ids double as the value of englishOnly_: 1 for English only, 0 for multilingual. The
        // click handler and rebuildPicker() both depend on this.
        for (const auto& [label, id] : {std::pair{"English only", 1}, {"Multilingual", 0}}) {
            auto* b = new QPushButton(QString::fromUtf8(label), this);
            b->setCheckable(true);
            languageGroup_->addButton(b, id);
            groupRow->addWidget(b);
        }
        groupRow->addStretch(1);
        box->addLayout(groupRow);
        connect(languageGroup_, &QButtonGroup::idClicked, this, [this](int id) { setEnglishOnly(id == 1); });

        auto* sizeRow = new QHBoxLayout;
        sizeRow->addWidget(new QLabel(QStringLiteral("Model size"), this));
        modelPicker_ = new QComboBox(this);
        // The entries carry the machine's advice and can be longer than the page is wide: the
        // picker takes the width it is given and elides, instead of widening the whole page.
        modelPicker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        modelPicker_->setMinimumContentsLength(24);
        sizeRow->addWidget(modelPicker_, 1);
        box->addLayout(sizeRow);
        // activated is emitted when the user picks an entry, not when code changes the list. With
        // currentIndexChanged, the clear() and setCurrentIndex() in rebuildPicker() would call
        // setChoice() again.
        connect(modelPicker_, &QComboBox::activated, this,
                [this](int index) { setChoice(modelPicker_->itemData(index).toString()); });

        note_ = secondary(QString(), this);
        box->addWidget(note_);
        downloadSize_ = new QLabel(this);
        box->addWidget(downloadSize_);
        speed_ = secondary(QString(), this);
        box->addWidget(speed_);

        auto* actionRow = new QHBoxLayout;
        downloaded_ = new QLabel(QStringLiteral("✔ Downloaded"), this);
        downloaded_->setStyleSheet(QStringLiteral("color: #2e9d4f;"));
        useModel_ = new QPushButton(this);
        download_ = new QPushButton(this);
        download_->setDefault(true);
        actionRow->addWidget(downloaded_);
        actionRow->addWidget(useModel_);
        actionRow->addWidget(download_);
        actionRow->addStretch(1);
        box->addLayout(actionRow);
        // The model is looked up at the moment of the click, so the button acts on what the
        // chooser shows then. Nothing happens if there is no model to offer.
        connect(useModel_, &QPushButton::clicked, this, [this] {
            if (const auto m = model())
                store_.activate(m->id);
        });
        connect(download_, &QPushButton::clicked, this, [this] {
            if (const auto m = model())
                store_.downloadModel(*m);
        });
        page->addLayout(box);
    }

    // Download status.
    {
        progressBox_ = new QWidget(this);
        auto* box = new QVBoxLayout(progressBox_);
        box->setContentsMargins(0, 0, 0, 0);
        progressName_ = heading(QString(), progressBox_);
        progressBar_ = new QProgressBar(progressBox_);
        // A thousand steps let the bar move in tenths of a percent; refreshFromStore() scales the
        // fraction to match.
        progressBar_->setRange(0, 1000);
        progressBar_->setTextVisible(false);
        auto* row = new QHBoxLayout;
        progressLine_ = new QLabel(progressBox_);
        pause_ = new QPushButton(QStringLiteral("Pause"), progressBox_);
        row->addWidget(progressLine_, 1);
        row->addWidget(pause_);
        box->addWidget(progressName_);
        box->addWidget(progressBar_);
        box->addLayout(row);
        connect(pause_, &QPushButton::clicked, this, [this] { store_.pauseDownload(); });
        page->addWidget(progressBox_);
        // Lies outside the progress box so that a message can still be read when no download is
        // running.
        message_ = new QLabel(this);
        message_->setWordWrap(true);
        message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        page->addWidget(message_);
    }

    // Active engine.
    {
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        box->addWidget(divider(this));
        box->addWidget(heading(QStringLiteral("Active dictation engine"), this));
        activeEngine_ = new QLabel(this);
        box->addWidget(activeEngine_);
        useSystem_ = new QPushButton(QStringLiteral("Use System Speech instead"), this);
        auto* row = new QHBoxLayout;
        row->addWidget(useSystem_);
        row->addStretch(1);
        box->addLayout(row);
        connect(useSystem_, &QPushButton::clicked, this, [this] { store_.activate(kSystemId); });
        box->addWidget(
            secondary(QStringLiteral("System Speech needs no Kelto model download: it is PocketSphinx, which "
                                     "recognises English only, offline on this computer. Kelto will not silently "
                                     "switch to it when an offline model is unavailable."),
                      this));
        sessionActiveNote_ =
            secondary(QStringLiteral("Finish or cancel dictation before switching or removing a model."), this);
        box->addWidget(sessionActiveNote_);
        page->addLayout(box);
    }

    // Downloaded models.
    {
        downloadedSection_ = new QWidget(this);
        auto* box = new QVBoxLayout(downloadedSection_);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(divider(downloadedSection_));
        box->addWidget(heading(QStringLiteral("Downloaded models"), downloadedSection_));
        // Holds nothing but the model rows, because rebuildDownloadedRows() empties it completely.
        // The rule and the heading therefore belong to the outer box.
        downloadedRows_ = new QVBoxLayout;
        box->addLayout(downloadedRows_);
        page->addWidget(downloadedSection_);
    }

    // Licences.
    {
        auto* box = new QVBoxLayout;
        box->addWidget(divider(this));
        box->addWidget(secondary(
            QStringLiteral("Models download from Hugging Face. Your audio stays on this computer when Whisper "
                           "is selected."),
            this));
        licencesToggle_ = new QToolButton(this);
        licencesToggle_->setText(QStringLiteral("Open-source licenses"));
        licencesToggle_->setCheckable(true);
        licencesToggle_->setChecked(false);
        licencesToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        licencesToggle_->setArrowType(Qt::RightArrow);
        licencesToggle_->setAutoRaise(true);
        box->addWidget(licencesToggle_);
        licencesBox_ = new QWidget(this);
        auto* texts = new QVBoxLayout(licencesBox_);
        texts->setContentsMargins(12, 0, 0, 0);
        // The texts are loaded now, while the box is hidden, so opening it merely changes
        // visibility.
        for (const QString& name : licenceNames()) {
            auto* text = new QPlainTextEdit(licenceText(name), licencesBox_);
            text->setReadOnly(true);
            QFont f = text->font();
            f.setPixelSize(10);
            text->setFont(f);
            text->setMinimumHeight(160);
            text->setObjectName(name);
            texts->addWidget(text);
        }
        licencesBox_->hide();
        box->addWidget(licencesBox_);
        connect(licencesToggle_, &QToolButton::toggled, this, [this](bool open) {
            licencesToggle_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            licencesBox_->setVisible(open);
        });
        page->addLayout(box);
    }
    page->addStretch(1);

    // Connected before the general refresh below. Qt calls slots in the order of connection, so
    // the choice and the picker are already up to date when refreshFromStore() runs for the same
    // signal.
    connect(&store_, &WhisperModelStore::machineFitsChanged, this, [this] {
        // The machine measurement came in: the rows gain their advice.
        if (store_.machineFits().size() != shownFits_) {
            if (machineChoicePending_)
                applyMachineChoice();
            rebuildPicker();
        }
    });
    // One slot serves all these signals because it reads the whole state and needs no argument.
    // The pointers share one list, so the signals must have the same signature.
    for (auto changed : {&WhisperModelStore::selectedIDChanged, &WhisperModelStore::installedChanged,
                         &WhisperModelStore::downloadingIDChanged, &WhisperModelStore::progressChanged,
                         &WhisperModelStore::messageChanged, &WhisperModelStore::sessionActiveChanged,
                         &WhisperModelStore::machineFitsChanged})
        connect(&store_, changed, this, &SpeechModelsView::refreshFromStore);
    rebuildPicker();
    refreshFromStore();
}

// The catalogue entries for the chosen language group, in catalogue order; these are the rows of
// the picker.
QList<WhisperModel> SpeechModelsView::choices() const
{
    QList<WhisperModel> result;
    for (const auto& m : store_.catalogue())
        if (m.englishOnly == englishOnly_)
            result.append(m);
    return result;
}

// The model the chooser is about. choice_ is looked up in the whole catalogue, so right after a
// language switch this can still return a model of the other group; setEnglishOnly() checks for
// that. An unknown id falls back to the first model of the group, and an empty group gives no
// model.
std::optional<WhisperModel> SpeechModelsView::model() const
{
    const auto list = choices();
    if (const auto m = entry(choice_))
        return m;
    if (list.isEmpty())
        return std::nullopt;
    return list.first();
}

// Called when the user picks a language group. Clearing the pending flag keeps a measurement that
// arrives later from overriding that decision.
void SpeechModelsView::setEnglishOnly(bool englishOnly)
{
    machineChoicePending_ = false;
    const bool changed = englishOnly != englishOnly_;
    englishOnly_ = englishOnly;
    if (changed) {
        // After a switch from English to multilingual, model() still finds the old English entry,
        // so its group no longer matches and the default of the new group replaces it. Clicking
        // the group that is already active keeps the choice.
        const auto current = model();
        if (!current || current->englishOnly != englishOnly_)
            choice_ = englishOnly_ ? kDefaultEnglishChoice : kDefaultMultilingualChoice;
    }
    rebuildPicker();
    refreshFromStore();
}

void SpeechModelsView::setChoice(const QString& id)
{
    // An explicit pick also takes precedence over a machine measurement that is still to come.
    machineChoicePending_ = false;
    choice_ = id;
    rebuildPicker();
    refreshFromStore();
}

// Fills the picker again from englishOnly_, choice_ and the measurements. It emits neither
// idClicked nor activated, so it can be called from the handlers of those signals.
void SpeechModelsView::rebuildPicker()
{
    languageGroup_->button(englishOnly_ ? 1 : 0)->setChecked(true);
    modelPicker_->clear();
    // Remembered so that the handler of machineFitsChanged can tell whether these rows lack advice
    // that has come in since.
    shownFits_ = store_.machineFits().size();
    for (const auto& m : choices()) {
        QString row = m.name + QStringLiteral(" — ") + formattedSize(m.bytes);
        if (const auto fit = fitOf(m.id))
            row += QStringLiteral(" · ") + WhisperMachineFit::label(fit->fit);
        // The id travels as item data: the activated handler reads it back, and findData() below
        // uses it to find the current row.
        modelPicker_->addItem(row, m.id);
    }
    const auto current = model();
    // Without a model, or when it is not among the rows, the index is -1 and the picker shows no
    // selection.
    modelPicker_->setCurrentIndex(current ? modelPicker_->findData(current->id) : -1);
}

// Runs each time the page is shown, so a model that was looked at but not activated gives way to
// the one in use. If no catalogue model is selected, the machine's recommendation is wanted
// instead.
void SpeechModelsView::showEvent(QShowEvent*)
{
    store_.refresh();
    if (const auto selected = store_.selectedCatalogueModel()) {
        englishOnly_ = selected->englishOnly;
        choice_ = selected->id;
        machineChoicePending_ = false;
    } else {
        // Set before measureMachine() is called, so that a result arriving later through
        // machineFitsChanged still finds the request. Measurements that are already there are used
        // at once.
        machineChoicePending_ = true;
        applyMachineChoice();
    }
    store_.measureMachine();
    rebuildPicker();
    refreshFromStore();
}

// Empty for a model without a measurement, which includes the time before the first one arrives.
// Callers then leave the advice out.
std::optional<ModelFit> SpeechModelsView::fitOf(const QString& id) const
{
    for (const ModelFit& fit : store_.machineFits())
        if (fit.id == id)
            return fit;
    return std::nullopt;
}

std::optional<WhisperModel> SpeechModelsView::entry(const QString& id) const
{
    return WhisperModel::find(store_.catalogue(), id);
}

// Moves the chooser to the model the store recommends for this machine. It only changes fields, so
// callers rebuild the picker afterwards.
void SpeechModelsView::applyMachineChoice()
{
    if (store_.machineFits().empty())
        return; // not measured yet: the measurement's arrival calls again
    // Cleared even if no recommendation follows: the measurement has been answered, the current
    // choice stays, and later signals do not ask again.
    machineChoicePending_ = false;
    const std::optional<WhisperModel> best = store_.machineChoice();
    if (!best)
        return; // e.g. a graphics device runs the Turbo default well
    englishOnly_ = best->englishOnly;
    choice_ = best->id;
}

// Brings the widgets into line with the store and the current choice. It can run at any time and
// any number of times, since it derives everything afresh. It leaves the picker alone, because
// progress signals during a download would otherwise keep clearing the list under the user.
void SpeechModelsView::refreshFromStore()
{
    const QSet<QString> installed = store_.installed();
    const QString selectedID = store_.selectedID();
    const bool sessionActive = store_.sessionActive();
    // An empty string stands for "no download" in the checks below.
    const QString downloadingID = store_.downloadingID().value_or(QString());
    const auto current = model();

    note_->setText(
        englishOnly_
            ? QStringLiteral("English-only models cannot transcribe Hindi. Base is the lightest; Small and Medium use "
                             "more memory and processing time.")
            : QStringLiteral("Includes English and Hindi. All three options use Whisper Turbo; the download size "
                             "reflects precision, not a different language count. Choose the spoken language in "
                             "General settings."));
    downloadSize_->setText(QStringLiteral("Download: ") + (current ? formattedSize(current->bytes) : QString()) +
                           QStringLiteral(" · Stored on this computer"));
    const auto fit = current ? fitOf(current->id) : std::nullopt;
    speed_->setVisible(fit.has_value());
    // The four values are passed to a single arg() call, which replaces them in one pass. A device
    // name containing "%2" is therefore not filled in again. Seconds are rounded to one decimal,
    // so 0.84 appears as 0.8.
    if (fit)
        speed_->setText(QStringLiteral("On this computer (%1): %2 · about %3 s per preview, %4 s after you stop")
                            .arg(fit->device.device, WhisperMachineFit::label(fit->fit),
                                 QString::number(fit->previewSeconds, 'f', 1),
                                 QString::number(fit->finalSeconds, 'f', 1)));

    // Decides which buttons appear: an installed model can be used, one that is not installed can
    // be downloaded, and without a model both are hidden.
    const bool isInstalled = current && installed.contains(current->id);
    downloaded_->setVisible(isInstalled);
    useModel_->setVisible(isInstalled);
    download_->setVisible(!isInstalled && current);
    if (current) {
        const bool isSelected = current->id == selectedID;
        useModel_->setText(isSelected ? QStringLiteral("In use") : QStringLiteral("Use model"));
        // Switching is locked during a dictation session, and the model in use needs no second
        // activation.
        useModel_->setEnabled(!sessionActive && !isSelected);
        const bool hasResume = store_.hasResumeData(*current);
        download_->setText(hasResume ? QStringLiteral("Resume download") : QStringLiteral("Download model"));
        // Disabled while any model is downloading, not just this one, so the page starts one
        // download at a time.
        download_->setEnabled(downloadingID.isEmpty());
    }

    progressBox_->setVisible(!downloadingID.isEmpty());
    const QString message = store_.message();
    if (!downloadingID.isEmpty()) {
        const auto downloading = entry(downloadingID);
        const double progress = store_.progress();
        progressName_->setText(downloading ? downloading->name : QStringLiteral("Model"));
        // A progress of 0.4567 sets the bar to 456 of 1000 and the line below to "45%", as both
        // conversions cut off the fraction. Clamping keeps the value within the bar's range.
        progressBar_->setValue(int(std::clamp(progress, 0.0, 1.0) * 1000));
        progressLine_->setText(QString::number(int(progress * 100)) + QStringLiteral("% · ") + message);
        // At full progress there is nothing left to pause, even though the store still reports the
        // download.
        pause_->setEnabled(progress < 1.0);
    }
    // During a download the message is already part of the progress line, so the separate label
    // stays hidden to avoid showing it twice.
    message_->setVisible(downloadingID.isEmpty() && !message.isEmpty());
    message_->setText(message);

    const auto selectedModel = store_.selectedCatalogueModel();
    activeEngine_->setText(selectedModel ? selectedModel->name : QStringLiteral("System Speech (PocketSphinx)"));
    useSystem_->setVisible(selectedID != kSystemId);
    useSystem_->setEnabled(!sessionActive);
    sessionActiveNote_->setVisible(sessionActive);

    downloadedSection_->setVisible(!installed.isEmpty());
    // Comes last and updates the rows' buttons on every refresh, even when the set of installed
    // models is unchanged.
    syncDownloadedRows();
}

void SpeechModelsView::syncDownloadedRows()
{
    QStringList ids;
    const QSet<QString>& installed = store_.installed();
    // Walking the catalogue gives the ids a fixed order, which a QSet does not have. Comparing
    // lists in set order could find a difference where nothing changed. Installed ids that are not
    // in the catalogue get no row.
    for (const auto& m : store_.catalogue())
        if (installed.contains(m.id))
            ids.append(m.id);
    // Rows are made again only when the set of rows changes: the store changes many times a
    // second during a download, and a row made again would lose a press on its buttons.
    if (ids != downloadedRowIds_)
        rebuildDownloadedRows(ids);
    const QString selectedID = store_.selectedID();
    const bool sessionActive = store_.sessionActive();
    for (const QString& id : std::as_const(downloadedRowIds_)) {
        const bool isSelected = id == selectedID;
        QPushButton* use = rowUseButton(id);
        QPushButton* remove = rowRemoveButton(id);
        // An id whose catalogue entry was not found has no row, so there are no buttons to update.
        if (!use || !remove)
            continue;
        use->setText(isSelected ? QStringLiteral("In use") : QStringLiteral("Use"));
        use->setEnabled(!sessionActive && !isSelected);
        // The model in use cannot be removed; another one has to be activated first. A running
        // session locks all rows.
        remove->setEnabled(!sessionActive && !isSelected);
    }
}

// Replaces all rows and records the ids they were made for. The buttons are left unfinished:
// syncDownloadedRows() sets their state, and the text of the use button, straight afterwards.
void SpeechModelsView::rebuildDownloadedRows(const QStringList& ids)
{
    // takeAt() hands over the layout item, and deleting that does not delete its widget, so both
    // are deleted. The widgets go at once, so this must not run while a row's own button is still
    // handling its click. Removal meets this by reaching the store from the alert's signal, not
    // from the row.
    while (QLayoutItem* item = downloadedRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Takes the complete list, including ids skipped below. Otherwise the comparison in
    // syncDownloadedRows() would differ on every refresh and the rows would be rebuilt each time.
    downloadedRowIds_ = ids;
    for (const QString& id : ids) {
        const auto found = entry(id);
        if (!found)
            continue;
        const WhisperModel m = *found;
        auto* row = new QWidget(downloadedSection_);
        // rowChild() finds the row by this property and then the button by its object name, so
        // these strings must match those in rowUseButton() and rowRemoveButton().
        row->setProperty("modelId", m.id);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 2, 0, 2);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(new QLabel(m.name, row));
        texts->addWidget(secondary((m.englishOnly ? QStringLiteral("English") : QStringLiteral("Multilingual")) +
                                       QStringLiteral(" · ") + formattedSize(m.bytes),
                                   row));
        layout->addLayout(texts, 1);
        auto* use = new QPushButton(row);
        use->setObjectName(QStringLiteral("use"));
        auto* remove = new QPushButton(QStringLiteral("Remove"), row);
        remove->setObjectName(QStringLiteral("remove"));
        layout->addWidget(use);
        layout->addWidget(remove);
        // The handlers capture copies, so they do not depend on the local variables of this loop.
        connect(use, &QPushButton::clicked, this, [this, id = m.id] { store_.activate(id); });
        connect(remove, &QPushButton::clicked, this, [this, m] { requestRemoval(m); });
        downloadedRows_->addWidget(row);
    }
}

// Null when there is no row for the id.
QPushButton* SpeechModelsView::rowUseButton(const QString& id) const
{
    return rowChild<QPushButton>(downloadedRows_, "modelId", id, QStringLiteral("use"));
}

QPushButton* SpeechModelsView::rowRemoveButton(const QString& id) const
{
    return rowChild<QPushButton>(downloadedRows_, "modelId", id, QStringLiteral("remove"));
}

QMessageBox* SpeechModelsView::removalAlert() const { return removalAlert_.data(); }

// Asks before a model is deleted. open() returns at once, so the model is kept in removal_ until
// the alert's finished signal brings the answer.
void SpeechModelsView::requestRemoval(const WhisperModel& model)
{
    removal_ = model;
    // The title doubles as the alert's main text: Linux window managers often hide dialog titles.
    auto* alert = new QMessageBox(QMessageBox::Warning, msg::models::removeTitle, msg::models::removeTitle,
                                  QMessageBox::NoButton, this);
    alert->setInformativeText(msg::models::removeDetail);
    // The alert deletes itself after closing. Qt defers that deletion to the event loop, so the
    // finished handler can still ask it which button was clicked.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // The pointer is kept because the handler compares it with the clicked button; Cancel or the
    // Escape key gives a different one, and the model stays.
    QPushButton* remove = alert->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    removalAlert_ = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert, remove] {
        // Any way of closing the alert clears the pending removal; only "Remove" removes.
        if (alert->clickedButton() == remove && removal_)
            store_.remove(*removal_);
        removal_.reset();
    });
    alert->open();
}

} // namespace kelto
