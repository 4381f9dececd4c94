#pragma once

#include "core/table_answer.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QSortFilterProxyModel;
class QTableView;

// One table's answer as a run gave it.
struct RunAnswer {
    std::string database;
    TableOutcome outcome;
};

// Every row of every answer of a run, in the order they came: table,
// operation, message type and message text. A model for Qt's views, so that
// a run over 20,000 tables costs rows in a vector, not widgets.
class AnswerModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Table, Operation, MessageType, MessageText, ColumnCount };

    explicit AnswerModel(std::vector<RunAnswer> answers, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const std::vector<RunAnswer> &answers() const { return answers_; }
    // The message types found, in the order first met, each once whatever
    // its case.
    QStringList messageTypes() const;

private:
    std::vector<RunAnswer> answers_;
    std::vector<std::pair<std::size_t, std::size_t>> rows_; // answer, row of it
};

// Every answer's CSV (RFC 4180: a header, then database, table, Op, Msg_type,
// Msg_text a row, CRLF) and JSON (a line a table, as the command line's
// --json writes them).
std::string answersCsv(const std::vector<RunAnswer> &answers);
std::string answersJson(const std::vector<RunAnswer> &answers);

// The Details dialog: the grid of every row, a filter by message type, Copy
// (the selected rows, or every shown row, tab-separated) and the exports.
class AnswerDetails : public QDialog {
    Q_OBJECT
public:
    explicit AnswerDetails(std::vector<RunAnswer> answers, QWidget *parent = nullptr);

    // Writes every answer to `path` as CSV or JSON; throws std::runtime_error
    // with the reason where the file cannot be written.
    enum class Format { Csv, Json };
    void exportTo(const QString &path, Format format) const;
    // The rows Copy puts on the clipboard.
    QString copiedText() const;

private:
    void askAndExport(Format format);

    AnswerModel *model = nullptr;
    QSortFilterProxyModel *shown = nullptr; // those of the chosen message type
    QComboBox *typeFilter = nullptr;
    QTableView *grid = nullptr;
};
