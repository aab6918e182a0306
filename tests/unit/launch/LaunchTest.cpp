/*
 * Launches the application delegate against a recording shell and a clock that moves when a test
 * moves it, then checks which steps ran, in what order, and what the preferences hold. The fixture
 * shares one store, clock, shell log and trust flag among the launches of a test, so what one
 * launch stores is seen by the next. Delayed steps stay queued until a test advances the clock,
 * and the delegate has to be kept alive until then. The table tests at the end work without a
 * delegate instance: they register defaults on a store, or convert a string, and compare what is
 * read.
 */
#include "VirtualScheduler.h"
#include "app/AppDelegate.h"
#include "app/SettingsMigration.h"
#include "platform/AccessibilityPermissions.h"
#include "platform/Alerts.h"
#include "support/Messages.h"
#include "support/PreferenceKeys.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"

#include <QFile>
#include <gtest/gtest.h>

#include <functional>

using namespace kelto;

namespace {

// Turns each shell call into one string in arrival order, so a single vector comparison checks
// which steps ran, how often and in what sequence.
struct ShellLog final : DesktopShell {
    std::vector<std::string> calls;
    void applyAppearance(Appearance a) override
    {
        // The argument becomes part of the entry; a value that is neither dark nor light is logged
        // as system.
        calls.push_back(a == Appearance::dark        ? "appearance:dark"
                            : a == Appearance::light ? "appearance:light"
                                                     : "appearance:system");
    }
    void setRegularActivationPolicy() override { calls.push_back("activationPolicy"); }
    void setApplicationIcon() override { calls.push_back("icon"); }
    void setupStandardEditMenu() override { calls.push_back("editMenu"); }
    void setupFloatingPillWidget() override { calls.push_back("pill"); }
    void setupStatusItem() override { calls.push_back("statusItem"); }
    void showSettings(SettingsTab tab) override
    {
        // Tabs other than models share one entry, so a wrong tab shows up as a missing
        // "settings:models".
        calls.push_back(tab == SettingsTab::models ? "settings:models" : "settings:other");
    }
    void showAccessibilityModal() override { calls.push_back("accessibilityModal"); }
    // Matches whole entries: "settings:other" adds nothing to the count of "settings:models".
    int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
};

// Answers from a flag the test can flip and ignores the bool argument. The services hold a pointer
// to this object, so a flip between launches takes effect without rewiring.
struct Trust final : AccessibilityPermissions {
    // Starts as granted, so that a launch in a test unconcerned with permissions raises no
    // onboarding of its own.
    bool trusted = true;
    bool isProcessTrusted(bool) override { return trusted; }
    InputAccessRoute route() const override { return InputAccessRoute::x11Extensions; }
};

class Launch : public ::testing::Test {
protected:
    // Runs the immediate part of a launch and returns with the delayed check still queued on the
    // clock. Callers must hold the result while they advance time, because that check does nothing
    // once the delegate is destroyed.
    std::unique_ptr<AppDelegate> launch()
    {
        AppServices services;
        services.accessibilityTrust = &trust;
        // In the same log, to check the step's place in the launch.
        services.prewarmModel = [this] { shell.calls.push_back("prewarmModel"); };
        auto delegate = std::make_unique<AppDelegate>(store, clock, &shell, services);
        delegate->applicationDidFinishLaunching();
        return delegate;
    }

    // Test bodies keep their delegates as locals, so those are destroyed before the members here
    // that they refer to.
    test::VirtualScheduler clock;
    PreferencesStore store;
    ShellLog shell;
    Trust trust;
};

} // namespace

TEST_F(Launch, FreshStoreGetsDefaultsMarkersAndTheModelsPageOnce)
{
    // Permission is refused on purpose: the zero modal count further down then shows that the
    // first run suppresses the onboarding, not that access was granted.
    trust.trusted = false;
    auto delegate = launch();
    EXPECT_TRUE(store.boolValue(prefkey::HistoryEnabled));
    EXPECT_FALSE(store.boolValue(prefkey::HistoryIncognitoMode));
    EXPECT_EQ(store.integerValue(prefkey::HistoryRetentionDays), 30);
    EXPECT_TRUE(store.boolValue(prefkey::EnableVoiceIsolation));
    // Defaults are readable without being stored: retention reads 30 above, yet only the three
    // migration markers are listed here. The list comparison depends on order.
    EXPECT_EQ(store.storedKeys(),
              (QStringList{"DidMigrateProcessingMode_v2", "DidRemoveMixedLanguageMode_v1",
                           "DidRemoveOnDevicePreference_v1"}));
    // Comparing the whole log also rejects extra calls, so neither the settings page nor the modal
    // may appear before the clock moves. Prewarming comes last, after the shell is set up.
    EXPECT_EQ(shell.calls,
              (std::vector<std::string>{"appearance:system", "activationPolicy", "icon", "editMenu", "pill",
                                        "statusItem", "prewarmModel"}));

    // The two advances bracket the delay: nothing at 0.59 seconds, the page at 0.60.
    clock.advance(0.59);
    EXPECT_EQ(shell.count("settings:models"), 0);
    clock.advance(0.01);
    EXPECT_EQ(shell.count("settings:models"), 1);
    EXPECT_EQ(shell.count("accessibilityModal"), 0); // skipped on the first run
    // This marker makes the next launch count as a later one, which checks accessibility instead
    // of opening the models page.
    EXPECT_TRUE(store.boolValue(prefkey::DidShowSpeechModelSetupV1));
}

