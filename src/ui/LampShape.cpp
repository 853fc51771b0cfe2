#include "LampShape.h"

#include <QAccessibleWidget>
#include <QPainter>

namespace {

// A plain widget would reach assistive technology as an empty client area.
QAccessibleInterface* lampAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("LampShape") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    return nullptr;
}

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(lampAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

QString lampState(const QColor& color) {
    return color == Qt::black ? QStringLiteral("off") : QStringLiteral("on");
}

} // namespace

LampShape::LampShape(QWidget* parent) : QWidget(parent) {
    installAccessibleFactory();
    setAccessibleName(QStringLiteral("ON/OFF lamp"));
    setAccessibleDescription(lampState(m_fill));
    setFocusPolicy(Qt::NoFocus);
}

void LampShape::setFillColor(const QColor& color) {
    if (color == m_fill)
        return;
    m_fill = color;
    setAccessibleDescription(lampState(color));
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

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_LampShape.cpp"
