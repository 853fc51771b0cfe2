/*
 * Answers requests for the two setup pages, building the HTML anew from the wheel's state on each
 * call. route picks the page and get or post returns an Answer; a post to the device page runs
 * changeOffsets or changeNames and shows the resulting Outcome above the page's sections. A names
 * change whose store is still running gives an Answer with a Store and no HTML, and that Store
 * goes to storeEnded or storeNotEnded to get the page. The helpers return finished HTML fragments,
 * which are joined without further escaping, so text has to be escaped where it enters a fragment.
 * Outcome text stays plain until devicePage escapes it, because the same words go to the log.
 */
#include "SetupPages.h"

#include "AlpacaRequest.h"
#include "FilterWheelDevice.h"
#include "SetupHtml.h"
#include "Version.h"
#include "text/Printable.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <algorithm>

using setuphtml::attribute;
using setuphtml::text;

namespace {

const QString ServerPath = QStringLiteral("/setup");
// route matches this path, and the identity links and both forms' actions point to it, so a form
// comes back to the page that showed it.
const QString DevicePath = QStringLiteral("/setup/v1/filterwheel/0/setup");
const QString Identities = QStringLiteral("ABCDE");

// Writes the hidden "shown" field of the offsets form, which parseShown reads back: 0, 12, -40, 0,
// 5 becomes "0,12,-40,0,5". The two must keep the same separator and order.
QString numberList(const FilterWheel::Offsets& offsets) {
    QStringList numbers;
    for (int offset : offsets)
        numbers.append(QString::number(offset));
    return numbers.join(u',');
}

// A whole number of steps in range, as typed: "+12", " -40 ".
std::optional<int> parseOffset(const QString& typed) {
    // Seven digits at most keep toInt from overflowing, as 9999999 fits an int; the true limits
    // are checked after the conversion. An empty field, "12.5" and "1e3" fail here.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]{1,7}$"));
    const QString t = typed.trimmed();
    if (!whole.match(t).hasMatch())
        return std::nullopt;
    const int value = t.toInt();
    if (value < FilterWheel::LowestOffset || value > FilterWheel::HighestOffset)
        return std::nullopt;
    return value;
}

// Reads the list numberList wrote. split keeps empty parts, so "1,2,,4,5" has five parts and fails
// on the third, while a trailing comma gives six and fails on the count. One bad part rejects the
// whole list.
std::optional<FilterWheel::Offsets> parseShown(const QString& text) {
    const QStringList parts = text.split(u',');
    if (parts.size() != FilterWheel::SlotCount)
        return std::nullopt;
    FilterWheel::Offsets set{};
    for (int i = 0; i < FilterWheel::SlotCount; ++i) {
        const std::optional<int> value = parseOffset(parts[i]);
        if (!value)
            return std::nullopt;
        set[i] = *value;
    }
    return set;
}

// Turns the wheel's result into the HTTP status of the answer. Outcome::done tests for 200, so no
// status but Ok may map to it, or a refused change would be shown and logged as made. The 409
// cases are those where the value was acceptable but the wheel's present state stands in the way.
int statusOf(FilterWheel::Status status) {
    switch (status) {
    case FilterWheel::Status::Ok:
        return 200;
    case FilterWheel::Status::InvalidValue:
        return 400;
    case FilterWheel::Status::NotConnected:
    case FilterWheel::Status::PanelBusy:
    case FilterWheel::Status::ChangedElsewhere:
        return 409;
    case FilterWheel::Status::Failed:
        break;
    }
    // Failed leaves the switch to get here, and so would a status that has no case of its own.
    return 500;
}

// Puts term, description and id into the markup as they are: callers pass literals, or text that
// is already escaped. The id goes on the dd, so it names the value and not its label; without one
// the attribute is left out.
QString row(const QString& term, const QString& description, const QString& id = QString()) {
    const QString idAttribute = id.isEmpty() ? QString() : QStringLiteral(" id=\"%1\"").arg(id);
    return QStringLiteral("<dt>") + term + QStringLiteral("</dt><dd") + idAttribute +
           QStringLiteral(">") + description + QStringLiteral("</dd>");
}

} // namespace

