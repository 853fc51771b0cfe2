#pragma once

#include <QLineEdit>

// The panel's one-line display: read-only, and it lets the window's shortcut keys through
// (a line edit would otherwise take Ctrl+C, Ctrl+X, Ctrl+A, Ctrl+D and Ctrl+H itself).
class PanelDisplayEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit PanelDisplayEdit(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
};
