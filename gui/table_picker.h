#pragma once

#include "core/maintenance_command.h"
#include "core/table_list.h"
#include "history/run_history.h"

#include <QAbstractTableModel>
#include <QDialog>

#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLineEdit;
class QSortFilterProxyModel;
class QTableView;

// What the Tables dialog picked for the runs to come: some of the tables (none
// picked, or all: every table, as "show tables" lists them) and variants of
// the statements. Empty until something is picked; a Connect forgets it.
struct TableChoice {
    std::vector<std::string> tables; // in the listed order
    std::size_t listed = 0;          // how many the dialog listed
    std::vector<const StatementVariant *> variants; // in the variant table's order
    bool skipBinaryLog = false;
    // Each run only on the tables that need its statement (table_needs.h).
    bool onlyNeeded = false;

    bool empty() const { return tables.empty() && variants.empty() && !skipBinaryLog && !onlyNeeded; }
    // For the status area: "12 of 80 tables", then the options in force.
    QString summary() const;
    // What a run of `command` adds to its statements.
    StatementOptions optionsFor(const MaintenanceCommand &command) const;
};

// What the run history and the server's figures tell of a listed table.
struct TableRecord {
    std::optional<long long> freeBytes;
    TableHistory history; // each statement's last
    QString needs;        // the statements it needs, each with why; "" where none
};

// The tables listed with a check box each, their engine, rows, size and
// free space, the last of each statement and what they need; a model, not a
// widget a row, for databases of tens of thousands of tables.
class TableChoiceModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Engine, Rows, Size, Free, LastAnalyze, LastCheck, LastOptimize, LastRepair, Needs, ColumnCount };

    // `records`: one a table, or none.
    TableChoiceModel(std::vector<TableInfo> tables, std::vector<TableRecord> records,
                     const std::vector<std::string> &picked, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Every picked table, in the listed order.
    std::vector<std::string> picked() const;
    std::size_t size() const { return tables_.size(); }

private:
    std::vector<TableInfo> tables_;
    std::vector<TableRecord> records_;
    std::vector<bool> picked_;
};

// The Tables dialog: pick tables (a filter field, all and none of those
// shown) and the statements' variants, from the variant table the command
// line's options come from.
class TablePicker : public QDialog {
    Q_OBJECT
public:
    // `records`: one a table, or none; `historyNote`: why there are none,
    // or "".
    TablePicker(std::vector<TableInfo> tables, std::vector<TableRecord> records, const QString &historyNote,
                const TableChoice &current, QWidget *parent = nullptr);

    TableChoice choice() const;

private:
    // Checks or clears every table the filter shows.
    void pickShown(bool picked);

    TableChoiceModel *model = nullptr;
    QSortFilterProxyModel *shown = nullptr;
    QLineEdit *filterEdit = nullptr;
    QTableView *grid = nullptr;
    std::vector<std::pair<const StatementVariant *, QCheckBox *>> variantBoxes;
    QCheckBox *skipBinaryLogBox = nullptr;
    QCheckBox *onlyNeededBox = nullptr;
};
