/*
 * Builds the settings window's content: a column of checkable rows on the left and a stack of
 * scrollable pages on the right. A click on a row and a call from other code both go through
 * selectTab(), which checks the row and raises the page. The tab's integer value serves as button
 * id and as page index, so the enum values and the order in which pages are added must agree. Each
 * page sits in a scroll area that recomputes the page's minimum height, because wrapped text grows
 * taller as it gets narrower.
 */
#include "ui/SettingsView.h"

#include "ui/AutoEditSettingsPage.h"
#include "ui/GeneralSettingsPage.h"
#include "ui/HistorySettingsPage.h"
#include "ui/SpeechModelsView.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kelto {

namespace {

// Sets the order of the sidebar rows. The pages are added separately in the constructor, so a new
// tab needs an entry here and a page there.
constexpr SettingsTab kTabs[] = {SettingsTab::general, SettingsTab::models, SettingsTab::history,
                                 SettingsTab::autoEdit};

QString tabSymbol(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("⚙");
    case SettingsTab::models:
        return QStringLiteral("⬇");
    case SettingsTab::history:
        return QStringLiteral("↺");
    case SettingsTab::autoEdit:
        return QStringLiteral("✎");
    }
    return {};
}

// A scroll area that gives its page the height its wrapped texts need at the current width
// (the plain one stops at the page's minimum height and squeezes wrapped labels).
class PageScrollArea : public QScrollArea {
    static constexpr const char* kWatched = "keltoFitWatched";

public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Measured once the layout has settled: after the page's own layout changes, and those of the boxes holding wrapped labels (a label
        // whose text changes asks its parent for a new layout, not the page).
        const bool page = watched == widget();
        // QScrollArea::setWidget() already installs the area as a filter on its page, so page
        // events arrive without further setup. Qt drops the queued call if this area is destroyed
        // first, and repeated calls do no harm because fitPage() leaves matching heights alone.
        if ((page && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) ||
            ((page || watched->property(kWatched).toBool()) && event->type() == QEvent::LayoutRequest))
            QMetaObject::invokeMethod(
                this, [this] { fitPage(); }, Qt::QueuedConnection);
        // The base class uses the page's events to keep the scroll bars and the page size current.
        return QScrollArea::eventFilter(watched, event);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        // The base class must resize the page to the new viewport first; otherwise the heights
        // would be measured at the old width.
        QScrollArea::resizeEvent(event);
        fitPage();
    }

private:
    // Works from the labels up to the page. A changed minimum height posts another layout request,
    // which leads back here, and the comparisons with the current minimum end that cycle. The
    // measured heights do not depend on the old minimum, so they can also shrink when a text gets
    // shorter.
    void fitPage()
    {
        QWidget* page = widget();
        // A page that was never shown has not been laid out: its labels still have Qt's initial
        // 100-pixel width, and heights measured at it would leave tall gaps under wrapped notes.
        if (!page || !page->hasHeightForWidth() || !page->isVisible())
            return;
        // Wrapped labels keep the height their text needs at the width they were given.
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->wordWrap() && label->width() > 0 && label->isVisibleTo(page)) {
                QWidget* box = label->parentWidget();
                // The property marks a box that is already filtered, so the filter is installed
                // once per box. The page itself is left out because the scroll area filters it
                // anyway.
                if (box != page && !box->property(kWatched).toBool()) {
                    box->setProperty(kWatched, true);
                    box->installEventFilter(this);
                }
                const int h = label->heightForWidth(label->width());
                if (h > 0 && label->minimumHeight() != h)
                    label->setMinimumHeight(h);
            }
        // Measured after the labels, whose new minimum heights count towards the page's height.
        const int needed = page->heightForWidth(page->width());
        if (needed > 0 && page->minimumHeight() != needed)
            page->setMinimumHeight(needed);
    }
};

// The returned area owns the page but has no parent yet; the caller must put it into a parent.
QScrollArea* scrolling(QWidget* page)
{
    auto* area = new PageScrollArea;
    area->setWidget(page);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // Without this bar a page has to fit beside the sidebar: 694 - 182 = 512 pixels, less the
    // vertical bar when it shows.
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return area;
}

} // namespace

