// Checks of the lab run (tests/lab.sh) on what the user sees and when:
//
//   labcheck shot PNG XWININFO searching|found TIMEOUT_MS [--changed]
//       waits until the window shows the state; PNG is that grab, or the
//       one closest to it
//   labcheck icon ICO XPROP                   the window's _NET_WM_ICON
//   labcheck schedule START PROBE_TIME... [--made SHOWN]
//       probe times vs the send timer; SHOWN: the window was on screen then
//   labcheck close ANSWER_TIME EXIT_TIME      the exit 3 s after the answer
//
// Times are ms on one clock; schedule and close take --held FROM-TO for each
// time the lab held the program stopped. Prints notes, then one FAIL line per
// problem, and exits 1 if there is any, 2 on bad usage, 3 when the window
// closed before it showed the state. `shot` grabs the window from the
// display and measures texts with the program's font, so it runs on the
// lab's own display (xcb), where the program runs.

#include "schedule.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>

#include <cstdio>

namespace {

QStringList problems;
QStringList notes;

void problem(const QString &text)
{
    problems << text;
}

void note(const QString &text)
{
    notes << text;
}

// --- screen ----------------------------------------------------------------

const QSize windowSize(400, 225);
const QRgb barBlue = qRgb(0, 69, 134);
const int barThickness = 15;
// The 15 px square-capped pen from x 50 to 350 covers x 42.5..357.5.
const double barLeft = 42.5;
const double barRight = 357.5;
const int barCentres[] = { 35, 200 };
const QRect progressRect(125, 80, 150, 25); // in the central widget
// Liberation Sans 8 pt: the font that the window's texts use on Linux.
const char fontFamily[] = "Liberation Sans";
const int fontPoints = 8;

// A pixel counts as ink when a channel differs this much from the background.
const int inkThreshold = 48;
// Ink of a whole text may differ this much from its measured width (glyph
// hinting and antialiased edges).
const int widthSlack = 3;

struct LabelExpectation
{
    const char *name;
    QRect rect; // in the central widget
    const char *searching;
    const char *found;
};

const LabelExpectation labels[] = {
    { "status_label", QRect(120, 50, 171, 16), "Suche nach Gerät im Netzwerk", "Vandix gefunden" },
    { "status_label_2", QRect(115, 120, 171, 20), "Suche kann einige Minuten dauern",
      "starte Browser" },
    { "adr_label", QRect(100, 150, 201, 20), "Adresse", "Adresse 192.168.178.20" },
};

bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

bool isBarBlue(QRgb c)
{
    return near(c, barBlue, 2);
}

// The progress bar's chunk: clearly blue, unlike the white groove.
bool isChunk(QRgb c)
{
    return qBlue(c) - qRed(c) >= 60;
}

QString rgbText(QRgb c)
{
    return QStringLiteral("%1,%2,%3").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

// Reads "Window id", "Absolute upper-left X/Y", "Width" and "Height" of
// xwininfo's output.
bool readXwininfo(const QString &path, WId *id, QRect *geometry)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        problem(QStringLiteral("cannot read %1").arg(path));
        return false;
    }
    const QString text = QString::fromLocal8Bit(file.readAll());
    const QRegularExpressionMatch idMatch
        = QRegularExpression(QStringLiteral("Window id: (0x[0-9a-fA-F]+)")).match(text);
    bool ok = false;
    *id = idMatch.hasMatch() ? WId(idMatch.captured(1).toULongLong(&ok, 16)) : 0;
    if (!ok || *id == 0) {
        problem(QStringLiteral("%1 does not give the window's id").arg(path));
        return false;
    }
    const auto field = [&text](const char *name, int *value) {
        const QRegularExpression re(QStringLiteral("^\\s*%1:\\s+(-?\\d+)\\s*$")
                                        .arg(QRegularExpression::escape(QLatin1String(name))),
                                    QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = re.match(text);
        return m.hasMatch() && (*value = m.captured(1).toInt(), true);
    };
    int x = 0, y = 0, w = 0, h = 0;
    if (!field("Absolute upper-left X", &x) || !field("Absolute upper-left Y", &y)
        || !field("Width", &w) || !field("Height", &h)) {
        problem(QStringLiteral("%1 does not give the window's geometry").arg(path));
        return false;
    }
    *geometry = QRect(x, y, w, h);
    return true;
}

// The most frequent colour in the rectangle.
QRgb commonColour(const QImage &image, const QRect &rect)
{
    QHash<QRgb, int> count;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            ++count[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto it = count.cbegin(); it != count.cend(); ++it)
        if (it.value() > most) {
            best = it.key();
            most = it.value();
        }
    return best;
}

void checkBar(const QImage &w, int centre)
{
    const QString what = QStringLiteral("bar at y=%1").arg(centre);
    const int midX = int((barLeft + barRight) / 2);
    if (!isBarBlue(w.pixel(midX, centre))) {
        problem(QStringLiteral("%1: no bar colour %2 at (%3,%4), found %5")
                    .arg(what, rgbText(barBlue))
                    .arg(midX)
                    .arg(centre)
                    .arg(rgbText(w.pixel(midX, centre))));
        return;
    }
    int top = centre, bottom = centre, left = midX, right = midX;
    while (top > 0 && isBarBlue(w.pixel(midX, top - 1)))
        --top;
    while (bottom < w.height() - 1 && isBarBlue(w.pixel(midX, bottom + 1)))
        ++bottom;
    while (left > 0 && isBarBlue(w.pixel(left - 1, centre)))
        --left;
    while (right < w.width() - 1 && isBarBlue(w.pixel(right + 1, centre)))
        ++right;
    // Pixels top..bottom cover y from top to bottom + 1; the pen's edges lie
    // half a pixel off the grid, so either neighbouring pixel may take them.
    const double halfPen = barThickness / 2.0;
    if (bottom - top + 1 != barThickness || qAbs(top - (centre - halfPen)) > 1
        || qAbs(bottom + 1 - (centre + halfPen)) > 1)
        problem(QStringLiteral("%1: rows %2..%3, expected %4 px over y %5..%6")
                    .arg(what)
                    .arg(top)
                    .arg(bottom)
                    .arg(barThickness)
                    .arg(centre - halfPen)
                    .arg(centre + halfPen));
    if (qAbs(left - barLeft) > 1 || qAbs(right + 1 - barRight) > 1)
        problem(QStringLiteral("%1: columns %2..%3, expected x %4..%5")
                    .arg(what)
                    .arg(left)
                    .arg(right)
                    .arg(barLeft)
                    .arg(barRight));
    int holes = 0;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            holes += !isBarBlue(w.pixel(x, y));
    if (holes > 0)
        problem(
            QStringLiteral("%1: %2 pixel(s) inside it are not its colour").arg(what).arg(holes));
}

// The top row of the progress bar's frame: the first row below the upper bar
// that is not background across the bar's inner width (a text row never is).
int progressFrameTop(const QImage &w, QRgb background)
{
    const int x0 = progressRect.left() + 3, x1 = progressRect.right() - 3;
    for (int y = 35 + barThickness; y < 200 - barThickness; ++y) {
        bool line = true;
        for (int x = x0; x <= x1 && line; ++x)
            line = !near(w.pixel(x, y), background, inkThreshold / 2);
        if (line)
            return y;
    }
    return -1;
}

void checkProgress(const QImage &w, const QRect &bar, bool found)
{
    // Inside the frame and its rounded corners.
    const QRect inner = bar.adjusted(3, 3, -3, -3);
    int filled = 0, total = 0;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x) {
            filled += isChunk(w.pixel(x, y));
            ++total;
        }
    note(QStringLiteral("progress bar: %1 of %2 inner pixels filled").arg(filled).arg(total));
    if (found && filled != total)
        problem(QStringLiteral("progress bar not full after the answer: %1 of %2 inner pixels "
                               "filled")
                    .arg(filled)
                    .arg(total));
    if (!found && filled == total)
        problem(QStringLiteral("progress bar full while searching"));
}

