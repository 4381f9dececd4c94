/*
 * Turns the answers of a run into a table model, CSV and JSON text, and a dialog that shows,
 * filters, copies and saves them. The model takes the answers over and flattens them once into
 * index pairs; a proxy filters it by message type, and the grid reads through that proxy. Copying
 * therefore follows the filter and the selection, while an export goes to the model's answers
 * directly and writes them all. Cells on screen and on the clipboard pass through shownText; the
 * CSV is built from the raw strings.
 */
#include "gui/answer_details.h"

#include "core/answer_json.h"
#include "gui/error_report.h"
#include "gui/row_grid.h"
#include "gui/shown_text.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

// The reference points into `answer` or `row` and lives no longer than they do. The table name
// belongs to the whole answer, the rest to the row; a number outside the enum falls to the message
// text.
const std::string &column(const RunAnswer &answer, const AnswerRow &row, int column)
{
    switch (column) {
    case AnswerModel::Table: return answer.outcome.table;
    case AnswerModel::Operation: return row.op;
    case AnswerModel::MessageType: return row.msgType;
    default: return row.msgText;
    }
}

// Quotes only where needed: `ok` goes in as it is, `a"b` becomes `"a""b"`, and `=1+1` becomes
// `"'=1+1"`. Commas between fields and line ends are the caller's.
void appendCsvField(std::string &csv, const std::string &field)
{
    // A cell that starts like a formula is one to a spreadsheet, which would
    // run it: it gets a leading ' (the usual rule against CSV injection).
    const bool formula = !field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
    if (!formula && field.find_first_of(",\"\r\n") == std::string::npos) {
        csv += field;
        return;
    }
    csv += '"';
    if (formula)
        csv += '\'';
    for (char c : field) {
        if (c == '"')
            csv += '"';
        csv += c;
    }
    csv += '"';
}

} // namespace

AnswerModel::AnswerModel(std::vector<RunAnswer> answers, QObject *parent)
    : QAbstractTableModel(parent), answers_(std::move(answers))
{
    // The pair (2, 0) stands for the first row of the third answer. The pairs stay valid because
    // answers_ is not changed after this. An answer without rows adds no pair and so has no line
    // in the grid.
    for (std::size_t answer = 0; answer < answers_.size(); ++answer)
        for (std::size_t row = 0; row < answers_[answer].outcome.rows.size(); ++row)
            rows_.emplace_back(answer, row);
}

int AnswerModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent asks for the children of a cell, and there are none.
    return parent.isValid() ? 0 : int(rows_.size());
}

int AnswerModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant AnswerModel::data(const QModelIndex &index, int role) const
{
    // The tooltip gets the same text as the cell, so a message cut off by its column can still be
    // read.
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const auto [answer, row] = rows_[std::size_t(index.row())];
    const RunAnswer &whole = answers_[answer];
    return shownText(column(whole, whole.outcome.rows[row], index.column()));
}

QVariant AnswerModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // Rows are numbered from 1 by their place in this unfiltered model; the proxy maps its
    // sections back here, so a filtered row keeps its number.
    if (orientation == Qt::Vertical)
        return section + 1;
    static const char *const Titles[ColumnCount] = {"Table", "Operation", "Message type", "Message text"};
    return QString::fromLatin1(Titles[section]);
}

QStringList AnswerModel::messageTypes() const
{
    QStringList types;
    // The first spelling met is kept: status, Error, error gives status, Error.
    for (const RunAnswer &answer : answers_)
        for (const AnswerRow &row : answer.outcome.rows)
            if (!types.contains(qs(row.msgType), Qt::CaseInsensitive))
                types.append(qs(row.msgType));
    return types;
}

std::string answersCsv(const std::vector<RunAnswer> &answers)
{
    std::string csv = "database,table,Op,Msg_type,Msg_text\r\n";
    for (const RunAnswer &answer : answers)
        for (const AnswerRow &row : answer.outcome.rows) {
            // These four fields end in a comma; the message text, last in the row, ends in CRLF
            // instead.
            for (const std::string *field : {&answer.database, &answer.outcome.table, &row.op, &row.msgType}) {
                appendCsvField(csv, *field);
                csv += ',';
            }
            appendCsvField(csv, row.msgText);
            csv += "\r\n";
        }
    return csv;
}

std::string answersJson(const std::vector<RunAnswer> &answers)
{
    std::string json;
    // An answer without rows still gets its line here, whereas the CSV, written row by row, leaves
    // it out.
    for (const RunAnswer &answer : answers)
        json += answerJson(answer.database, answer.outcome) + '\n';
    return json;
}