SetupPages::SetupPages(FilterWheel& wheel) : m_wheel(wheel) {}

// The server page answers with or without a trailing slash, the device page only without. nullopt
// means the path belongs to neither page.
std::optional<SetupPages::Page> SetupPages::route(const QString& path) {
    if (path.compare(ServerPath, Qt::CaseInsensitive) == 0 ||
        path.compare(ServerPath + u'/', Qt::CaseInsensitive) == 0)
        return Page::Server;
    if (path.compare(DevicePath, Qt::CaseInsensitive) == 0)
        return Page::Device;
    return std::nullopt;
}

// The query's "wheel" chooses whose focus offsets the device page shows, as in ?wheel=C from the
// page's own links. A missing or unknown letter is no error, since chosenIdentity falls back to
// another. With no outcome passed, the page has no status line.
SetupPages::Answer SetupPages::get(Page page, const QUrlQuery& query) {
    if (page == Page::Server)
        return {200, serverPage().toUtf8(), std::nullopt};
    const QString identity = chosenIdentity(query.queryItemValue(QStringLiteral("wheel")));
    return {200, devicePage(identity, std::nullopt).toUtf8(), std::nullopt};
}

// The hidden field "change" says which of the two forms was sent. The server page has no form, so
// a post to it gets 405 with the page as its body.
SetupPages::Answer SetupPages::post(Page page, const QByteArray& body) {
    if (page == Page::Server)
        return {405, serverPage().toUtf8(), std::nullopt};
    const Form form = alpaca::parseFormBody(body);
    const QString change = form.value(QStringLiteral("change"));
    // Chosen only for display, and so with a fallback. changeOffsets reads the field again by
    // itself and refuses a bad one, so that a fallback never decides where offsets are written.
    const QString identity = chosenIdentity(form.value(QStringLiteral("wheel")));
    Outcome outcome;
    if (change == u"offsets") {
        outcome = changeOffsets(form);
    } else if (change == u"names") {
        QStringList stored;
        outcome = changeNames(form, &stored);
        // The store has begun but not ended, so there are no names read back to show yet. The
        // Answer carries what storeEnded or storeNotEnded needs to build the page later. The
        // success is not logged here, because those two log it.
        if (outcome.done() && m_wheel.state().storing)
            return {outcome.status, {}, Store{identity, stored}};
        // Reached when the state no longer says storing. changeNames logs its refusals but not its
        // success, so the success is logged here, once.
        if (outcome.done())
            outcome = told(outcome, QStringLiteral("names"));
    } else {
        outcome = {400, QStringLiteral("Nothing was changed: the form names no change this page "
                                       "makes.")};
    }
    return {outcome.status, devicePage(identity, outcome).toUtf8(), std::nullopt};
}

// The names read back, and where the wheel holds any otherwise than asked.
SetupPages::Answer SetupPages::storeEnded(const Store& store) {
    // storeOutcome is the wheel's word on the store that ended, so this is to be called after
    // storing has turned false. On success its text, if there is one, is added after the names.
    const FilterWheel::Result ended = m_wheel.state().storeOutcome;
    Outcome outcome;
    if (ended.ok())
        outcome = {200, QStringLiteral("Names stored on the wheel and read back: %1.%2")
                            .arg(store.asked.join(QStringLiteral(", ")),
                                 ended.text.isEmpty() ? QString() : u' ' + ended.text)};
    else
        outcome = {statusOf(ended.status),
                   QStringLiteral("The names were sent to the wheel, but the store did not come "
                                  "through: %1 The form shows the names the wheel holds.")
                       .arg(ended.text)};
    // Logged before the page is built. The page then reads the wheel's state afresh, so after a
    // failed store its form holds the names the wheel has and not those asked for.
    outcome = told(outcome, QStringLiteral("names"));
    return {outcome.status, devicePage(store.identity, outcome).toUtf8(), std::nullopt};
}