void checkLabel(const QImage &w, const QPoint &central, QRgb background,
                const LabelExpectation &label, bool found)
{
    const QString text = QString::fromUtf8(found ? label.found : label.searching);
    const QRect rect = label.rect.translated(central);
    const QString what = QStringLiteral("%1 \"%2\"").arg(QLatin1String(label.name), text);

    int left = -1, right = -1, top = -1, bottom = -1, darkest = 255;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb c = w.pixel(x, y);
            if (near(c, background, inkThreshold))
                continue;
            darkest = qMin(darkest, qGray(c));
            left = left < 0 ? x : qMin(left, x);
            right = qMax(right, x);
            top = top < 0 ? y : qMin(top, y);
            bottom = qMax(bottom, y);
        }
    if (left < 0) {
        problem(QStringLiteral("%1: no text in the label at %2,%3 %4x%5")
                    .arg(what)
                    .arg(rect.x())
                    .arg(rect.y())
                    .arg(rect.width())
                    .arg(rect.height()));
        return;
    }
    const QFont font(QLatin1String(fontFamily), fontPoints);
    const int expected = QFontMetrics(font).tightBoundingRect(text).width();
    const int width = right - left + 1;
    const int gapLeft = left - rect.left(), gapRight = rect.right() - right;
    note(QStringLiteral("%1: ink x %2..%3 (%4 px, measured %5), gaps %6/%7, rows %8..%9 of "
                        "%10..%11, darkest %12")
             .arg(what)
             .arg(left)
             .arg(right)
             .arg(width)
             .arg(expected)
             .arg(gapLeft)
             .arg(gapRight)
             .arg(top)
             .arg(bottom)
             .arg(rect.top())
             .arg(rect.bottom())
             .arg(darkest));
    // A centred text that does not fit fills the label to both edges.
    if (gapLeft < 1 || gapRight < 1)
        problem(QStringLiteral("%1: clipped, its ink reaches the label's edge (x %2..%3 in "
                               "%4..%5)")
                    .arg(what)
                    .arg(left)
                    .arg(right)
                    .arg(rect.left())
                    .arg(rect.right()));
    if (qAbs(width - expected) > widthSlack)
        problem(QStringLiteral("%1: shown %2 px wide, the whole text in %3 %4 pt is %5 px")
                    .arg(what)
                    .arg(width)
                    .arg(QLatin1String(fontFamily))
                    .arg(fontPoints)
                    .arg(expected));
    if (qAbs(gapLeft - gapRight) > 2)
        problem(QStringLiteral("%1: not centred, %2 px left and %3 px right of it")
                    .arg(what)
                    .arg(gapLeft)
                    .arg(gapRight));
    if (darkest > 128)
        problem(QStringLiteral("%1: faint text, darkest grey %2").arg(what).arg(darkest));
}

