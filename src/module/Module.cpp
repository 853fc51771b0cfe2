#include "alpaca/Row.h"
#include "face/FilterWheel.h"
#include "indi/Row.h"
#include "module/Entry.h"
#include "module/Row.h"
#include "webhost/WebHost.h"
#include "webpanel/Row.h"

#include <memory>
#include <type_traits>
#include <vector>

// The module's entry and its table of front-ends. Each front-end is a folder of its own,
// written against the wheel's face alone, which exports one row; nothing here knows more of
// it than its row.

namespace {

using frontend::Hosting;
using frontend::Row;
using frontend::Served;

// Every front-end of the module, in the order they are served: one whose pages list where the
// others serve after those (Alpaca's setup pages show INDI's address), and one that joins the
// web host after one that starts it (the live panel after Alpaca).
const std::vector<Row>& rows() {
    static const std::vector<Row> all{indi::row(), alpaca::row(), webpanel::row()};
    return all;
}

// Everything served, for the rest of the run. The web host goes last: its sites go with their
// front-ends.
class Serving : public QObject {
public:
    ~Serving() override { fronts.clear(); }

    std::unique_ptr<WebHost> web;
    std::vector<std::unique_ptr<QObject>> fronts;
};

Hosting hostingOf(const Row& row, const networkmodule::Request& request) {
    Hosting hosting;
    hosting.name = QString::fromLatin1(row.name);
    hosting.section = QString::fromLatin1(row.section);
    hosting.settings = request.sections.value(hosting.section);
    hosting.settingsPath = request.settingsPath;
    if (const auto listen = request.listen.constFind(hosting.section);
        listen != request.listen.constEnd())
        hosting.listen = *listen;
    hosting.standardStreams = request.standardStreams == hosting.section;
    hosting.uniqueIdSeed = request.uniqueIdSeed;
    hosting.portMap = request.portMap;
    hosting.inputEnded = request.inputEnded;
    return hosting;
}

} // namespace

extern "C" Q_DECL_EXPORT int vekFaceVersion() {
    static_assert(std::is_same_v<decltype(&vekFaceVersion), networkmodule::FaceVersion>);
    return FilterWheel::Version;
}

extern "C" Q_DECL_EXPORT QObject* vekServe(FilterWheel& wheel,
                                           const networkmodule::Request& request,
                                           std::vector<networkmodule::Report>* reports) {
    static_assert(std::is_same_v<decltype(&vekServe), networkmodule::Serve>);
    auto serving = std::make_unique<Serving>();
    QStringList alsoServed;
    for (const Row& row : rows()) {
        Hosting hosting = hostingOf(row, request);
        hosting.alsoServed = alsoServed;
        if (row.web) {
            if (!serving->web)
                serving->web = std::make_unique<WebHost>();
            hosting.web = serving->web.get();
        }
        Served served;
        row.serve(wheel, hosting, served);
        if (!served.server && served.error.isEmpty() && served.warnings.isEmpty())
            continue; // not asked for
        reports->push_back(
            {served.server ? served.said : QString(), served.error, served.warnings, served.uses});
        if (!served.line.isEmpty())
            alsoServed.append(served.line);
        if (served.server)
            serving->fronts.push_back(std::move(served.server));
    }
    if (serving->web && !serving->web->isListening())
        serving->web.reset();
    return serving->fronts.empty() ? nullptr : serving.release();
}
