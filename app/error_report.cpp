/*
 * Shows the exception's text, read as UTF-8, in a modal box and returns once the user has
 * dismissed it.
 */
#include "error_report.h"

#include <QApplication>
#include <QMessageBox>

void showErrorReport(const std::exception &error)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Check Database"),
                    QString::fromUtf8(error.what()), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("errorReport"));
    box.exec();
}