TEST_F(Launch, LaterLaunchWithoutAccessibilityShowsTheOnboarding)
{
    // Setting the marker by hand stands in for an earlier run.
    store.setBool(prefkey::DidShowSpeechModelSetupV1, true);
    for (bool trusted : {false, true}) {
        // Both rounds share the log; without clearing it, the modal from the untrusted round would
        // be counted in the trusted one.
        shell.calls.clear();
        trust.trusted = trusted;
        auto delegate = launch();
        clock.advance(0.6);
        EXPECT_EQ(shell.count("accessibilityModal"), trusted ? 0 : 1) << trusted;
        EXPECT_EQ(shell.count("settings:models"), 0);
    }
}

TEST_F(Launch, FirstRunCheckDoesNothingOnceTheDelegateIsGone)
{
    // Destroys the delegate right after launch, while its check is still waiting. Advancing by 1.0
    // goes well past the 0.6 delay, and the marker must stay unset so that the next launch still
    // counts as the first.
    launch().reset();
    clock.advance(1.0);
    EXPECT_EQ(shell.count("settings:models"), 0);
    EXPECT_FALSE(store.boolValue(prefkey::DidShowSpeechModelSetupV1));
}

// The user learns of a settings file that cannot be written the way they learn of other
// failures: a warning alert, once.
TEST_F(Launch, ASettingsSaveThatFailsIsShownAsAWarning)
{
    // Joins title and text with a colon, so one prefix check covers both.
    struct AlertLog final : Alerts {
        QStringList shown;
        void showWarning(const QString& title, const QString& message) override { shown << title + ": " + message; }
    } alerts;
    // A regular file in the folder's place makes the save fail whatever the permission bits are,
    // so the test also works when run as root.
    const QString blocker = test::makeTempDir(QStringLiteral("unwritable")) + QStringLiteral("/Kelto");
    ASSERT_TRUE(QFile(blocker).open(QIODevice::WriteOnly)); // a file where the folder should be
    // Uses its own store rather than the fixture's, since it needs a path that fails and the
    // virtual clock to time the delayed save.
    PreferencesStore preferences(blocker + QStringLiteral("/preferences.json"), clock);
    AppServices services;
    services.accessibilityTrust = &trust;
    services.alerts = &alerts;
    AppDelegate delegate(preferences, clock, &shell, services);
    delegate.applicationDidFinishLaunching();
    preferences.setReal(prefkey::MicrophoneSensitivity, 1.5);
    clock.advance(PreferencesStore::kSaveDelaySeconds);
    // Waits for the alert itself rather than relying on the advance alone to deliver it. It must
    // be an assertion, because the next check reads the first element.
    ASSERT_TRUE(clock.runUntil([&] { return !alerts.shown.isEmpty(); }));
    EXPECT_TRUE(alerts.shown[0].startsWith(msg::launch::settingsNotSavedTitle + ": Kelto could not save your settings"))
        << alerts.shown[0].toStdString();
    // A second failure is still reported to the caller by flush(), but raises no second alert. The
    // new value, 1.6, stays readable in memory although it never reached the disk.
    preferences.setReal(prefkey::MicrophoneSensitivity, 1.6);
    EXPECT_FALSE(preferences.flush());
    clock.runPending();
    EXPECT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(preferences.realValue(prefkey::MicrophoneSensitivity), 1.6);
    ASSERT_TRUE(QFile::remove(blocker));
}

