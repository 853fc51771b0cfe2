#pragma once

#include <QDialog>

// frmAbout: the program's title, version and notices, and the System Information launcher.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);
};