// A problem unless size is the window's: "<what> WxH, expected WxH".
void checkWindowSize(const QString &what, const QSize &size)
{
    if (size != windowSize)
        problem(QStringLiteral("%1 %2x%3, expected %4x%5")
                    .arg(what)
                    .arg(size.width())
                    .arg(size.height())
                    .arg(windowSize.width())
                    .arg(windowSize.height()));
}

// The window as grabbed, in the searching or the found state. False if
// there is no progress bar to place the rest by (the window is not drawn).
bool checkWindow(const QImage &w, bool found)
{
    checkWindowSize(QStringLiteral("window is"), w.size());

    for (int centre : barCentres)
        checkBar(w, centre);

    // Most of the area between the bars is background.
    const QRgb background = commonColour(w, QRect(60, 50, 280, 140));
    note(QStringLiteral("background %1").arg(rgbText(background)));

    const int frameTop = progressFrameTop(w, background);
    if (frameTop < 0) {
        problem(QStringLiteral("no progress bar between the bars"));
        return false;
    }
    // The frame lines the widget's own rectangle: the central widget starts
    // progressRect.top() above it (below the tool bar, whose height depends
    // on the font).
    const QPoint central(0, frameTop - progressRect.top());
    note(QStringLiteral("central widget at y=%1").arg(central.y()));
    checkProgress(w, progressRect.translated(central), found);

    for (const LabelExpectation &label : labels)
        checkLabel(w, central, background, label, found);
    return true;
}

