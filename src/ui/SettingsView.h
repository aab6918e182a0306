#pragma once

#include "platform/DesktopShell.h"
#include "ui/WindowServices.h"

#include <QWidget>

class QButtonGroup;
class QStackedWidget;
class QAbstractButton;

namespace kelto {

class PreferencesStore;
class GeneralSettingsPage;
class HistorySettingsPage;
class AutoEditSettingsPage;
class SpeechModelsView;

// The sidebar title of a tab.
QString settingsTabTitle(SettingsTab tab);

// The settings window's content: a 182-point sidebar with the four tabs and the selected tab's
// page. Every control writes straight into the preferences or the services. The transient state
// (tab, search query, copied mark, permission status) lives as long as this view.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 694;
    static constexpr int kHeight = 520;
    static constexpr int kSidebarWidth = 182;

    SettingsView(SettingsTab selectedTab, const WindowServices& services, QWidget* parent = nullptr);

    SettingsTab selectedTab() const { return selectedTab_; }
    void selectTab(SettingsTab tab);
    QAbstractButton* sidebarButton(SettingsTab tab) const;

    GeneralSettingsPage* generalPage() const { return general_; }
    SpeechModelsView* modelsPage() const { return models_; }
    HistorySettingsPage* historyPage() const { return history_; }
    AutoEditSettingsPage* autoEditPage() const { return autoEdit_; }

signals:
    // A shortcut choice was stored (see GeneralSettingsPage::shortcutsChanged).
    void shortcutsChanged();
    // See GeneralSettingsPage.
    void audioProcessingChanged();
    void accessibilityModalRequested();

private:
    SettingsTab selectedTab_;
    QButtonGroup* sidebar_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    GeneralSettingsPage* general_ = nullptr;
    SpeechModelsView* models_ = nullptr;
    HistorySettingsPage* history_ = nullptr;
    AutoEditSettingsPage* autoEdit_ = nullptr;
};

} // namespace kelto
