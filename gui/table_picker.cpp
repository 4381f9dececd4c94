/*
 * Lets the user pick the tables that maintenance runs cover and the options their statements
 * carry. The dialog owns a model of the listed tables and puts a name filter between it and the
 * grid; the ticks live in the model, so a table the filter hides keeps its tick. The choice passed
 * in sets the first ticks and check boxes, and choice() reads them back into a new one. That
 * choice then gives each command its statement options and sums itself up in one line of text.
 */
#include "gui/table_picker.h"

#include "core/table_needs.h"

#include "gui/row_grid.h"
#include "gui/shown_text.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace {

// The commands with variants, in the order of the window's buttons.
const MaintenanceCommand *const CommandsWithVariants[] = {&MaintenanceCommand::Analyze, &MaintenanceCommand::Check,
                                                          &MaintenanceCommand::Repair};

} // namespace

// Each setting in force adds its part, so an empty choice gives an empty string. With 12 of 80
// tables picked and the binary log skipped it reads "12 of 80 tables; not in the binary log".
QString TableChoice::summary() const
{
    QStringList parts;
    // An empty list stands for every table, so "0 of 80 tables" would mislead.
    if (!tables.empty())
        parts.append(QStringLiteral("%1 of %2 tables").arg(tables.size()).arg(listed));
    for (const StatementVariant *variant : variants)
        parts.append(QString::fromStdString(variant->command->verb()) + QLatin1Char(' ') + QLatin1String(variant->sql));
    if (skipBinaryLog)
        parts.append(QStringLiteral("not in the binary log"));
    if (onlyNeeded)
        parts.append(QStringLiteral("only what needs it"));
    return parts.join(QStringLiteral("; "));
}

StatementOptions TableChoice::optionsFor(const MaintenanceCommand &command) const
{
    StatementOptions options = optionsWith(command, variants);
    // Unlike a variant, which belongs to one command, this is set for whichever command is asked
    // about.
    options.noWriteToBinlog = skipBinaryLog;
    return options;
}

// picked_ takes its size from the member tables_, since the parameter has been moved from by then.
// That works only while tables_ is declared before picked_ in the class.
TableChoiceModel::TableChoiceModel(std::vector<TableInfo> tables, std::vector<TableRecord> records,
                                   const std::vector<std::string> &picked, QObject *parent)
    : QAbstractTableModel(parent), tables_(std::move(tables)), records_(std::move(records)),
      picked_(tables_.size(), false)
{
    // Where there are fewer records than tables, or none, empty ones fill up the rest, so that
    // data() can use any table's row number on records_ too.
    records_.resize(tables_.size());
    // The set spares a search through the whole list for each table. A picked name that is not
    // among the listed tables matches nothing and so drops out of the choice.
    const std::set<std::string> names(picked.begin(), picked.end()); // tens of thousands, maybe
    for (std::size_t row = 0; row < tables_.size(); ++row)
        picked_[row] = names.count(tables_[row].name) > 0;
}

// The tables are a flat list: a valid parent is a cell, and a cell has no rows below it.
int TableChoiceModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(tables_.size());
}

int TableChoiceModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Deals with the tick, the alignment and the tooltip first, then with the text. An empty QVariant
// leaves the view to its default for that role.
QVariant TableChoiceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // One row number serves tables_, records_ and picked_, which keep the same length and order.
    const TableInfo &table = tables_[std::size_t(index.row())];
    const TableRecord &record = records_[std::size_t(index.row())];
    // A view draws a check box in each column that answers this role, so only the name column
    // does.
    if (role == Qt::CheckStateRole && index.column() == Name)
        return picked_[std::size_t(index.row())] ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::TextAlignmentRole && (index.column() == Rows || index.column() == Size || index.column() == Free))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    // The same text as in the cell, so that reasons cut off by the column's width can still be
    // read.
    if (role == Qt::ToolTipRole && index.column() == Needs)
        return record.needs;
    if (role != Qt::DisplayRole)
        return {};
    // "3 days ago, ok": the last of a statement, as the history has it.
    const auto last = [&record](const MaintenanceCommand &command) {
        const auto found = record.history.find(command.name);
        if (found == record.history.end())
            return QString();
        // Read at each call, so the age is up to date whenever the cell is drawn again.
        const double now = QDateTime::currentSecsSinceEpoch();
        return QStringLiteral("%1 ago, %2")
            .arg(QString::fromStdString(spanText(now - found->second.started)), QString::fromStdString(found->second.verdict));
    };
    switch (index.column()) {
    case Name: return shownText(table.name);
    case Engine: return table.view ? QStringLiteral("view") : QString::fromStdString(table.engine);
    // A figure that is not known stays blank here and in the two columns below, so that it cannot
    // be taken for a 0.
    case Rows: return table.rows ? QLocale().toString(*table.rows) : QString();
    case Size: return table.bytes ? QLocale().formattedDataSize(qint64(*table.bytes)) : QString();
    case Free: return record.freeBytes ? QLocale().formattedDataSize(*record.freeBytes) : QString();
    case LastAnalyze: return last(MaintenanceCommand::Analyze);
    case LastCheck: return last(MaintenanceCommand::Check);
    case LastOptimize: return last(MaintenanceCommand::Optimize);
    case LastRepair: return last(MaintenanceCommand::Repair);
    default: return record.needs;
    }
}