TEST_F(Launch, AccessibilityRequestsOpenTheOnboardingEachTimeOnceLaunched)
{
    store.setBool(prefkey::DidShowSpeechModelSetupV1, true);
    // This delegate never launches but lives until the end of the test and writes to the same log,
    // so a request it had kept for later would spoil the counts below.
    AppDelegate early(store, clock, &shell, AppServices{});
    early.requestAccessibilityModal(); // before launch has finished: nobody listens yet
    clock.runPending();
    EXPECT_EQ(shell.count("accessibilityModal"), 0);

    auto delegate = launch();
    // Lets the delayed launch check pass first; with access granted it adds no modal, so the two
    // counted below come from the two requests.
    clock.advance(1.0);
    delegate->requestAccessibilityModal();
    delegate->requestAccessibilityModal();
    clock.runPending();
    EXPECT_EQ(shell.count("accessibilityModal"), 2);
    delegate->requestAccessibilityModal();
    delegate.reset(); // the window opens after the caller's step, and not once the delegate is gone
    clock.runPending();
    EXPECT_EQ(shell.count("accessibilityModal"), 2);
}

// Separates two kinds of cleanup: keys removed on every call, and steps guarded by a marker that
// run a single time.
TEST(Migration, RetiredKeysGoAtEveryLaunchAndMarkersRunOnce)
{
    PreferencesStore store;
    store.setString("AI_APIKey", "secret");
    store.setString("TargetTranslationLanguage", "fr");
    store.setBool("OfflineMode", true);
    store.setBool("EnableMixedLanguageMode", true);
    store.setBool("EnableMixedLanguageAudioTranscription", true);
    // With this marker already present, OfflineMode is expected to survive, while the
    // mixed-language keys, whose marker is absent, are removed.
    store.setBool(prefkey::DidRemoveOnDevicePreferenceV1, true); // this step already ran once
    AppDelegate::registerDefaultsAndMigrateSettings(store);
    EXPECT_FALSE(store.hasStoredValue("AI_APIKey"));
    EXPECT_FALSE(store.hasStoredValue("TargetTranslationLanguage"));
    EXPECT_TRUE(store.hasStoredValue("OfflineMode"));
    EXPECT_FALSE(store.hasStoredValue("EnableMixedLanguageMode"));
    EXPECT_FALSE(store.hasStoredValue("EnableMixedLanguageAudioTranscription"));

    // Written again by something in between: gone again at the next launch; the mixed-language
    // keys are not touched a second time.
    store.setString("AI_APIKey", "again");
    // The first call left the mixed-language marker behind, so this key now stays, unlike
    // AI_APIKey.
    store.setBool("EnableMixedLanguageMode", true);
    AppDelegate::registerDefaultsAndMigrateSettings(store);
    EXPECT_FALSE(store.hasStoredValue("AI_APIKey"));
    EXPECT_TRUE(store.hasStoredValue("EnableMixedLanguageMode"));
}

// Matching is case-sensitive and does not trim: "Dark " with a trailing space gives system, just
// like "DARK".
TEST(Appearance, OnlyExactDarkAndLightChooseAnAppearance)
{
    const std::pair<const char*, Appearance> cases[] = {
        {"Dark", Appearance::dark},   {"Light", Appearance::light}, {"System", Appearance::system},
        {"dark", Appearance::system}, {"DARK", Appearance::system}, {"Dark ", Appearance::system},
        {"", Appearance::system},
    };
    for (const auto& [mode, expected] : cases)
        EXPECT_EQ(prefread::appearanceFor(QString::fromUtf8(mode)), expected) << mode;
}

// The stored appearance reaches the shell before any window is made.
TEST_F(Launch, TheStoredAppearanceGoesToTheShellFirst)
{
    // The "dark" entry checks that launch applies the same exact matching: the string is stored as
    // given, but the shell receives system.
    for (const auto& [mode, expected] :
         {std::pair{"Dark", "appearance:dark"}, {"Light", "appearance:light"}, {"dark", "appearance:system"}}) {
        store.setString(prefkey::AppearanceMode, QString::fromUtf8(mode));
        shell.calls.clear();
        auto delegate = launch();
        ASSERT_FALSE(shell.calls.empty());
        EXPECT_EQ(shell.calls.front(), expected) << mode;
    }
}

