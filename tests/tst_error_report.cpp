// The application's error report: an exception that reaches the event loop
// ends in a modal error box with its message, and the program goes on.
#include "gui/application.h"
#include "support/error_box_watcher.h"

#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {

// Throws from its event handler, as a routine without a guard would.
class Thrower : public QObject {
public:
    int handled = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        ++handled;
        if (handled == 1)
            throw std::runtime_error("'abc' is not a valid integer value");
        throw 42; // not even a std::exception
    }
};

} // namespace

class TestErrorReport : public QObject {
    Q_OBJECT
private slots:
    void exceptionsEndInTheErrorBoxAndTheProgramGoesOn();
};

void TestErrorReport::exceptionsEndInTheErrorBoxAndTheProgramGoesOn()
{
    ErrorBoxWatcher watcher;
    Thrower thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QTRY_COMPARE(thrower.handled, 2);
    // The second event may run inside the first box's own event loop, so the
    // boxes can come in either order.
    QTRY_COMPARE(watcher.boxes().size(), 2);
    QStringList boxes;
    for (const ErrorBoxWatcher::Box &box : watcher.boxes())
        boxes << box.title + ": " + box.text;
    boxes.sort();
    QCOMPARE(boxes, (QStringList{"Check Database: 'abc' is not a valid integer value", "Check Database: Unknown error"}));
}

int main(int argc, char *argv[])
{
    Application application(argc, argv);
    TestErrorReport test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_error_report.moc"