// Grabs the window until it shows the state, at most timeoutMs; with
// changed, only a grab that differs from the first one counts (the window
// has painted since). Saves that grab, or the one closest to the state, to
// png. Prints "ready" once the first grab is made.
int shot(const QString &png, const QString &xwininfo, const QString &state, int timeoutMs,
         bool changed)
{
    const bool found = state == QLatin1String("found");
    if (!found && state != QLatin1String("searching")) {
        std::fprintf(stderr, "labcheck: state must be searching or found\n");
        return 2;
    }
    const QFont font(QLatin1String(fontFamily), fontPoints);
    if (QFontInfo(font).family() != QLatin1String(fontFamily)) {
        problem(QStringLiteral("font %1 not installed here, got %2")
                    .arg(QLatin1String(fontFamily), QFontInfo(font).family()));
        return 1;
    }
    QRect geometry;
    WId window = 0;
    if (!readXwininfo(xwininfo, &window, &geometry))
        return 1;
    checkWindowSize(QStringLiteral("xwininfo gives the window as"), geometry.size());
    const QStringList fromXwininfo = problems;

    QScreen *screen = QGuiApplication::primaryScreen();
    QElapsedTimer clock;
    clock.start();
    // Kept, and reported if none shows the state: the grab closest to it
    // (drawn, with the fewest problems; of those the latest).
    QImage first, best;
    QStringList bestProblems, bestNotes;
    bool bestDrawn = false;
    qint64 lastAt = 0; // ms since the epoch
    int grabs = 0;
    bool closed = false;
    for (;;) {
        const qint64 grabbedAt = QDateTime::currentMSecsSinceEpoch();
        const QImage w = screen->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32);
        if (w.isNull()) {
            closed = true;
            break;
        }
        ++grabs;
        lastAt = grabbedAt;
        if (first.isNull()) {
            first = w;
            std::printf("ready\n");
            std::fflush(stdout);
        }
        problems = fromXwininfo;
        notes.clear();
        const bool drawn = checkWindow(w, found);
        if (changed && w == first)
            problem(QStringLiteral("the window has not changed since the first grab"));
        if (best.isNull() || (drawn && !bestDrawn)
            || (drawn == bestDrawn && problems.size() <= bestProblems.size())) {
            best = w;
            bestDrawn = drawn;
            bestProblems = problems;
            bestNotes = notes;
        }
        if (problems.isEmpty() || clock.elapsed() > timeoutMs)
            break;
        QThread::msleep(20);
    }
    problems = best.isNull() ? fromXwininfo : bestProblems;
    notes = bestNotes;
    note(QStringLiteral("%1 grab(s) in %2 ms, the last at %3")
             .arg(grabs)
             .arg(clock.elapsed())
             .arg(lastAt));
    if (!best.isNull() && !best.save(png))
        problem(QStringLiteral("cannot write %1").arg(png));
    if (closed) {
        problem(QStringLiteral("the window closed before it showed the %1 state").arg(state));
        return 3;
    }
    return problems.isEmpty() ? 0 : 1;
}

// --- icon ------------------------------------------------------------------