AnswerDetails::AnswerDetails(std::vector<RunAnswer> answers, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("answerDetails"));
    setWindowTitle(QStringLiteral("Details of the run"));
    resize(720, 420);

    // `answers` is empty after this move; later readers, the exports included, go to the model.
    model = new AnswerModel(std::move(answers), this);
    shown = new QSortFilterProxyModel(this);
    shown->setSourceModel(model);
    shown->setFilterKeyColumn(AnswerModel::MessageType);

    typeFilter = new QComboBox(this);
    typeFilter->setObjectName(QStringLiteral("detailsFilter"));
    typeFilter->addItem(QStringLiteral("All"));
    typeFilter->addItems(model->messageTypes());
    auto *filterLabel = new QLabel(QStringLiteral("&Message type:"), this);
    filterLabel->setBuddy(typeFilter);
    typeFilter->setAccessibleName(QStringLiteral("Message type"));
    // Connected after the box is filled, so adding the items does not run it. Index 0 gives an
    // empty pattern, which lets every row through; `note` gives `^note$`. The type is escaped
    // because it is data, not a pattern.
    connect(typeFilter, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The whole type, in either case (the server writes "Error" for some
        // rows and "error" for others), and not "errors".
        shown->setFilterRegularExpression(QRegularExpression(
            index == 0 ? QString()
                       : QLatin1Char('^') + QRegularExpression::escape(typeFilter->currentText()) + QLatin1Char('$'),
            QRegularExpression::CaseInsensitiveOption));
    });

    grid = makeRowGrid(QStringLiteral("detailsGrid"), QStringLiteral("Every row of every answer"), shown, this);
    grid->horizontalHeader()->setStretchLastSection(true);

    auto *copyButton = new QPushButton(QStringLiteral("&Copy"), this);
    copyButton->setObjectName(QStringLiteral("detailsCopy"));
    auto *csvButton = new QPushButton(QStringLiteral("Export &CSV..."), this);
    csvButton->setObjectName(QStringLiteral("detailsCsv"));
    auto *jsonButton = new QPushButton(QStringLiteral("Export &JSON..."), this);
    jsonButton->setObjectName(QStringLiteral("detailsJson"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(copyButton, QDialogButtonBox::ActionRole);
    buttons->addButton(csvButton, QDialogButtonBox::ActionRole);
    buttons->addButton(jsonButton, QDialogButtonBox::ActionRole);
    // The Close button has the reject role and arrives here; the other three have the action role,
    // which leaves the dialog open.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    const auto copy = [this] { QApplication::clipboard()->setText(copiedText()); };
    connect(copyButton, &QPushButton::clicked, this, copy);
    // Without this shortcut the view's own handling of the copy key would take just the current
    // cell.
    connect(new QShortcut(QKeySequence::Copy, grid), &QShortcut::activated, this, copy);
    connect(csvButton, &QPushButton::clicked, this, [this] { askAndExport(Format::Csv); });
    connect(jsonButton, &QPushButton::clicked, this, [this] { askAndExport(Format::Json); });

    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(typeFilter);
    filterRow->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(grid);
    layout->addWidget(buttons);
    grid->setFocus();
}

QString AnswerDetails::copiedText() const
{
    // These are the proxy's indexes, so hidden rows stay out. A row counts only when it is
    // selected in full; with none, every shown row is taken.
    QModelIndexList rows = grid->selectionModel()->selectedRows();
    if (rows.isEmpty())
        for (int row = 0; row < shown->rowCount(); ++row)
            rows.append(shown->index(row, 0));
    // The selection promises no order, so the rows are put back into that of the screen.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QString text;
    for (const QModelIndex &row : rows) {
        QStringList fields;
        // As shown: a tab or a line break inside a cell, escaped there, makes
        // no other column or row where the text is pasted.
        for (int column = 0; column < AnswerModel::ColumnCount; ++column)
            fields.append(shown->index(row.row(), column).data().toString());
        text += fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

// The text is complete in memory before the file is opened, and QSaveFile replaces the target only
// on commit, so a failed write leaves an existing file as it was.
void AnswerDetails::exportTo(const QString &path, Format format) const
{
    const std::string text = format == Format::Csv ? answersCsv(model->answers()) : answersJson(model->answers());
    struct stat before {};
    const QByteArray name = QFile::encodeName(path);
    // Must be asked before the commit, after which the path names the new file. A missing or
    // non-regular target leaves no owner to restore.
    const bool replacing = ::stat(name.constData(), &before) == 0 && S_ISREG(before.st_mode);
    QSaveFile file(path);
    // The chain stops at the first failing step, so a short write is not committed.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size())
        || !file.commit())
        throw std::runtime_error("Cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    // The file written is a new one, ours (its mode is kept): one that was
    // another user's (replaced by root) goes back to its owner.
    if (replacing && (before.st_uid != ::geteuid() || before.st_gid != ::getegid())
        && ::chown(name.constData(), before.st_uid, before.st_gid) != 0)
        throw std::runtime_error("Wrote " + path.toStdString() + ", but could not give it back to its owner (user "
                                 + std::to_string(before.st_uid) + ", group " + std::to_string(before.st_gid)
                                 + "): " + std::strerror(errno));
}

void AnswerDetails::askAndExport(Format format)
{
    const bool csv = format == Format::Csv;
    const QString path = QFileDialog::getSaveFileName(this, csv ? QStringLiteral("Export CSV") : QStringLiteral("Export JSON"),
                                                      csv ? QStringLiteral("answers.csv") : QStringLiteral("answers.json"),
                                                      csv ? QStringLiteral("CSV (*.csv)") : QStringLiteral("JSON lines (*.json *.jsonl)"));
    // An empty path means the user cancelled.
    if (path.isEmpty())
        return;
    // Caught here, a failed export leaves the dialog open for another try.
    try {
        exportTo(path, format);
    } catch (const std::exception &error) {
        showErrorReport(error);
    }
}
