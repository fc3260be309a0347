/*
 * Builds one self-contained HTML page from the merged roll-outs. rolloutPageHtml makes a
 * PageWriter, and its page() writes the head and then, for each Rollout, a section of facts,
 * totals, shops needing action, a timeline, rows changed by table and by code, and a table of
 * every shop, all appended to one string in that order. The outcome table kStyles fixes the
 * display order, words, meanings and colours of outcomes, and styleText turns it into CSS classes.
 * The CSS and script are inlined and allowed by a Content-Security-Policy that names their SHA-256
 * hashes. Report text goes through htmlText, or through jsonInScript for the shop data that the
 * script reads to build, sort and filter its table.
 */
#include "RolloutReportPage.h"

#include "RolloutNextStep.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The page's own style. The outcomes' colours are added after it (rolloutOutcomeStyles).
const char *const kStyle = R"css(
:root{--text:#1f2328;--muted:#57606a;--line:#d0d7de;--pale:#f6f8fa;--focus:#0550ae}
*{box-sizing:border-box}
html{font:15px/1.45 system-ui,-apple-system,"Segoe UI","Open Sans","DejaVu Sans",sans-serif;color:var(--text);background:#fff}
body{margin:0 auto;max-width:1200px;padding:0 20px 40px}
a{color:#0550ae}
.skip{position:absolute;left:-9999px;top:0;background:#fff;padding:6px 10px;border:2px solid var(--focus)}
.skip:focus{left:10px;top:10px;z-index:10}
:focus-visible{outline:3px solid var(--focus);outline-offset:2px}
header.page{border-bottom:1px solid var(--line);margin-bottom:8px}
header.page h1{font-size:1.6rem;margin:18px 0 2px}
header.page p{margin:0 0 12px;color:var(--muted)}
h2{font-size:1.35rem;margin:26px 0 8px}
h3{font-size:1.12rem;margin:26px 0 8px;border-bottom:1px solid var(--line);padding-bottom:4px}
.facts{display:grid;grid-template-columns:max-content 1fr;gap:2px 16px;margin:0}
.facts dt{color:var(--muted)}
.facts dd{margin:0;overflow-wrap:anywhere}
code,.mono{font-family:"DejaVu Sans Mono",Menlo,Consolas,monospace;font-size:.9em}
.totals-line{font-size:1.05rem;margin:4px 0 10px}
ul.big{list-style:none;padding:0;margin:0 0 10px;display:flex;flex-wrap:wrap;gap:8px}
ul.big li{border:1px solid var(--line);border-radius:6px;padding:6px 12px 8px;min-width:104px;border-top-width:6px}
ul.big li.zero{color:var(--muted);border-top-color:var(--line)}
ul.big .n{display:block;font-size:2rem;font-weight:700;line-height:1.2}
ul.big .w{display:block}
.swatch{display:inline-block;width:.9em;height:.9em;border-radius:2px;vertical-align:-1px;margin-right:5px}
svg.bar{display:block;width:100%;height:30px;margin:6px 0}
svg.bar rect{stroke:#fff;stroke-width:2px}
.legend{color:var(--muted);font-size:.92rem}
.legend span{margin-right:14px;white-space:nowrap}
table{border-collapse:collapse;width:100%}
th,td{border-bottom:1px solid var(--line);padding:4px 8px;text-align:left;vertical-align:top}
th{background:var(--pale);font-weight:600}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums}
.badge{display:inline-block;color:#fff;border-radius:4px;padding:0 7px;font-weight:600;font-size:.9rem;white-space:nowrap}
svg.groupbar{width:220px;height:14px;display:block}
svg.groupbar rect{stroke:#fff;stroke-width:1px}
.ok{border-left:6px solid #1b7837;padding:6px 12px;background:var(--pale)}
ol.needs{padding-left:0;list-style:none;margin:0}
ol.needs li{border:1px solid var(--line);border-left-width:6px;border-radius:6px;padding:8px 12px;margin:0 0 10px;break-inside:avoid}
ol.needs h4{margin:0 0 4px;font-size:1rem;overflow-wrap:anywhere}
ol.needs p{margin:2px 0}
.label{color:var(--muted)}
.cmd{display:flex;gap:8px;align-items:flex-start;margin:6px 0}
.cmd pre{flex:1;margin:0;padding:6px 10px;background:var(--pale);border:1px solid var(--line);border-radius:4px;white-space:pre-wrap;overflow-wrap:anywhere}
button{font:inherit;cursor:pointer}
button.copy{padding:4px 12px;border:1px solid #8c959f;border-radius:4px;background:#fff;color:var(--text)}
button.copy:hover{background:var(--pale)}
.copied{color:#1b7837;font-size:.9rem;min-width:5em}
figure{margin:0}
svg.timeline{width:100%;height:auto;display:block;border:1px solid var(--line);background:#fff}
svg.timeline text{font-size:12px;fill:var(--text)}
svg.timeline .axis{stroke:#8c959f;stroke-width:1}
svg.timeline .grid{stroke:#eaeef2;stroke-width:1}
svg.timeline .at{stroke:#0550ae;stroke-width:2;stroke-dasharray:6 4}
svg.timeline .notafter{stroke:#a50026;stroke-width:2;stroke-dasharray:2 3}
.filter{display:flex;gap:12px;align-items:center;flex-wrap:wrap;margin:6px 0 10px}
.filter input{font:inherit;padding:5px 8px;min-width:320px;border:1px solid #8c959f;border-radius:4px}
table.shops{font-size:.9rem;width:max-content;min-width:100%}
table.shops td.db{min-width:14em;max-width:26em}
table.shops td.path{min-width:12em;max-width:22em}
table.shops td.msg{min-width:18em;max-width:34em}
table.shops td.time{white-space:nowrap}
table.shops th button{all:unset;cursor:pointer;display:block;width:100%}
table.shops th button:focus-visible{outline:3px solid var(--focus)}
table.shops th[aria-sort=ascending] button::after{content:" \25B2"}
table.shops th[aria-sort=descending] button::after{content:" \25BC"}
table.shops td.path,table.shops td.msg{overflow-wrap:anywhere}
table.shops td.db{overflow-wrap:anywhere;font-weight:600}
.wrap{overflow-x:auto}
.visually-hidden{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
footer{margin-top:30px;color:var(--muted);font-size:.9rem}
.part-timeline,.part-changes,.part-shops{content-visibility:auto;contain-intrinsic-size:auto 900px}
ol.needs li{content-visibility:auto;contain-intrinsic-size:auto 150px}
@media print{
 .part-timeline,.part-changes,.part-shops,ol.needs li{content-visibility:visible}
 html{font-size:11px}
 body{max-width:none;padding:0}
 .skip,.filter,button.copy,.copied,noscript{display:none!important}
 section.rollout{display:flex;flex-direction:column}
 .part-facts{order:1}.part-totals{order:2}.part-needs{order:3}.part-shops{order:4;break-before:page}
 .part-timeline{order:5;break-before:page}.part-changes{order:6}
 section.rollout+section.rollout{break-before:page}
 .badge,.swatch,svg{print-color-adjust:exact;-webkit-print-color-adjust:exact}
 .cmd pre{white-space:pre-wrap}
 .wrap{overflow:visible}
 table.shops{width:100%;min-width:0;font-size:9px}
 table.shops td.db,table.shops td.path,table.shops td.msg{min-width:0;max-width:none}
 table.shops td.time{white-space:normal}
 table.shops tr{break-inside:avoid}
 table.shops thead{display:table-header-group}
 a{color:inherit;text-decoration:none}
}
)css";

// The page's own script: the table of every shop, built from the page's data with textContent,
// sorted by a column's button, filtered as one types; the copy buttons.
const char *const kScript = R"js(
(function () {
  'use strict';
  function cellText(v) { return v === null || v === undefined ? '' : String(v); }
  function setupTable(section) {
    var data = JSON.parse(section.querySelector('script.shop-data').textContent);
    var table = section.querySelector('table.shops');
    var tbody = table.tBodies[0];
    var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
    var cols = heads.map(function (th) {
      return { show: +th.dataset.show, key: +th.dataset.key, type: th.dataset.type };
    });
    var rows = data.map(function (d) {
      var tr = document.createElement('tr');
      var words = [];
      cols.forEach(function (c) {
        var td = document.createElement('td');
        var v = d[c.show];
        if (c.type === 'outcome') {
          var b = document.createElement('span');
          b.className = 'badge o-' + v;
          b.textContent = d[17];
          td.appendChild(b);
          words.push(d[17]);
        } else {
          td.textContent = cellText(v);
          words.push(cellText(v));
        }
        td.className = c.type === 'num' ? 'num' : c.type;
        tr.appendChild(td);
      });
      tr.dataset.database = d[0];
      return { tr: tr, d: d, text: words.join('\u0001').toLowerCase() };
    });
    var fragment = document.createDocumentFragment();
    rows.forEach(function (r) { fragment.appendChild(r.tr); });
    tbody.appendChild(fragment);
    var input = section.querySelector('input.shop-filter');
    var count = section.querySelector('.shop-count');
    function showCount(shown) {
      count.textContent = shown === rows.length ? 'Showing all ' + rows.length + ' shops.'
        : 'Showing ' + shown + ' of ' + rows.length + ' shops.';
    }
    function filter() {
      var q = input.value.trim().toLowerCase();
      var shown = 0;
      rows.forEach(function (r) {
        var hide = q !== '' && r.text.indexOf(q) < 0;
        r.tr.hidden = hide;
        if (!hide) shown++;
      });
      showCount(shown);
    }
    input.addEventListener('input', filter);
    showCount(rows.length);
    var sortedBy = -1, ascending = true;
    heads.forEach(function (th, i) {
      th.querySelector('button').addEventListener('click', function () {
        ascending = sortedBy === i ? !ascending : true;
        sortedBy = i;
        var c = cols[i];
        var numeric = c.type === 'num' || c.key >= 14;
        var sorted = rows.slice().sort(function (a, b) {
          var x = a.d[c.key], y = b.d[c.key], r;
          if (numeric) { r = (x === null ? -Infinity : x) - (y === null ? -Infinity : y); }
          else { r = cellText(x).localeCompare(cellText(y), undefined, { numeric: true, sensitivity: 'base' }); }
          if (r === 0) r = cellText(a.d[0]).localeCompare(cellText(b.d[0]));
          return ascending ? r : -r;
        });
        var f = document.createDocumentFragment();
        sorted.forEach(function (r) { f.appendChild(r.tr); });
        tbody.appendChild(f);
        heads.forEach(function (h, j) {
          h.setAttribute('aria-sort', j === i ? (ascending ? 'ascending' : 'descending') : 'none');
        });
      });
    });
  }
  function setupCopy(button) {
    button.addEventListener('click', function () {
      var code = document.getElementById(button.dataset.copy);
      var note = button.parentNode.querySelector('.copied');
      var range = document.createRange();
      range.selectNodeContents(code);
      var selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      function said(text) { note.textContent = text; }
      if (navigator.clipboard && navigator.clipboard.writeText) {
        navigator.clipboard.writeText(code.textContent).then(function () { said('Copied.'); },
          function () { said('Selected: press Ctrl+C.'); });
      } else {
        said('Selected: press Ctrl+C.');
      }
    });
  }
  function start() {
    Array.prototype.forEach.call(document.querySelectorAll('section.part-shops'), setupTable);
    Array.prototype.forEach.call(document.querySelectorAll('button.copy'), setupCopy);
    document.documentElement.dataset.ready = 'true';
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
)js";

// One entry per outcome: the outcome's name as reports write it, the word shown, the colour, and a
// meaning used in tooltips and the legend. The entries follow the order of rolloutOutcomes(), and
// every loop over kStyles takes that order for tiles, bars, legends and badges. The last entry is
// also styleOf's fallback, so it must stay a real outcome.
const QList<RolloutOutcomeStyle> kStyles = {
    {"done", "done", "#1b7837", "changed as planned"},
    {"up-to-date", "up-to-date", "#2166ac", "every row held its target already: nothing written"},
    {"skipped", "skipped", "#5e6a71", "done in an earlier report this run resumed: not contacted"},
    {"dry-run", "dry-run", "#6a3d9a", "looked only: nothing written"},
    {"refused", "refused", "#b04a00", "the shop refused the change: nothing written"},
    {"backup-failed", "backup failed", "#a50026", "the backup failed: nothing written"},
    {"not-made", "not made", "#b3136f", "the change failed and was rolled back"},
    {"unreachable", "unreachable", "#7f4f0a", "the database could not be reached"},
    {"no-database", "no database", "#00665e", "the database file does not exist"},
    {"stopped", "stopped", "#44337a", "the run was stopped while the shop was under way: nothing of it is left"},
    {"cancelled", "cancelled", "#3d3d3d", "the run stopped before the shop was started"},
};

// Finds the entry by exact name with a linear search over the eleven entries. A name that no entry
// has gets the last entry, cancelled, so an unknown outcome is shown with that word and colour.
const RolloutOutcomeStyle &styleOf(const QString &outcome)
{
    for (const RolloutOutcomeStyle &s : kStyles)
        if (outcome == QLatin1String(s.outcome))
            return s;
    return kStyles.last();
}

// The word shown for an outcome: "backup-failed" gives "backup failed", and an unknown name gives
// the fallback's word.
QString wordOf(const QString &outcome)
{
    return QString::fromLatin1(styleOf(outcome).word);
}

// "done" -> "o-done": the outcomes' names are known words, never a report's text.
QString outcomeClass(const QString &outcome)
{
    // Built from the table's name rather than from the argument, so an unknown outcome becomes
    // "o-cancelled" and every class written here has a rule from styleText.
    return QStringLiteral("o-") + QString::fromLatin1(styleOf(outcome).outcome);
}

QString number(double v, int decimals = 0)
{
    // Fixed notation with the given decimals, used for SVG coordinates: number(123.456, 1) gives
    // "123.5". There is no grouping, so the result stays a valid attribute number.
    return QString::number(v, 'f', decimals);
}

QString grouped(qint64 n)
{
    // Groups the digits by thousands from the right. 1234567 has seven digits, so commas go in at
    // index 4 and then at 1, giving "1,234,567". The sign is taken off first and put back
    // afterwards, so -1500 gives "-1,500" and no comma follows the minus.
    QString digits = QString::number(std::llabs(n));
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

QString plural(qint64 n, const char *one, const char *many)
{
    // Only exactly one takes the singular: 0 gives "0 shops", 1 gives "1 shop" and 2500 gives
    // "2,500 shops".
    return QStringLiteral("%1 %2").arg(grouped(n), QString::fromLatin1(n == 1 ? one : many));
}

// A moment as the report wrote it, readable: "2023-01-01 00:00:05 +01:00".
QString momentShown(const QString &text, const QDateTime &t)
{
    // A time that did not parse is shown as the report's own text, which may be empty.
    if (!t.isValid())
        return text;
    // The offset is the QDateTime's own, so the wall time is shown as the report had it, not in
    // this machine's zone. An offset of 3600 s gives 60 minutes and "+01:00"; one of -9000 s gives
    // 150 minutes and "-02:30".
    const int offset = t.offsetFromUtc();
    const QString sign = offset < 0 ? QStringLiteral("-") : QStringLiteral("+");
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("%1 %2%3:%4")
        .arg(t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), sign)
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString durationShown(qint64 ms)
{
    // The sign is dropped, so callers that show a negative span must word the direction
    // themselves. 45000 ms gives "45 s", 125000 gives "2 min 5 s", and 3725000 gives "1 h 2 min",
    // because seconds are no longer shown past an hour.
    const qint64 s = std::llabs(ms) / 1000;
    QString text;
    if (s < 60)
        text = QStringLiteral("%1 s").arg(s);
    else if (s < 3600)
        text = QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    else
        text = QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s % 3600) / 60);
    return text;
}

QString codeShown(const std::optional<qint32> &code)
{
    return code ? QString::number(*code) : QStringLiteral("none");
}

QString sha256Base64(const QByteArray &bytes)
{
    // A CSP hash source is the Base64 of the raw SHA-256 digest of exactly the text between the
    // tags, and page() puts this value after 'sha256-'.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toBase64());
}

QString styleText()
{
    // The outcomes' colours are appended as classes after the base style rather than written as
    // style attributes, because a policy that allows styles only by hash also blocks inline style
    // attributes. For each outcome, .o-<name> colours badges and swatches, the big tiles' top
    // border and the needs list's left border, and it fills SVG rects.
    QString css = QString::fromUtf8(kStyle);
    for (const RolloutOutcomeStyle &s : kStyles) {
        const QString c = QString::fromLatin1(s.colour);
        const QString o = QString::fromLatin1(s.outcome);
        css += QStringLiteral(
                   ".o-%1.badge,.o-%1.swatch{background:%2}rect.o-%1{fill:%2}ul.big li.o-%1{border-top-color:%2}"
                   "ol.needs li.o-%1{border-left-color:%2}\n")
                   .arg(o, c);
    }
    return css;
}

// Writes the whole page into m_out in one pass. page() must be called once per writer, since m_out
// and the command counter are never reset. m_index is the roll-out being written and numbers every
// id in its section, so several roll-outs on one page get distinct ids.
class PageWriter {
public:
    // Keeps a reference to the options, so the writer must not outlive them; rolloutPageHtml uses
    // it only as a temporary.
    explicit PageWriter(const RolloutPageOptions &options) : m_options(options) {}

    QString page(const QList<Rollout> &rollouts)
    {
        // The CSS and script are hashed and then inserted unchanged, without escaping. The browser
        // compares the hash of the inserted text with the policy, so any byte changed after
        // hashing would leave the page unstyled or without its table.
        const QString css = styleText();
        const QString script = QString::fromUtf8(kScript);
        QString title = QStringLiteral("Roll-out report");
        // A single roll-out is named in the title. With several, the title stays plain and the
        // headings say "Selection n of m" instead.
        if (rollouts.size() == 1)
            title += QStringLiteral(": ") + rolloutName(rollouts.first());
        // Reserves room for a megabyte up front, so that appending many shops does not reallocate
        // often.
        m_out.reserve(1 << 20);
        // One multi-argument arg() fills all five places in a single pass, so a '%' in the CSS or
        // a "%1" in the made-by text is not substituted again. The policy forbids everything
        // except the hashed style, the hashed script and data: images, and it blocks base and form
        // targets.
        m_out +=
            QStringLiteral(
                "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
                "'sha256-%1'; script-src 'sha256-%2'; img-src data:; base-uri 'none'; form-action 'none'\">\n"
                "<meta name=\"generator\" content=\"%3\">\n<title>%4</title>\n<style>%5</style>\n</head>\n<body>\n")
                .arg(sha256Base64(css.toUtf8()), sha256Base64(script.toUtf8()), htmlText(m_options.madeBy),
                     htmlText(title), css);
        // Targets needs-0, the needs section of the first roll-out, which has tabindex -1 so that
        // focus can land on it.
        m_out += QStringLiteral("<a class=\"skip\" href=\"#needs-0\">Skip to the shops that need action</a>\n");
        m_out += QStringLiteral("<header class=\"page\"><h1>%1</h1><p>").arg(htmlText(title));
        QStringList sources;
        // Collects every roll-out's reports in order; an empty source stands for the run itself
        // and is named in words.
        for (const Rollout &r : rollouts)
            sources << sourcesShown(r);
        // The made time is passed with empty text, so an invalid time shows as nothing.
        m_out += htmlText(QStringLiteral("Made by %1 on %2 from %3: %4.")
                              .arg(m_options.madeBy, momentShown(QString(), m_options.made),
                                   sources.size() == 1 ? QStringLiteral("1 report")
                                                       : QStringLiteral("%1 reports").arg(sources.size()),
                                   sources.join(QStringLiteral(", "))));
        if (rollouts.size() > 1)
            m_out += htmlText(
                QStringLiteral(" The reports are of %1 selections, each shown on its own.").arg(rollouts.size()));
        m_out += QStringLiteral("</p></header>\n<main>\n");
        // Roll-outs are written in the order given, and each call sets m_index before its parts
        // use it.
        for (qsizetype i = 0; i < rollouts.size(); ++i)
            rollout(rollouts[i], int(i), int(rollouts.size()));
        m_out += QStringLiteral(
            "</main>\n<footer>Colours are those of the outcomes; every outcome is also said in its "
            "word. The table needs the page's own script; nothing on this page is fetched from "
            "outside it.</footer>\n<script>");
        m_out += script;
        m_out += QStringLiteral("</script>\n</body>\n</html>\n");
        return m_out;
    }

private:
    // An empty source is the run itself, which wrote no report file, so it is named in words
    // rather than left blank.
    static QStringList sourcesShown(const Rollout &r)
    {
        QStringList shown;
        for (const QString &s : r.sources)
            shown << (s.isEmpty() ? QStringLiteral("the run itself (no report file)") : s);
        return shown;
    }

    static QString rolloutName(const Rollout &r)
    {
        // Uses the file name of the first selection without its folder. When no selection is
        // named, it uses the first 12 characters of the selection's SHA-256.
        if (!r.selections.isEmpty())
            return QFileInfo(r.selections.first()).fileName();
        return QStringLiteral("selection %1").arg(r.selectionSha256.left(12));
    }

    void fact(const QString &term, const QString &text, bool mono = false)
    {
        // Both term and text are escaped; mono adds the monospace class, which is used for the
        // hash.
        m_out += QStringLiteral("<dt>%1</dt><dd%2>%3</dd>\n")
                     .arg(htmlText(term), mono ? QStringLiteral(" class=\"mono\"") : QString(), htmlText(text));
    }

    void rollout(const Rollout &r, int index, int count)
    {
        // Set before any part is written, because totals, needs, timeline, changes and shops all
        // put m_index into their ids.
        m_index = index;
        const QString id = QString::number(index);
        m_out +=
            QStringLiteral("<section class=\"rollout\" id=\"rollout-%1\" aria-labelledby=\"rollout-%1-h\">\n").arg(id);
        // The heading's id is rollout-<n>-h, which the section names in aria-labelledby.
        m_out +=
            QStringLiteral("<div class=\"part-facts\"><h2 id=\"rollout-%1-h\">%2%3</h2>\n<dl class=\"facts\">\n")
                .arg(id,
                     count > 1 ? htmlText(QStringLiteral("Selection %1 of %2: ").arg(index + 1).arg(count)) : QString(),
                     htmlText(rolloutName(r)));
        fact(QStringLiteral("Selection"),
             r.selections.isEmpty() ? QStringLiteral("(not named in the report)")
                                    : r.selections.join(QStringLiteral(", ")));
        fact(QStringLiteral("Selection SHA-256"), r.selectionSha256, true);
        // The target: the selection's recipe, and the codes the shops found for it (a code
        // described otherwise at some shop is listed apart).
        QMap<QPair<qint32, QString>, int> targets;
        for (const RolloutShop &s : r.shops) {
            if (!s.targetVatId)
                continue;
            // Counts shops per pair of code and description; a shop without its own description
            // takes the one its vatCodes give for the code. Three shops with code 5 described
            // "Standard" and one with "Std" give two entries: "VAT code 5 “Standard” at 3 shops;
            // VAT code 5 “Std” at 1 shop". They are listed in QMap order, by code and then by
            // description.
            ++targets[{*s.targetVatId,
                       s.targetDescription.isEmpty() ? s.vatCodes.value(*s.targetVatId) : s.targetDescription}];
        }
        QStringList found;
        for (auto it = targets.constBegin(); it != targets.constEnd(); ++it)
            found << QStringLiteral("VAT code %1%2 at %3")
                         .arg(it.key().first)
                         .arg(it.key().second.isEmpty() ? QString()
                                                        : QStringLiteral(" \u201c%1\u201d").arg(it.key().second),
                              plural(it.value(), "shop", "shops"));
        // The recipe named in the report comes first, and the codes the shops found follow it
        // after a colon.
        QString target = r.target.isEmpty() ? QStringLiteral("(not named in the report)") : r.target;
        if (!found.isEmpty())
            target += QStringLiteral(": ") + found.join(QStringLiteral("; "));
        fact(QStringLiteral("Target code"), target);
        if (r.dryRun)
            fact(QStringLiteral("Kind of run"), QStringLiteral("a dry run: nothing was written"));
        // Without a planned moment the text says the run went when started. With one, it shows the
        // parsed time with its offset, or the raw text when the time did not parse.
        fact(QStringLiteral("Planned moment"),
             r.atText.isEmpty() ? QStringLiteral("none (run when started)") : momentShown(r.atText, r.at));
        fact(QStringLiteral("Not after"),
             r.notAfterText.isEmpty() ? QStringLiteral("none") : momentShown(r.notAfterText, r.notAfter));
        const QDateTime first = r.firstStart();
        const QDateTime last = r.lastEnd();
        fact(QStringLiteral("First start"),
             first.isValid() ? momentShown(QString(), first) : QStringLiteral("no shop started"));
        fact(QStringLiteral("Last end"), last.isValid() ? momentShown(QString(), last) : QStringLiteral("-"));
        // "Took" is shown only when both ends are known; durationShown drops the sign.
        if (first.isValid() && last.isValid())
            fact(QStringLiteral("Took"), durationShown(first.msecsTo(last)));
        fact(QStringLiteral("Reports"), sourcesShown(r).join(QStringLiteral(", ")));
        m_out += QStringLiteral("</dl></div>\n");
        // The parts are written in this order. The print rules reorder them to facts, totals,
        // needs, shops, timeline and changes, and start the long parts on a new page.
        totals(r);
        needs(r);
        timeline(r);
        changes(r);
        shops(r);
        m_out += QStringLiteral("</section>\n");
    }

    // A stacked bar of counts: its segments in the outcomes' colours, its words in its label.
    QString bar(const QMap<QString, int> &counts, const char *cssClass, const QString &labelPrefix)
    {
        int total = 0;
        for (const int n : counts)
            total += n;
        QStringList words;
        QString rects;
        double x = 0;
        for (const RolloutOutcomeStyle &s : kStyles) {
            const int n = counts.value(QString::fromLatin1(s.outcome));
            if (n == 0)
                continue;
            words << QStringLiteral("%1 %2").arg(grouped(n), QString::fromLatin1(s.word));
            // Widths are per mille of the 1000-wide viewBox, which is stretched without keeping
            // its aspect. Done 3 and refused 1 give a total of 4, a done rect 750 wide at x 0 and
            // a refused rect 250 wide at x 750. std::max(1, total) keeps an empty map from
            // dividing by zero; then no rect is drawn.
            const double w = 1000.0 * n / std::max(1, total);
            rects += QStringLiteral(
                         "<rect class=\"o-%1\" x=\"%2\" y=\"0\" width=\"%3\" height=\"30\"><title>%4 %5</title></rect>")
                         .arg(QString::fromLatin1(s.outcome), number(x, 2), number(w, 2), grouped(n),
                              QString::fromLatin1(s.word));
            x += w;
        }
        // The bar has role img, so its counts go into aria-label in words for readers who cannot
        // see the colours. An empty map reads "no shop" after the prefix.
        const QString label =
            labelPrefix + (words.isEmpty() ? QStringLiteral("no shop") : words.join(QStringLiteral(", ")));
        return QStringLiteral(
                   "<svg class=\"%1\" viewBox=\"0 0 1000 30\" preserveAspectRatio=\"none\" role=\"img\" "
                   "aria-label=\"%2\">%3</svg>")
            .arg(QString::fromLatin1(cssClass), htmlText(label), rects);
    }

    void totals(const Rollout &r)
    {
        // The counts come from Rollout::totals, and every list below follows kStyles order rather
        // than the map's own order.
        const QMap<QString, int> counts = r.totals();
        m_out += QStringLiteral(
                     "<section class=\"part-totals\" aria-labelledby=\"totals-%1-h\"><h3 id=\"totals-%1-h\">"
                     "Totals by outcome</h3>\n")
                     .arg(m_index);
        // Gives words only for outcomes that have shops, such as "3 done, 1 refused".
        QStringList words;
        for (const RolloutOutcomeStyle &s : kStyles)
            if (const int n = counts.value(QString::fromLatin1(s.outcome)))
                words << QStringLiteral("%1 %2").arg(grouped(n), QString::fromLatin1(s.word));
        // Uses rolloutNeedsAction, the same test needs() lists by, so this count matches that
        // section's heading.
        int needing = 0;
        for (const RolloutShop &s : r.shops)
            needing += rolloutNeedsAction(s) ? 1 : 0;
        // The shop count is filled in its own arg() call first, and the three texts that follow go
        // in one call.
        m_out +=
            QStringLiteral("<p class=\"totals-line\" data-total=\"%1\"><strong>%2</strong>: %3. %4</p>\n")
                .arg(r.shops.size())
                .arg(htmlText(plural(r.shops.size(), "shop", "shops")),
                     htmlText(words.isEmpty() ? QStringLiteral("none") : words.join(QStringLiteral(", "))),
                     htmlText(needing == 0
                                  ? QStringLiteral("No shop needs action.")
                                  : QStringLiteral("%1 action.").arg(plural(needing, "shop needs", "shops need"))));
        m_out += QStringLiteral("<ul class=\"big\">\n");
        // Writes a tile for every outcome, including those with no shops, which get the class zero
        // so the style mutes them. data-outcome and data-count carry the name and the number
        // unformatted.
        for (const RolloutOutcomeStyle &s : kStyles) {
            const QString o = QString::fromLatin1(s.outcome);
            const int n = counts.value(o);
            m_out +=
                QStringLiteral(
                    "<li class=\"o-%1%2\" data-outcome=\"%1\" data-count=\"%3\" title=\"%4\"><span "
                    "class=\"n\">%5</span>"
                    "<span class=\"w\"><span class=\"swatch o-%1\" aria-hidden=\"true\"></span>%6</span></li>\n")
                    .arg(o, n == 0 ? QStringLiteral(" zero") : QString())
                    .arg(n)
                    .arg(htmlText(QString::fromLatin1(s.meaning)), grouped(n), htmlText(QString::fromLatin1(s.word)));
        }
        m_out += QStringLiteral("</ul>\n");
        m_out += bar(counts, "bar", QStringLiteral("All shops: "));
        m_out += QStringLiteral("<p class=\"legend\">");
        // The legend explains only the outcomes present, in table order.
        for (const RolloutOutcomeStyle &s : kStyles)
            if (counts.value(QString::fromLatin1(s.outcome)))
                m_out += QStringLiteral("<span><span class=\"swatch o-%1\" aria-hidden=\"true\"></span>%2: %3</span>")
                             .arg(QString::fromLatin1(s.outcome), htmlText(QString::fromLatin1(s.word)),
                                  htmlText(QString::fromLatin1(s.meaning)));
        m_out += QStringLiteral("</p>\n");
        if (!r.groups.isEmpty()) {
            m_out += QStringLiteral(
                "<div class=\"wrap\"><table class=\"groups\"><caption class=\"visually-hidden\">Totals "
                "by group</caption><thead><tr><th scope=\"col\">Group</th><th scope=\"col\" "
                "class=\"num\">Shops</th><th scope=\"col\">Outcomes</th><th scope=\"col\">Bar</th>"
                "</tr></thead><tbody>\n");
            // Lists the groups in the order first named, plus one empty-named row when some shop
            // has no group. That row is shown as "no group", and its totals are asked of
            // totalsOfGroup with the empty name.
            QStringList groups = r.groups;
            bool ungrouped = false;
            for (const RolloutShop &s : r.shops)
                ungrouped = ungrouped || s.group.isEmpty();
            if (ungrouped)
                groups << QString();
            for (const QString &g : std::as_const(groups)) {
                const QMap<QString, int> c = r.totalsOfGroup(g);
                // n is summed over kStyles outcomes only, so the Shops column counts only shops
                // whose outcome has an entry there.
                int n = 0;
                QStringList w;
                for (const RolloutOutcomeStyle &s : kStyles)
                    if (const int k = c.value(QString::fromLatin1(s.outcome))) {
                        n += k;
                        w << QStringLiteral("<span class=\"badge o-%1\">%2 %3</span>")
                                 .arg(QString::fromLatin1(s.outcome), grouped(k),
                                      htmlText(QString::fromLatin1(s.word)));
                    }
                // data-group holds the escaped name and is empty for the row without a group; each
                // row's bar scales to that group's own total.
                m_out += QStringLiteral(
                             "<tr data-group=\"%1\"><th scope=\"row\">%2</th><td class=\"num\">%3</td><td>%4</td><td>%5"
                             "</td></tr>\n")
                             .arg(htmlText(g), g.isEmpty() ? QStringLiteral("<em>no group</em>") : htmlText(g),
                                  grouped(n), w.join(QLatin1Char(' ')),
                                  bar(c, "groupbar",
                                      QStringLiteral("Group %1: ").arg(g.isEmpty() ? QStringLiteral("none") : g)));
            }
            m_out += QStringLiteral("</tbody></table></div>\n");
        }
        m_out += QStringLiteral("</section>\n");
    }

    QString command(const QString &text)
    {
        // Ids run cmd-<roll-out>-<count>, and the count keeps going across the whole page, so each
        // copy button's data-copy names exactly one code element. The script selects that
        // element's text and tries the clipboard, and otherwise asks for Ctrl+C.
        const QString id = QStringLiteral("cmd-%1-%2").arg(m_index).arg(m_commands++);
        return QStringLiteral(
                   "<div class=\"cmd\"><pre><code id=\"%1\">%2</code></pre><button type=\"button\" "
                   "class=\"copy\" data-copy=\"%1\" aria-label=\"Copy the command\">Copy</button><span "
                   "class=\"copied\" role=\"status\"></span></div>\n")
            .arg(id, htmlText(text));
    }

    void needs(const Rollout &r)
    {
        // Holds pointers into r.shops, which stay valid because the list lives only within this
        // call.
        QList<const RolloutShop *> list;
        for (const RolloutShop &s : r.shops)
            if (rolloutNeedsAction(s))
                list << &s;
        // The most serious first: by outcome in the order shown, then by name.
        const auto rank = [](const RolloutShop *s) {
            // The rank is the outcome's place in rolloutOutcomes(), and the sort puts the higher
            // place first, so a cancelled shop (place 10) comes before a refused one (place 4). A
            // shop read back wrong ranks -1, as does an outcome not in the list, so it comes after
            // all others. Equal ranks go by database name, and stable_sort keeps report order for
            // equal names.
            return s->checkFailed ? -1 : int(rolloutOutcomes().indexOf(s->outcome));
        };
        std::stable_sort(list.begin(), list.end(), [&](const RolloutShop *a, const RolloutShop *b) {
            return rank(a) != rank(b) ? rank(a) > rank(b) : a->database < b->database;
        });
        // tabindex -1 lets the skip link move focus here, and the heading counts the shops listed.
        m_out += QStringLiteral(
                     "<section class=\"part-needs\" id=\"needs-%1\" aria-labelledby=\"needs-%1-h\" tabindex=\"-1\">"
                     "<h3 id=\"needs-%1-h\">Needs action: %2</h3>\n")
                     .arg(m_index)
                     .arg(htmlText(plural(list.size(), "shop", "shops")));
        // When no shop needs action, the section closes here without offering a resume command.
        if (list.isEmpty()) {
            m_out += QStringLiteral(
                "<p class=\"ok\">No shop needs action: every shop ended done, up-to-date or skipped.</p>\n"
                "</section>\n");
            return;
        }
        // A single command for every shop left, from rolloutResumeCommand. An empty result means
        // there is none to offer, and nothing is written.
        const QString resume = rolloutResumeCommand(r);
        if (!resume.isEmpty()) {
            m_out += QStringLiteral(
                "<p>Every shop left to run, in one run (the shops the report says are done are "
                "skipped):</p>\n");
            m_out += command(resume);
        }
        m_out += QStringLiteral("<ol class=\"needs\">\n");
        // Each item shows the badge, with ", read back wrong" added when the check failed, the
        // database, and the group when it has one.
        for (const RolloutShop *s : std::as_const(list)) {
            m_out += QStringLiteral(
                         "<li class=\"%1\" data-database=\"%2\"><h4><span class=\"badge %1\">%3</span> %4%5</h4>\n")
                         .arg(outcomeClass(s->outcome), htmlText(s->database),
                              htmlText(wordOf(s->outcome)
                                       + (s->checkFailed ? QStringLiteral(", read back wrong") : QString())),
                              htmlText(s->database),
                              s->group.isEmpty() ? QString() : htmlText(QStringLiteral(" (group %1)").arg(s->group)));
            m_out +=
                QStringLiteral("<p><span class=\"label\">Cause:</span> %1</p>\n").arg(htmlText(rolloutCauseOf(*s)));
            m_out += QStringLiteral("<p><span class=\"label\">Next step:</span> %1</p>\n")
                         .arg(htmlText(rolloutNextStepOf(*s)));
            // A command for this shop alone, shown only when rolloutCommandOf gives one.
            const QString c = rolloutCommandOf(*s, r);
            if (!c.isEmpty())
                m_out += command(c);
            // Further facts are joined with semicolons, each only when there is something to say:
            // tries above one, an end time, an audit or backup path, and, for a shop named in
            // several reports, which report's row is shown.
            QStringList more;
            if (s->tries > 1)
                more << QStringLiteral("tried %1 times").arg(s->tries);
            if (!s->endedText.isEmpty())
                more << QStringLiteral("ended %1").arg(momentShown(s->endedText, s->ended));
            if (!s->audit.isEmpty())
                more << QStringLiteral("audit %1").arg(s->audit);
            if (!s->backup.isEmpty())
                more << QStringLiteral("backup %1").arg(s->backup);
            if (s->reports > 1)
                more << QStringLiteral("in %1 reports, shown as %2 left it").arg(s->reports).arg(s->source);
            if (!more.isEmpty())
                m_out += QStringLiteral("<p class=\"label\">%1</p>\n").arg(htmlText(more.join(QStringLiteral("; "))));
            m_out += QStringLiteral("</li>\n");
        }
        m_out += QStringLiteral("</ol>\n</section>\n");
    }

    // The shops with a start and an end, in the order they started.
    static QList<const RolloutShop *> timedShops(const Rollout &r)
    {
        QList<const RolloutShop *> timed;
        for (const RolloutShop &s : r.shops)
            if (s.started.isValid() && s.ended.isValid())
                timed << &s;
        // Keeps only shops with both times valid; stable_sort keeps report order for equal starts.
        std::stable_sort(timed.begin(), timed.end(),
                         [](const RolloutShop *a, const RolloutShop *b) { return a->started < b->started; });
        return timed;
    }

    // The timeline in words: the first start against the planned moment, the starts after
    // not_after, the whole span, the shops not drawn.
    static QStringList timelineSentences(const Rollout &r, const QList<const RolloutShop *> &timed)
    {
        QStringList sentences;
        const QDateTime first = r.firstStart();
        const QDateTime last = r.lastEnd();
        if (r.at.isValid() && first.isValid()) {
            // d runs from the planned moment to the first start, and a negative d means the run
            // began early. durationShown drops the sign, so that sentence says BEFORE instead. A
            // plan for 10:00:00 with a first start at 09:59:30 gives d = -30000 and "30 s BEFORE
            // the planned moment".
            const qint64 d = r.at.msecsTo(first);
            sentences << (d >= 0 ? QStringLiteral("The first shop started %1 after the planned moment %2.")
                                       .arg(durationShown(d), momentShown(r.atText, r.at))
                                 : QStringLiteral("The first shop started %1 BEFORE the planned moment %2.")
                                       .arg(durationShown(d), momentShown(r.atText, r.at)));
            // Counts only drawn shops, those with both times, that started before the plan.
            int early = 0;
            for (const RolloutShop *s : timed)
                early += s->started < r.at ? 1 : 0;
            if (early > 0)
                sentences << QStringLiteral("%1 before the planned moment.")
                                 .arg(plural(early, "shop started", "shops started"));
        } else if (r.at.isValid()) {
            sentences << QStringLiteral("Planned for %1; no shop started.").arg(momentShown(r.atText, r.at));
        } else {
            sentences << QStringLiteral("The run had no planned moment: it ran when it was started.");
        }
        if (r.notAfter.isValid()) {
            // late counts drawn shops that started after not_after. cancelled counts over all
            // shops, since a cancelled shop may lack times and so may not be among the drawn ones.
            int late = 0;
            for (const RolloutShop *s : timed)
                late += s->started > r.notAfter ? 1 : 0;
            int cancelled = 0;
            for (const RolloutShop &s : r.shops)
                cancelled += s.outcome == QLatin1String("cancelled") ? 1 : 0;
            sentences << (late == 0 ? QStringLiteral("No shop started after not_after (%1).")
                                          .arg(momentShown(r.notAfterText, r.notAfter))
                                    : QStringLiteral("%1 after not_after (%2).")
                                          .arg(plural(late, "shop started", "shops started"),
                                               momentShown(r.notAfterText, r.notAfter)));
            if (cancelled > 0)
                sentences << QStringLiteral("%1.").arg(plural(cancelled, "shop was cancelled", "shops were cancelled"));
        }
        if (first.isValid() && last.isValid())
            sentences
                << QStringLiteral("From the first start to the last end: %1.").arg(durationShown(first.msecsTo(last)));
        // The number of shops left out of the picture because they lack a start or an end.
        const qsizetype untimed = r.shops.size() - timed.size();
        if (untimed > 0)
            sentences << QStringLiteral("%1 no times (skipped, or cancelled before it started) and %2 not drawn.")
                             .arg(plural(untimed, "shop has", "shops have"),
                                  untimed == 1 ? QStringLiteral("is") : QStringLiteral("are"));
        return sentences;
    }

    // Where the timeline's times and shops go on the picture: from the planned moment (or the
    // first start) to the last end; not_after is drawn when it is near, and named at the right
    // edge when it is far after the last end.
    struct TimelineScale {
        // from is the earlier of the first start and the planned moment, so the planned line is
        // never left of the plot. runSpan is at least one second. not_after is drawn when it is
        // not before from and lies within 125% of the run span from it. With from at 10:00 and the
        // last end at 10:40, runSpan is 40 min, so a not_after up to 10:50 is drawn and widens the
        // scale; a later one is only named.
        TimelineScale(const Rollout &r, qsizetype shops)
        {
            from = r.firstStart();
            QDateTime to = r.lastEnd();
            if (r.at.isValid())
                from = std::min(from, r.at);
            const qint64 runSpan = std::max<qint64>(1000, from.msecsTo(to));
            notAfterDrawn = r.notAfter.isValid() && r.notAfter >= from && from.msecsTo(r.notAfter) <= runSpan * 5 / 4;
            if (notAfterDrawn)
                to = std::max(to, r.notAfter);
            // span is again at least one second, so xOf never divides by zero when all times are
            // equal.
            span = std::max<qint64>(1000, from.msecsTo(to));
            // Rows are 14 units tall for up to 40 shops. Past that they share about 600 units,
            // with a floor of 0.6: 100 shops give 6, and 2000 shops give 0.6 and a plot 1200 tall.
            rowHeight = shops <= 40 ? 14.0 : std::max(0.6, 600.0 / double(shops));
            plot = rowHeight * double(shops);
        }
        // Maps a time to an x between 10 and 950 in the 960-wide viewBox; a time halfway through
        // the span lands at 10 + 470 = 480.
        double xOf(const QDateTime &t) const { return left + width * double(from.msecsTo(t)) / double(span); }

        QDateTime from;
        qint64 span = 0;
        bool notAfterDrawn = false;
        double rowHeight = 0;
        double plot = 0;
        // The plot's left edge and width, and the height above it kept for tick labels and mark
        // labels.
        static constexpr double left = 10, width = 940, top = 40;
    };

    void timeline(const Rollout &r)
    {
        m_out += QStringLiteral(
                     "<section class=\"part-timeline\" aria-labelledby=\"timeline-%1-h\"><h3 id=\"timeline-%1-h\">"
                     "Timeline</h3>\n")
                     .arg(m_index);
        const QList<const RolloutShop *> timed = timedShops(r);
        m_out += QStringLiteral("<p id=\"timeline-%1-text\">%2</p>\n")
                     .arg(m_index)
                     .arg(htmlText(timelineSentences(r, timed).join(QLatin1Char(' '))));
        if (timed.isEmpty()) {
            m_out += QStringLiteral("</section>\n");
            return;
        }
        // Built only when some shop is drawn, so the first start is valid here.
        const TimelineScale scale(r, timed.size());
        // The picture's height is the label band, the rows and a 10-unit margin; its width is
        // fixed at 960 and scales to the page.
        m_out += QStringLiteral(
                     "<figure><svg class=\"timeline\" viewBox=\"0 0 960 %1\" role=\"img\" "
                     "aria-labelledby=\"timeline-%2-text\">\n")
                     .arg(number(scale.top + scale.plot + 10, 1))
                     .arg(m_index);
        // Ticks come first, then bars, then marks, so the planned and not_after lines are painted
        // over the bars.
        timelineTicks(scale);
        timelineBars(scale, timed);
        timelineMarks(r, scale);
        m_out += QStringLiteral(
            "</svg><figcaption class=\"legend\">Each bar is a shop, from its start to its end, in "
            "the colour of its outcome (its name, outcome and times show over it); the shops are "
            "in the order they started.");
        if (r.at.isValid())
            m_out += QStringLiteral(" The dashed blue line is the planned moment.");
        if (scale.notAfterDrawn)
            m_out += QStringLiteral(" The dotted red line is not_after.");
        m_out += QStringLiteral("</figcaption></figure>\n</section>\n");
    }

    // Five ticks along the top, with their times, and the axis.
    void timelineTicks(const TimelineScale &scale)
    {
        const double left = scale.left, width = scale.width, top = scale.top;
        // Five ticks at quarters of the span. The times show milliseconds when the span is under a
        // minute, since the quarters of a short run would otherwise read alike. The outer labels
        // are anchored at start and end so they stay inside the box.
        for (int i = 0; i <= 4; ++i) {
            const double x = left + width * i / 4.0;
            const QDateTime t = scale.from.addMSecs(scale.span * i / 4);
            m_out += QStringLiteral(
                         "<line class=\"grid\" x1=\"%1\" y1=\"%2\" x2=\"%1\" y2=\"%3\"/><text x=\"%1\" y=\"14\" "
                         "text-anchor=\"%4\">%5</text>\n")
                         .arg(number(x, 1), number(top - 4, 1), number(top + scale.plot, 1),
                              i == 0       ? QStringLiteral("start")
                                  : i == 4 ? QStringLiteral("end")
                                           : QStringLiteral("middle"),
                              htmlText(t.toString(scale.span < 60000 ? QStringLiteral("HH:mm:ss.zzz")
                                                                     : QStringLiteral("HH:mm:ss"))));
        }
        m_out += QStringLiteral("<line class=\"axis\" x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\"/>\n")
                     .arg(number(left, 1), number(top - 4, 1), number(left + width, 1));
    }

    // A bar per shop, from its start to its end, its name, outcome and times over it.
    void timelineBars(const TimelineScale &scale, const QList<const RolloutShop *> &timed)
    {
        const double rowHeight = scale.rowHeight;
        double y = scale.top;
        for (const RolloutShop *s : timed) {
            // Bars stack down from the top, one row per shop in start order, and a width of at
            // least 1.5 keeps a shop that took no time visible. Rows 4 units or taller are drawn 2
            // shorter and 1 lower, leaving a gap between bars; thinner rows fill the whole row.
            const double x = scale.xOf(s->started);
            const double w = std::max(1.5, scale.xOf(s->ended) - x);
            m_out +=
                QStringLiteral(
                    "<rect class=\"%1\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\"><title>%6</title></rect>\n")
                    .arg(outcomeClass(s->outcome), number(x, 1), number(y + (rowHeight >= 4 ? 1 : 0), 2), number(w, 1),
                         number(rowHeight >= 4 ? rowHeight - 2 : rowHeight, 2),
                         htmlText(QStringLiteral("%1: %2, %3 to %4 (%5)")
                                      .arg(s->database, wordOf(s->outcome), momentShown(s->startedText, s->started),
                                           momentShown(s->endedText, s->ended),
                                           durationShown(s->started.msecsTo(s->ended)))));
            y += rowHeight;
        }
    }

    // The planned moment and not_after as lines with their labels (not_after far away: named at
    // the right edge).
    void timelineMarks(const Rollout &r, const TimelineScale &scale)
    {
        // An invalid time draws nothing. A line runs from just under the tick labels to the bottom
        // of the plot. A label right of x 700 is anchored at its end and set 4 left of the line,
        // so it stays inside the 960-wide box.
        const auto mark = [&](const QDateTime &t, const char *cls, const QString &label, double labelY) {
            if (!t.isValid())
                return;
            const double x = scale.xOf(t);
            m_out += QStringLiteral(
                         "<line class=\"%1\" x1=\"%2\" y1=\"18\" x2=\"%2\" y2=\"%3\"/><text x=\"%4\" y=\"%5\" "
                         "text-anchor=\"%6\">%7</text>\n")
                         .arg(QString::fromLatin1(cls), number(x, 1), number(scale.top + scale.plot, 1),
                              number(x + (x > 700 ? -4 : 4), 1), number(labelY, 1),
                              x > 700 ? QStringLiteral("end") : QStringLiteral("start"), htmlText(label));
        };
        // The planned line is drawn whenever the planned moment parsed. not_after is drawn only
        // when the scale takes it in; otherwise it is named at the right edge with its distance
        // after the last end, as in "not after 23:00:00: 2 h 5 min after the last end →".
        mark(r.at, "at", QStringLiteral("planned %1").arg(r.at.toString(QStringLiteral("HH:mm:ss"))), 30);
        if (scale.notAfterDrawn)
            mark(r.notAfter, "notafter",
                 QStringLiteral("not after %1").arg(r.notAfter.toString(QStringLiteral("HH:mm:ss"))), 30);
        else if (r.notAfter.isValid())
            m_out += QStringLiteral("<text x=\"950\" y=\"30\" text-anchor=\"end\">%1</text>\n")
                         .arg(htmlText(QStringLiteral("not after %1: %2 after the last end \u2192")
                                           .arg(r.notAfter.toString(QStringLiteral("HH:mm:ss")),
                                                durationShown(r.lastEnd().msecsTo(r.notAfter)))));
    }

    void changes(const Rollout &r)
    {
        m_out += QStringLiteral(
                     "<section class=\"part-changes\" aria-labelledby=\"changes-%1-h\"><h3 id=\"changes-%1-h\">"
                     "What changed</h3>\n")
                     .arg(m_index);
        // Codes are listed only when some shop is done or a dry run, which are the same shops
        // rowsByTable sums.
        if (rowsByTable(r))
            rowsByCode(r);
        else
            m_out += QStringLiteral("<p>No shop was changed.</p>\n");
        m_out += QStringLiteral("</section>\n");
    }

    // The rows written by the shops done, and those the dry runs would write, by table; false
    // when there are neither.
    bool rowsByTable(const Rollout &r)
    {
        // One sum per kind of shop: the four tables' row counts and the number of shops added.
        struct Sum {
            qint64 departments = 0, sub = 0, l3 = 0, products = 0;
            int shops = 0;
        };
        Sum written;
        Sum would;
        for (const RolloutShop &s : r.shops) {
            // Only done shops wrote rows, and only dry runs report the rows they would write;
            // every other outcome is left out of both sums.
            Sum *sum = s.outcome == QLatin1String("done") ? &written
                : s.outcome == QLatin1String("dry-run")   ? &would
                                                          : nullptr;
            if (!sum)
                continue;
            sum->departments += s.departments;
            sum->sub += s.subDepartments;
            sum->l3 += s.l3Departments;
            sum->products += s.products;
            ++sum->shops;
        }
        if (written.shops == 0 && would.shops == 0)
            return false;
        m_out += QStringLiteral(
            "<div class=\"wrap\"><table class=\"tables\"><caption>Rows given the target code, by "
            "table</caption><thead><tr><th scope=\"col\">Table</th>");
        // A column appears only for the kinds present, and the line lambda writes cells under the
        // same conditions, so the cells and headings agree.
        if (written.shops)
            m_out += QStringLiteral("<th scope=\"col\" class=\"num\">Rows written (%1)</th>")
                         .arg(htmlText(plural(written.shops, "shop done", "shops done")));
        if (would.shops)
            m_out += QStringLiteral("<th scope=\"col\" class=\"num\">Rows a dry run would write (%1)</th>")
                         .arg(htmlText(plural(would.shops, "shop", "shops")));
        m_out += QStringLiteral("</tr></thead><tbody>\n");
        // Takes a pointer to a Sum member, so one lambda writes a table's line from both sums.
        const auto line = [&](const QString &name, qint64 Sum::*field) {
            m_out += QStringLiteral("<tr><th scope=\"row\">%1</th>").arg(htmlText(name));
            if (written.shops)
                m_out += QStringLiteral("<td class=\"num\">%1</td>").arg(grouped(written.*field));
            if (would.shops)
                m_out += QStringLiteral("<td class=\"num\">%1</td>").arg(grouped(would.*field));
            m_out += QStringLiteral("</tr>\n");
        };
        line(QStringLiteral("Departments"), &Sum::departments);
        line(QStringLiteral("Sub-departments"), &Sum::sub);
        line(QStringLiteral("Level-3 departments"), &Sum::l3);
        line(QStringLiteral("Products"), &Sum::products);
        m_out += QStringLiteral("</tbody></table></div>\n");
        return true;
    }

    // The rows per code before -> after, written and (dry runs) would be.
    void rowsByCode(const Rollout &r)
    {
        // A change from one code to another, kept apart for real changes and dry runs, with rows
        // summed per table and the distinct shops that made it.
        struct Move {
            std::optional<qint32> from, to;
            bool dryRun = false;
            QMap<QString, qint64> rows;   // by table
            QSet<QString> shops;
        };
        QList<Move> moves;
        QMap<qint32, QString> names;
        for (const RolloutShop &s : r.shops) {
            const bool dry = s.outcome == QLatin1String("dry-run");
            if (s.outcome != QLatin1String("done") && !dry)
                continue;
            // For descriptions, the first shop that names a code wins, so a later shop that
            // describes the same code differently does not change the text here.
            for (auto it = s.vatCodes.constBegin(); it != s.vatCodes.constEnd(); ++it)
                if (!names.contains(it.key()))
                    names.insert(it.key(), it.value());
            for (const RolloutCodeChange &c : s.changes) {
                // Moves are found by a linear search on (from, to, dry run), so a real change and
                // a dry run of the same codes stay apart. A shop adding several tables to one move
                // is counted once, since shops is a set.
                qsizetype at = 0;
                while (at < moves.size()
                       && !(moves[at].from == c.from && moves[at].to == c.to && moves[at].dryRun == dry))
                    ++at;
                if (at == moves.size())
                    moves << Move{c.from, c.to, dry, {}, {}};
                moves[at].rows[c.table] += c.rows;
                moves[at].shops.insert(s.database);
            }
        }
        // Shops done or dry runs may report no changes; then only the table sums above are shown.
        if (moves.isEmpty()) {
            m_out += QStringLiteral("<p>The reports do not say which codes the rows held before.</p>\n");
            return;
        }
        // Real changes come before dry runs, then the sort goes by the code before and then by the
        // code after. A missing code sorts as -1, that is first, so none → 5 comes before 3 → 5.
        std::stable_sort(moves.begin(), moves.end(), [](const Move &a, const Move &b) {
            if (a.dryRun != b.dryRun)
                return !a.dryRun;
            return a.from.value_or(-1) != b.from.value_or(-1) ? a.from.value_or(-1) < b.from.value_or(-1)
                                                              : a.to.value_or(-1) < b.to.value_or(-1);
        });
        // Shows a code with its description when one of the shops named it, and "none" when there
        // is no code.
        const auto codeCell = [&](const std::optional<qint32> &code) {
            QString text = codeShown(code);
            if (code && names.contains(*code))
                text += QStringLiteral(" \u201c%1\u201d").arg(names.value(*code));
            return htmlText(text);
        };
        m_out += QStringLiteral(
            "<div class=\"wrap\"><table class=\"codes\"><caption>Rows by VAT code, before and after "
            "(the sales code of a department; a product's code)</caption><thead><tr><th scope=\"col\">"
            "Before</th><th scope=\"col\"><span class=\"visually-hidden\">becomes</span></th><th "
            "scope=\"col\">After</th><th scope=\"col\" class=\"num\">Shops</th><th scope=\"col\" "
            "class=\"num\">Departments</th><th scope=\"col\" class=\"num\">Sub-departments</th><th "
            "scope=\"col\" class=\"num\">Level-3 departments</th><th scope=\"col\" class=\"num\">Products"
            "</th></tr></thead><tbody>\n");
        // Only the four named tables have columns. A table under any other name counts toward the
        // move's shops but shows in no column.
        for (const Move &m : std::as_const(moves)) {
            m_out += QStringLiteral(
                         "<tr><td>%1</td><td aria-hidden=\"true\">\u2192</td><td>%2%3</td><td class=\"num\">%4</td>"
                         "<td class=\"num\">%5</td><td class=\"num\">%6</td><td class=\"num\">%7</td><td "
                         "class=\"num\">%8</td></tr>\n")
                         .arg(codeCell(m.from), codeCell(m.to),
                              m.dryRun ? QStringLiteral(" <em>(a dry run: would be)</em>") : QString(),
                              grouped(m.shops.size()), grouped(m.rows.value(QStringLiteral("TBL_DEPARTMENTS"))),
                              grouped(m.rows.value(QStringLiteral("TBL_SUB_DEPARTMENTS"))),
                              grouped(m.rows.value(QStringLiteral("TBL_L3DEPARTMENTS"))),
                              grouped(m.rows.value(QStringLiteral("TBL_PRODUCTS"))));
        }
        m_out += QStringLiteral("</tbody></table></div>\n");
    }

    void shops(const Rollout &r)
    {
        // The table is written empty. The page's script reads each heading's data-show, data-key
        // and data-type and the JSON below, builds a row per shop with textContent, sorts on a
        // heading's button, and filters on each keystroke over the lowercased text of the row's
        // cells. Without script, the noscript note points to the needs list.
        const QString id = QString::number(m_index);
        m_out += QStringLiteral(
                     "<section class=\"part-shops\" aria-labelledby=\"shops-%1-h\"><h3 id=\"shops-%1-h\">Every "
                     "shop</h3>\n<div class=\"filter\"><label for=\"filter-%1\">Filter the shops</label><input "
                     "type=\"search\" id=\"filter-%1\" class=\"shop-filter\" autocomplete=\"off\" "
                     "placeholder=\"a name, an outcome, a word of a message\" aria-describedby=\"count-%1\">"
                     "<span class=\"shop-count\" id=\"count-%1\" role=\"status\"></span></div>\n"
                     "<noscript><p>The table of every shop is built by the page's own script, which this "
                     "browser does not run; the shops that need action are listed above.</p></noscript>\n")
                     .arg(id);
        m_out += QStringLiteral(
                     "<div class=\"wrap\"><table class=\"shops\" id=\"shops-%1\"><caption class=\"visually-hidden\">"
                     "Every shop; the buttons of the headings sort by that column</caption><thead><tr>")
                     .arg(id);
        // The columns: what the cell shows (an index into a shop's data), what it sorts by, its kind.
        struct Column {
            const char *title;
            int show;
            int key;
            const char *type;
        };
        // show picks the cell text from a shop's data, and key picks what it sorts by. Started and
        // Ended show the formatted text (7, 8) but sort by milliseconds (14, 15), which the script
        // compares as numbers because their key is 14 or more. The type num right-aligns a column
        // and sorts it numerically, outcome draws a badge with word 17, and any other type becomes
        // the cell's class.
        const Column columns[] = {
            {"Shop", 0, 0, "db"},         {"Group", 1, 1, "text"},          {"Outcome", 2, 2, "outcome"},
            {"Departments", 3, 3, "num"}, {"Sub-departments", 4, 4, "num"}, {"Level-3", 5, 5, "num"},
            {"Products", 6, 6, "num"},    {"Started", 7, 14, "time"},       {"Ended", 8, 15, "time"},
            {"Seconds", 9, 9, "num"},     {"Tries", 10, 10, "num"},         {"Backup", 11, 11, "path"},
            {"Audit", 12, 12, "path"},    {"Message", 13, 13, "msg"},
        };
        // Every heading starts with aria-sort none; the script sets the sorted one to ascending or
        // descending and resets the rest.
        for (const Column &c : columns)
            m_out +=
                QStringLiteral(
                    "<th scope=\"col\" aria-sort=\"none\" data-show=\"%1\" data-key=\"%2\" data-type=\"%3\"%4>"
                    "<button type=\"button\">%5</button></th>")
                    .arg(c.show)
                    .arg(c.key)
                    .arg(QString::fromLatin1(c.type),
                         QLatin1String(c.type) == QLatin1String("num") ? QStringLiteral(" class=\"num\"") : QString(),
                         htmlText(QString::fromLatin1(c.title)));
        m_out += QStringLiteral("</tr></thead><tbody></tbody></table></div>\n");
        // The data: one list per shop, indexes as above; 14 and 15 are the times in ms since the
        // epoch (null when none), 16 whether it needs action, 17 the outcome's word.
        QJsonArray data;
        // Numbers go in as double, JSON's only number type; counts and milliseconds stay exact
        // below 2^53.
        for (const RolloutShop &s : r.shops) {
            // An invalid time becomes null, which the script sorts as -Infinity, so shops without
            // times come first when ascending.
            const auto ms = [](const QDateTime &t) {
                return t.isValid() ? QJsonValue(double(t.toMSecsSinceEpoch())) : QJsonValue();
            };
            data.append(
                QJsonArray{s.database, s.group, s.outcome, double(s.departments), double(s.subDepartments),
                           double(s.l3Departments), double(s.products), momentShown(s.startedText, s.started),
                           momentShown(s.endedText, s.ended), s.seconds, s.tries, s.backup, s.audit, s.message,
                           ms(s.started), ms(s.ended), rolloutNeedsAction(s),
                           wordOf(s.outcome) + (s.checkFailed ? QStringLiteral(", read back wrong") : QString())});
        }
        // The data sits in a JSON script element that the browser never runs, so the policy does
        // not block it. jsonInScript keeps a message containing "</script>" from ending the
        // element early.
        m_out += QStringLiteral("<script type=\"application/json\" class=\"shop-data\" id=\"data-%1\">").arg(id);
        m_out += QString::fromUtf8(jsonInScript(QJsonDocument(data).toJson(QJsonDocument::Compact)));
        m_out += QStringLiteral("</script>\n</section>\n");
    }

    // The options passed in, the page being built, the roll-out being written, and the copy
    // commands made so far on the whole page.
    const RolloutPageOptions &m_options;
    QString m_out;
    int m_index = 0;
    int m_commands = 0;
};

}   // namespace

// Gives other code the same table the page uses, in the same order and with the same words and
// colours.
const QList<RolloutOutcomeStyle> &rolloutOutcomeStyles()
{
    return kStyles;
}

// Escapes the five characters that have meaning in HTML text and in quoted attributes, so the
// result may go into either: a<b "c" gives a&lt;b &quot;c&quot;. Control characters other than
// newline and tab, and DEL, become U+FFFD. The reserve adds an eighth of the length for the
// escapes.
QString htmlText(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&#39;");
            break;
        default:
            if ((c.unicode() < 0x20 && c != u'\n' && c != u'\t') || c.unicode() == 0x7f)
                out += QChar(0xFFFD);
            else
                out += c;
        }
    }
    return out;
}

QByteArray jsonInScript(const QByteArray &json)
{
    QByteArray out;
    out.reserve(json.size() + json.size() / 16);
    for (const char c : json) {
        switch (c) {
        case '<':
            out += "\\u003c";
            break;
        case '>':
            out += "\\u003e";
            break;
        case '&':
            out += "\\u0026";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One writer per call, so each page starts with empty output and with command numbering at zero.
// The result is UTF-8, as the page's meta charset says.
QByteArray rolloutPageHtml(const QList<Rollout> &rollouts, const RolloutPageOptions &options)
{
    return PageWriter(options).page(rollouts).toUtf8();
}
