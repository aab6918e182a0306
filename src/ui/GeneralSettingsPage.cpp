/*
 * Builds one settings page from a stack of sections. Each control is filled from the preferences
 * or from a service before its signal is connected, so opening the page writes nothing back. A
 * user's change takes effect at once, with no apply step: handlers store the new value or hand it
 * to a service, and some then emit a signal for the rest of the program. Changes made elsewhere
 * come back through the language service and the device manager, whose signals move or refill the
 * combo boxes. The shortcut warning and the input method text are recomputed from their source
 * each time rather than tracked.
 */
#include "ui/GeneralSettingsPage.h"

#include "audio/AudioDeviceManager.h"
#include "platform/AccessibilityPermissions.h"
#include "platform/LoginItem.h"
#include "support/PreferenceKeys.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "text/LanguageDetectorService.h"
#include "ui/Palettes.h"
#include "ui/SettingsWidgets.h"
#include "ui/ShortcutChoices.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace kelto {

using namespace settingsui;

namespace {
// Used when no language is stored. It has to be an id from supportedLanguages(), otherwise
// findData() gives -1 and the language box opens with nothing selected.
const QString kDefaultLanguageLocale = QStringLiteral("en-US");
} // namespace

// Formats a factor with one decimal, so 1.5 becomes "1.5x". asprintf() ignores the user's locale,
// which keeps the decimal point consistent with the fixed "0.5x" and "2.0x" labels at the ends of
// the slider.
QString GeneralSettingsPage::sensitivityText(double value) { return QString::asprintf("%.1fx", value); }

