/*
 * Builds the history tab and keeps its rows in step with the history manager. The switches and the
 * retention picker write to the preferences, while clearing and deleting go to the manager. The
 * manager's itemsChanged signal and edits of the search text both lead to rebuildList, which
 * discards the row widgets and makes new ones from the filtered items. Rows are found again by
 * their itemId property and the object names "copy" and "delete", so builder and lookups must
 * agree on these. The id of the last copied item lives outside the rows, so its mark survives a
 * rebuild.
 */
#include "ui/HistorySettingsPage.h"

#include "history/DictationHistoryManager.h"

#include "support/Messages.h"
#include "support/PreferenceKeys.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "ui/SettingsWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace kelto {

using namespace settingsui;

QList<DictationHistoryItem> HistorySettingsPage::filtered(const QList<DictationHistoryItem>& items,
                                                          const QString& query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return items;
    // The query and the texts are lowered by the same locale's rules; lowering only one side would
    // lose matches.
    const QLocale locale;
    const QString needle = locale.toLower(trimmed);
    QList<DictationHistoryItem> result;
    for (const auto& item : items)
        if (locale.toLower(item.text).contains(needle))
            result.append(item);
    return result;
}

// Takes the largest unit that fits and drops the remainder: 5400 seconds reach the hour entry,
// 5400 / 3600 gives 1, and the result is "1 hr. ago". Equal times count as past and give "0 sec.
// ago".
QString HistorySettingsPage::relativeDateText(const QDateTime& date, const QDateTime& now)
{
    const qint64 seconds = date.secsTo(now);
    const bool past = seconds >= 0;
    const qint64 s = std::llabs(seconds);
    struct Unit {
        qint64 seconds;
        const char* singular;
        const char* plural;
    };
    // Must run from largest to smallest, since the loop stops at the first unit that fits. Months
    // count as 30 days and years as 365, so 364 days read "12 mo. ago".
    static const Unit units[] = {
        {365 * 86400, "yr.", "yr."}, {30 * 86400, "mo.", "mo."}, {7 * 86400, "wk.", "wk."},
        {86400, "day", "days"},      {3600, "hr.", "hr."},       {60, "min.", "min."},
    };
    qint64 count = s;
    QString unit = QStringLiteral("sec.");
    for (const auto& u : units)
        if (s >= u.seconds) {
            count = s / u.seconds;
            unit = QString::fromUtf8(count == 1 ? u.singular : u.plural);
            break;
        }
    const QString amount = QStringLiteral("%1 %2").arg(count).arg(unit);
    return past ? amount + QStringLiteral(" ago") : QStringLiteral("in ") + amount;
}

// Tests for an empty string, not a blank one; rebuildList turns a query of blanks into an empty
// string before calling.
QString HistorySettingsPage::emptyText(const QString& query)
{
    if (!query.isEmpty())
        return msg::windows::historyNoResults(query);
    return msg::windows::historyEmpty;
}

// The result must begin with exactly what relativeDateText returns for the same `now`, because
// rebuildList cuts that prefix off by its length.
QString HistorySettingsPage::detailText(const DictationHistoryItem& item, const QDateTime& now)
{
    const QLocale locale;
    return relativeDateText(item.date(), now) + QStringLiteral("  • ") +
        locale.toString(item.date().toLocalTime(), QLocale::ShortFormat) + QStringLiteral(" • ") +
        QStringLiteral("%1 words").arg(item.wordCount);
}

