// The models page: opening state, group switching, enabled states during a dictation and a
// download, the removal confirmation and the licences.
#include "TestEnvironment.h"
#include "UiFakes.h"
#include "VirtualScheduler.h"

#include "support/Messages.h"
#include "ui/SpeechModelsView.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>

namespace kelto::test {
namespace {

// Drives a SpeechModelsView page over the model store of a WindowCore and reads the outcome from
// the page's widgets and from the store. A test prepares the store first (installed models,
// selection, measurements, a running session), then opens the page, then clicks or changes the
// store again and checks that the open page has followed. Download progress and completion are fed
// in by hand through core.transfer and take effect once the scheduler has run. The fixture holds
// the scheduler, the core and the store; pages are locals of the test, so they are gone before the
// store they refer to.
const QString kTurbo5 = QStringLiteral("ggml-large-v3-turbo-q5_0");
const QString kTurbo8 = QStringLiteral("ggml-large-v3-turbo-q8_0");
const QString kSmallEn = QStringLiteral("ggml-small.en-q5_1");
const QString kBaseEn = QStringLiteral("ggml-base.en-q5_1");

class SpeechModelsTest : public ::testing::Test {
protected:
    // The caller owns the page and has to prepare the store beforehand, because the opening choice
    // is made from what the store holds at this point.
    std::unique_ptr<SpeechModelsView> open()
    {
        auto view = std::make_unique<SpeechModelsView>(store);
        view->show();
        return view;
    }
    // isVisibleTo asks whether the widget would show if the page did, so the answer doesn't depend
    // on the page being on screen. A null widget counts as not shown, which means
    // EXPECT_FALSE(shown(...)) also passes for a widget that doesn't exist.
    static bool shown(QWidget* w, QWidget* page) { return w && w->isVisibleTo(page); }
    // Installs the models and makes `selected` the one in use.
    void use(const QString& selected, const QStringList& installed)
    {
        // Installing comes first so that the model is there when it is activated.
        for (const QString& id : installed)
            core.installModel(id);
        store.activate(selected);
        scheduler.runPending();
        // A failed ASSERT leaves this helper only; the calling test runs on with the wrong
        // selection.
        ASSERT_EQ(store.selectedID(), selected);
    }
    // The running download reports progress.
    void progress(double fraction, const QString& status)
    {
        // The transfer exists once a download has started, so startDownload or a click on the
        // download button has to come first.
        ASSERT_NE(core.transfer, nullptr);
        core.transfer->progress(fraction, status);
        scheduler.runPending();
    }
    void startDownload(const QString& id)
    {
        // value() throws for an id that the catalogue lacks, which fails the test here instead of
        // starting nothing.
        store.downloadModel(WhisperModel::find(store.catalogue(), id).value());
        ASSERT_EQ(store.downloadingID(), id);
    }