// The language service and the device manager are held by reference and used in handlers long
// after construction, so both must outlive the page. The sections are built from top to bottom,
// and a helper may only be called once the widgets it touches exist.
GeneralSettingsPage::GeneralSettingsPage(PreferencesStore& preferences, LanguageDetectorService& languages,
                                         AudioDeviceManager& devices, AccessibilityPermissions& trust, QWidget* parent)
    : QWidget(parent), preferences_(preferences), languages_(languages), devices_(devices), trust_(trust)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(20, 20, 20, 20);
    page->setSpacing(14);

    // Appearance.
    {
        auto* section = new Section(QStringLiteral("◐"), QStringLiteral("Appearance"), this);
        auto* row = new QHBoxLayout;
        // A button group is exclusive by default, so checking one mode unchecks the previous one.
        appearance_ = new QButtonGroup(this);
        const QString current = prefread::appearanceMode(preferences_);
        const QStringList modes{QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")};
        const QStringList symbols{QStringLiteral("◐ "), QStringLiteral("☀ "), QStringLiteral("☾ ")};
        for (qsizetype i = 0; i < modes.size(); ++i) {
            auto* b = new QPushButton(symbols[i] + modes[i], section);
            b->setCheckable(true);
            b->setChecked(modes[i] == current);
            // The property holds the bare mode name, while the button text also has a symbol in
            // front. The click handler stores this property, so the words in the modes list are
            // preference values as well as labels: changing or translating them changes what is
            // stored and what the comparison with current can match.
            b->setProperty("mode", modes[i]);
            appearance_->addButton(b, int(i));
            row->addWidget(b);
        }
        connect(appearance_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) {
            preferences_.setString(prefkey::AppearanceMode, b->property("mode").toString());
            palettes::apply(prefread::appearanceFor(b->property("mode").toString()));
        });
        section->body()->addLayout(row);
        page->addWidget(section);
    }

    // Start at login.
    {
        auto* section = new Section(QStringLiteral("▸"), QStringLiteral("Startup"), this);
        startAtLogin_ = monoCheckbox(QStringLiteral("Start Kelto at login"), section);
        // The box reflects what LoginItem reports, not a stored preference, so there is no second
        // copy that could disagree with it.
        startAtLogin_->setChecked(LoginItem::isEnabled());
        section->body()->addWidget(startAtLogin_);
        section->body()->addWidget(
            note(QStringLiteral("Kelto starts in the background when you log in to this desktop."), section));
        connect(startAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
            QString error;
            if (LoginItem::setEnabled(on, &error))
                return;
            qWarning().noquote() << error;
            // toggled also fires for changes made in code. Without the blocker, putting the box
            // back would run this handler again with the opposite value. The state is read again
            // instead of simply inverted: if ticking the box fails and the item is still disabled,
            // isEnabled() returns false and the tick disappears.
            const QSignalBlocker block(startAtLogin_);
            startAtLogin_->setChecked(LoginItem::isEnabled());
        });
        page->addWidget(section);
    }

    // Language.
    {
        auto* section = new Section(QStringLiteral("◍"), QStringLiteral("Language"), this);
        section->body()->addWidget(heading(QStringLiteral("Default Dictation Language"), section));
        section->body()->addWidget(
            note(QStringLiteral("Sets the primary language for speech recognition and push-to-talk."), section));
        language_ = new QComboBox(section);
        const QString selected = preferences_.stringOr(prefkey::SelectedLanguageLocale, kDefaultLanguageLocale);
        for (const auto& l : LanguageDetectorService::supportedLanguages())
            language_->addItem(l.name, l.id);
        language_->setCurrentIndex(language_->findData(selected));
        // activated fires only for a choice made by the user, not for setCurrentIndex(). The
        // connection below can therefore move the box when the service changes without storing the
        // language again. The preference is written before the service is told, so a listener that
        // reads the preference already finds the new id.
        connect(language_, &QComboBox::activated, this, [this](int index) {
            const QString id = language_->itemData(index).toString();
            preferences_.setString(prefkey::SelectedLanguageLocale, id);
            languages_.setSelectedLanguageLocale(id);
        });
        // The pill's language menu changes the same choice while this window is open.
        connect(&languages_, &LanguageDetectorService::selectedLanguageLocaleChanged, this,
                [this] { language_->setCurrentIndex(language_->findData(languages_.selectedLanguageLocale())); });
        section->body()->addWidget(language_);
        page->addWidget(section);
    }

    // Microphone & Audio.
    {
        auto* section = new Section(QStringLiteral("♪"), QStringLiteral("Microphone & Audio"), this);
        section->body()->addWidget(heading(QStringLiteral("Input Microphone"), section));
        auto* row = new QHBoxLayout;
        microphone_ = new QComboBox(section);
        refreshDevices_ = new QPushButton(QStringLiteral("⟳ Refresh"), section);
        row->addWidget(microphone_, 1);
        row->addWidget(refreshDevices_);
        section->body()->addLayout(row);
        // Fills the box for the first time; later calls come from the two device manager signals
        // connected below.
        reloadDevices();
        // The id is copied out as a string before the call, since a selection change can lead back
        // to reloadDevices(), which clears the items it came from.
        connect(microphone_, &QComboBox::activated, this,
                [this](int index) { devices_.setSelectedDeviceID(microphone_->itemData(index).toString()); });
        // Nothing is reloaded here. The box is refilled when the manager emits
        // availableInputDevicesChanged.
        connect(refreshDevices_, &QPushButton::clicked, this, [this] { devices_.refreshDevicesInBackground(); });
        connect(&devices_, &AudioDeviceManager::availableInputDevicesChanged, this,
                &GeneralSettingsPage::reloadDevices);
        connect(&devices_, &AudioDeviceManager::selectedDeviceIDChanged, this, &GeneralSettingsPage::reloadDevices);

        const double value = prefread::microphoneSensitivity(preferences_);
        auto* sensitivityRow = new QHBoxLayout;
        sensitivityRow->addWidget(heading(QStringLiteral("Microphone Sensitivity"), section));
        sensitivityRow->addStretch(1);
        sensitivityValue_ = new QLabel(sensitivityText(value), section);
        sensitivityRow->addWidget(sensitivityValue_);
        section->body()->addLayout(sensitivityRow);
        section->body()->addWidget(
            note(QStringLiteral("Boosts or reduces input audio gain before speech recognition."), section));
        auto* sliderRow = new QHBoxLayout;
        sensitivity_ = new QSlider(Qt::Horizontal, section);
        // QSlider only handles integers, so 5 to 20 stands for 0.5x to 2.0x in steps of 0.1.
        sensitivity_->setRange(5, 20); // tenths
        sensitivity_->setSingleStep(1);
        sensitivity_->setPageStep(1);
        // Clamps first, then rounds to the nearest tenth: 1.27 gives 12.7 and lands on 13, where
        // plain truncation would give 12. A stored 3.0 is clamped to 2.0 and lands on 20.
        sensitivity_->setValue(int(std::lround(std::clamp(value, 0.5, 2.0) * 10)));
        sliderRow->addWidget(new QLabel(QStringLiteral("0.5x"), section));
        sliderRow->addWidget(sensitivity_, 1);
        sliderRow->addWidget(new QLabel(QStringLiteral("2.0x"), section));
        section->body()->addLayout(sliderRow);
        // Fires for each step while the handle is dragged, so the preference and the label follow
        // it live. Dividing by 10.0 keeps the fraction: 13 becomes 1.3, where integer division
        // would give 1.
        connect(sensitivity_, &QSlider::valueChanged, this, [this](int tenths) {
            const double v = tenths / 10.0;
            preferences_.setReal(prefkey::MicrophoneSensitivity, v);
            sensitivityValue_->setText(sensitivityText(v));
        });

        voiceIsolation_ = monoCheckbox(QStringLiteral("Voice Isolation & Noise Suppression"), section);
        voiceIsolation_->setChecked(prefread::enableVoiceIsolation(preferences_));
        section->body()->addWidget(voiceIsolation_);
        section->body()->addWidget(
            note(QStringLiteral("Reduces ambient noise when the current input/output devices support it. "
                                "Dictation automatically falls back to standard microphone input when they do not."),
                 section));
        // The preference is stored before the signal goes out, so a receiver that reads it back
        // gets the new setting.
        connect(voiceIsolation_, &QCheckBox::toggled, this, [this](bool on) {
            preferences_.setBool(prefkey::EnableVoiceIsolation, on);
            emit audioProcessingChanged();
        });
        page->addWidget(section);
    }

    // Toggle shortcut.
    {
        auto* section = new Section(QStringLiteral("⌨"), QStringLiteral("Toggle Shortcut"), this);
        section->body()->addWidget(
            note(QStringLiteral("Opens the full preview bubble for continuous dictation."), section));
        // One group spans both headings below, so picking a double-tap clears a chosen key
        // combination and the other way round.
        toggleShortcut_ = new QButtonGroup(this);
        const QString current = preferences_.stringOr(prefkey::HotkeyMode, shortcutchoices::kDefaultHotkeyMode);
        auto addGroup = [&](const QString& title, const QList<shortcutchoices::Choice>& choices) {
            section->body()->addWidget(heading(title, section));
            auto* grid = new QGridLayout;
            int i = 0;
            for (const auto& c : choices) {
                auto* b = new QRadioButton(c.label, section);
                b->setProperty("value", c.value);
                b->setChecked(c.value == current);
                toggleShortcut_->addButton(b);
                // Fills two columns row by row: the fourth choice, i = 3, goes to row 1, column 1.
                grid->addWidget(b, i / 2, i % 2);
                ++i;
            }
            section->body()->addLayout(grid);
        };
        addGroup(QStringLiteral("Key Combinations"), shortcutchoices::keyCombinations());
        addGroup(QStringLiteral("Double-Tap"), shortcutchoices::doubleTaps());
        // The order matters: updateHoldConflict() reads the stored modes, not the buttons, so the
        // new value has to be written first.
        connect(toggleShortcut_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) {
            preferences_.setString(prefkey::HotkeyMode, b->property("value").toString());
            emit shortcutsChanged();
            updateHoldConflict();
        });
        page->addWidget(section);
    }

    // Push-to-talk.
    {
        auto* section = new Section(QStringLiteral("⇩"), QStringLiteral("Push-to-Talk Shortcut"), this);
        section->body()->addWidget(
            note(QStringLiteral("Hold key to dictate quick phrases. Release to auto-paste."), section));
        holdShortcut_ = new QComboBox(section);
        for (const auto& c : shortcutchoices::holdModes())
            holdShortcut_->addItem(c.label, c.value);
        // The items were added in the order of holdModes(), so the index found there is also the
        // index in the box.
        holdShortcut_->setCurrentIndex(shortcutchoices::holdModeIndex(
            preferences_.stringOr(prefkey::HoldHotkeyMode, shortcutchoices::kDefaultHoldHotkeyMode)));
        section->body()->addWidget(holdShortcut_);
        holdConflict_ =
            new QLabel(QStringLiteral("This modifier is also used by the double-tap shortcut. Push-to-talk is "
                                      "disabled until you choose a different hold key."),
                       section);
        holdConflict_->setWordWrap(true);
        holdConflict_->setStyleSheet(QStringLiteral("color: #d9822b;"));
        section->body()->addWidget(holdConflict_);
        connect(holdShortcut_, &QComboBox::activated, this, [this](int index) {
            preferences_.setString(prefkey::HoldHotkeyMode, holdShortcut_->itemData(index).toString());
            emit shortcutsChanged();
            updateHoldConflict();
        });
        // Shows or hides the warning for the stored shortcuts. It can't be called earlier in the
        // constructor, because the label is only created just above.
        updateHoldConflict();
        page->addWidget(section);
    }

    // Permissions.
    {
        auto* section = new Section(QStringLiteral("⚑"), QStringLiteral("Permissions"), this);
        section->body()->addWidget(
            note(QStringLiteral("Accessibility permission is required for hotkeys and auto-paste "
                                "into active applications."),
                 section));
        auto* row = new QHBoxLayout;
        checkPermissions_ = new QPushButton(QStringLiteral("Check Accessibility Permissions"), section);
        accessibilityStatusLabel_ = new QLabel(section);
        // Stays hidden until the first check, as there is no result to show before that.
        accessibilityStatusLabel_->hide();
        row->addWidget(checkPermissions_);
        row->addWidget(accessibilityStatusLabel_, 1);
        section->body()->addLayout(row);
        inputMethods_ = new QLabel(section);
        inputMethods_->setWordWrap(true);
        inputMethods_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        section->body()->addWidget(inputMethods_);
        inputMethodSteps_ = new QLabel(section);
        inputMethodSteps_->setWordWrap(true);
        // Lets the user copy a command out of the steps instead of retyping it.
        inputMethodSteps_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        section->body()->addWidget(inputMethodSteps_);
        // Both labels must exist by now, since this sets the text and visibility of each.
        showInputMethods();
        connect(checkPermissions_, &QPushButton::clicked, this, &GeneralSettingsPage::checkAccessibility);
        page->addWidget(section);
    }
    // Takes up the spare height so the sections stay together at the top.
    page->addStretch(1);
}