// Answers 200 although the end is not known: the wheel accepted the names and the store goes on,
// so told logs it as information and not as a refusal. The seconds are only quoted in the message.
SetupPages::Answer SetupPages::storeNotEnded(const Store& store, int seconds) {
    const Outcome outcome =
        told({200, QStringLiteral("Names sent to the wheel: %1. The store had not "
                                  "ended within %2 s; it goes on: load the page "
                                  "again to see the names the wheel holds.")
                       .arg(store.asked.join(QStringLiteral(", ")))
                       .arg(seconds)},
             QStringLiteral("names"));
    return {outcome.status, devicePage(store.identity, outcome).toUtf8(), std::nullopt};
}

// The one asked for, else the wheel's own, else A.
QString SetupPages::chosenIdentity(const QString& asked) const {
    // What this returns goes into markup and links unescaped, and offsetsSection takes its first
    // character, so an identity that fails isIdentity must not get through. The wheel's own is
    // checked too, as it is not known until the wheel has been asked.
    if (FilterWheel::isIdentity(asked))
        return asked;
    const QString own = m_wheel.state().identity;
    return FilterWheel::isIdentity(own) ? own : QStringLiteral("A");
}

// The discovery row is left out when there is nothing to say, and "Also" is repeated for each
// further network service. The single arg call with many arguments fills the markers in one pass,
// so a "%1" inside a host name or title is not taken for a marker.
QString SetupPages::serverPage() const {
    QString served = row(QStringLiteral("Alpaca"), text(m_server.alpaca), QStringLiteral("alpaca"));
    if (!m_server.discovery.isEmpty())
        served += row(QStringLiteral("Discovery"), text(m_server.discovery));
    for (const QString& line : m_server.alsoServed)
        served += row(QStringLiteral("Also"), text(line));
    served += row(QStringLiteral("Computer"), text(QSysInfo::machineHostName()));
    const QString body =
        QStringLiteral("<h1>VEK Controller %1</h1>"
                       "<p>Serves the Zelvo VEK Solvane five-position filter wheel to imaging "
                       "programs.</p><h2>Where it listens</h2><dl>%2</dl>"
                       "<h2>Devices</h2><nav><ul><li><a id=\"device\" href=\"%3\">Filter wheel "
                       "0: %4</a></li>%5</ul></nav>")
            .arg(QLatin1String(version::Text), served, DevicePath,
                 text(FilterWheelDevice::deviceName()),
                 links(QStringLiteral("<li>"), QStringLiteral("</li>")));
    return setuphtml::document(QStringLiteral("VEK Controller setup"), body, false);
}

// The pages served beside these, each link between before and after.
QString SetupPages::links(const QString& before, const QString& after) const {
    // before and after are markup and go in as they are: list items on the server page, a space on
    // the device page. The path is escaped as an attribute value and the title as element text,
    // since each stands in a different place.
    QString all;
    for (const auto& [title, path] : m_server.links)
        all += before + QStringLiteral("<a href=\"%1\">%2</a>").arg(attribute(path), text(title)) +
               after;
    return all;
}

// Puts the status line, if there is an outcome, above the state, the offsets form and the names
// form. Each section takes its own snapshot of the wheel's state, so none depends on the order in
// which they are built.
QString SetupPages::devicePage(const QString& identity, const std::optional<Outcome>& outcome) {
    QString line;
    if (outcome)
        line = QStringLiteral("<p id=\"outcome\" role=\"status\" class=\"%1\">%2</p>")
                   .arg(outcome->done() ? QStringLiteral("done") : QStringLiteral("refused"),
                        text(outcome->text));
    const QString body =
        QStringLiteral("<nav><a href=\"%1\">&larr; Server</a>%7</nav>"
                       "<h1>%2</h1>%3%4%5%6")
            .arg(ServerPath, text(FilterWheelDevice::deviceName()), line, stateSection(),
                 offsetsSection(identity), namesSection(), links(QStringLiteral(" "), QString()));
    // The true turns on the refresh of the element "state". Both forms lie outside that element,
    // so a refresh does not wipe out what the user is typing.
    return setuphtml::document(FilterWheelDevice::deviceName() + QStringLiteral(" setup"), body,
                               true);
}