// The key table: after launch, each key read as the application reads it, for an absent value,
// a stored value, and a value of the wrong kind.
TEST(PreferenceKeyTable, ReadsWithRegisteredDefaultsAndFallbacks)
{
    using Read = std::function<QVariant(const PreferencesStore&)>;
    // One key with its reader and up to three expectations; an empty optional skips that step.
    // Keys are literals, so in rows with a stored value a reader that used a different name would
    // miss it and fail.
    struct Row {
        const char* key;
        // Wrapping results in QVariant lets one comparison serve booleans, numbers and strings.
        // Expected integers are qint64 to match the type stored.
        Read read;
        QVariant whenAbsent;
        std::optional<PreferenceValue> stored;
        QVariant whenStored;
        // Covers unusable values as well as wrong types: a sensitivity of -2.0 is a number but
        // reads as 1.0. Nothing is converted either, so the text "7" for retention days gives 30,
        // and the integer 0 for voice isolation gives true.
        std::optional<PreferenceValue> wrongKind;
        QVariant whenWrongKind;
    };
    const QVariant same; // "not tested"
    const Row rows[] = {
        {"HistoryEnabled", [](auto& s) { return QVariant(prefread::historyEnabled(s)); }, true, PreferenceValue(false),
         false, PreferenceValue(QStringLiteral("no")), true},
        {"HistoryIncognitoMode", [](auto& s) { return QVariant(prefread::historyIncognitoMode(s)); }, false,
         PreferenceValue(true), true, std::nullopt, same},
        {"HistoryRetentionDays", [](auto& s) { return QVariant(prefread::historyRetentionDays(s)); }, qint64(30),
         PreferenceValue(qint64(7)), qint64(7), PreferenceValue(QStringLiteral("7")), qint64(30)},
        {"EnableVoiceIsolation", [](auto& s) { return QVariant(prefread::enableVoiceIsolation(s)); }, true,
         PreferenceValue(false), false, PreferenceValue(qint64(0)), true},
        {"MicrophoneSensitivity", [](auto& s) { return QVariant(prefread::microphoneSensitivity(s)); }, 1.0,
         PreferenceValue(1.5), 1.5, PreferenceValue(-2.0), 1.0},
        {"SelectedMicrophoneID", [](auto& s) { return QVariant(prefread::selectedMicrophoneID(s)); },
         QStringLiteral("default"), PreferenceValue(QStringLiteral("alsa_input.usb")), QStringLiteral("alsa_input.usb"),
         std::nullopt, same},
        {"HotkeyMode", [](auto& s) { return QVariant(prefread::hotkeyMode(s)); }, QStringLiteral("Shift + Cmd + Space"),
         std::nullopt, same, std::nullopt, same},
        {"HoldHotkeyMode", [](auto& s) { return QVariant(prefread::holdHotkeyMode(s)); },
         QStringLiteral("Hold Option (⌥) to Dictate"), std::nullopt, same, std::nullopt, same},
        {"AppearanceMode", [](auto& s) { return QVariant(prefread::appearanceMode(s)); }, QStringLiteral("System"),
         PreferenceValue(QStringLiteral("Dark")), QStringLiteral("Dark"), std::nullopt, same},
        {"DictationEngineModel", [](auto& s) { return QVariant(prefread::dictationEngineModel(s)); },
         QStringLiteral("apple"), PreferenceValue(QStringLiteral("ggml-base.en-q5_1")),
         QStringLiteral("ggml-base.en-q5_1"), std::nullopt, same},
        {"RemoveFillerWords", [](auto& s) { return QVariant(prefread::removeFillerWords(s)); }, true,
         PreferenceValue(false), false, PreferenceValue(qint64(0)), true},
        {"RemoveStutters", [](auto& s) { return QVariant(prefread::removeStutters(s)); }, true, PreferenceValue(false),
         false, PreferenceValue(QStringLiteral("false")), true},
        {"SmartCapitalization", [](auto& s) { return QVariant(prefread::smartCapitalization(s)); }, true,
         PreferenceValue(false), false, PreferenceValue(1.0), true},
        {"DidShowSpeechModelSetup_v1",
         [](auto& s) { return QVariant(s.boolValue(prefkey::DidShowSpeechModelSetupV1)); }, false,
         PreferenceValue(true), true, std::nullopt, same},
    };
    for (const Row& row : rows) {
        const QString key = QString::fromLatin1(row.key);
        // A new store per row keeps values from leaking between keys. Defaults must be registered
        // before the first read, which expects them.
        PreferencesStore store;
        AppDelegate::registerDefaultsAndMigrateSettings(store);
        EXPECT_EQ(row.read(store), row.whenAbsent) << row.key << " absent";
        if (row.stored) {
            store.set(key, *row.stored);
            EXPECT_EQ(row.read(store), row.whenStored) << row.key << " stored";
        }
        if (row.wrongKind) {
            // Overwrites the good value from the previous step, so the read must fall back to the
            // default and not to what was stored before.
            store.set(key, *row.wrongKind);
            EXPECT_EQ(row.read(store), row.whenWrongKind) << row.key << " wrong kind";
        }
        // Removing the stored value must uncover the default again, even after a wrong-kind value.
        store.remove(key);
        EXPECT_EQ(row.read(store), row.whenAbsent) << row.key << " removed";
    }
}