// Takes nothing but a tick in the name column and answers false to the rest, which tells Qt that
// the edit was refused. pickShown() arrives here through the proxy, as a click in the grid does.
bool TableChoiceModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != Name || role != Qt::CheckStateRole)
        return false;
    picked_[std::size_t(index.row())] = value.value<Qt::CheckState>() == Qt::Checked;
    // The proxy and the grid learn of the change only by this signal; without it the old tick
    // could stay on the screen.
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags TableChoiceModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // data() makes the box appear, but it takes this flag for a click to change it.
    if (index.column() == Name)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant TableChoiceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return {};
    // In the order of the Column enum, as the section number is the index. A column added there
    // needs its title at the same place here.
    static const char *const Titles[ColumnCount] = {"Table",        "Engine",        "Rows",       "Size",
                                                    "Free",         "Last ANALYZE",  "Last CHECK", "Last OPTIMIZE",
                                                    "Last REPAIR",  "Needs"};
    return QString::fromLatin1(Titles[section]);
}

// Goes through tables_ and not the proxy, so ticks on rows the filter hides count as well.
std::vector<std::string> TableChoiceModel::picked() const
{
    std::vector<std::string> names;
    for (std::size_t row = 0; row < tables_.size(); ++row)
        if (picked_[row])
            names.push_back(tables_[row].name);
    return names;
}