namespace {

// connecting is tested first, so an attempt under way reads "connecting" whatever connected says.
QString connection(const FilterWheel::State& wheel) {
    if (wheel.connecting)
        return QStringLiteral("<span class=\"lamp on\"></span>connecting");
    if (wheel.connected)
        return QStringLiteral("<span class=\"lamp on\"></span>connected");
    return QStringLiteral("<span class=\"lamp\"></span>not connected");
}

// A warning comes before the connected test, so a link in trouble is shown as such even while the
// wheel counts as connected.
QString link(const FilterWheel::State& wheel) {
    if (const QString warning = wheel.linkWarning(); !warning.isEmpty())
        return QStringLiteral("<span class=\"warn\">CHECK RS-232 LINK: ") + text(warning) +
               QStringLiteral("</span>");
    return wheel.connected ? QStringLiteral("the wheel answers") : QStringLiteral("idle");
}

// Slots count from 1. A number outside 1 to SlotCount, such as 0, reads "not known"; slot 2 gives
// "2 of 5: " and the filter's name.
QString slotText(const FilterWheel::State& wheel) {
    if (wheel.slot < 1 || wheel.slot > FilterWheel::SlotCount)
        return QStringLiteral("not known");
    return QStringLiteral("%1 of %2: ").arg(wheel.slot).arg(FilterWheel::SlotCount) +
           text(wheel.slotName());
}

// One id serves as the label's target, the input's id and its name, and the name is the key under
// which the change methods look the value up in the form. label and input are markup, so the
// caller escapes any text in them.
QString field(const QString& id, const QString& label, const QString& input) {
    return QStringLiteral("<div class=\"field\"><label for=\"%1\">%2</label><input id=\"%1\" "
                          "name=\"%1\" %3></div>")
        .arg(id, label, input);
}

} // namespace

// Takes the caller's snapshot instead of asking the wheel again, so that the rows agree with the
// display and the list of names. The identity goes in unescaped only after isIdentity has accepted
// it.
QString SetupPages::stateRows(const FilterWheel::State& wheel) const {
    const QString& identity = wheel.identity;
    return row(QStringLiteral("Device"),
               text(wheel.device) + QStringLiteral(", serial port ") + QString::number(wheel.port),
               QStringLiteral("state-device")) +
           row(QStringLiteral("Port map"), text(m_server.portMap), QStringLiteral("state-ports")) +
           row(QStringLiteral("Connection"), connection(wheel),
               QStringLiteral("state-connection")) +
           row(QStringLiteral("Moving"),
               wheel.moving ? QStringLiteral("yes") : QStringLiteral("no"),
               QStringLiteral("state-moving")) +
           row(QStringLiteral("Slot"), slotText(wheel), QStringLiteral("state-slot")) +
           row(QStringLiteral("Link"), link(wheel), QStringLiteral("state-link")) +
           row(QStringLiteral("Identity"),
               FilterWheel::isIdentity(identity)
                   ? QStringLiteral("wheel ") + identity
                   : QStringLiteral("not known: the wheel is asked when it connects"),
               QStringLiteral("state-identity"));
}

// The display shows the filter in place, as the panel's does.
QString SetupPages::stateSection() const {
    const FilterWheel::State wheel = m_wheel.state();
    const QString display = wheel.connected ? text(wheel.slotName()) : QStringLiteral("VEK");
    QString names;
    for (const QString& name : wheel.names)
        names +=
            QStringLiteral("<li>") + text(FilterWheel::shownName(name)) + QStringLiteral("</li>");
    // The id "state" is the one the page's refresh script looks for; renaming it here alone would
    // stop the updates.
    return QStringLiteral("<section id=\"state\" aria-live=\"polite\"><h2>The wheel now</h2>"
                          "<p class=\"dro\" aria-label=\"Display\">%1</p><dl>%2</dl>"
                          "<h2>Its names</h2><ol id=\"names\">%3</ol></section>")
        .arg(display, stateRows(wheel), names);
}

