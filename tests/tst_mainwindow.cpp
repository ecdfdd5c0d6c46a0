// The window as built: its state after construction, its form, its
// meta-object, its hold on UDP port 5000 and its way of ending the program.

#include "kestrixtest.h"
#include "platform.h"

#include <QLabel>
#include <QMenuBar>
#include <QMetaMethod>
#include <QNetworkDatagram>
#include <QProgressBar>
#include <QScopeGuard>
#include <QStatusBar>
#include <QToolBar>
#include <QTranslator>

#include <memory>

namespace {

// Replaces every text of the context "MainWindow" with a marked one.
class MarkingTranslator : public QTranslator
{
public:
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // An empty QString means "no translation" to Qt, so texts of other contexts keep their
        // source text.
        if (qstrcmp(context, "MainWindow") != 0)
            return QString();
        return QStringLiteral("T:") + QString::fromUtf8(sourceText);
    }
};

// Filled by collectMessages while it is the installed message handler. The tests clear it first
// and expect it to stay empty.
QStringList collected;

void collectMessages(QtMsgType, const QMessageLogContext &, const QString &text)
{
    collected << text;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void stateAfterConstruction();
    void nothingSentDuringConstruction();
    void connectionsReachTheirSlots();

    void formWidgets_data();
    void formWidgets();
    void formTextsBeforeConstructorTexts_data();
    void formTextsBeforeConstructorTexts();
    void onlyFormTextsAreTranslated();
    void formFixedPlacesAndEmptyBars();
    void connectByNameConnectsNothing();

    void textsFitTheirLabels_data();
    void textsFitTheirLabels();
    void windowIcon();

    void slotTable();
    void metacast_data();
    void metacast();
    void metacall();

    void portIsHeldUntilDestruction();
    void constructionWithPortTaken();
    void closeEndsEventLoopWithZero_data();
    void closeEndsEventLoopWithZero();
};

void TestMainWindow::stateAfterConstruction()
{
    MainWindow w;
    Ui_MainWindow *ui = MainWindowAccess::ui(w);

    // Construction alone does not show the window.
    QVERIFY(!w.isVisible());
    QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Kestrix"));
    QCOMPARE(ui->status_label->text(), QString::fromUtf8("Suche nach Gerät im Netzwerk"));
    // Index 14 is the ä, checked as one character so that a wrongly decoded source text would
    // fail.
    QCOMPARE(ui->status_label->text().at(14), QChar(0xE4));
    QCOMPARE(ui->adr_label->text(), QStringLiteral("Adresse"));
    QCOMPARE(ui->status_label_2->text(), QStringLiteral("Suche kann einige Minuten dauern"));
    // The form's value stays until the first tick, while the held value starts at 0.
    QCOMPARE(ui->progressBar->value(), 20);

    QCOMPARE(MainWindowAccess::browserStarted(w), 0);
    QCOMPARE(MainWindowAccess::progressValue(w), 0);

    const QTimer &send = MainWindowAccess::sendTimer(w);
    QVERIFY(send.isActive());
    QCOMPARE(send.interval(), 3000);
    QVERIFY(!send.isSingleShot());
    QVERIFY(send.parent() == nullptr);

    QTimer *progress = MainWindowAccess::progressTimer(w);
    QVERIFY(progress->isActive());
    QCOMPARE(progress->interval(), 100);
    QVERIFY(!progress->isSingleShot());
    QCOMPARE(progress->parent(), &w);

    QTimer *close = MainWindowAccess::closeTimer(w);
    // The close timer exists but waits for an answer to start it.
    QVERIFY(!close->isActive());
    QVERIFY(!close->isSingleShot());
    QCOMPARE(close->parent(), &w);

    QUdpSocket &socket = MainWindowAccess::socket(w);
    QVERIFY(socket.parent() == nullptr);
    QCOMPARE(socket.state(), QAbstractSocket::BoundState);
    QCOMPARE(socket.localPort(), quint16(5000));
    QCOMPARE(socket.localAddress(), QHostAddress(QHostAddress::AnyIPv4));

    // Qt's defaults for closing are what end the program.
    QVERIFY(w.testAttribute(Qt::WA_QuitOnClose));
    QVERIFY(!w.testAttribute(Qt::WA_DeleteOnClose));
}

