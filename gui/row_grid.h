#pragma once

#include <QString>

class QAbstractItemModel;
class QTableView;
class QWidget;

// A read-only grid over `model` for the window's dialogs: whole rows
// selected, rows as tall as a line, named for screen readers, which read it
// row by row.
QTableView *makeRowGrid(const QString &objectName, const QString &accessibleName, QAbstractItemModel *model,
                        QWidget *parent);