// Shows the offsets of the identity asked for, which need not be the wheel now connected. The form
// carries that identity and the offsets as shown in hidden fields, so that changeOffsets stores
// them under the right letter and can pass on what the user saw.
QString SetupPages::offsetsSection(const QString& identity) {
    QString wheels;
    for (const QChar letter : Identities)
        wheels += QStringLiteral("<a href=\"%1?wheel=%2\"%3>%2</a>")
                      .arg(DevicePath, QString(letter),
                           letter == identity.at(0) ? QStringLiteral(" aria-current=\"page\"")
                                                    : QString());
    // One read of the file gives both the offsets and what is wrong with it.
    const FilterWheel::Offsets offsets = m_wheel.offsetsOf(identity);
    const FilterWheel::State wheel = m_wheel.state();
    // Must follow offsetsOf: keptWhere reports what the last read of the file found, and called
    // earlier it would speak of an older read.
    QString notes = keptWhere();
    if (!FilterWheel::isIdentity(wheel.identity))
        notes += QStringLiteral("<p>The wheel has not said its identity yet: FocusOffsets "
                                "answers zeros until it has (it is asked when the wheel "
                                "connects).</p>");
    // The names belong to the filter set on the wheel. When the offsets of B are shown while the
    // wheel is A, the labels say just "Offset of filter 1", since A's names would be wrong for B.
    const bool inPlace = identity == wheel.identity;
    QString fields;
    for (int i = 0; i < FilterWheel::SlotCount; ++i) {
        const QString name = FilterWheel::shownName(wheel.names.value(i));
        const QString label =
            QStringLiteral("Offset of filter %1").arg(i + 1) +
            (inPlace && !name.isEmpty() ? QStringLiteral(" (") + text(name) + u')' : QString());
        fields += field(QStringLiteral("offset%1").arg(i + 1), label,
                        QStringLiteral("type=\"number\" inputmode=\"numeric\" min=\"%1\" "
                                       "max=\"%2\" step=\"1\" required value=\"%3\"")
                            .arg(FilterWheel::LowestOffset)
                            .arg(FilterWheel::HighestOffset)
                            .arg(offsets[i]));
    }
    // novalidate stops the browser from enforcing min, max and required, so a bad entry reaches
    // changeOffsets and is answered with its message.
    return QStringLiteral(
               "<section id=\"offsets\"><h2>Focus offsets of wheel %1</h2><p>In whole focuser "
               "steps from %2 to %3, one for each filter; imaging programs read them as "
               "FocusOffsets. Each wheel identity (filter set) keeps its own.</p>"
               "<p class=\"wheels\">Wheel: %4</p>%5<form method=\"post\" action=\"%6\" "
               "novalidate><input type=\"hidden\" name=\"change\" value=\"offsets\">"
               "<input type=\"hidden\" name=\"wheel\" value=\"%1\">"
               "<input type=\"hidden\" name=\"shown\" value=\"%7\">%8"
               "<button type=\"submit\">Store the focus offsets of wheel %1</button></form>"
               "</section>")
        .arg(identity, QString::number(FilterWheel::LowestOffset),
             QString::number(FilterWheel::HighestOffset), wheels, notes, DevicePath,
             numberList(offsets), fields);
}

