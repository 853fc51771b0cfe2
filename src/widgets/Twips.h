#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

// Forms are designed in twips: 1440 to the inch, so 15 twips make one pixel at 96 dpi.
// On denser screens the toolkit scales the pixels.
namespace twips {

inline int px(int twips) {
    return (twips + 7) / 15;
}

inline QRect rect(int left, int top, int width, int height) {
    return {px(left), px(top), px(width), px(height)};
}

// A new control of type W under parent, by name, at its designed place.
template <typename W> W* place(QWidget* parent, const char* name, const QRect& geometry) {
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

} // namespace twips
