#include "LampShape.h"

#include <QPainter>

LampShape::LampShape(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Lamp"));
    setAccessibleDescription(QStringLiteral("off"));
    setFocusPolicy(Qt::NoFocus);
}

void LampShape::setFillColor(const QColor& color) {
    if (color == m_fill)
        return;
    m_fill = color;
    setAccessibleDescription(color == Qt::black ? QStringLiteral("off") : QStringLiteral("on"));
    update();
}

void LampShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(m_fill);
    const int side = qMin(width(), height()) - 1;
    painter.drawEllipse(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
}
