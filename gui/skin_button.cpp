#include "gui/skin_button.h"

#include <QLinearGradient>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

SkinButton::SkinButton(const QString &caption, const QRect &place, QWidget *parent)
    : QPushButton(caption, parent)
{
    setGeometry(place);
    setFixedSize(place.size());
    setAttribute(Qt::WA_Hover);
    // A click does not take the focus: a run disables the clicked button, and
    // the focus would then move on to CLOSE, where one Space ends the program.
    setFocusPolicy(Qt::TabFocus);
}

void SkinButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    QColor top(0xfd, 0xfd, 0xfd), bottom(0xd8, 0xdf, 0xe8), border(0x00, 0x3c, 0x74);
    QColor text = palette().color(QPalette::ButtonText);
    if (!isEnabled()) {
        top = QColor(0xf4, 0xf3, 0xee);
        bottom = top;
        border = QColor(0xc9, 0xc7, 0xba);
        text = QColor(0xa1, 0xa1, 0x92);
    } else if (isDown()) {
        top = QColor(0xd8, 0xdf, 0xe8);
        bottom = QColor(0xf0, 0xf0, 0xea);
    } else if (underMouse()) {
        border = QColor(0x3c, 0x7f, 0xd9);
        bottom = QColor(0xc6, 0xd8, 0xf4);
    }

    QLinearGradient face(frame.topLeft(), frame.bottomLeft());
    face.setColorAt(0, top);
    face.setColorAt(1, bottom);
    painter.setPen(QPen(border, 1));
    painter.setBrush(face);
    painter.drawRoundedRect(frame, 3, 3);

    if (hasFocus() && isEnabled()) {
        // Keyboard users must see which button Enter or Space will press.
        painter.setPen(QPen(QColor(0xff, 0xb8, 0x4a), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
    }

    painter.setPen(text);
    painter.drawText(rect(), Qt::AlignCenter, this->text());
}