HistorySettingsPage::HistorySettingsPage(PreferencesStore& preferences, DictationHistoryManager& history,
                                         Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), preferences_(preferences), history_(history), scheduler_(scheduler)
{
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(20, 20, 20, 20);
    page->setSpacing(14);

    {
        auto* section = new Section(QStringLiteral("◉"), QStringLiteral("Privacy & Retention"), this);
        enabled_ = monoCheckbox(QStringLiteral("Save dictation history"), section);
        // The stored states are set before the signals are connected, so filling in the page
        // writes nothing back to the preferences.
        enabled_->setChecked(prefread::historyEnabled(preferences_));
        incognito_ = monoCheckbox(QStringLiteral("Incognito mode — do not save new dictations"), section);
        incognito_->setChecked(prefread::historyIncognitoMode(preferences_));
        section->body()->addWidget(enabled_);
        section->body()->addWidget(incognito_);
        section->body()->addWidget(
            note(QStringLiteral("History is saved in Kelto preferences. Use incognito mode when you "
                                "do not want a dictation stored."),
                 section));
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("Keep history for"), section));
        retention_ = new QComboBox(section);
        // "Forever" is stored as 0 days.
        for (const auto& [label, days] : {std::pair{"7 days", 7}, {"30 days", 30}, {"90 days", 90}, {"Forever", 0}})
            retention_->addItem(QString::fromUtf8(label), days);
        // A stored number of days that is not on offer gives -1, which leaves the picker without a
        // selection and the preference untouched until the user picks an entry.
        const int current = retention_->findData(int(prefread::historyRetentionDays(preferences_)));
        retention_->setCurrentIndex(current);
        row->addWidget(retention_);
        row->addStretch(1);
        section->body()->addLayout(row);
        connect(enabled_, &QCheckBox::toggled, this,
                [this](bool on) { preferences_.setBool(prefkey::HistoryEnabled, on); });
        connect(incognito_, &QCheckBox::toggled, this,
                [this](bool on) { preferences_.setBool(prefkey::HistoryIncognitoMode, on); });
        // `activated` reports only choices made by the user, not the index set above. The new
        // limit is stored before pruning, so that a prune reading the preference finds the new
        // value.
        connect(retention_, &QComboBox::activated, this, [this](int index) {
            preferences_.setInteger(prefkey::HistoryRetentionDays, retention_->itemData(index).toInt());
            history_.pruneExpiredEntries();
        });
        page->addWidget(section);
    }

    {
        auto* section = new Section(QStringLiteral("↺"), QStringLiteral("Dictation History"), this);
        auto* row = new QHBoxLayout;
        row->addWidget(note(QStringLiteral("Completed dictations are saved here when history is enabled."), section),
                       1);
        clear_ = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Clear History"), section);
        row->addWidget(clear_);
        section->body()->addLayout(row);
        connect(clear_, &QPushButton::clicked, this, [this] { history_.clearAll(); });

        search_ = new QLineEdit(section);
        search_->setPlaceholderText(QStringLiteral("Search past dictations..."));
        search_->setClearButtonEnabled(true); // shown only while the query is not empty
        search_->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
        section->body()->addWidget(search_);
        connect(search_, &QLineEdit::textChanged, this, &HistorySettingsPage::rebuildList);

        list_ = new QWidget(section);
        listLayout_ = new QVBoxLayout(list_);
        listLayout_->setContentsMargins(0, 0, 0, 0);
        listLayout_->setSpacing(6);
        empty_ = new QLabel(section);
        empty_->setAlignment(Qt::AlignCenter);
        empty_->setWordWrap(true);
        empty_->setForegroundRole(QPalette::PlaceholderText);
        empty_->setMinimumHeight(80);
        section->body()->addWidget(empty_);
        section->body()->addWidget(list_);
        page->addWidget(section);
    }
    page->addStretch(1);
    // Connected only once the search field, empty label and list layout exist, as rebuildList uses
    // all three. The direct call after it shows the items the manager already holds.
    connect(&history_, &DictationHistoryManager::itemsChanged, this, &HistorySettingsPage::rebuildList);
    rebuildList();
}