// Each name the form shows goes back with it as it was shown, so that a store from a page
// whose names were changed elsewhere since is refused rather than putting them back.
QString SetupPages::namesSection() const {
    const FilterWheel::State wheel = m_wheel.state();
    const bool connected = wheel.connected;
    // Without a connection the inputs and the button are all disabled. Browsers do not send
    // disabled fields, and changeNames refuses a form that lacks a name.
    const QString disabled = connected ? QString() : QStringLiteral(" disabled");
    QString fields;
    for (int i = 0; i < FilterWheel::SlotCount; ++i) {
        // The same escaped text fills the visible field and its hidden "shown" twin. It is escaped
        // as an attribute, which keeps the characters as they are; text would turn control
        // characters into \xNN, and namesChangedSince would then see a change where there was
        // none.
        const QString shown = attribute(FilterWheel::shownName(wheel.names.value(i)));
        fields += field(
            QStringLiteral("name%1").arg(i + 1), QStringLiteral("Name of filter %1").arg(i + 1),
            QStringLiteral("type=\"text\" maxlength=\"%1\" autocapitalize=\"characters\" "
                           "autocomplete=\"off\" spellcheck=\"false\" value=\"%2\"%3")
                .arg(QString::number(FilterWheel::NameLength), shown, disabled));
        fields += QStringLiteral("<input type=\"hidden\" name=\"shown%1\" value=\"%2\">")
                      .arg(QString::number(i + 1), shown);
    }
    const QString note = connected ? QString()
                                   : QStringLiteral("<p class=\"warn\">Connect the wheel to "
                                                    "rename its filters.</p>");
    return QStringLiteral(
               "<section id=\"rename\"><h2>Rename the filters</h2><p>Stored on the wheel as the "
               "panel's Send Filter Data stores them: in capitals, up to %1 characters of the "
               "wheel's character set each. The wheel then homes, and its names are read back."
               "</p>%2<form method=\"post\" action=\"%3\"><input type=\"hidden\" name=\"change\" "
               "value=\"names\">%4<button type=\"submit\"%5>Store the names on the wheel</button>"
               "</form></section>")
        .arg(QString::number(FilterWheel::NameLength), note, DevicePath, fields, disabled);
}

// Tells three cases apart: no place to keep offsets, a file with a problem, and a file in order.
// An empty offsetsKept means the first, which changeOffsets refuses on the same test.
QString SetupPages::keptWhere() const {
    if (m_wheel.offsetsKept().isEmpty())
        return QStringLiteral("<p class=\"warn\">This server keeps no focus offsets: "
                              "FocusOffsets answers zeros.</p>");
    const QString kept =
        QStringLiteral("<p>Kept in ") + text(m_wheel.offsetsKept()) + QStringLiteral(".</p>");
    if (const QString problem = m_wheel.offsetsProblem(); !problem.isEmpty())
        return kept + QStringLiteral("<p class=\"warn\">") + text(problem) +
               QStringLiteral(". It is kept as it is, and no change is written to it.</p>");
    return kept;
}

// Checks everything before it calls storeOffsets, so a single bad field leaves all the offsets as
// they were. Each return goes through told, so refusals and successes are both logged.
SetupPages::Outcome SetupPages::changeOffsets(const Form& form) {
    if (m_wheel.offsetsKept().isEmpty())
        return told({409, QStringLiteral("Nothing was changed: this server keeps no focus "
                                         "offsets.")},
                    QStringLiteral("focus offsets"));
    // Taken straight from the form with no fallback: a missing or wrong letter must not send the
    // offsets to whichever wheel happens to be connected.
    const QString identity = form.value(QStringLiteral("wheel"));
    if (!FilterWheel::isIdentity(identity))
        return told({400, QStringLiteral("Nothing was changed: the form names no wheel A to E.")},
                    QStringLiteral("focus offsets"));
    FilterWheel::Offsets offsets{};
    for (int i = 0; i < FilterWheel::SlotCount; ++i) {
        // A field the form lacks gives an empty string, which parseOffset rejects, so a missing
        // offset is refused and not taken as 0. The message quotes at most 40 characters of what
        // was typed, to keep the page and the log short.
        const QString typed = form.value(QStringLiteral("offset%1").arg(i + 1));
        const std::optional<int> value = parseOffset(typed);
        if (!value)
            return told(
                {400,
                 QStringLiteral("Nothing was changed: the offset of filter %1 must "
                                "be a whole number of steps from %2 to %3; '%4' is "
                                "not.")
                     .arg(QString::number(i + 1), QString::number(FilterWheel::LowestOffset),
                          QString::number(FilterWheel::HighestOffset), printable(typed.left(40)))},
                QStringLiteral("focus offsets"));
        offsets[i] = *value;
    }
    // Stays empty when the form has no "shown" field, as from a script that did not read the page
    // first.
    std::optional<FilterWheel::Offsets> shown;
    if (form.contains(QStringLiteral("shown")))
        shown = parseShown(form.value(QStringLiteral("shown")));
    const FilterWheel::Result stored = m_wheel.storeOffsets(identity, offsets, shown);
    return told({statusOf(stored.status), stored.text}, QStringLiteral("focus offsets"));
}