int icon(const QString &ico, const QString &xprop)
{
    QImageReader reader(ico);
    if (reader.imageCount() != 1)
        problem(QStringLiteral("%1 holds %2 images, expected 1").arg(ico).arg(reader.imageCount()));
    const QImage expected = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (expected.isNull()) {
        problem(QStringLiteral("cannot read %1: %2").arg(ico, reader.errorString()));
        return 1;
    }
    if (expected.size() != QSize(48, 48))
        problem(QStringLiteral("%1 is %2x%3, expected 48x48")
                    .arg(ico)
                    .arg(expected.width())
                    .arg(expected.height()));

    // xprop -notype -f _NET_WM_ICON 32c '=$0+\n': "_NET_WM_ICON=48, 48, argb, ..."
    QFile file(xprop);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        problem(QStringLiteral("cannot read %1").arg(xprop));
        return 1;
    }
    const QString text = QString::fromLatin1(file.readAll()).trimmed();
    const QString prefix = QStringLiteral("_NET_WM_ICON=");
    if (!text.startsWith(prefix)) {
        problem(QStringLiteral("the window has no _NET_WM_ICON: %1").arg(text.left(100)));
        return 1;
    }
    QVector<quint32> values;
    for (const QString &item : text.mid(prefix.size()).split(QLatin1Char(','))) {
        bool ok = false;
        values << item.trimmed().toUInt(&ok);
        if (!ok) {
            problem(QStringLiteral("_NET_WM_ICON holds '%1', not a number").arg(item.trimmed()));
            return 1;
        }
    }

    QStringList sizes;
    int images = 0, at = 0, match = -1;
    while (at + 2 <= values.size()) {
        const quint32 iw = values[at], ih = values[at + 1];
        if (iw == 0 || ih == 0 || iw > 1024 || ih > 1024
            || at + 2 + iw * ih > uint(values.size())) {
            problem(QStringLiteral("_NET_WM_ICON: image %1 is %2x%3 with %4 values left")
                        .arg(images + 1)
                        .arg(iw)
                        .arg(ih)
                        .arg(values.size() - at - 2));
            return 1;
        }
        sizes << QStringLiteral("%1x%2").arg(iw).arg(ih);
        if (iw == 48 && ih == 48 && match < 0)
            match = at + 2;
        ++images;
        at += 2 + int(iw * ih);
    }
    if (at != values.size())
        problem(
            QStringLiteral("_NET_WM_ICON: %1 values after the last image").arg(values.size() - at));
    note(QStringLiteral("_NET_WM_ICON: %1").arg(sizes.join(QLatin1Char(' '))));
    if (images != 1 || match < 0) {
        problem(QStringLiteral("_NET_WM_ICON holds %1, expected one 48x48 image")
                    .arg(sizes.join(QLatin1Char(' '))));
        return 1;
    }
    int differ = 0;
    QString firstDiff;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            // Both premultiplied: a transparent pixel's colour does not count.
            const QRgb got = qPremultiply(values[match + y * 48 + x]);
            const QRgb want = expected.pixel(x, y);
            if (got != want && ++differ == 1)
                firstDiff = QStringLiteral("(%1,%2) is %3, expected %4")
                                .arg(x)
                                .arg(y)
                                .arg(got, 8, 16, QLatin1Char('0'))
                                .arg(want, 8, 16, QLatin1Char('0'));
        }
    if (differ > 0)
        problem(QStringLiteral("_NET_WM_ICON differs from %1 in %2 pixel(s); %3")
                    .arg(ico)
                    .arg(differ)
                    .arg(firstDiff));
    return problems.isEmpty() ? 0 : 1;
}

// --- schedule --------------------------------------------------------------

bool readMs(const QString &text, const QString &what, qint64 *value)
{
    bool ok = false;
    *value = text.toLongLong(&ok);
    if (!ok || *value <= 0)
        problem(QStringLiteral("%1 '%2' is not a time in ms").arg(what, text));
    return ok && *value > 0;
}

// Takes the first option of the name and its value out of args; false if
// there is none.
bool takeOption(QStringList *args, const QString &name, QString *value)
{
    const int k = args->indexOf(name);
    if (k < 0)
        return false;
    *value = args->value(k + 1);
    args->erase(args->begin() + k, args->begin() + qMin(k + 2, args->size()));
    return true;
}

