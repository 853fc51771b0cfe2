#include "WindowLifetime.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

EndWhenNoWindowIsOpen::EndWhenNoWindowIsOpen(std::function<void()> end, QObject* parent)
    : QObject(parent), m_end(std::move(end)) {}

// Looks once the hiding is done, so that a window replacing another is counted.
bool EndWhenNoWindowIsOpen::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow() && !m_checkPending) {
        m_checkPending = true;
        QMetaObject::invokeMethod(this, &EndWhenNoWindowIsOpen::check, Qt::QueuedConnection);
    }
    return false;
}

void EndWhenNoWindowIsOpen::check() {
    m_checkPending = false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget* window : windows)
        if (window->isVisible())
            return;
    m_end();
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_WindowLifetime.cpp"
