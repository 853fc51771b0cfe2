#include "Controller.h"
#include "Toolkit.h"
#include "link/CommError.h"
#include "link/SerialLink.h"

#include <QRegularExpression>
#include <optional>

namespace {

// A decimal number with blanks around it that fits 16 bits; anything else, the empty
// answer of Cancel included, is no number.
std::optional<qint16> portNumberFromAnswer(const QString& answer) {
    static const QRegularExpression decimal(QStringLiteral("^ *([+-]?[0-9]+) *$"));
    const auto match = decimal.match(answer);
    if (!match.hasMatch())
        return std::nullopt;
    QString digits = match.captured(1);
    if (digits.startsWith(u'+'))
        digits.remove(0, 1);
    bool ok = false;
    const int value = digits.toInt(&ok);
    if (!ok || value < -32768 || value > 32767)
        return std::nullopt;
    return qint16(value);
}

// Non-negative numbers carry a leading blank where a minus sign would stand. Below that
// first line: the device tried, why it failed, what there is and how to map it.
QString invalidPortText(qint16 number, const QString& why) {
    const QString sign = number < 0 ? QString() : QStringLiteral(" ");
    return QStringLiteral("Invalid Port: COM") + sign + QString::number(number) + QChar(13) +
           QChar(13) + why;
}

} // namespace

void Controller::mnuSelectCommPortClick() {
    const Publication publication(*this);
    if (beginMenuIntent(MenuItem::SelectCommPort))
        selectCommPort();
}

// Other errors than an invalid port end the operation silently, leaving what was done.
void Controller::selectCommPort() {
    m_s.oldCommPort = m_s.commPortNumber;
    changePort(m_toolkit.inputBox(QStringLiteral("Enter the Communications Port number"),
                                  QStringLiteral("Communications Port")));
}

void Controller::changePort(const QString& answer) {
    const auto number = portNumberFromAnswer(answer);
    if (!number)
        return;
    endNameRead(QStringLiteral("Choosing another port ended the name read."));
    m_line.reset(QStringLiteral("Another port was chosen before the move ended."));
    m_s.commPortNumber = *number;
    markWheelChanged();
    try {
        m_comm.setPortOpen(false);
        m_comm.setCommPort(m_s.commPortNumber);
        m_comm.setPortOpen(true);
    } catch (const CommError& e) {
        if (e.number() == commerror::InvalidPort)
            recoverInvalidPort(e.description());
    }
}

void Controller::choosePort(int port) {
    m_s.oldCommPort = m_s.commPortNumber;
    changePort(QString::number(port));
}

// A device that went away is watched, and opened again only once it is recognised: it is not
// opened here, where it could be another device at the same name.
bool Controller::reopenPort(QString* why) {
    if (const std::optional<CommError> gone = m_comm.deviceProblem()) {
        if (why)
            *why = gone->description();
        return false;
    }
    try {
        if (!m_comm.portOpen()) {
            m_comm.setCommPort(m_s.commPortNumber);
            m_comm.setPortOpen(true);
            markWheelChanged();
        }
        return true;
    } catch (const CommError& e) {
        if (why)
            *why = e.description();
        return false;
    }
}

// Whether the number or the opening was refused, the previous number is set and opened
// again. Should it be refused too, the message comes once more and the port stays closed:
// no retry loop.
void Controller::recoverInvalidPort(const QString& why) {
    m_toolkit.messageBox(invalidPortText(m_s.commPortNumber, why));
    m_s.commPortNumber = m_s.oldCommPort;
    markWheelChanged();
    try {
        m_comm.setCommPort(m_s.commPortNumber);
        m_comm.setPortOpen(true);
    } catch (const CommError& e) {
        if (e.number() == commerror::InvalidPort)
            m_toolkit.messageBox(invalidPortText(m_s.commPortNumber, e.description()));
    }
}

// Nothing is closed for a path that leads to no serial device. A device that cannot be opened
// leaves the port as it was, so that the wheel is where it was before the choice.
bool Controller::choosePortDevice(const QString& path, QString* why) {
    const int port = m_s.commPortNumber;
    const QString before = m_comm.chosenDevice(port);
    try {
        m_comm.chooseDevice(port, path);
    } catch (const CommError& e) {
        if (why)
            *why = e.description();
        return false;
    }
    endNameRead(QStringLiteral("Choosing another port ended the name read."));
    markWheelChanged();
    try {
        m_comm.setPortOpen(false);
        m_comm.setCommPort(port);
        m_comm.setPortOpen(true);
        return true;
    } catch (const CommError& e) {
        if (why)
            *why = e.description();
    }
    try {
        m_comm.chooseDevice(port, before);
    } catch (const CommError&) {
        m_comm.chooseDevice(port, {}); // the device chosen before has gone meanwhile
    }
    try {
        m_comm.setCommPort(port);
        m_comm.setPortOpen(true);
    } catch (const CommError&) {
        // Its device cannot be opened either: the port stays closed, as after a failed start.
    }
    return false;
}

QStringList Controller::deviceChoices() const {
    return m_comm.deviceChoices();
}