// Copies what it needs out of `current` and never writes to it; the caller asks choice() for the
// result. The widgets and models get the dialog as their parent, directly or through a layout or
// the group box, so Qt deletes them with it.
TablePicker::TablePicker(std::vector<TableInfo> tables, std::vector<TableRecord> records, const QString &historyNote,
                         const TableChoice &current, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("tablePicker"));
    setWindowTitle(QStringLiteral("Tables and options"));
    resize(900, 560);

    // When current.tables is empty, meaning every table, the dialog opens with no table ticked.
    model = new TableChoiceModel(std::move(tables), std::move(records), current.tables, this);
    shown = new QSortFilterProxyModel(this);
    shown->setSourceModel(model);
    // The filter sees the text data() gives for this column, so a name is matched as it is shown,
    // escapes included.
    shown->setFilterKeyColumn(TableChoiceModel::Name);
    shown->setFilterCaseSensitivity(Qt::CaseInsensitive);

    filterEdit = new QLineEdit(this);
    filterEdit->setObjectName(QStringLiteral("tablesFilter"));
    filterEdit->setPlaceholderText(QStringLiteral("Filter by name"));
    filterEdit->setClearButtonEnabled(true);
    auto *filterLabel = new QLabel(QStringLiteral("&Filter:"), this);
    filterLabel->setBuddy(filterEdit);
    filterEdit->setAccessibleName(QStringLiteral("Filter tables by name"));
    // A fixed string is matched anywhere in the name and has no wildcards: "log" finds both
    // "log_1" and "Catalog", and a typed `.` or `*` stands for itself.
    connect(filterEdit, &QLineEdit::textChanged, shown, &QSortFilterProxyModel::setFilterFixedString);

    grid = makeRowGrid(QStringLiteral("tablesGrid"), QStringLiteral("Tables"), shown, this);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setSectionResizeMode(TableChoiceModel::Name, QHeaderView::Stretch);

    auto *allButton = new QPushButton(QStringLiteral("&All"), this);
    allButton->setObjectName(QStringLiteral("tablesAll"));
    allButton->setToolTip(QStringLiteral("Pick every table shown"));
    auto *noneButton = new QPushButton(QStringLiteral("&None"), this);
    noneButton->setObjectName(QStringLiteral("tablesNone"));
    noneButton->setToolTip(QStringLiteral("Pick none of the tables shown: the runs cover every table"));
    connect(allButton, &QPushButton::clicked, this, [this] { pickShown(true); });
    connect(noneButton, &QPushButton::clicked, this, [this] { pickShown(false); });

    // The variants, a row of check boxes a command, named as the statement
    // writes them.
    auto *options = new QGroupBox(QStringLiteral("Options of the statements"), this);
    auto *optionRows = new QFormLayout(options);
    // The boxes come from StatementVariant::All, so a variant added there for one of these
    // commands gets its box without a change here. A command that is not in CommandsWithVariants
    // gets no row.
    for (const MaintenanceCommand *command : CommandsWithVariants) {
        auto *row = new QHBoxLayout;
        for (const StatementVariant &variant : StatementVariant::All) {
            if (variant.command != command)
                continue;
            auto *box = new QCheckBox(QLatin1String(variant.sql), options);
            box->setObjectName(QString::fromStdString(command->verb()) + QLatin1Char(' ') + QLatin1String(variant.sql));
            box->setAccessibleName(box->objectName());
            // Variants are compared by address, so a box starts ticked only if current.variants
            // points into StatementVariant::All, as the pointers that choice() returns do.
            box->setChecked(std::find(current.variants.begin(), current.variants.end(), &variant) != current.variants.end());
            row->addWidget(box);
            // choice() walks these pairs, so their order is the order of its variants: by command
            // as in CommandsWithVariants, then as in the variant table.
            variantBoxes.emplace_back(&variant, box);
        }
        row->addStretch();
        optionRows->addRow(QString::fromStdString(command->verb()), row);
    }
    skipBinaryLogBox = new QCheckBox(QStringLiteral("Not in the binary log (NO_WRITE_TO_BINLOG: not replicated)"), options);
    skipBinaryLogBox->setObjectName(QStringLiteral("skipBinaryLog"));
    skipBinaryLogBox->setChecked(current.skipBinaryLog);
    optionRows->addRow(skipBinaryLogBox);
    onlyNeededBox = new QCheckBox(QStringLiteral("Only what needs it: each run on the tables that need its statement "
                                                 "(Needs)"),
                                  options);
    onlyNeededBox->setObjectName(QStringLiteral("onlyNeeded"));
    onlyNeededBox->setChecked(current.onlyNeeded);
    optionRows->addRow(onlyNeededBox);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Why the sizes are missing, where they are.
    auto *sizesNote = new QLabel(
        QStringLiteral("Rows and sizes are shown for databases of up to %L1 tables: for more, the server would open "
                       "every table to tell them.").arg(SizesUpTo), this);
    sizesNote->setObjectName(QStringLiteral("tablesSizesNote"));
    sizesNote->setWordWrap(true);
    // At exactly SizesUpTo tables the note stays hidden; it appears from one more on.
    sizesNote->setVisible(model->size() > SizesUpTo);
    auto *historyLabel = new QLabel(historyNote, this);
    historyLabel->setObjectName(QStringLiteral("tablesHistoryNote"));
    historyLabel->setWordWrap(true);
    historyLabel->setVisible(!historyNote.isEmpty());

    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(filterLabel);
    filterRow->addWidget(filterEdit);
    filterRow->addWidget(allButton);
    filterRow->addWidget(noneButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(grid);
    layout->addWidget(sizesNote);
    layout->addWidget(historyLabel);
    layout->addWidget(options);
    layout->addWidget(buttons);
    filterEdit->setFocus();
}

// The proxy has only the rows the filter lets through, so hidden tables keep their ticks. With 3
// tables shown and 5 hidden ones ticked, All makes it 8 and None leaves the 5.
void TablePicker::pickShown(bool picked)
{
    // A tick does not change the name the filter looks at, so no row leaves the proxy during the
    // loop and the row numbers stay good.
    for (int row = 0; row < shown->rowCount(); ++row)
        shown->setData(shown->index(row, TableChoiceModel::Name), picked ? Qt::Checked : Qt::Unchecked,
                       Qt::CheckStateRole);
}

// Reads the widgets and the model without changing them, so it can be called again.
TableChoice TablePicker::choice() const
{
    TableChoice choice;
    // Counts the rows the filter hides too: the 80 in "12 of 80 tables".
    choice.listed = model->size();
    choice.tables = model->picked();
    if (choice.tables.size() == model->size())
        choice.tables.clear(); // all of them: every table, as listed at the run
    for (const auto &[variant, box] : variantBoxes)
        if (box->isChecked())
            choice.variants.push_back(variant);
    choice.skipBinaryLog = skipBinaryLogBox->isChecked();
    choice.onlyNeeded = onlyNeededBox->isChecked();
    return choice;
}