void TestMainWindow::nothingSentDuringConstruction()
{
    // Runs with a private link at 192.168.178.10/24: a probe to
    // 192.168.178.255 would come back to this listener.
    QUdpSocket listener;
    QVERIFY(listener.bind(QHostAddress::AnyIPv4, 5001));
    QSignalSpy received(&listener, &QUdpSocket::readyRead);

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // No probe arrives within a second of showing the window: the first one comes only when the
    // 3000 ms send timer fires. The manual sendTimer call then proves the listener can hear a
    // probe.
    QVERIFY(!received.wait(1000));
    QVERIFY(!listener.hasPendingDatagrams());

    // The listener does hear a probe once one goes out.
    w.sendDatagram();
    QVERIFY(received.wait(2000));
    QCOMPARE(listener.receiveDatagram().data(), QByteArray("HALLO"));
}

void TestMainWindow::connectionsReachTheirSlots()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // The close timer's timeout runs close_programm.
    QVERIFY(QMetaObject::invokeMethod(MainWindowAccess::closeTimer(w), "timeout"));
    QVERIFY(!w.isVisible());
}

void TestMainWindow::formWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("progressBar") << "progressBar" << QByteArray("QProgressBar") << "centralWidget"
                                 << QRect(125, 80, 150, 25);
    QTest::newRow("status_label") << "status_label" << QByteArray("QLabel") << "centralWidget"
                                  << QRect(120, 50, 171, 16);
    QTest::newRow("adr_label") << "adr_label" << QByteArray("QLabel") << "centralWidget"
                               << QRect(100, 150, 201, 20);
    QTest::newRow("status_label_2")
        << "status_label_2" << QByteArray("QLabel") << "centralWidget" << QRect(115, 120, 171, 20);
    // Bars and the central widget are placed by QMainWindow's layout, so their invalid QRect skips
    // the geometry check.
    QTest::newRow("centralWidget")
        << "centralWidget" << QByteArray("QWidget") << "MainWindow" << QRect();
    QTest::newRow("menuBar") << "menuBar" << QByteArray("QMenuBar") << "MainWindow" << QRect();
    QTest::newRow("mainToolBar") << "mainToolBar" << QByteArray("QToolBar") << "MainWindow"
                                 << QRect();
    QTest::newRow("statusBar") << "statusBar" << QByteArray("QStatusBar") << "MainWindow"
                               << QRect();
}

void TestMainWindow::formWidgets()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);

    MainWindow w;
    Ui_MainWindow *ui = MainWindowAccess::ui(w);
    const QHash<QString, QWidget *> fields {
        { "centralWidget", ui->centralWidget },   { "progressBar", ui->progressBar },
        { "status_label", ui->status_label },     { "adr_label", ui->adr_label },
        { "status_label_2", ui->status_label_2 }, { "menuBar", ui->menuBar },
        { "mainToolBar", ui->mainToolBar },       { "statusBar", ui->statusBar },
    };

    QWidget *widget = fields.value(name);
    QVERIFY(widget);
    QCOMPARE(widget->objectName(), name);
    QCOMPARE(QByteArray(widget->metaObject()->className()), className);
    QCOMPARE(widget->parent()->objectName(), parentName);
    if (geometry.isValid())
        QCOMPARE(widget->geometry(), geometry);

    // Every label in the form is centred.
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->alignment(), Qt::Alignment(Qt::AlignCenter));
}

void TestMainWindow::formTextsBeforeConstructorTexts_data()
{
    QTest::addColumn<QString>("givenName");
    QTest::addColumn<QString>("expectedName");

    QTest::newRow("unnamed window") << QString() << QStringLiteral("MainWindow");
    QTest::newRow("named window") << QStringLiteral("other") << QStringLiteral("other");
}

