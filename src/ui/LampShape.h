#pragma once

#include <QColor>
#include <QWidget>

// The ON/OFF lamp: a circle filled solid in one colour. It has no text of its own, so it
// tells assistive technology its name and whether it is lit, as a graphic.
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