// Takes the --held FROM-TO options out of args.
bool takeHolds(QStringList *args, kestrixtest::Holds *holds)
{
    bool ok = true;
    for (QString value; takeOption(args, QStringLiteral("--held"), &value);) {
        const QStringList range = value.split(QLatin1Char('-'));
        kestrixtest::Hold hold { 0, 0 };
        if (range.size() != 2 || !readMs(range[0], QStringLiteral("hold start"), &hold.from)
            || !readMs(range[1], QStringLiteral("hold end"), &hold.to)) {
            problem(QStringLiteral("--held takes FROM-TO, not '%1'").arg(value));
            ok = false;
        }
        holds->append(hold);
    }
    return ok;
}

int schedule(QStringList args)
{
    kestrixtest::Holds holds;
    bool ok = takeHolds(&args, &holds);
    qint64 made = 0;
    QString value;
    if (takeOption(&args, QStringLiteral("--made"), &value))
        ok = readMs(value, QStringLiteral("--made"), &made) && ok;
    qint64 start = 0;
    ok = readMs(args.value(0), QStringLiteral("start"), &start) && ok;
    QVector<qint64> times;
    for (int k = 1; k < args.size(); ++k) {
        qint64 t = 0;
        ok = readMs(args[k], QStringLiteral("probe %1 time").arg(k), &t) && ok;
        times << t;
    }
    if (!ok)
        return 1;
    const QString trouble = kestrixtest::probeScheduleProblem(start, times, holds, made);
    if (!trouble.isEmpty())
        problem(trouble);
    return problems.isEmpty() ? 0 : 1;
}

// The lab's bounds for the close 3000 ms after the first answer, wider than
// in-process: the exit is taken from outside the program.
int closeTime(QStringList args)
{
    kestrixtest::Holds holds;
    bool ok = takeHolds(&args, &holds);
    qint64 answered = 0, exited = 0;
    ok = args.size() == 2 && readMs(args[0], QStringLiteral("answer time"), &answered)
        && readMs(args[1], QStringLiteral("exit time"), &exited) && ok;
    if (!ok) {
        problem(QStringLiteral("close takes ANSWER_TIME EXIT_TIME [--held FROM-TO]..."));
        return 1;
    }
    const QString trouble = kestrixtest::closeDelayProblem(answered, exited, 2500, 5000, holds);
    if (!trouble.isEmpty())
        problem(QStringLiteral("kestrix exited: %1").arg(trouble));
    return problems.isEmpty() ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: labcheck shot PNG XWININFO searching|found TIMEOUT_MS [--changed]\n"
                 "       labcheck icon ICO XPROP\n"
                 "       labcheck schedule START PROBE_TIME... [--made SHOWN] [--held FROM-TO]...\n"
                 "       labcheck close ANSWER_TIME EXIT_TIME [--held FROM-TO]...\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QStringList args;
    for (int k = 2; k < argc; ++k)
        args << QString::fromLocal8Bit(argv[k]);

    int rc = 2;
    bool timeoutOk = false;
    const int timeoutMs = args.value(3).toInt(&timeoutOk);
    const bool changed = args.value(4) == QLatin1String("--changed");
    if (command == QLatin1String("shot") && timeoutOk
        && (args.size() == 4 || (args.size() == 5 && changed))) {
        QGuiApplication app(argc, argv); // the display's fonts and resolution
        rc = shot(args[0], args[1], args[2], timeoutMs, changed);
    } else if (command == QLatin1String("icon") && args.size() == 2) {
        QCoreApplication app(argc, argv);
        rc = icon(args[0], args[1]);
    } else if (command == QLatin1String("schedule") && !args.isEmpty()) {
        rc = schedule(args);
    } else if (command == QLatin1String("close")) {
        rc = closeTime(args);
    } else {
        return usage();
    }
    for (const QString &n : notes)
        std::printf("%s\n", qPrintable(n));
    for (const QString &p : problems)
        std::printf("FAIL: %s\n", qPrintable(p));
    return rc;
}
