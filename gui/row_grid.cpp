/*
 * Builds a table view owned by `parent`, over a model it does not take ownership of.
 */
#include "gui/row_grid.h"

#include <QHeaderView>
#include <QTableView>

QTableView *makeRowGrid(const QString &objectName, const QString &accessibleName, QAbstractItemModel *model,
                        QWidget *parent)
{
    auto *grid = new QTableView(parent);
    grid->setObjectName(objectName);
    grid->setAccessibleName(accessibleName);
    grid->setModel(model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setWordWrap(false);
    // Room for one unwrapped line: a 16 pixel font gives rows of 22.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    return grid;
}
