#pragma once

#include <QPushButton>

// The command buttons: a fixed-size push button drawn in a classic
// blue-and-silver desktop theme.
class SkinButton : public QPushButton {
    Q_OBJECT
public:
    SkinButton(const QString &caption, const QRect &place, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};
