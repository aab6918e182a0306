// The adapters between the windows and the real services.
#include "VirtualScheduler.h"

#include "app/AppState.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "text/LanguageDetectorService.h"
#include "ui/FloatingPillWidget.h"
#include "ui/ServiceAdapters.h"

#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

TEST(ServiceAdapters, PillLanguageMenuOverTheRealLanguageService)
{
    VirtualScheduler scheduler;
    scheduler.install();
    PreferencesStore prefs;
    prefs.setString(prefkey::SelectedLanguageLocale, QStringLiteral("xx-YY")); // not in the list
    LanguageDetectorService service(prefs, {QStringLiteral("en_US"), QStringLiteral("US")});
    ui::LanguageSelectionAdapter languages(service);
    AppState appState;
    FloatingPillWidget pill(nullptr, &appState, &languages, {}, {});

    EXPECT_EQ(languages.supportedLanguages().size(), 30);
    EXPECT_EQ(pill.languageButton()->text(), QStringLiteral("English"));
    QMenu* menu = pill.languageMenu();
    ASSERT_EQ(menu->actions().size(), 30);
    for (QAction* a : menu->actions())
        EXPECT_FALSE(a->isChecked());

    QSignalSpy changed(&languages, &ui::LanguageSelection::changed);
    menu->actions().at(1)->trigger();
    EXPECT_GE(changed.count(), 1);
    const auto second = languages.supportedLanguages().at(1);
    EXPECT_EQ(prefs.stringValue(prefkey::SelectedLanguageLocale), second.id);
    EXPECT_EQ(pill.languageButton()->text(), second.name);
}

} // namespace
} // namespace kelto::test
