/*
 * Finds the window's widgets by object name and sends them simulated keys and clicks, so that the
 * window's own handlers do the work. The constructor returns only after the first connect has left
 * its closing line in the log, or has failed the test. connectWith() builds on type() and click(),
 * which look their widgets up through field() and button().
 */
#include "support/window_driver.h"

#include "gui/log_pane/log_pane.h"
#include "support/error_box_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

WindowDriver::WindowDriver(const std::function<void(MaintenanceWindow *)> &beforeShow)
    : window_(new MaintenanceWindow)
{
    if (beforeShow)
        beforeShow(window_);
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_)) {
        QTest::qFail("the window was not shown", __FILE__, __LINE__);
        return;
    }
    // The connect at start ends with "Use ..." or "Not Connected".
    const bool connectRan = QTest::qWaitFor([this] {
        return !log().isEmpty() && (log().last().startsWith("Use ") || log().last() == "Not Connected");
    }, 30000);
    if (!connectRan)
        QTest::qFail("the connect at start did not run", __FILE__, __LINE__);
}

WindowDriver::~WindowDriver()
{
    // The pointer turns null by itself when the window is deleted, so a window the test has
    // already closed is left alone.
    if (window_)
        window_->close();
    (void)QTest::qWaitFor([this] { return window_.isNull(); });
}

QLineEdit *WindowDriver::field(const char *name) const
{
    auto *found = window_->findChild<QLineEdit *>(name);
    if (!found) // a mistake in the test itself
        throw std::logic_error(std::string("no field ") + name);
    return found;
}

QAbstractButton *WindowDriver::button(const char *name) const
{
    auto *found = window_->findChild<QAbstractButton *>(name);
    if (!found) // a mistake in the test itself
        throw std::logic_error(std::string("no button ") + name);
    return found;
}

QStringList WindowDriver::log() const
{
    return window_->findChild<LogPane *>("Memo1")->lines();
}

QStringList WindowDriver::enabledButtons() const
{
    QStringList names;
    for (const QString &name : CommandButtons + QStringList{"Button1"})
        if (button(qPrintable(name))->isEnabled())
            names << name;
    return names;
}

void WindowDriver::type(const char *name, const QString &text)
{
    // The old text is deleted before any typing, so that an empty `text` leaves the field empty.
    QLineEdit *edit = field(name);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        QTest::keyClicks(edit, text);
    else
        edit->insert(text); // as an input method or a paste would; QTest types ASCII only
    // Read back, because a field may refuse or cut what is typed, for instance by a length limit.
    if (edit->text() != text)
        QTest::qFail(qPrintable(QStringLiteral("could not type into %1").arg(name)), __FILE__, __LINE__);
}

QString WindowDriver::click(const char *name)
{
    // Made before the click, so that it is already watching if the box opens while the click is
    // being handled.
    const ErrorBoxWatcher watcher;
    QTest::mouseClick(button(name), Qt::LeftButton);
    return watcher.lastText();
}

QString WindowDriver::connectWith(const QString &host, const QString &user, const QString &password,
                                  const QString &port, const QString &database)
{
    type("Edit1", host);
    type("Edit2", user);
    type("Edit3", password);
    type("Edit4", port);
    type("Edit5", database);
    return click("Button1");
}
