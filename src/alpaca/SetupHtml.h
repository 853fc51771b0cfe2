#pragma once

#include <QByteArray>
#include <QString>

// The setup pages' HTML: the program's look, and text escaped wherever it goes.
namespace setuphtml {

// Text for an element: markup characters escaped, control characters shown as \xNN.
QString text(const QString& raw);
// Text for a double-quoted attribute value, such as a field's value: as it is, escaped.
QString attribute(const QString& raw);

// A whole page. With refresh, a few lines of script bring the element "state" up to date
// every two seconds; the page works the same without them.
QString document(const QString& title, const QString& body, bool refresh);

// Only the pages' own style and script, no framing, forms sent to this server only.
QByteArray contentSecurityPolicy();

} // namespace setuphtml
