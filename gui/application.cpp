/*
 * Delivers each event inside a try block, so an exception thrown by a handler becomes a message
 * box and the event is reported as unhandled.
 */
#include "gui/application.h"

#include "gui/error_report.h"

#include <stdexcept>

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("check-database"));
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        showErrorReport(error);
    } catch (...) {
        showErrorReport(std::runtime_error("Unknown error"));
    }
    return false;
}
