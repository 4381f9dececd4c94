#pragma once

#include <QApplication>

// The application object. Any exception that reaches the event loop ends at
// the error report instead of ending the program.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