// Refills the box and selects the current device again by id, because clear() drops the selection
// and positions may have shifted. If the selected device is not in the list, findData() returns -1
// and the box shows no selection. None of this emits activated, so a refill never changes the
// chosen device.
void GeneralSettingsPage::reloadDevices()
{
    microphone_->clear();
    for (const auto& d : devices_.availableInputDevices())
        microphone_->addItem(d.name, d.id);
    microphone_->setCurrentIndex(microphone_->findData(devices_.selectedDeviceID()));
}

// Compares the two stored modes, falling back to the defaults for unset ones, so callers must
// store a change before calling. It only toggles the warning; neither shortcut is altered.
void GeneralSettingsPage::updateHoldConflict()
{
    holdConflict_->setVisible(shortcutchoices::holdConflictsWithDoubleTap(
        preferences_.stringOr(prefkey::HotkeyMode, shortcutchoices::kDefaultHotkeyMode),
        preferences_.stringOr(prefkey::HoldHotkeyMode, shortcutchoices::kDefaultHoldHotkeyMode)));
}

// Rebuilds both texts from what trust_ reports now. With no report, both labels are hidden and the
// old texts are left in place unseen.
void GeneralSettingsPage::showInputMethods()
{
    const std::optional<InputMethods> methods = trust_.inputMethods();
    inputMethods_->setVisible(methods.has_value());
    // Hidden up front so that the early return leaves no outdated steps on screen.
    inputMethodSteps_->setVisible(false);
    if (!methods)
        return;
    QStringList lines;
    // What the user can do about each road that does not work yet, e.g. the command to bind in
    // the desktop's own shortcut settings.
    QStringList steps;
    for (const RoadStatus& road : methods->roads) {
        lines << (road.works ? QString() : QStringLiteral("⚠ ")) + roadName(road.road) + QStringLiteral(": ") +
                road.method;
        // A road that doesn't work but has no steps still gets its marked line above, just no
        // instructions here.
        if (!road.works && !road.steps.isEmpty())
            steps << roadName(road.road) + QStringLiteral(" — how to set it up:\n") + road.steps;
    }
    inputMethods_->setText(lines.join(QLatin1Char('\n')));
    inputMethodSteps_->setText(steps.join(QStringLiteral("\n\n")));
    // Two roads with steps give two blocks separated by a blank line; with none, the label stays
    // hidden and takes up no room.
    inputMethodSteps_->setVisible(!steps.isEmpty());
}

// Runs on each click of the check button, records the result and shows it beside the button,
// replacing the previous one. A missing permission also asks for the accessibility dialog through
// a signal.
void GeneralSettingsPage::checkAccessibility()
{
    if (trust_.isProcessTrusted(false)) {
        accessibilityStatus_ = AccessibilityCheckStatus::granted;
        accessibilityStatusLabel_->setText(QStringLiteral("✔ Permission Granted"));
        accessibilityStatusLabel_->setStyleSheet(QStringLiteral("color: #2e9d4f;"));
    } else {
        accessibilityStatus_ = AccessibilityCheckStatus::notGranted;
        accessibilityStatusLabel_->setText(QStringLiteral("⚠ Not Granted — Setup required"));
        accessibilityStatusLabel_->setStyleSheet(QStringLiteral("color: #d9822b;"));
        // Directly connected receivers run to completion here, before the label is shown and the
        // input methods are read again, so anything they change is already reflected in that text.
        emit accessibilityModalRequested();
    }
    accessibilityStatusLabel_->show();
    // The check may have found other methods.
    showInputMethods();
}

} // namespace kelto