QString settingsTabTitle(SettingsTab tab)
{
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("General");
    case SettingsTab::models:
        return QStringLiteral("Speech Models");
    case SettingsTab::history:
        return QStringLiteral("History");
    case SettingsTab::autoEdit:
        return QStringLiteral("Auto-Editing");
    }
    return {};
}

SettingsView::SettingsView(SettingsTab selectedTab, const WindowServices& services, QWidget* parent)
    : QWidget(parent), selectedTab_(selectedTab)
{
    setFixedSize(kWidth, kHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar->setFixedWidth(kSidebarWidth);
    // A plain child widget paints no background unless auto-fill is on, so the role alone would
    // have no effect.
    sidebar->setAutoFillBackground(true);
    sidebar->setBackgroundRole(QPalette::AlternateBase);
    auto* sideLayout = new QVBoxLayout(sidebar);
    sideLayout->setContentsMargins(10, 16, 10, 16);
    sideLayout->setSpacing(4);
    sidebar_ = new QButtonGroup(this);
    sidebar_->setExclusive(true);
    for (SettingsTab tab : kTabs) {
        auto* row = new QPushButton(tabSymbol(tab) + QStringLiteral("  ") + settingsTabTitle(tab), sidebar);
        row->setObjectName(QStringLiteral("sidebarRow"));
        row->setCheckable(true);
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        // Keeps the decorative symbol, which is part of the button text, out of what a screen
        // reader announces.
        row->setAccessibleName(settingsTabTitle(tab));
        row->setStyleSheet(QStringLiteral(
            "QPushButton { text-align: left; padding: 7px 10px; border-radius: 7px; border: none; }"
            "QPushButton:hover { background: palette(midlight); }"
            "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); }"));
        sidebar_->addButton(row, int(tab));
        sideLayout->addWidget(row);
    }
    sideLayout->addStretch(1);
    layout->addWidget(sidebar);

    pages_ = new QStackedWidget(this);
    general_ = new GeneralSettingsPage(services.preferences, services.languages, services.devices,
                                       services.accessibilityTrust);
    models_ = new SpeechModelsView(services.models);
    history_ = new HistorySettingsPage(services.preferences, services.history, services.scheduler);
    autoEdit_ = new AutoEditSettingsPage(services.preferences, services.scheduler, &services.systemVocabulary);
    connect(general_, &GeneralSettingsPage::shortcutsChanged, this, &SettingsView::shortcutsChanged);
    connect(general_, &GeneralSettingsPage::audioProcessingChanged, this, &SettingsView::audioProcessingChanged);
    connect(general_, &GeneralSettingsPage::accessibilityModalRequested, this,
            &SettingsView::accessibilityModalRequested);
    // Pages get the indexes 0 to 3 in this order, and selectTab() uses the tab's value as the
    // index. Reordering the list would show the wrong page for a row. The casts give the list a
    // single element type.
    for (QWidget* page : {static_cast<QWidget*>(general_), static_cast<QWidget*>(models_),
                          static_cast<QWidget*>(history_), static_cast<QWidget*>(autoEdit_)})
        pages_->addWidget(scrolling(page));
    layout->addWidget(pages_, 1);

    // idClicked is emitted for clicks, not for setChecked(), so selectTab() does not call itself
    // through this connection.
    connect(sidebar_, &QButtonGroup::idClicked, this, [this](int id) { selectTab(SettingsTab(id)); });
    selectTab(selectedTab);
}

// Keeps the stored tab, the checked row and the visible page in step. The exclusive group unchecks
// the previous row by itself.
void SettingsView::selectTab(SettingsTab tab)
{
    selectedTab_ = tab;
    if (auto* b = sidebar_->button(int(tab)))
        b->setChecked(true);
    pages_->setCurrentIndex(int(tab));
}

// Null when the group has no row for the tab.
QAbstractButton* SettingsView::sidebarButton(SettingsTab tab) const { return sidebar_->button(int(tab)); }

} // namespace kelto
