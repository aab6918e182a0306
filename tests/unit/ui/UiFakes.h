/*
 * Gives interface tests in-memory services whose answers a test sets and whose calls it can read
 * back. State sits in public fields: the const getters return those fields, while the mutating
 * methods either change them, count the call or log it. Writing a field directly is silent, so a
 * test that wants a live window to hear of it goes through a method that emits changed().
 * FakeUiServices owns one fake for each slot of the service bundle and must outlive the windows
 * given that bundle. FakeTrust is not in the bundle and is passed on its own.
 */
#pragma once

#include "platform/AccessibilityTrust.h"
#include "ui/UiServices.h"

#include <QStringList>

namespace kelto::test {

// Edits and cursor moves are appended in call order and never applied to status or bands, so a
// test can check exactly what the pill sent without its display changing.
class FakePillRecorder final : public ui::PillRecorder {
    Q_OBJECT
public:
    QVector<float> bands;
    QString status = QStringLiteral("Listening...");
    bool recording = true;
    struct Edit {
        QString text;
        // Kept optional so that an edit sent without a cursor differs from one with the cursor at
        // position 0.
        std::optional<int> cursor;
    };
    QList<Edit> manualEdits;
    struct CursorMove {
        QString text;
        int location;
        int length;
    };
    QList<CursorMove> cursorMoves;
    int languageSwitches = 0;