void TestMainWindow::formTextsBeforeConstructorTexts()
{
    QFETCH(QString, givenName);
    QFETCH(QString, expectedName);

    // setupUi on a plain QMainWindow shows the form's own texts, such as "ip_adresse" and "starte
    // Browser", which MainWindow's constructor replaces. The form names the window only when it
    // has no name yet.
    QMainWindow window;
    window.setObjectName(givenName);
    Ui_MainWindow ui;
    ui.setupUi(&window);

    QCOMPARE(window.objectName(), expectedName);
    QCOMPARE(window.size(), QSize(400, 225));
    QCOMPARE(window.windowTitle(), QStringLiteral("Kestrix"));
    QCOMPARE(ui.status_label->text(), QString::fromUtf8("Suche nach Gerät im Netzwerk"));
    QCOMPARE(ui.adr_label->text(), QStringLiteral("ip_adresse"));
    QCOMPARE(ui.status_label_2->text(), QStringLiteral("starte Browser"));
    QCOMPARE(ui.progressBar->value(), 20);
    QVERIFY(!ui.progressBar->isTextVisible());
    QVERIFY(!ui.progressBar->invertedAppearance());
    QCOMPARE(ui.progressBar->minimum(), 0);
    QCOMPARE(ui.progressBar->maximum(), 100);
    QCOMPARE(ui.progressBar->orientation(), Qt::Horizontal);
    QVERIFY(!window.isVisible());
}

void TestMainWindow::onlyFormTextsAreTranslated()
{
    MarkingTranslator translator;
    // The translator is installed only while the window is built. The window title and the first
    // status text come out marked, but the constructor's texts do not.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    MainWindow w;
    QCoreApplication::removeTranslator(&translator);
    Ui_MainWindow *ui = MainWindowAccess::ui(w);

    QCOMPARE(w.windowTitle(), QStringLiteral("T:Kestrix"));
    QCOMPARE(ui->status_label->text(), QString::fromUtf8("T:Suche nach Gerät im Netzwerk"));
    QCOMPARE(ui->adr_label->text(), QStringLiteral("Adresse"));
    QCOMPARE(ui->status_label_2->text(), QStringLiteral("Suche kann einige Minuten dauern"));
}

void TestMainWindow::formFixedPlacesAndEmptyBars()
{
    MainWindow w;
    Ui_MainWindow *ui = MainWindowAccess::ui(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QCOMPARE(w.menuBar(), ui->menuBar);
    QCOMPARE(w.statusBar(), ui->statusBar);
    QCOMPARE(w.centralWidget(), ui->centralWidget);
    QCOMPARE(w.toolBarArea(ui->mainToolBar), Qt::TopToolBarArea);
    // With no layout in the central widget, the four widgets keep absolute positions.
    QVERIFY(ui->centralWidget->layout() == nullptr);

    const QList<QWidget *> placed { ui->progressBar, ui->status_label, ui->adr_label,
                                    ui->status_label_2 };
    QList<QRect> before;
    for (QWidget *widget : placed)
        before << widget->geometry();

    // Growing the window, shrinking it and restoring its size must leave every placed widget
    // exactly where it was.
    for (const QSize &size : { QSize(800, 600), QSize(200, 120), QSize(400, 225) }) {
        w.resize(size);
        QTRY_COMPARE(w.size(), size);
        for (int i = 0; i < placed.size(); ++i)
            QCOMPARE(placed[i]->geometry(), before[i]);
    }

    QVERIFY(ui->menuBar->actions().isEmpty());
    QVERIFY(ui->mainToolBar->actions().isEmpty());
    QVERIFY(ui->statusBar->currentMessage().isEmpty());
    QVERIFY(!ui->progressBar->isTextVisible());
}

void TestMainWindow::connectByNameConnectsNothing()
{
    collected.clear();
    // Messages printed while a window is built and destroyed are collected, for example warnings
    // from connectSlotsByName. None may appear.
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    {
        MainWindow w;
    }
    qInstallMessageHandler(previous);
    QVERIFY2(collected.isEmpty(), qPrintable(collected.join('\n')));

    // No slot has the on_<object>_<signal> form that connectSlotsByName takes.
    const QMetaObject &mo = MainWindow::staticMetaObject;
    // Only the class's own methods, from methodOffset on, are checked.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        QVERIFY(!mo.method(i).name().startsWith("on_"));
}

void TestMainWindow::textsFitTheirLabels_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");

    QTest::newRow("search") << "status_label" << QString::fromUtf8("Suche nach Gerät im Netzwerk");
    QTest::newRow("found") << "status_label" << QStringLiteral("Vandix gefunden");
    QTest::newRow("minutes") << "status_label_2"
                             << QStringLiteral("Suche kann einige Minuten dauern");
    QTest::newRow("browser") << "status_label_2" << QStringLiteral("starte Browser");
    QTest::newRow("no address") << "adr_label" << QStringLiteral("Adresse");
    QTest::newRow("longest IPv4") << "adr_label" << QStringLiteral("Adresse 192.168.178.255");
}

