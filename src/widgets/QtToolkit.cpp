/*
 * Carries out the controller's requests with modal Qt boxes, detached processes and file checks.
 * Prompts pass through lines() on their way into a box, and each box gets a fixed object name by
 * which it can be found.
 */
#include "QtToolkit.h"

#include "AppInfo.h"

#include <QApplication>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>

QtToolkit::QtToolkit(std::function<void()> endProgram) : m_endProgram(std::move(endProgram)) {}

void QtToolkit::messageBox(const QString& prompt) {
    QMessageBox box(QMessageBox::NoIcon, appinfo::title(), lines(prompt), QMessageBox::Ok,
                    m_parent);
    box.setObjectName(QStringLiteral("messageBox"));
    box.exec();
}

int QtToolkit::yesNoBox(const QString& prompt) {
    QMessageBox box(QMessageBox::NoIcon, appinfo::title(), lines(prompt),
                    QMessageBox::Yes | QMessageBox::No, m_parent);
    box.setObjectName(QStringLiteral("yesNoBox"));
    // Whatever ends the box other than Yes counts as No.
    return box.exec() == QMessageBox::Yes ? AnswerYes : AnswerNo;
}

QString QtToolkit::inputBox(const QString& prompt, const QString& title) {
    QInputDialog dialog(m_parent);
    dialog.setObjectName(QStringLiteral("inputBox"));
    dialog.setWindowTitle(title);
    dialog.setLabelText(lines(prompt));
    dialog.setTextValue(QString());
    // Cancel gives an empty string, and so does OK with nothing typed.
    return dialog.exec() == QDialog::Accepted ? dialog.textValue() : QString();
}

void QtToolkit::beep() {
    QApplication::beep();
}

void QtToolkit::reportError(int number, const QString& description) {
    messageBox(QStringLiteral("Error %1:\r\r%2").arg(number).arg(description));
}

bool QtToolkit::startProgram(const QString& path) {
    return QProcess::startDetached(path, {});
}

bool QtToolkit::fileExists(const QString& path) {
    return QFileInfo(path).isFile();
}

QString QtToolkit::lines(const QString& text) {
    QString shown = text;
    // The pairs go first: "a\r\nb" would otherwise turn into "a\n\nb", with a blank line too many.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    return shown;
}

void QtToolkit::defaultEnd() {
    // The result is not looked at, so the event loop is told to exit even when a window declines
    // to close.
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}
