#pragma once

#include "gui/maintenance_window.h"

#include <QPointer>
#include <QStringList>

#include <functional>

class QAbstractButton;
class QLineEdit;

// Drives the real window the way a user does: typing into fields, clicking
// buttons, reading the log and the error box. What goes wrong is reported as
// a failure of the running test.
class WindowDriver {
public:
    // Object names of the command buttons: the four runs (ANALYZE, CHECK,
    // OPTIMIZE, REPAIR); with CLOSE and KELUAR, all six, as enabled once
    // connected.
    static inline const QStringList RunButtons{"suiButton1", "suiButton4", "suiButton3", "suiButton2"};
    static inline const QStringList CommandButtons = RunButtons + QStringList{"suiButton6", "suiButton5"};

    // Opens the window and waits until the connect at start has run;
    // `beforeShow` may set the window up first, as the program's entry does.
    explicit WindowDriver(const std::function<void(MaintenanceWindow *)> &beforeShow = {});
    // Closes the window if it is still open.
    ~WindowDriver();

    MaintenanceWindow *window() const { return window_; }
    bool isOpen() const { return !window_.isNull(); }

    QLineEdit *field(const char *name) const;
    QAbstractButton *button(const char *name) const;
    // The log's lines exactly as appended.
    QStringList log() const;
    // Names of the enabled ones among the six command buttons and Connect.
    QStringList enabledButtons() const;

    // Replaces a field's text by typing.
    void type(const char *field, const QString &text);
    // Clicks a button; returns the error box's text ("" when none came up),
    // after dismissing the box.
    QString click(const char *button);
    // Types all five settings and clicks Connect.
    QString connectWith(const QString &host, const QString &user, const QString &password,
                        const QString &port, const QString &database);

private:
    QPointer<MaintenanceWindow> window_;
};
