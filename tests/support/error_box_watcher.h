#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QTimer>

// Watches for message boxes while it lives, the way a user would: records
// each one that comes up (its title, texts and where it is), then clicks OK.
class ErrorBoxWatcher {
public:
    struct Box {
        QString title, text, detailedText;
        QRect frame, okButton, screen; // in global coordinates; screen: the available area
    };

    ErrorBoxWatcher();
    const QList<Box> &boxes() const { return boxes_; }
    // The last box's text; "" when none came up.
    QString lastText() const { return boxes_.isEmpty() ? QString() : boxes_.last().text; }

private:
    QTimer timer_;
    QList<Box> boxes_;
};
