/*
 * Lets the user edit, search, import and export a personal word list. store_ holds the words and
 * the table mirrors them: row n shows entry n of the list, a match that the filter keeps by hiding
 * rows instead of removing them. An edit takes a copy of the list, changes it and hands it back
 * through setWords; the store's changed signal leads to rebuild, which fills the table again.
 * While rebuilding_ is set, cellEdited ignores the changes that rebuild itself makes.
 */
#include "ui/CustomWordsSection.h"

#include "platform/SpeechVocabulary.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStyle>
#include <QTableWidget>

namespace kelto {

using namespace settingsui;

QString notKnownToSystemSpeechText() { return QStringLiteral("not known to System Speech"); }

namespace {

QString wordsCount(qsizetype n) { return n == 1 ? QStringLiteral("1 word") : QStringLiteral("%1 words").arg(n); }

// A written form that spans lines is shown on one, with a return symbol at each break.
QString oneLine(const QString& text) { return QString(text).replace(QLatin1Char('\n'), QStringLiteral(" ⏎ ")); }

} // namespace

CustomWordsSection::CustomWordsSection(PreferencesStore& preferences, Scheduler& clock,
                                       const SpeechVocabulary* systemVocabulary, QWidget* parent)
    : Section(QStringLiteral("✎"), QStringLiteral("Custom Words"), parent), store_(preferences, clock, this),
      systemVocabulary_(systemVocabulary)
{
    auto* intro =
        note(QStringLiteral("Names, product words and jargon the way you write them. Give the written form "
                            "alone to teach a word, or what is heard and what to write instead. The words are "
                            "also suggested to Whisper."),
             this);
    // Maximum keeps the note from growing past its size hint, so spare height does not open a gap
    // around it.
    intro->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    body()->addWidget(intro);

    auto* entry = new QHBoxLayout;
    heard_ = new QLineEdit(this);
    heard_->setPlaceholderText(QStringLiteral("Heard (optional)"));
    written_ = new QLineEdit(this);
    written_->setPlaceholderText(QStringLiteral("Written"));
    add_ = new QPushButton(QStringLiteral("Add"), this);
    add_->setEnabled(false);
    entry->addWidget(heard_, 1);
    entry->addWidget(new QLabel(QStringLiteral("→"), this));
    entry->addWidget(written_, 1);
    entry->addWidget(add_);
    body()->addLayout(entry);
    // Only the written form is required, and blanks alone do not count. Enter in the Heard field
    // moves on to this one, where Enter adds the word.
    connect(written_, &QLineEdit::textChanged, this,
            [this](const QString& text) { add_->setEnabled(!text.trimmed().isEmpty()); });
    connect(add_, &QPushButton::clicked, this, &CustomWordsSection::addFromFields);
    connect(written_, &QLineEdit::returnPressed, this, &CustomWordsSection::addFromFields);
    connect(heard_, &QLineEdit::returnPressed, this, [this] { written_->setFocus(); });

    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Search custom words..."));
    search_->setClearButtonEnabled(true);
    search_->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
    body()->addWidget(search_);
    connect(search_, &QLineEdit::textChanged, this, &CustomWordsSection::applyFilter);

    table_ = new QTableWidget(0, 3, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Heard"), QStringLiteral("Written"), QString()});
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(kHeardColumn, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(kWrittenColumn, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(kStatusColumn, QHeaderView::ResizeToContents);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    table_->setWordWrap(false);
    table_->setFixedHeight(190);
    body()->addWidget(table_);
    connect(table_, &QTableWidget::cellChanged, this, &CustomWordsSection::cellEdited);

    auto* actions = new QHBoxLayout;
    remove_ = new QPushButton(QStringLiteral("Remove"), this);
    remove_->setEnabled(false);
    auto* importButton = new QPushButton(QStringLiteral("Import…"), this);
    auto* exportButton = new QPushButton(QStringLiteral("Export…"), this);
    actions->addWidget(remove_);
    actions->addStretch(1);
    actions->addWidget(importButton);
    actions->addWidget(exportButton);
    body()->addLayout(actions);
    connect(remove_, &QPushButton::clicked, this, &CustomWordsSection::removeSelected);
    connect(importButton, &QPushButton::clicked, this, &CustomWordsSection::chooseImportFile);
    connect(exportButton, &QPushButton::clicked, this, &CustomWordsSection::chooseExportFile);
    connect(table_, &QTableWidget::itemSelectionChanged, this,
            [this] { remove_->setEnabled(!table_->selectedItems().isEmpty()); });

    message_ = note(QString(), this);
    message_->setObjectName(QStringLiteral("customWordsMessage"));
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->hide();
    body()->addWidget(message_);

    // The first rebuild has to wait until here because it fills table_ and, through applyFilter,
    // reads search_.
    connect(&store_, &CustomWordsStore::changed, this, &CustomWordsSection::rebuild);
    rebuild();
}

void CustomWordsSection::rebuild()
{
    // setItem makes the table emit cellChanged, which is connected to cellEdited. Without the
    // flag, each cell filled here would be taken for an edit by the user and written back to the
    // store.
    rebuilding_ = true;
    const QList<CustomWord>& words = store_.words();
    table_->setRowCount(static_cast<int>(words.size()));
    for (int row = 0; row < words.size(); ++row) {
        const CustomWord& word = words[row];
        auto* heard = new QTableWidgetItem(word.heard);
        // A form made of the lines a and b shows as "a ⏎ b". That text is for display only: stored
        // from an edited cell, it would put symbols in place of the real line breaks, which is why
        // such a cell is locked below.
        auto* written = new QTableWidgetItem(oneLine(word.written));
        // A form that spans lines is edited by export and import, not in a cell.
        if (word.written.contains(QLatin1Char('\n')))
            written->setFlags(written->flags() & ~Qt::ItemIsEditable);
        auto* status = new QTableWidgetItem;
        status->setFlags(status->flags() & ~Qt::ItemIsEditable);
        // Without a system vocabulary the status stays blank, which does not mean that the words
        // are known. Otherwise the heard form is checked word by word, skipping the empty pieces
        // that double spaces leave, and the tooltip names the words that were not found.
        if (systemVocabulary_) {
            const QStringList unknown =
                systemVocabulary_->unknownWords(word.heardForm().split(QLatin1Char(' '), Qt::SkipEmptyParts));
            if (!unknown.isEmpty()) {
                status->setText(notKnownToSystemSpeechText());
                status->setToolTip(unknown.join(QStringLiteral(", ")));
                status->setForeground(palette().brush(QPalette::PlaceholderText));
            }
        }
        table_->setItem(row, kHeardColumn, heard);
        table_->setItem(row, kWrittenColumn, written);
        table_->setItem(row, kStatusColumn, status);
    }
    rebuilding_ = false;
    // The rows may now stand for other words, so which of them to hide has to be worked out again.
    applyFilter();
}

// Matches against the stored words and not the cells, so a form that spans lines is searched with
// its real line breaks. The query is trimmed and case is ignored; an empty query shows all rows.
void CustomWordsSection::applyFilter()
{
    const QString query = search_->text().trimmed();
    const QList<CustomWord>& words = store_.words();
    for (int row = 0; row < table_->rowCount() && row < words.size(); ++row) {
        const bool shown = query.isEmpty() || words[row].heard.contains(query, Qt::CaseInsensitive) ||
            words[row].written.contains(query, Qt::CaseInsensitive);
        table_->setRowHidden(row, !shown);
    }
}

void CustomWordsSection::addFromFields()
{
    const CustomWord word{heard_->text(), written_->text(), store_.now()};
    // Enter in the Written field arrives here even while Add is disabled, so input that cleaned
    // turns down has to be stopped here. The fields then keep their text.
    if (!customwords::cleaned(word))
        return;
    QList<CustomWord> words = store_.words();
    customwords::merge(words, {*customwords::cleaned(word)});
    store_.setWords(words);
    heard_->clear();
    written_->clear();
    heard_->setFocus();
}

void CustomWordsSection::removeSelected()
{
    QList<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        rows.append(index.row());
    if (rows.isEmpty())
        return;
    // Rows are removed from the highest down so that those still to go keep their index. For rows
    // 1 and 3, taking 1 first would move the other to 2.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    QList<CustomWord> words = store_.words();
    for (const int row : rows) {
        if (row < words.size())
            words.removeAt(row);
    }
    store_.setWords(words);
}

void CustomWordsSection::cellEdited(int row, int column)
{
    if (rebuilding_)
        return;
    QList<CustomWord> words = store_.words();
    if (row < 0 || row >= words.size())
        return;
    const QString text = table_->item(row, column) ? table_->item(row, column)->text() : QString();
    // Heard is optional and may be cleared; Written is replaced only by text that is not blank.
    if (column == kHeardColumn)
        words[row].heard = text;
    else if (column == kWrittenColumn && !text.trimmed().isEmpty())
        words[row].written = text;
    words[row].lastUsed = store_.now();
    // An emptied written form is not taken: the row comes back as it was.
    store_.setWords(words);
}

void CustomWordsSection::importFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        message_->setText(QStringLiteral("Could not read %1.").arg(path));
        message_->show();
        return;
    }
    // Lines with problems do not hold back the words that could be read: those are merged, and the
    // problems are listed with their line numbers. The count reported is of words read from the
    // file, not of words new to the list.
    const CustomWordImport imported = customwords::importText(file.readAll(), store_.now());
    QList<CustomWord> words = store_.words();
    customwords::merge(words, imported.words);
    store_.setWords(words);
    QStringList lines{QStringLiteral("Imported %1.").arg(wordsCount(imported.words.size()))};
    // The reason is filled in last, so a percent sign and digit inside it are not taken for a
    // placeholder.
    for (const CustomWordImportProblem& problem : imported.problems)
        lines.append(QStringLiteral("Line %1: %2.").arg(problem.line).arg(problem.reason));
    message_->setText(lines.join(QLatin1Char('\n')));
    message_->show();
}

void CustomWordsSection::exportFile(const QString& path)
{
    QSaveFile file(path);
    const QByteArray data = customwords::exportText(store_.words());
    // QSaveFile writes to a temporary file and replaces the target only at commit. The chain stops
    // at the first failure, so after a short write commit is not reached and an existing file
    // keeps its content.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit();
    message_->setText(written ? QStringLiteral("Exported %1 to %2.").arg(wordsCount(store_.words().size()), path)
                              : QStringLiteral("Could not write %1.").arg(path));
    message_->show();
}

void CustomWordsSection::chooseImportFile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Import Custom Words"), QString(),
                                                      QStringLiteral("Text files (*.txt *.tsv);;All files (*)"));
    // The path is empty when the dialog is cancelled, and the last message is then left as it was.
    if (!path.isEmpty())
        importFile(path);
}

void CustomWordsSection::chooseExportFile()
{
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export Custom Words"), QStringLiteral("custom-words.txt"),
                                     QStringLiteral("Text files (*.txt *.tsv);;All files (*)"));
    if (!path.isEmpty())
        exportFile(path);
}

} // namespace kelto