    // The order of these members matters: the core takes the scheduler by reference, and store is
    // a reference into the core, so each must be built after the one it uses.
    VirtualScheduler scheduler;
    WindowCore core{scheduler};
    WhisperModelStore& store = core.models;
};

TEST_F(SpeechModelsTest, SizesInDecimalUnits)
{
    // Units are powers of 1000, and the decimals depend on the unit: none for KB (885.098 gives
    // 885), one for MB (59.721 gives 59.7), two for GB (1.6246 gives 1.62). Trailing zeros are
    // dropped, so 574.04 MB reads 574 and 2.00 GB reads 2.
    EXPECT_EQ(SpeechModelsView::formattedSize(574'041'195), QStringLiteral("574 MB"));
    EXPECT_EQ(SpeechModelsView::formattedSize(59'721'011), QStringLiteral("59.7 MB"));
    EXPECT_EQ(SpeechModelsView::formattedSize(1'624'555'275), QStringLiteral("1.62 GB"));
    EXPECT_EQ(SpeechModelsView::formattedSize(885'098), QStringLiteral("885 KB"));
    EXPECT_EQ(SpeechModelsView::formattedSize(2'000'000'000), QStringLiteral("2 GB"));
}

TEST_F(SpeechModelsTest, WithTheSystemRecognizerSelected)
{
    // Nothing is installed, selected or measured here, so the page shows its plain defaults.
    auto page = open();
    EXPECT_FALSE(page->englishOnly());
    EXPECT_EQ(page->model()->name, QStringLiteral("Turbo · compact (5-bit)"));
    EXPECT_EQ(page->modelPicker()->count(), 3);
    EXPECT_EQ(page->modelPicker()->currentText(), QStringLiteral("Turbo · compact (5-bit) — 574 MB"));
    EXPECT_EQ(page->downloadSizeLabel()->text(), QStringLiteral("Download: 574 MB · Stored on this computer"));
    EXPECT_EQ(page->activeEngineLabel()->text(), QStringLiteral("System Speech (PocketSphinx)"));
    // The system recognizer is already the active engine, so there is nothing to switch back to.
    EXPECT_FALSE(shown(page->useSystemButton(), page.get()));
    EXPECT_TRUE(shown(page->downloadButton(), page.get()));
    EXPECT_EQ(page->downloadButton()->text(), QStringLiteral("Download model"));
    EXPECT_FALSE(shown(page->downloadedSection(), page.get()));
    EXPECT_TRUE(page->noteLabel()->text().startsWith(QStringLiteral("Includes English and Hindi.")));
    // The click alone starts the download of the model shown in the picker; the scheduler doesn't
    // have to run first.
    page->downloadButton()->click();
    EXPECT_EQ(store.downloadingID(), kTurbo5);
    EXPECT_NE(core.transfer, nullptr);
}

// The machine measurement: each row says how the model runs here, and without a graphics device
// the chooser opens on the largest model that keeps up instead of Turbo.
std::vector<ModelFit> fitsOn(bool gpu, std::vector<double> previewSeconds)
{
    // The order ties each id to the number at the same index in previewSeconds: three English-only
    // models, then the three Turbo ones, each group from small to large.
    const char* ids[] = {"ggml-base.en-q5_1",        "ggml-small.en-q5_1",       "ggml-medium.en-q5_0",
                         "ggml-large-v3-turbo-q5_0", "ggml-large-v3-turbo-q8_0", "ggml-large-v3-turbo"};
    std::vector<ModelFit> fits;
    // A shorter list leaves the later models unmeasured; more than six numbers would read past the
    // end of ids.
    for (std::size_t i = 0; i < previewSeconds.size(); ++i)
        fits.push_back({QString::fromLatin1(ids[i]),
                        {gpu, gpu ? QStringLiteral("Radeon 780M") : QStringLiteral("the processor"), 0.05},
                        previewSeconds[i],
                        previewSeconds[i] * 1.6,
                        WhisperMachineFit::classify(previewSeconds[i])});
    return fits;
}

TEST_F(SpeechModelsTest, WithoutAGraphicsDeviceTheChooserOpensOnTheLargestModelThatKeepsUp)
{
    // Base (0.4 s) and Small (1.2 s) keep up, Medium (3.1 s) lags and the Turbo models (5.0 s and
    // more) are too slow, so Small is the largest that still keeps up.
    store.setMachineFits(fitsOn(false, {0.4, 1.2, 3.1, 5.0, 5.5, 9.0}));
    // The spy has to exist before the page opens, since opening is what would send the request.
    QSignalSpy measureRequests(&store, &WhisperModelStore::machineMeasurementWanted);
    auto page = open();
    EXPECT_EQ(measureRequests.count(), 0) << "measured already";
    EXPECT_TRUE(page->englishOnly());
    EXPECT_EQ(page->choice(), kSmallEn);
    EXPECT_EQ(page->modelPicker()->itemText(0), QStringLiteral("Base · lightest — 59.7 MB · keeps up live"));
    EXPECT_EQ(page->modelPicker()->itemText(1), QStringLiteral("Small · balanced — 190.1 MB · keeps up live"));
    EXPECT_EQ(page->modelPicker()->itemText(2), QStringLiteral("Medium · accurate — 539.2 MB · preview lags"));
    // The second time comes from the factor in fitsOn: 1.2 × 1.6 = 1.92, shown as 1.9 s.
    EXPECT_EQ(page->speedLabel()->text(),
              QStringLiteral(
                  "On this computer (the processor): keeps up live · about 1.2 s per preview, 1.9 s after you stop"));
    // Button 0 is the group that includes Hindi, button 1 the English-only one. The advice is
    // added to the entries of this group too.
    page->languageGroup()->button(0)->click();
    EXPECT_EQ(page->modelPicker()->itemText(0),
              QStringLiteral("Turbo · compact (5-bit) — 574 MB · too slow for live preview"));
}

// Entries that carry the advice can be wider than the page: the picker must not widen the page
// (which would push every text of it past the window's edge).
TEST_F(SpeechModelsTest, LongEntriesDoNotWidenThePage)
{
    // 9.0 s is too slow for every model, so each entry carries the longest of the advice texts.
    store.setMachineFits(fitsOn(false, {9.0, 9.0, 9.0, 9.0, 9.0, 9.0}));
    auto page = open();
    page->languageGroup()->button(0)->click();
    QComboBox* picker = page->modelPicker();
    // Measured with the picker's own font and as text alone, without frame or arrow.
    int widest = 0;
    for (int i = 0; i < picker->count(); ++i)
        widest = std::max(widest, picker->fontMetrics().horizontalAdvance(picker->itemText(i)));
    // An empty picker would leave 0 here and make the comparisons below meaningless.
    ASSERT_GT(widest, 0);
    EXPECT_LT(picker->minimumSizeHint().width(), widest);
    EXPECT_LT(page->minimumSizeHint().width(), widest + 200) << "the page follows the window's width";
}

TEST_F(SpeechModelsTest, OpeningChoiceFollowsTheMeasurement)
{
    // The last two cases both end on Base, for different reasons: at 2.0 s even Base doesn't keep
    // up, so the quickest is taken; with Base at 0.3 s and Small at 2.0 s, Base is the largest
    // that keeps up.
    struct Case {
        const char* what;
        std::vector<ModelFit> fits;
        bool arriveLater;
        QString choice;
    } cases[] = {
        {"a graphics device keeps the Turbo default", fitsOn(true, {0.1, 0.2, 0.4, 0.5, 0.7, 1.1}), false, kTurbo5},
        {"nothing keeps up: the quickest", fitsOn(false, {2.0, 6.0, 12.0, 20.0, 22.0, 40.0}), false, kBaseEn},
        {"a measurement that arrives after opening", fitsOn(false, {0.3, 2.0, 5.0, 9.0, 10.0, 18.0}), true, kBaseEn},
    };
    for (const Case& c : cases) {
        // The store is shared by all passes, so an empty list is needed to clear the previous
        // case's measurement and stand for "not measured yet".
        store.setMachineFits(c.arriveLater ? std::vector<ModelFit>() : c.fits);
        QSignalSpy measureRequests(&store, &WhisperModelStore::machineMeasurementWanted);
        // Each pass opens its own page, which is destroyed at the end of the pass and can't react
        // to the next case.
        auto page = open();
        if (c.arriveLater) {
            // Without a measurement, opening the page asks for one, and until it arrives the Turbo
            // default stands with no speed line.
            EXPECT_GE(measureRequests.count(), 1) << c.what;
            EXPECT_EQ(page->choice(), kTurbo5) << c.what;
            EXPECT_FALSE(shown(page->speedLabel(), page.get())) << c.what;
            // The page is already open here, so its choice has to move by itself, from Turbo
            // across to the English-only group.
            store.setMachineFits(c.fits);
        }
        EXPECT_EQ(page->choice(), c.choice) << c.what;
        // The picker keeps the model id as item data; this shows that the widget moved along with
        // the page's choice.
        EXPECT_EQ(page->modelPicker()->currentData().toString(), c.choice) << c.what;
        EXPECT_TRUE(shown(page->speedLabel(), page.get())) << c.what;
    }

    // A model in use, or a choice the user made first, is never overridden.
    store.setMachineFits({});
    auto page = open();
    // Setting the choice before the measurement arrives marks it as made by the user. The numbers
    // that follow would otherwise lead to Small, at 1.0 s.
    page->setChoice(kTurbo8);
    store.setMachineFits(fitsOn(false, {0.3, 1.0, 5.0, 9.0, 10.0, 18.0}));
    EXPECT_EQ(page->choice(), kTurbo8);
    // The measurement that favours Small is still in the store, so the page opened next shows that
    // the model in use outranks it.
    use(kTurbo5, {kTurbo5});
    auto inUse = open();
    EXPECT_EQ(inUse->choice(), kTurbo5);
}

TEST_F(SpeechModelsTest, GroupSwitchPicksTheGroupDefault)
{
    auto page = open();
    // Starting away from the default proves that coming back to the group picks its default, not
    // the model last chosen there.
    page->setChoice(kTurbo8);
    page->languageGroup()->button(1)->click();
    EXPECT_TRUE(page->englishOnly());
    EXPECT_EQ(page->model()->name, QStringLiteral("Small · balanced"));
    EXPECT_TRUE(page->noteLabel()->text().startsWith(QStringLiteral("English-only models cannot transcribe Hindi.")));
    page->languageGroup()->button(0)->click();
    EXPECT_EQ(page->model()->name, QStringLiteral("Turbo · compact (5-bit)"));
}

TEST_F(SpeechModelsTest, OpensOnTheModelInUse)
{
    use(kBaseEn, {kBaseEn});
    // The store isn't told, so the Turbo row checked below exists only if opening the page makes
    // the store look at the folder again.
    core.installModel(kTurbo5, /*tellStore=*/false); // opening the page looks again
    auto page = open();
    EXPECT_TRUE(page->englishOnly());
    EXPECT_EQ(page->choice(), kBaseEn);
    EXPECT_TRUE(shown(page->downloadedLabel(), page.get()));
    EXPECT_EQ(page->useModelButton()->text(), QStringLiteral("In use"));
    EXPECT_FALSE(page->useModelButton()->isEnabled());
    EXPECT_EQ(page->activeEngineLabel()->text(), QStringLiteral("Base · lightest"));
    EXPECT_TRUE(shown(page->useSystemButton(), page.get()));
    // Rows in catalogue order; the selected one can neither be used again nor removed.
    EXPECT_FALSE(page->rowUseButton(kBaseEn)->isEnabled());
    EXPECT_FALSE(page->rowRemoveButton(kBaseEn)->isEnabled());
    EXPECT_EQ(page->rowUseButton(kTurbo5)->text(), QStringLiteral("Use"));
    EXPECT_TRUE(page->rowRemoveButton(kTurbo5)->isEnabled());
    // Selecting from a row changes the store at once, and the same row turns to "In use" without
    // the page being opened again.
    page->rowUseButton(kTurbo5)->click();
    EXPECT_EQ(store.selectedID(), kTurbo5);
    EXPECT_EQ(page->rowUseButton(kTurbo5)->text(), QStringLiteral("In use"));
    page->useSystemButton()->click();
    // "apple" is the id the store reports while the system recognizer is in use.
    EXPECT_EQ(store.selectedID(), QStringLiteral("apple"));
    EXPECT_FALSE(shown(page->useSystemButton(), page.get()));
}

TEST_F(SpeechModelsTest, ResumeDownloadOnlyForThePausedModel)
{
    // An empty file is enough: its name, the model id plus ".resume", marks the download as
    // paused. It is written before the page opens.
    QFile resume(QDir(core.modelFolder).filePath(kTurbo5 + QStringLiteral(".resume")));
    ASSERT_TRUE(resume.open(QIODevice::WriteOnly));
    resume.close();
    auto page = open();
    EXPECT_EQ(page->downloadButton()->text(), QStringLiteral("Resume download"));
    page->setChoice(kTurbo8);
    EXPECT_EQ(page->downloadButton()->text(), QStringLiteral("Download model"));
}

TEST_F(SpeechModelsTest, EverySwitchIsDisabledDuringADictation)
{
    // Two models are installed so that one row belongs to a model not in use, whose buttons would
    // normally be enabled.
    use(kBaseEn, {kBaseEn, kSmallEn});
    store.setSessionActive(true);
    auto page = open();
    // Small is installed but not in use, so the button would be enabled if no dictation were
    // running. The disabled state can come only from the session.
    page->setChoice(kSmallEn);
    EXPECT_EQ(page->useModelButton()->text(), QStringLiteral("Use model"));
    EXPECT_FALSE(page->useModelButton()->isEnabled());
    EXPECT_FALSE(page->useSystemButton()->isEnabled());
    EXPECT_FALSE(page->rowUseButton(kSmallEn)->isEnabled());
    EXPECT_FALSE(page->rowRemoveButton(kSmallEn)->isEnabled());
    EXPECT_TRUE(shown(page->sessionActiveLabel(), page.get()));
    // The open page follows the end of the session.
    store.setSessionActive(false);
    EXPECT_TRUE(page->useModelButton()->isEnabled());
    EXPECT_TRUE(page->rowRemoveButton(kSmallEn)->isEnabled());
    EXPECT_FALSE(shown(page->sessionActiveLabel(), page.get()));
}

TEST_F(SpeechModelsTest, DownloadProgressAndVerification)
{
    auto page = open();
    startDownload(kTurbo8);
    // The percentage is cut, not rounded: 0.427 gives 42%. The bar counts in thousandths and
    // stands at 427.
    progress(0.427, QStringLiteral("350 MB of 874 MB"));
    EXPECT_FALSE(page->downloadButton()->isEnabled());
    // Choosing another model doesn't free the download button while a transfer runs, and the
    // progress area keeps naming the model being downloaded, not the one chosen.
    page->setChoice(kTurbo5);
    EXPECT_FALSE(page->downloadButton()->isEnabled());
    EXPECT_EQ(page->progressNameLabel()->text(), QStringLiteral("Turbo · balanced (8-bit)"));
    EXPECT_EQ(page->progressLineLabel()->text(), QStringLiteral("42% · 350 MB of 874 MB"));
    EXPECT_EQ(page->progressBar()->value(), 427);
    EXPECT_TRUE(page->pauseButton()->isEnabled());
    EXPECT_FALSE(shown(page->messageLabel(), page.get()));
    page->pauseButton()->click();
    // The click is handed on to the transfer, which counts it; progress can still be reported
    // afterwards.
    EXPECT_EQ(core.transfer->pauses, 1);

    // At 1.0 the data is complete and being verified, so there is nothing left to pause.
    progress(1.0, QStringLiteral("Verifying download…"));
    EXPECT_EQ(page->progressLineLabel()->text(), QStringLiteral("100% · Verifying download…"));
    EXPECT_FALSE(page->pauseButton()->isEnabled());

    // Completion with a text means failure and the text becomes the page's message; std::nullopt
    // means success.
    core.transfer->completion(QStringLiteral("Download failed: the file did not match its checksum."));
    scheduler.runPending();
    EXPECT_FALSE(shown(page->progressBar(), page.get()));
    EXPECT_TRUE(shown(page->messageLabel(), page.get()));
    EXPECT_EQ(page->messageLabel()->text(), QStringLiteral("Download failed: the file did not match its checksum."));
    EXPECT_TRUE(page->downloadButton()->isEnabled());
}

TEST_F(SpeechModelsTest, APressOnARowSurvivesDownloadProgress)
{
    // A download runs while the user picks another downloaded model: its progress ticks reach
    // the page between the press and the release of "Use" and of "Remove".
    use(kBaseEn, {kBaseEn, kSmallEn, kTurbo5});
    auto page = open();
    startDownload(kTurbo8);
    // Each tick moves the fraction by 0.001, one step of the bar, so the page has something to
    // update every time.
    const auto tick = [&](int n) { progress(0.001 * n, QStringLiteral("%1 MB of 874 MB").arg(n)); };
    tick(1);

    // This local hides the fixture's use() for the rest of the test.
    QPushButton* use = page->rowUseButton(kSmallEn);
    ASSERT_NE(use, nullptr);
    // Press and release are sent separately to leave room for ticks in between; click() would do
    // both at once. Qt reports a click only if the button that was pressed also gets the release.
    QTest::mousePress(use, Qt::LeftButton, {}, use->rect().center());
    for (int i = 0; i < 5; ++i)
        tick(2 + i);
    // Compared before the release, because a row made again would leave `use` pointing at a
    // deleted button.
    ASSERT_EQ(page->rowUseButton(kSmallEn), use) << "the row was made again under the pressed button";
    QTest::mouseRelease(use, Qt::LeftButton, {}, use->rect().center());
    EXPECT_EQ(store.selectedID(), kSmallEn);
    // The rows follow the selection in place.
    EXPECT_EQ(use->text(), QStringLiteral("In use"));
    EXPECT_FALSE(use->isEnabled());
    EXPECT_EQ(page->rowUseButton(kBaseEn)->text(), QStringLiteral("Use"));
    EXPECT_TRUE(page->rowRemoveButton(kBaseEn)->isEnabled());

    // Base can be removed now that Small is in use.
    QPushButton* remove = page->rowRemoveButton(kBaseEn);
    QTest::mousePress(remove, Qt::LeftButton, {}, remove->rect().center());
    tick(8);
    tick(9);
    QTest::mouseRelease(remove, Qt::LeftButton, {}, remove->rect().center());
    ASSERT_NE(page->removalAlert(), nullptr);
    ASSERT_TRUE(page->removal());
    EXPECT_EQ(page->removal()->id, kBaseEn);
    // Rejecting keeps Base installed, which the last step of this test relies on.
    page->removalAlert()->reject();

    // A new set of rows (the finished download) does make the rows again, in catalogue order.
    core.installModel(kTurbo8, /*tellStore=*/false);
    // The model file is put in place before the completion, since the store learns of the new
    // model only through it.
    core.transfer->completion(std::nullopt);
    scheduler.runPending();
    // Buttons are looked up afresh from here on, as the pointers taken earlier belonged to the old
    // rows.
    ASSERT_NE(page->rowUseButton(kTurbo8), nullptr);
    EXPECT_TRUE(page->rowUseButton(kTurbo8)->isEnabled());
    EXPECT_EQ(page->rowUseButton(kSmallEn)->text(), QStringLiteral("In use"));
    // Removing through the store skips the question; the row disappears, and its lookup gives
    // null.
    store.remove(WhisperModel::find(store.catalogue(), kBaseEn).value());
    EXPECT_EQ(page->rowUseButton(kBaseEn), nullptr);
}

TEST_F(SpeechModelsTest, RemovalAsksFirst)
{
    // Neither model is activated, so both rows can be removed.
    core.installModel(kSmallEn);
    core.installModel(kTurbo5);
    auto page = open();
    // The click returns while the alert is still open, which lets the test inspect and answer it.
    page->rowRemoveButton(kSmallEn)->click();
    ASSERT_TRUE(page->removal().has_value());
    QMessageBox* alert = page->removalAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), msg::models::removeTitle);
    EXPECT_EQ(alert->windowTitle(), msg::models::removeTitle);
    EXPECT_EQ(alert->informativeText(), msg::models::removeDetail);
    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* b : alert->buttons())
        if (b->text() == QStringLiteral("Cancel"))
            cancel = b;
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    // Cancelling clears the pending removal and leaves the model installed.
    EXPECT_FALSE(page->removal().has_value());
    EXPECT_TRUE(store.installed().contains(kSmallEn));

    page->rowRemoveButton(kSmallEn)->click();
    // Asking again may create a new alert, so the earlier pointer isn't reused.
    alert = page->removalAlert();
    for (QAbstractButton* b : alert->buttons())
        if (b->text() == QStringLiteral("Remove"))
            b->click();
    EXPECT_FALSE(store.installed().contains(kSmallEn));
    // Removal deletes the model's file, named by its id plus ".bin", as well as its entry in the
    // store.
    EXPECT_FALSE(QFile::exists(QDir(core.modelFolder).filePath(kSmallEn + QStringLiteral(".bin"))));
    EXPECT_FALSE(page->removal().has_value());
    EXPECT_EQ(page->rowRemoveButton(kSmallEn), nullptr);

    page->rowRemoveButton(kTurbo5)->click();
    page->removalAlert()->reject(); // Escape or closing the alert
    EXPECT_FALSE(page->removal().has_value());
    EXPECT_TRUE(store.installed().contains(kTurbo5));
}

TEST_F(SpeechModelsTest, LicencesAreShippedAndCollapsed)
{
    auto page = open();
    EXPECT_EQ(SpeechModelsView::licenceNames(),
              (QStringList{QStringLiteral("Whisper-LICENSE"), QStringLiteral("WhisperCpp-LICENSE"),
                           QStringLiteral("SileroVAD-LICENSE")}));
    // Reading each text shows that the licence itself is available, not just its name.
    for (const QString& name : SpeechModelsView::licenceNames()) {
        const QString text = SpeechModelsView::licenceText(name);
        EXPECT_TRUE(text.startsWith(QStringLiteral("MIT License"))) << name.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Permission is hereby granted"))) << name.toStdString();
    }
    EXPECT_TRUE(
        SpeechModelsView::licenceText(QStringLiteral("WhisperCpp-LICENSE")).contains(QStringLiteral("ggml authors")));
    // An unknown name gives an empty text, not an error.
    EXPECT_TRUE(SpeechModelsView::licenceText(QStringLiteral("Missing-LICENSE")).isEmpty());
    EXPECT_FALSE(shown(page->licencesBox(), page.get()));
    page->licencesToggle()->click();
    EXPECT_TRUE(shown(page->licencesBox(), page.get()));
}

} // namespace
} // namespace kelto::test
