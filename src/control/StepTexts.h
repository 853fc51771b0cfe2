#pragma once

#include "WheelModel.h"
#include "link/Protocol.h"

#include <QString>
#include <QStringList>

// How the sequencer words what comes from the controller's boxes and the serial component.
namespace steptext {

// A box's text breaks its lines with carriage returns; a client's message is one line.
inline QString oneLine(QString text) {
    return text.replace(u'\r', u' ');
}

inline StepOutcome failedWrite(int number, const QString& description) {
    return StepOutcome::failed(oneLine(QStringLiteral("Error %1: %2").arg(number).arg(description)),
                               number);
}

inline QStringList defaultNames() {
    QStringList names;
    for (int n = 1; n <= protocol::FilterCount; ++n)
        names.append(QStringLiteral("FILTER %1").arg(n));
    return names;
}

// A port's explanation begins with its reason; what follows (the devices found, how to map
// one) is for the panel's box.
inline QString firstParagraph(const QString& text) {
    return oneLine(text.section(QStringLiteral("\r\r"), 0, 0));
}

} // namespace steptext
