// The search animation of the progress bar and the two bars that the window
// paints.

#include "kestrixtest.h"

#include <QPainter>
#include <QProgressBar>

namespace {

// The exact RGB value of the painted bars. boundsOf matches pixels by equality, so a pixel in any
// other shade, such as an antialiased edge, would not count toward a bar.
const QRgb barBlue = qRgb(0, 69, 134);

// Ticks a scratch window until the process-wide fill direction is back at
// "not inverted", as at program start; false if two wraps don't get it there.
bool resetDirection()
{
    // A throwaway window moves the direction, because the direction outlives any one window. Its
    // own progress timer is stopped so that only the explicit wait_progress calls advance the
    // animation.
    MainWindow scratch;
    MainWindowAccess::progressTimer(scratch)->stop();
    // Ten ticks make one wrap (ticks_data shows the flip at tick 10), and each wrap toggles the
    // shared direction. From either state, at most two wraps reach "not inverted".
    for (int round = 0; round < 2; ++round) {
        for (int tick = 0; tick < 10; ++tick)
            scratch.wait_progress();
        // Checked only after a full wrap, since the bar's appearance changes only at a wrap.
        if (!MainWindowAccess::ui(scratch)->progressBar->invertedAppearance())
            return true;
    }
    return false;
}

// Grows a rectangle over every pixel that equals colour and counts those pixels in *count. With no
// match it returns a null QRect and a count of zero. Callers compare the count with the
// rectangle's area to learn whether the matches fill it solidly.
QRect boundsOf(const QImage &image, QRgb colour, int *count)
{
    QRect bounds;
    *count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour) {
                // Uniting a null QRect with another yields the other, so the first match starts
                // the bounds.
                bounds |= QRect(x, y, 1, 1);
                ++*count;
            }
    return bounds;
}

} // namespace

class TestAnimation : public QObject
{
    Q_OBJECT

private slots:
    void ticks_data();
    void ticks();
    void directionIsProcessWide();
    void firstTickReplacesFormValue();
    void answerStopsAnimation();

    void paintedBars_data();
    void paintedBars();
};

void TestAnimation::ticks_data()
{
    // Each row gives how many ticks to run, the bar value after the last one, the value the window
    // holds for the next tick, and the appearance. Row "2": tick 1 shows 0 and holds 10, then tick
    // 2 shows 10 and holds 20.
    QTest::addColumn<int>("tick");
    QTest::addColumn<int>("valueSet");
    QTest::addColumn<int>("nextValue");
    QTest::addColumn<bool>("inverted");

    QTest::newRow("1") << 1 << 0 << 10 << false;
    QTest::newRow("2") << 2 << 10 << 20 << false;
    QTest::newRow("9") << 9 << 80 << 90 << false;
    // Tick 10 shows 90 and wraps the held value to 0, flipping the direction. Row "35" comes after
    // flips at 10, 20 and 30, so it is inverted; being five ticks into its sweep, it shows 40 and
    // holds 50.
    QTest::newRow("10: first flip") << 10 << 90 << 0 << true;
    QTest::newRow("11") << 11 << 0 << 10 << true;
    QTest::newRow("19") << 19 << 80 << 90 << true;
    QTest::newRow("20: second flip") << 20 << 90 << 0 << false;
    QTest::newRow("21") << 21 << 0 << 10 << false;
    QTest::newRow("35") << 35 << 40 << 50 << true;
}

void TestAnimation::ticks()
{
    QFETCH(int, tick);
    QFETCH(int, valueSet);
    QFETCH(int, nextValue);
    QFETCH(bool, inverted);

    // Every row must start from the same direction, because the direction carries over between
    // windows. Without this, earlier rows would decide which wraps invert.
    QVERIFY(resetDirection());
    MainWindow w;
    // With the timer stopped, real timeouts cannot add ticks between the counted calls.
    MainWindowAccess::progressTimer(w)->stop();
    QProgressBar *bar = MainWindowAccess::ui(w)->progressBar;

    for (int n = 1; n <= tick; ++n) {
        w.wait_progress();
        // Each value shown on the way must be a multiple of 10 from 0 to 90.
        QVERIFY2(bar->value() >= 0 && bar->value() <= 90 && bar->value() % 10 == 0,
                 qPrintable(QString::number(bar->value())));
    }
    QCOMPARE(bar->value(), valueSet);
    QCOMPARE(MainWindowAccess::progressValue(w), nextValue);
    QCOMPARE(bar->invertedAppearance(), inverted);
}

void TestAnimation::directionIsProcessWide()
{
    QVERIFY(resetDirection());
    MainWindow first;
    MainWindowAccess::progressTimer(first)->stop();
    for (int n = 0; n < 10; ++n)
        first.wait_progress();
    // One wrap in the first window leaves the shared direction inverted.
    QVERIFY(MainWindowAccess::ui(first)->progressBar->invertedAppearance());

    // A later window starts not inverted, but its first wrap follows the
    // direction that the first window left.
    MainWindow second;
    MainWindowAccess::progressTimer(second)->stop();
    QProgressBar *bar = MainWindowAccess::ui(second)->progressBar;
    QVERIFY(!bar->invertedAppearance());
    for (int n = 0; n < 10; ++n)
        second.wait_progress();
    // That first wrap found the shared direction inverted and turned it off, so the second
    // window's bar stays not inverted.
    QVERIFY(!bar->invertedAppearance());
    for (int n = 0; n < 10; ++n)
        second.wait_progress();
    QVERIFY(bar->invertedAppearance());
    // A wrap that finds it inverted turns it back.
    for (int n = 0; n < 10; ++n)
        second.wait_progress();
    QVERIFY(!bar->invertedAppearance());
}