void HistorySettingsPage::rebuildList()
{
    // takeAt hands over the layout item but deleting that item does not delete its widget, so both
    // are deleted here.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto items = filtered(history_.items(), search_->text());
    empty_->setVisible(items.isEmpty());
    // A blank query shows the message for an empty history; otherwise the query is passed on as
    // typed, blanks at its ends included.
    empty_->setText(emptyText(search_->text().trimmed().isEmpty() ? QString() : search_->text()));
    // One time is read for all rows, so they are measured against the same moment. The relative
    // times then stay as they are until the next rebuild.
    const QDateTime now = scheduler_.now();
    for (const auto& item : items) {
        auto* row = new QFrame(list_);
        row->setFrameShape(QFrame::StyledPanel);
        row->setProperty("itemId", item.id);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 8, 10, 8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* text = new QLabel(item.text, row);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* detail = new QLabel(row);
        detail->setTextFormat(Qt::RichText);
        const QString relative = relativeDateText(item.date(), now);
        // Splits the detail line so that only its relative part is bold: for "5 min. ago" the
        // first 10 characters are cut off. Both parts are escaped because the label reads rich
        // text.
        const QString rest = detailText(item, now).mid(relative.size());
        detail->setText(
            QStringLiteral("<small><b>%1</b><span style='color:palette(placeholder-text)'>%2</span></small>")
                .arg(relative.toHtmlEscaped(), rest.toHtmlEscaped()));
        // Keeps the line without markup, since the label's own text now holds the tags.
        detail->setProperty("plainText", detailText(item, now));
        texts->addWidget(text);
        texts->addWidget(detail);
        layout->addLayout(texts, 1);
        // Created without a label; updateCopyButtons at the end of the rebuild supplies it.
        auto* copy = new QPushButton(row);
        copy->setObjectName(QStringLiteral("copy"));
        auto* remove = new QPushButton(style()->standardIcon(QStyle::SP_TrashIcon), QString(), row);
        remove->setObjectName(QStringLiteral("delete"));
        remove->setToolTip(QStringLiteral("Delete"));
        remove->setAccessibleName(QStringLiteral("Delete"));
        layout->addWidget(copy, 0, Qt::AlignTop);
        layout->addWidget(remove, 0, Qt::AlignTop);
        connect(copy, &QPushButton::clicked, this, [this, item] { copyItem(item); });
        const QUuid id = item.id;
        connect(remove, &QPushButton::clicked, this, [this, id] {
            // Starts from the full history as it is at the click and matches by id, because a
            // row's position counts only the filtered items. Saving follows setItems so that the
            // shortened list is the one saved.
            QList<DictationHistoryItem> items = history_.items();
            items.removeIf([&](const DictationHistoryItem& i) { return i.id == id; });
            history_.setItems(std::move(items));
            history_.saveHistory();
        });
        listLayout_->addWidget(row);
    }
    updateCopyButtons();
}

// Reads the ids back from the row widgets, so the result reflects the current filter and the order
// on screen.
QList<QUuid> HistorySettingsPage::shownItemIds() const
{
    QList<QUuid> ids;
    for (int i = 0; i < listLayout_->count(); ++i)
        if (QWidget* w = listLayout_->itemAt(i)->widget())
            ids.append(w->property("itemId").toUuid());
    return ids;
}

QPushButton* HistorySettingsPage::copyButton(const QUuid& id) const
{
    return rowChild<QPushButton>(listLayout_, "itemId", id, QStringLiteral("copy"));
}

QPushButton* HistorySettingsPage::deleteButton(const QUuid& id) const
{
    return rowChild<QPushButton>(listLayout_, "itemId", id, QStringLiteral("delete"));
}

void HistorySettingsPage::copyItem(const DictationHistoryItem& item)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(item.text);
    lastCopiedId_ = item.id;
    updateCopyButtons();
    const QUuid id = item.id;
    // A later copy moves the mark; this copy's timer then leaves it alone.
    scheduler_.postAfter(this, kCopiedMarkSeconds, [this, id] {
        // With copies of A at 0 s and B at 1 s, A's timer at 1.5 s finds B marked and returns; B's
        // own timer clears the mark at 2.5 s.
        if (lastCopiedId_ != id)
            return;
        lastCopiedId_.reset();
        updateCopyButtons();
    });
}

// Sets the label of each row, not just the marked one, so moving the mark also resets the row that
// had it before.
void HistorySettingsPage::updateCopyButtons()
{
    for (int i = 0; i < listLayout_->count(); ++i) {
        QWidget* w = listLayout_->itemAt(i)->widget();
        if (!w)
            continue;
        auto* copy = w->findChild<QPushButton*>(QStringLiteral("copy"));
        const bool copied = lastCopiedId_ && *lastCopiedId_ == w->property("itemId").toUuid();
        copy->setText(copied ? QStringLiteral("✓ Copied!") : QStringLiteral("⧉ Copy"));
        // The accessible name leaves out the symbol, so that a screen reader gets only the words.
        copy->setAccessibleName(copied ? QStringLiteral("Copied!") : QStringLiteral("Copy"));
    }
}

} // namespace kelto