    // Assigning bands directly would leave listeners unaware; this stores the new values first and
    // then emits changed(), so a slot that calls frequencyBands() already reads them.
    void setBands(QVector<float> b)
    {
        bands = std::move(b);
        emit changed();
    }
    QVector<float> frequencyBands() const override { return bands; }
    QString statusText() const override { return status; }
    bool isRecording() const override { return recording; }
    void syncManualEdit(const QString& text, std::optional<int> cursor) override { manualEdits.append({text, cursor}); }
    void setCursor(const QString& text, int location, int length) override { cursorMoves.append({text, location, length}); }
    void switchLanguageLive() override { ++languageSwitches; }
};

class FakeLanguages final : public ui::LanguageSelection {
    Q_OBJECT
public:
    QList<ui::LanguageEntry> list{{QStringLiteral("en-US"), QStringLiteral("English (US)")},
                                  {QStringLiteral("en-IN"), QStringLiteral("English (India)")},
                                  {QStringLiteral("de-DE"), QStringLiteral("German")}};
    QString selected = QStringLiteral("en-US");
    QList<ui::LanguageEntry> supportedLanguages() const override { return list; }
    QString selectedLanguageLocale() const override { return selected; }
    void setSelectedLanguageLocale(const QString& locale) override
    {
        // The locale is stored unchecked, even when it is not in the list, and the signal is sent
        // even when the value is the same as before.
        selected = locale;
        emit changed();
    }
    QString detectedLanguageName() const override
    {
        // The detected language simply follows the selection: "en-IN" gives "English (India)",
        // while an id missing from the list, such as "fr-FR", falls through to plain "English".
        for (const auto& l : list)
            if (l.id == selected)
                return l.name;
        return QStringLiteral("English");
    }
};

// The answer is whatever the test put in trusted; asking with a prompt never grants access. It has
// no signal, so code under test learns of a change only by asking again.
class FakeTrust final : public AccessibilityTrust {
public:
    bool trusted = false;
    int prompts = 0;
    InputAccessRoute access = InputAccessRoute::x11Extensions;
    std::optional<InputMethods> methods;
    QStringList calls;
    bool isProcessTrusted(bool prompt) override
    {
        // Only calls that would show the system prompt are counted and logged, so silent polling
        // leaves prompts at 0.
        if (prompt) {
            ++prompts;
            calls << QStringLiteral("prompt");
        }
        return trusted;
    }
    InputAccessRoute route() const override { return access; }
    std::optional<InputMethods> inputMethods() const override { return methods; }
};

class FakeDevices final : public ui::InputDevices {
    Q_OBJECT
public:
    QList<ui::InputDeviceEntry> list{{QStringLiteral("default"), QStringLiteral("System Default")},
                                     {QStringLiteral("usb-mic"), QStringLiteral("USB Headset Mic")}};
    QString selected = QStringLiteral("default");
    int refreshes = 0;
    QList<ui::InputDeviceEntry> availableInputDevices() const override { return list; }
    QString selectedDeviceID() const override { return selected; }
    void setSelectedDeviceID(const QString& id) override
    {
        selected = id;
        emit changed();
    }
    void refreshDevices() override
    {
        // Listeners are told even though the list is unchanged; a test that wants a device to
        // appear edits list before the refresh.
        ++refreshes;
        emit changed();
    }
};

class FakeShortcuts final : public ui::ShortcutMonitor {
public:
    int starts = 0;
    void startMonitoring() override { ++starts; }
};

class FakeHistory final : public ui::HistoryStore {
    Q_OBJECT
public:
    QList<DictationHistoryItem> entries;
    int prunes = 0;
    QList<DictationHistoryItem> items() const override { return entries; }
    void removeItem(const QUuid& id) override
    {
        // An unknown id removes nothing, yet changed() still follows.
        entries.removeIf([&](const DictationHistoryItem& e) { return e.id == id; });
        emit changed();
    }
    void clearAll() override
    {
        entries.clear();
        emit changed();
    }
    // Only counts the request: expired entries stay in the list, so a test can tell that pruning
    // was asked for without losing its data.
    void pruneExpiredEntries() override { ++prunes; }
    void add(const QString& text, const QDateTime& date, qint64 words)
    {
        // New entries go to the end whatever their date, and each gets a fresh id, so two entries
        // with equal text can be removed separately.
        entries.append({QUuid::createUuid(), text, DictationHistoryItem::timestampFor(date), words});
        emit changed();
    }
};

// Downloads do not progress by themselves. A test sets downloading, downloadProgress,
// statusMessage or installedIds and then calls publish() to make the views read them.
class FakeModelStore final : public ui::ModelStore {
    Q_OBJECT
public:
    QList<WhisperModel> models{
        {QStringLiteral("ggml-base.en-q5_1"), QStringLiteral("Base · lightest"), true, 59'721'011},
        {QStringLiteral("ggml-small.en-q5_1"), QStringLiteral("Small · balanced"), true, 190'085'487},
        {QStringLiteral("ggml-medium.en-q5_0"), QStringLiteral("Medium · accurate"), true, 539'212'467},
        {QStringLiteral("ggml-large-v3-turbo-q5_0"), QStringLiteral("Turbo · compact (5-bit)"), false, 574'041'195},
        {QStringLiteral("ggml-large-v3-turbo-q8_0"), QStringLiteral("Turbo · balanced (8-bit)"), false, 874'188'075},
        {QStringLiteral("ggml-large-v3-turbo"), QStringLiteral("Turbo · full precision"), false, 1'624'555'275},
    };
    // No entry of models has this id, so no catalogue model is selected at the start.
    QString selected = QStringLiteral("apple");
    QSet<QString> installedIds;
    QString downloading;
    double downloadProgress = 0;
    QString statusMessage;
    bool session = false;
    QString modelFolder;
    QStringList calls;

    void publish() { emit changed(); }
    QList<WhisperModel> catalogue() const override { return models; }
    QString selectedID() const override { return selected; }
    QSet<QString> installed() const override { return installedIds; }
    QString downloadingID() const override { return downloading; }
    double progress() const override { return downloadProgress; }
    QString message() const override { return statusMessage; }
    bool sessionActive() const override { return session; }
    QString folder() const override { return modelFolder; }
    void refresh() override { calls << QStringLiteral("refresh"); }
    void activate(const QString& id) override
    {
        // Selects without looking at installedIds, so a test that needs an installed model must
        // add it there itself.
        calls << QStringLiteral("activate ") + id;
        selected = id;
        emit changed();
    }
    void downloadModel(const QString& id) override { calls << QStringLiteral("download ") + id; }
    void pauseDownload() override { calls << QStringLiteral("pause"); }
    void remove(const QString& id) override
    {
        // Drops the id from the installed set but leaves selected alone, even when the removed
        // model is the selected one.
        calls << QStringLiteral("remove ") + id;
        installedIds.remove(id);
        emit changed();
    }
    std::vector<ModelFit> fits;
    int measureRequests = 0;
    std::vector<ModelFit> machineFit() const override { return fits; }
    // Counts the request only; fits keeps what the test put there.
    void measureMachine() override { ++measureRequests; }
};

// One fake of every service the windows use, and the bundle that points at them.
struct FakeUiServices {
    FakePillRecorder recorder;
    FakeLanguages languages;
    FakeDevices devices;
    FakeShortcuts shortcuts;
    FakeHistory history;
    FakeModelStore models;
    // Declared last so that the fakes it points at are already constructed. The fakes are QObjects
    // and cannot be copied, so neither can this struct, and the pointers cannot end up aimed at
    // another instance's members.
    ui::UiServices services{&recorder, &languages, &devices, &shortcuts, &history, &models};
};

} // namespace kelto::test