void TestMainWindow::textsFitTheirLabels()
{
    QFETCH(QString, label);
    QFETCH(QString, text);

    const QFont before = QApplication::font();
    // applyPlatformDefaults changes the application font, and the guard restores it even when a
    // check fails.
    auto restore = qScopeGuard([&] { QApplication::setFont(before); });
    applyPlatformDefaults();
    MainWindow w;

    auto *widget = w.findChild<QLabel *>(label);
    QVERIFY(widget);
    QCOMPARE(QFontInfo(widget->font()).family(), QStringLiteral("Liberation Sans"));
    const int needed = QFontMetrics(widget->font()).horizontalAdvance(text);
    // The text's advance in the label's font must fit the label's contents width, and the font's
    // height its contents height.
    QVERIFY2(needed <= widget->contentsRect().width(),
             qPrintable(QStringLiteral("%1 px needed, %2 px there")
                            .arg(needed)
                            .arg(widget->contentsRect().width())));
    QVERIFY(QFontMetrics(widget->font()).height() <= widget->contentsRect().height());
}

void TestMainWindow::windowIcon()
{
    const QIcon icon(QStringLiteral(":/kestrix.ico"));
    // The icon file offers a single 48-by-48 image.
    QCOMPARE(icon.availableSizes(), QList<QSize> { QSize(48, 48) });
    const QImage image = icon.pixmap(48, 48).toImage();
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(qAlpha(image.pixel(0, 47)), 0); // transparent corner
}

void TestMainWindow::slotTable()
{
    const QMetaObject &mo = MainWindow::staticMetaObject;
    QCOMPARE(QByteArray(mo.className()), QByteArray("MainWindow"));
    QCOMPARE(mo.superClass(), &QMainWindow::staticMetaObject);
    // Exactly five methods of the class's own, in a fixed order. metacall relies on the index of
    // each.
    QCOMPARE(mo.methodCount() - mo.methodOffset(), 5);
    QCOMPARE(mo.propertyCount(), mo.propertyOffset());
    QCOMPARE(mo.enumeratorCount(), mo.enumeratorOffset());
    QCOMPARE(mo.classInfoCount(), mo.classInfoOffset());
    QCOMPARE(mo.constructorCount(), 0);

    const QByteArrayList expected { "processPendingDatagrams()", "sendDatagram()",
                                    "paintEvent(QPaintEvent*)", "wait_progress()",
                                    "close_programm()" };
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = mo.method(mo.methodOffset() + i);
        QCOMPARE(method.methodSignature(), expected[i]);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Public);
        QCOMPARE(method.returnType(), int(QMetaType::Void));
        QCOMPARE(mo.indexOfSlot(expected[i]), mo.methodOffset() + i);
    }
    // The paintEvent slot's parameter has no name.
    QCOMPARE(mo.method(mo.methodOffset() + 2).parameterNames(), QByteArrayList { QByteArray() });
}

