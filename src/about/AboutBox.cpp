#include "AboutBox.h"

#include "ui/AppInfo.h"

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About ") + appinfo::title());
}
