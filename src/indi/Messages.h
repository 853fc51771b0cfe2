#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// What a device says to its clients: the definitions of its property vectors, their updates,
// their deletion and lines for the user's log, each one top-level element of its own.
namespace indi {

enum class Kind { Switch, Number, Text };
enum class State { Idle, Ok, Busy, Alert };
enum class Perm { ReadOnly, ReadWrite };
// How many members of a switch vector may be On: exactly one, or at most one.
enum class Rule { OneOfMany, AtMostOne };

struct Member {
    QString name;
    QString label;
    QString value; // as it travels: "On" or "Off", a number's text, a text

    bool operator==(const Member&) const = default;
};

// Numbers only: how clients show and bound every member of the vector.
struct NumberRange {
    QString format; // printf-like, such as "%1.0f"
    double min = 0;
    double max = 0;
    double step = 0;

    bool operator==(const NumberRange&) const = default;
};

// A property vector: its definition and the values it has now.
struct Vector {
    Kind kind = Kind::Text;
    QString name;
    QString label;
    QString group;
    Perm perm = Perm::ReadWrite;
    int timeout = 0; // the worst-case seconds a change takes
    NumberRange range;
    Rule rule = Rule::OneOfMany; // switches only
    State state = State::Idle;
    QString message; // said with the state, such as why it is Alert
    QList<Member> members;

    const Member* member(const QString& name) const;
    bool operator==(const Vector&) const = default;
};

QByteArray defVector(const QString& device, const Vector& vector, const QDateTime& when);
QByteArray setVector(const QString& device, const Vector& vector, const QDateTime& when);
// Without a name, the whole device is gone.
QByteArray delProperty(const QString& device, const QString& name, const QDateTime& when);
// Without a device, the line is the server's own.
QByteArray message(const QString& device, const QString& text, const QDateTime& when);

// A text from elsewhere (a reader's error, a reason) inside a sentence of ours: without the
// full stop it may end with. And as the end of a sentence: with one.
QString withoutFullStop(const QString& text);
QString withFullStop(const QString& text);

// UTC, "YYYY-MM-DDTHH:MM:SS".
QString timestamp(const QDateTime& when);
QString stateName(State state);
QString kindName(Kind kind); // "Switch", "Number", "Text"

// A number as clients send it: decimal, or sexagesimal ("2:30" is 2.5); nothing for any
// other text, infinities and NaN included. Whitespace around it is allowed.
std::optional<double> parseNumber(const QString& text);
// The shortest decimal text that reads back as the same number.
QString numberText(double value);

} // namespace indi
