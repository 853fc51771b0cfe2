/*
 * Sets up a centred read-only line edit and keeps window keys from it at two stages: the shortcut
 * query in event() and the key press itself.
 */
#include "PanelDisplayEdit.h"

#include <QKeyEvent>

PanelDisplayEdit::PanelDisplayEdit(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setAlignment(Qt::AlignCenter);
    setContextMenuPolicy(Qt::NoContextMenu);
    setCursor(Qt::ArrowCursor);
}

bool PanelDisplayEdit::isWindowKey(const QKeyEvent& key) {
    // Other modifiers may be held too: Ctrl+Shift+C counts, plain Delete does not.
    return (key.modifiers() & Qt::ControlModifier) ||
           (key.key() >= Qt::Key_F1 && key.key() <= Qt::Key_F35);
}

bool PanelDisplayEdit::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && isWindowKey(*static_cast<QKeyEvent*>(event))) {
        // Accepting the query would claim the key for this widget; returning true keeps QLineEdit
        // from doing so.
        event->ignore();
        return true;
    }
    return QLineEdit::event(event);
}

void PanelDisplayEdit::keyPressEvent(QKeyEvent* event) {
    if (isWindowKey(*event)) {
        event->ignore();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// The meta-object code, compiled with this file rather than in a translation unit of its own.
#include "moc_PanelDisplayEdit.cpp"