// Every name is checked, and all five must be there, before anything is sent: a field the form
// lacks is no name, not a blank one. A form that says what it showed is refused when the wheel
// holds other names now, or is storing some. What the wheel is to hold goes to stored.
SetupPages::Outcome SetupPages::changeNames(const Form& form, QStringList* stored) {
    QStringList names;
    for (int i = 1; i <= FilterWheel::SlotCount; ++i) {
        const QString field = QStringLiteral("name%1").arg(i);
        if (!form.contains(field))
            return told({400, QStringLiteral("Nothing was changed: the form lacks the name of "
                                             "filter %1.")
                                  .arg(i)},
                        QStringLiteral("names"));
        const QString typed = form.value(field);
        const FilterWheel::NameCheck check = FilterWheel::checkName(typed);
        if (!check.ok())
            return told({400, QStringLiteral("Nothing was changed: the name of filter %1 cannot "
                                             "be stored: %2.")
                                  .arg(QString::number(i), check.refusal)},
                        QStringLiteral("names"));
        names.append(typed);
        // Collects the names in the form the wheel will hold them, for the messages, while
        // storeNames gets them as typed. A refusal further on leaves this list partly filled, so
        // the caller may use it only when the outcome is done.
        stored->append(FilterWheel::shownName(check.stored));
    }
    // Comes after the name checks and right before the store, so the comparison is made with the
    // names the wheel holds at that moment.
    if (const std::optional<QString> changed = namesChangedSince(form))
        return told({statusOf(FilterWheel::Status::ChangedElsewhere),
                     QStringLiteral("Nothing was changed: ") + *changed},
                    QStringLiteral("names"));
    const FilterWheel::Result result = m_wheel.storeNames(names);
    if (!result.ok())
        return told(
            {statusOf(result.status), QStringLiteral("Nothing was changed: ") + result.text},
            QStringLiteral("names"));
    // Returned without told, unlike the refusals above: post, storeEnded or storeNotEnded logs the
    // success, and telling it here too would log one change twice.
    return {200, QStringLiteral("Names sent to the wheel: %1. It homes, and its names are read "
                                "back.")
                     .arg(stored->join(QStringLiteral(", ")))};
}

// Only a form that says what it showed (the page's own) is held to it: a script may store
// names without reading them first.
std::optional<QString> SetupPages::namesChangedSince(const Form& form) const {
    const FilterWheel::State wheel = m_wheel.state();
    QStringList changed;
    for (int i = 1; i <= FilterWheel::SlotCount; ++i) {
        const QString field = QStringLiteral("shown%1").arg(i);
        // One missing field is enough to let the form through, even if an earlier name differed,
        // and it skips the storing test below as well.
        if (!form.contains(field))
            return std::nullopt;
        const QString held = FilterWheel::shownName(wheel.names.value(i - 1));
        // Compares the name as it was shown with the name as it would be shown now. If shown2 is
        // RED and the wheel now holds HA, the list gets: filter 2 is "HA" now.
        if (form.value(field) != held)
            changed.append(QStringLiteral("filter %1 is \"%2\" now").arg(i).arg(printable(held)));
    }
    // Tested before the differences, because names being stored are about to change again and a
    // list of them would soon be out of date.
    if (wheel.storing)
        return QStringLiteral("names are being stored on the wheel from elsewhere. Load the page "
                              "again once they are, to see them.");
    if (!changed.isEmpty())
        return QStringLiteral("the wheel's names were changed elsewhere since this page showed "
                              "them (%1). The form shows them now: make the change again there.")
            .arg(changed.join(QStringLiteral(", ")));
    return std::nullopt;
}

// The log hears of every change made from a page, and of every one refused.
SetupPages::Outcome SetupPages::told(const Outcome& outcome, const QString& what) {
    if (outcome.done())
        m_wheel.tell(FilterWheel::Severity::Information,
                     QStringLiteral("Setup page: ") + outcome.text);
    else
        m_wheel.refused(
            QStringLiteral("Setup page: change of the %1 refused: %2").arg(what, outcome.text));
    return outcome;
}
