#pragma once

#include <QColor>
#include <QWidget>

// The ON/OFF lamp: a circle filled solid in one colour. It tells assistive technology
// whether it is lit, since it has no text of its own.
class LampShape : public QWidget {
    Q_OBJECT
public:
    explicit LampShape(QWidget* parent = nullptr);

    void setFillColor(const QColor& color);
    QColor fillColor() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill = Qt::black;
};
