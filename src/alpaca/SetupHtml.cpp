/*
 * Builds the HTML frame of the setup pages and the security policy to send with them. text() and
 * attribute() make strings fit for markup, document() wraps a finished body with the style and, if
 * asked, the refresh script, and contentSecurityPolicy() names both by their hashes. Page and
 * policy belong together: the browser applies the inline style and runs the script only while
 * their text matches the hashes.
 */
#include "SetupHtml.h"

#include "Version.h"

#include <QCryptographicHash>

namespace setuphtml {

namespace {

// The panel's own look: its grey face, heavy black lettering, the red lamp and the dark red
// display; large targets and one column on a phone.
const QString Style = QStringLiteral(
    "body{margin:0;background:#d4d0c8;color:#000;"
    "font:17px/1.45 Inter,'Liberation Sans',Arial,sans-serif}"
    "main{max-width:40rem;margin:0 auto;padding:.75rem 1rem 2rem}"
    "header{text-align:center;margin:.5rem 0 1rem}"
    ".mark{font:900 2.6rem/1 Inter,'Arial Black',sans-serif;margin:0;letter-spacing:.04em}"
    ".sub{font-weight:700;font-size:.85rem;margin:.1rem 0 0}"
    "h1{font-size:1.3rem;margin:.6rem 0}"
    "h2{font-size:1.05rem;margin:1.4rem 0 .5rem;border-bottom:2px solid #000}"
    ".dro{display:inline-block;background:#3c0000;color:#ff2a1a;min-width:9ch;"
    "font:700 1.25rem/1 'DejaVu Sans Mono',monospace;letter-spacing:.3em;"
    "padding:.35rem .6rem;border:2px inset #800;white-space:pre}"
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:.3rem .9rem;margin:0}"
    "dt{font-weight:700}dd{margin:0;overflow-wrap:anywhere}"
    ".lamp{display:inline-block;width:.8em;height:.8em;border-radius:50%;background:#000;"
    "vertical-align:-.05em;margin-right:.35em}.lamp.on{background:#f00}"
    ".warn{color:#a00000;font-weight:700}"
    "ol{margin:0;padding-left:1.6rem}"
    "form{display:grid;gap:.55rem}"
    ".field{display:grid;grid-template-columns:minmax(9rem,1fr) 11rem;align-items:center;"
    "gap:.7rem}"
    "input{font:inherit;padding:.4rem;border:2px inset #fff;background:#fff;min-width:0}"
    "input:disabled{background:#e8e6e0;color:#555}"
    "button{font:inherit;font-weight:700;padding:.5rem 1.1rem;min-height:2.75rem;"
    "background:#d4d0c8;border:2px outset #fff;justify-self:start}"
    "nav a,.wheels a{display:inline-block;padding:.4rem .6rem;font-weight:700;color:#000}"
    ".wheels a[aria-current]{background:#000;color:#fff;text-decoration:none}"
    "#outcome{padding:.5rem .7rem;border:2px solid;font-weight:700}"
    ".done{border-color:#060;color:#060}.refused{border-color:#a00000;color:#a00000}"
    "@media (max-width:32rem){.field,dl{grid-template-columns:1fr}dd{margin-bottom:.35rem}}");

// Fetches the page itself and takes its state section: no markup is made here, so nothing
// the wheel holds can become markup either.
const QString Refresh = QStringLiteral(
    "setInterval(function(){fetch(location.pathname,{cache:'no-store'})"
    ".then(function(r){return r.text()}).then(function(t){"
    "var s=new DOMParser().parseFromString(t,'text/html').getElementById('state'),"
    "o=document.getElementById('state');"
    "if(s&&o)o.replaceWith(document.importNode(s,true))}).catch(function(){})},2000);");

// Gives a hash source in the policy's syntax, single quotes included. The digest is taken over
// UTF-8 because document() declares that charset, and the browser hashes the element's text in it.
QByteArray hashSource(const QString& code) {
    return "'sha256-" +
           QCryptographicHash::hash(code.toUtf8(), QCryptographicHash::Sha256).toBase64() + "'";
}

QString withoutNul(QString raw) {
    return raw.replace(QChar(0), QChar(0xFFFD));
}

} // namespace

// For text between tags. Control characters are spelled out, so that they can be seen: a tab
// becomes \x09 and U+0085 becomes \x85, while the blank (0x20) and the no-break space (0xa0) stay
// as they are.
QString text(const QString& raw) {
    QString shown;
    for (const QChar c : raw) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            shown += QStringLiteral("\\x%1").arg(u, 2, 16, QChar(u'0'));
        else
            shown += c;
    }
    // Escaping comes last and covers the whole string; the \x spellings hold nothing that it would
    // alter.
    return shown.toHtmlEscaped();
}

// Unlike text(), this keeps control characters other than NUL, so that a form field holds the
// value itself and not a spelling of it. toHtmlEscaped() leaves single quotes alone, so the
// attribute must be written in double quotes.
QString attribute(const QString& raw) {
    return withoutNul(raw).toHtmlEscaped();
}

QString document(const QString& title, const QString& body, bool refresh) {
    // The arguments go in together, in one pass, so a "%1" inside the body or the title stays as
    // it is; chained arg() calls would fill it in. Only the title is escaped here: the body must
    // come as finished markup. Style and Refresh stand directly between their tags, as even one
    // added blank would change the hash.
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                          "<title>%1</title><style>%2</style></head><body><main>"
                          "<header><p class=\"mark\">VEK</p>"
                          "<p class=\"sub\">Solvane Filter Wheel</p></header>%3"
                          "<footer><p>VEK Controller %4</p></footer></main>%5</body></html>\n")
        .arg(text(title), Style, body, QLatin1String(version::Text),
             refresh ? QStringLiteral("<script>") + Refresh + QStringLiteral("</script>")
                     : QString());
}

// With hashes and no 'unsafe-inline', style attributes and inline event handlers in a body are
// blocked too. connect-src 'self' is what lets the refresh script fetch its page. form-action,
// frame-ancestors and base-uri are spelled out because default-src does not cover them.
QByteArray contentSecurityPolicy() {
    return "default-src 'none'; style-src " + hashSource(Style) + "; script-src " +
           hashSource(Refresh) +
           "; connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
}

} // namespace setuphtml
