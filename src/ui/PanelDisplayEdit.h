#pragma once

#include <QLineEdit>

class QKeyEvent;

// The panel's one-line display: locked, with the arrow pointer over it. It leaves the
// window's shortcut keys (Ctrl with a key, F1 to F35) to the window: an enabled menu item
// gets them, and a disabled one makes them do nothing here either, where a line edit would
// otherwise copy, cut, select all or delete.
class PanelDisplayEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit PanelDisplayEdit(QWidget* parent = nullptr);

    static bool isWindowKey(const QKeyEvent& key);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};