void TestAnimation::firstTickReplacesFormValue()
{
    MainWindow w;
    QProgressBar *bar = MainWindowAccess::ui(w)->progressBar;
    QSignalSpy ticked(MainWindowAccess::progressTimer(w), &QTimer::timeout);
    w.show();
    // The form's value stays on display until the timer fires for the first time.
    QCOMPARE(bar->value(), 20);

    QVERIFY(ticked.wait(2000));
    // The first tick shows 0 and does not continue from the form's 20; the second tick shows 10.
    QCOMPARE(bar->value(), 0);
    QVERIFY(ticked.wait(2000));
    QCOMPARE(bar->value(), 10);
}

void TestAnimation::answerStopsAnimation()
{
    QVERIFY(resetDirection());
    MainWindow w;
    QTimer *progress = MainWindowAccess::progressTimer(w);
    progress->stop();
    // Thirteen ticks pass one wrap and go three steps into the inverted sweep. The timer is then
    // restarted so that the answer itself has to stop it.
    for (int n = 0; n < 13; ++n)
        w.wait_progress();
    QProgressBar *bar = MainWindowAccess::ui(w)->progressBar;
    QVERIFY(bar->invertedAppearance());
    progress->start();

    // ignoreMessage also fails the test if the warning never comes, so it confirms that a launch
    // was attempted.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("openUrl")); // no browser here
    QVERIFY(kestrixtest::deliver(MainWindowAccess::socket(w),
                                 { kestrixtest::head() + "192.168.178.20" }));

    QCOMPARE(bar->value(), 100);
    // The answer fills the bar but leaves the direction as it was.
    QVERIFY(bar->invertedAppearance());
    QVERIFY(!progress->isActive());
    const int kept = MainWindowAccess::progressValue(w);
    QSignalSpy ticked(progress, &QTimer::timeout);
    // Half a second, five timer intervals, passes with no timeout and with the held value
    // unchanged, which shows the animation did not resume.
    QVERIFY(!ticked.wait(500));
    QCOMPARE(bar->value(), 100);
    QCOMPARE(MainWindowAccess::progressValue(w), kept);
}

void TestAnimation::paintedBars_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("repainted");
    QTest::addColumn<QRect>("upper");
    QTest::addColumn<QRect>("lower");

    // 15-px lines from x 50 to 350 at y 35 and 200, square caps 7.5 px long.
    const QRect upper(QPoint(43, 28), QPoint(357, 42));
    // Each bar covers x 43 to 357 and 15 rows, that is 315 by 15 pixels.
    const QRect lower(QPoint(43, 193), QPoint(357, 207));
    QTest::newRow("form size") << QSize(400, 225) << QRect() << upper << lower;
    QTest::newRow("larger") << QSize(800, 600) << QRect() << upper << lower;
    // At a height of 100 the lower bar lies wholly outside the window, so no blue pixels are
    // expected there.
    QTest::newRow("smaller") << QSize(300, 100) << QRect()
                             << upper.intersected(QRect(0, 0, 300, 100)) << QRect();
    // Repainting only x 0 to 199 cuts both bars off at x 199.
    QTest::newRow("left part only")
        << QSize(400, 225) << QRect(0, 0, 200, 225) << upper.intersected(QRect(0, 0, 200, 225))
        << lower.intersected(QRect(0, 0, 200, 225));
}

void TestAnimation::paintedBars()
{
    QFETCH(QSize, size);
    QFETCH(QRect, repainted);
    QFETCH(QRect, upper);
    QFETCH(QRect, lower);

    MainWindow w;
    w.resize(size);
    QCOMPARE(w.size(), size);
    // The image is filled with a colour the bars don't use, so any pixel the painting leaves alone
    // keeps that exact value.
    QImage image(w.size(), QImage::Format_RGB32);
    const QRgb background = qRgb(255, 0, 255);
    image.fill(background);
    // The window's own painting, without its children.
    w.render(&image, QPoint(), repainted.isNull() ? QRegion() : QRegion(repainted),
             QWidget::RenderFlags());

    int upperCount = 0;
    int lowerCount = 0;
    // Cutting at y 120 puts each bar in its own half, since the upper bar ends at row 42 and the
    // lower bar starts at row 193.
    QImage top = image.copy(0, 0, image.width(), 120);
    // For windows shorter than 120, qMax keeps the height at zero, so the bottom part holds no
    // pixels and its bounds come out null.
    QImage bottom = image.copy(0, 120, image.width(), qMax(0, image.height() - 120));
    QCOMPARE(boundsOf(top, barBlue, &upperCount), upper);
    QCOMPARE(boundsOf(bottom, barBlue, &lowerCount),
             lower.isNull() ? QRect() : lower.translated(0, -120));
    // A count equal to the area means each bar is a solid rectangle. A null rectangle gives 0
    // times 0.
    QCOMPARE(upperCount, upper.width() * upper.height());
    QCOMPARE(lowerCount, lower.width() * lower.height());

    // Nothing else is drawn.
    int untouched = 0;
    boundsOf(image, background, &untouched);
    // Every pixel is either background or bar blue.
    QCOMPARE(untouched + upperCount + lowerCount, image.width() * image.height());
}

KESTRIX_TEST_MAIN(TestAnimation)
#include "tst_animation.moc"