void TestMainWindow::metacast_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<bool>("yieldsWindow");

    // A null name yields null. Only the exact, case-sensitive class name or a base's name yields
    // the window, and the bases give the same pointer.
    QTest::newRow("null") << QByteArray() << true << false;
    QTest::newRow("MainWindow") << QByteArray("MainWindow") << false << true;
    QTest::newRow("other case") << QByteArray("mainwindow") << false << false;
    QTest::newRow("longer") << QByteArray("MainWindowX") << false << false;
    QTest::newRow("prefix") << QByteArray("MainWindo") << false << false;
    QTest::newRow("QMainWindow") << QByteArray("QMainWindow") << false << true;
    QTest::newRow("QWidget") << QByteArray("QWidget") << false << true;
}

void TestMainWindow::metacast()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, isNull);
    QFETCH(bool, yieldsWindow);

    MainWindow w;
    void *result = w.qt_metacast(isNull ? nullptr : name.constData());
    QCOMPARE(result, yieldsWindow ? static_cast<void *>(static_cast<QMainWindow *>(&w)) : nullptr);
}

void TestMainWindow::metacall()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QMetaObject &mo = MainWindow::staticMetaObject;
    void *args[] = { nullptr };

    // Past the class's own five slots nothing is called.
    QCOMPARE(w.qt_metacall(QMetaObject::InvokeMetaMethod, mo.methodOffset() + 7, args), 2);
    QVERIFY(w.isVisible());

    // Other kinds of call pass the class index through: it adds no properties.
    QCOMPARE(w.qt_metacall(QMetaObject::ReadProperty, mo.propertyOffset() + 3, args), 3);

    // A base's index is served by the base.
    QVERIFY(w.qt_metacall(QMetaObject::InvokeMetaMethod, mo.indexOfSlot("update()"), args) < 0);

    // Class index 4 is close_programm.
    QVERIFY(w.qt_metacall(QMetaObject::InvokeMetaMethod, mo.methodOffset() + 4, args) < 0);
    QVERIFY(!w.isVisible());
}

void TestMainWindow::portIsHeldUntilDestruction()
{
    auto first = std::make_unique<MainWindow>();
    QCOMPARE(MainWindowAccess::socket(*first).state(), QAbstractSocket::BoundState);

    {
        MainWindow second;
        // A second window cannot bind the port while the first holds it, so its socket stays
        // unbound. Destroying it does not free the port.
        QCOMPARE(MainWindowAccess::socket(second).state(), QAbstractSocket::UnconnectedState);
    }
    QUdpSocket other;
    QVERIFY(!other.bind(QHostAddress::AnyIPv4, 5000));

    first.reset();
    // Only destroying the first window frees port 5000.
    QVERIFY2(other.bind(QHostAddress::AnyIPv4, 5000), qPrintable(other.errorString()));
}

void TestMainWindow::constructionWithPortTaken()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 5000));

    collected.clear();
    // A failed bind prints nothing, and the timers and texts are as usual.
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    MainWindow w;
    qInstallMessageHandler(previous);
    QVERIFY2(collected.isEmpty(), qPrintable(collected.join('\n')));

    QVERIFY(MainWindowAccess::sendTimer(w).isActive());
    QVERIFY(MainWindowAccess::progressTimer(w)->isActive());
    QVERIFY(!MainWindowAccess::closeTimer(w)->isActive());
    QCOMPARE(MainWindowAccess::ui(w)->adr_label->text(), QStringLiteral("Adresse"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
}

void TestMainWindow::closeEndsEventLoopWithZero_data()
{
    QTest::addColumn<bool>("byUser");

    QTest::newRow("close_programm") << false;
    QTest::newRow("user") << true;
}

void TestMainWindow::closeEndsEventLoopWithZero()
{
    QFETCH(bool, byUser);

    MainWindow w;
    w.show();
    // Closes the window 200 ms after exec starts, by either path.
    QTimer::singleShot(200, &w, [&] {
        if (byUser)
            w.close();
        else
            w.close_programm();
    });
    QTimer safetyNet;
    safetyNet.setSingleShot(true);
    // Ends the loop with 1 if closing never ends it, so a hang shows up as a failed comparison.
    connect(&safetyNet, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    safetyNet.start(10000);
    // Closing the last window with WA_QuitOnClose ends exec with 0.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!w.isVisible());
}

KESTRIX_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
