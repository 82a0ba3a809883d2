// A window cut to the eyes and dragged by them, on the test command's X server: its X Shape,
// what a screenshot shows of it, and drags made with xdotool.

#include "DesktopSession.h"
#include "EyeGeometry.h"
#include "Windows.h"

#include <QProcess>
#include <QTest>

Q_DECLARE_METATYPE(TRect)

namespace {

constexpr QRgb Background = 0xFFFF00FF; // the fixture's eyes are erased in fuchsia
const QRect Window(0, 0, 150, 100);

// The fixture window, from its start to its end.
class TEyesWindow {
public:
    explicit TEyesWindow(const QStringList& args = {})
    {
        FProcess.setProcessChannelMode(QProcess::ForwardedChannels);
        FProcess.start(QStringLiteral(EYES_WINDOW_BIN), args);
        if (FProcess.waitForStarted(5000))
            Id = desktop::waitForWindow(FProcess.processId(), [](const QString& id) {
                return !desktop::windowShape(id).isEmpty();
            });
    }
    // Once the window is gone from the server too: the server drops a killed client's windows
    // in its own time, and a screenshot taken before that (the next test's picture of the
    // desktop without eyes) would still hold some of them.
    ~TEyesWindow()
    {
        FProcess.kill();
        FProcess.waitForFinished(5000);
        if (!Id.isEmpty())
            desktop::eventually([this] { return desktop::windowGeometry(Id).isEmpty(); });
    }

    // The visible windows of the process: the eyes, and a popup menu while one is open.
    QStringList Windows() const { return desktop::visibleWindows(FProcess.processId()); }
    // Waits for a window of the process other than the eyes.
    QString WaitForMenu() const
    {
        return desktop::waitForWindow(FProcess.processId(), [this](const QString& id) { return id != Id; });
    }
    QRect Client() const { return desktop::windowGeometry(Id); }
    QRegion Shape() const { return desktop::windowShape(Id); }

    QString Id;

private:
    QProcess FProcess;
};

// The pixels of the region (relative to origin) where the two pictures differ, or where the
// first one has the colour; at most a few, as "(x, y)".
QString Differences(const QImage& shot, const QImage& other, QPoint origin, const QRegion& region)
{
    QStringList found;
    for (const QRect& r : region)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (shot.pixel(origin + QPoint(x, y)) != other.pixel(origin + QPoint(x, y)) && found.size() < 5)
                    found << QStringLiteral("(%1, %2)").arg(x).arg(y);
    return found.join(u' ');
}

QString Having(const QImage& shot, QPoint origin, const QRegion& region, QRgb color)
{
    QStringList found;
    for (const QRect& r : region)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (shot.pixel(origin + QPoint(x, y)) == color && found.size() < 5)
                    found << QStringLiteral("(%1, %2)").arg(x).arg(y);
    return found.join(u' ');
}

} // namespace

class TestEyesWindowDesktop : public QObject {
    Q_OBJECT

private slots:
    void windowShowsOnlyTheEyes_data();
    void windowShowsOnlyTheEyes();
    void dragMovesTheWindowByThePointersWay_data();
    void dragMovesTheWindowByThePointersWay();
    void rightDragOpensTheMenuAtTheReleaseThenTheWindowStays();
};

void TestEyesWindowDesktop::windowShowsOnlyTheEyes_data()
{
    QTest::addColumn<QString>("split");
    QTest::addColumn<TRect>("left");
    QTest::addColumn<TRect>("right");
    QTest::addColumn<QPoint>("desktop"); // a point of the window where the desktop must show
    QTest::newRow("gap between the eyes") << "0.05" << TRect{0, 0, 67, 100} << TRect{75, 0, 142, 100} << QPoint(70, 50);
    QTest::newRow("overlapping eyes: a hole") << "-0.1" << TRect{0, 0, 90, 100} << TRect{75, 0, 165, 100}
                                              << QPoint(82, 50);
}

void TestEyesWindowDesktop::windowShowsOnlyTheEyes()
{
    QFETCH(QString, split);
    QFETCH(TRect, left);
    QFETCH(TRect, right);
    QFETCH(QPoint, desktop);
    desktop::movePointer(1, 1);
    const QImage before = desktop::screenshot();
    TEyesWindow window({QStringLiteral("--split=") + split});
    QVERIFY2(!window.Id.isEmpty(), "the window did not appear with a shape");
    const QRect client = window.Client();
    QCOMPARE(client.size(), Window.size());

    const QRegion expected = (EllipseRegion(left) ^ EllipseRegion(right)) & Window;
    QCOMPARE(window.Shape() & Window, expected);
    QVERIFY(!expected.contains(desktop));

    // Around and between the eyes the desktop shows as it was; inside them, no background.
    QString desktopChanged, backgroundShown;
    desktop::eventually([&] {
        const QImage shot = desktop::screenshot();
        desktopChanged = Differences(shot, before, client.topLeft(), QRegion(Window) - expected);
        backgroundShown = Having(shot, client.topLeft(), expected, Background);
        return desktopChanged.isEmpty() && backgroundShown.isEmpty()
               && shot.pixel(client.topLeft() + QPoint(33, 50)) != before.pixel(client.topLeft() + QPoint(33, 50));
    });
    QVERIFY2(desktopChanged.isEmpty(), qPrintable(QStringLiteral("desktop covered at ") + desktopChanged));
    QVERIFY2(backgroundShown.isEmpty(), qPrintable(QStringLiteral("background inside the eyes at ") + backgroundShown));
}

void TestEyesWindowDesktop::dragMovesTheWindowByThePointersWay_data()
{
    QTest::addColumn<int>("button");
    QTest::newRow("left") << 1;
    QTest::newRow("middle") << 2;
    QTest::newRow("right") << 3;
}

void TestEyesWindowDesktop::dragMovesTheWindowByThePointersWay()
{
    QFETCH(int, button);
    TEyesWindow window;
    QVERIFY2(!window.Id.isEmpty(), "the window did not appear with a shape");
    const QRect start = window.Client();
    const QPoint grab = start.topLeft() + QPoint(33, 50); // the left eye's centre
    const QString b = QString::number(button);
    // Over the eyes; then quick steps, each sent before the window could follow the last one;
    // then far from where the window was, and back part of the way.
    QStringList steps{"mousemove", QString::number(grab.x()), QString::number(grab.y()), "sleep", "0.2",
                      "mousedown", b, "sleep", "0.2"};
    for (int i = 1; i <= 30; ++i)
        steps << "mousemove" << QString::number(grab.x() + i) << QString::number(grab.y() + i / 2);
    steps << "mousemove" << QString::number(grab.x() + 400) << QString::number(grab.y() + 300)
          << "mousemove" << QString::number(grab.x() + 237) << QString::number(grab.y() + 141)
          << "sleep" << "0.2" << "mouseup" << b;
    desktop::xdotool(steps);
    const QPoint expected = start.topLeft() + QPoint(237, 141);
    QPoint now;
    desktop::eventually([&] {
        now = window.Client().topLeft();
        return now == expected;
    });
    QCOMPARE(now, expected);
    QCOMPARE(window.Client().size(), start.size());
    if (button == 3) // the release opened nothing: the window has no menu
        QCOMPARE(window.Windows().size(), 1);
    // The drag is over: the pointer goes on alone.
    desktop::movePointer(5, 5);
    QTest::qWait(300);
    QCOMPARE(window.Client().topLeft(), expected);
}

void TestEyesWindowDesktop::rightDragOpensTheMenuAtTheReleaseThenTheWindowStays()
{
    TEyesWindow window({QStringLiteral("--menu")});
    QVERIFY2(!window.Id.isEmpty(), "the window did not appear with a shape");
    const QRect start = window.Client();
    const QPoint grab = start.topLeft() + QPoint(108, 50); // the right eye's centre
    const QPoint release = grab + QPoint(-60, 40);
    desktop::xdotool({"mousemove", QString::number(grab.x()), QString::number(grab.y()), "sleep", "0.2",
                      "mousedown", "3", "sleep", "0.2",
                      "mousemove", QString::number(release.x()), QString::number(release.y()), "sleep", "0.2",
                      "mouseup", "3"});
    const QString menu = window.WaitForMenu();
    QVERIFY(!menu.isEmpty());
    QCOMPARE(window.Windows().size(), 2);
    QCOMPARE(desktop::windowGeometry(menu).topLeft(), release);
    QCOMPARE(window.Client().topLeft(), start.topLeft() + QPoint(-60, 40));

    desktop::xdotool({"key", "Escape"});
    QVERIFY(desktop::eventually([&] { return window.Windows().size() == 1; }));
    desktop::xdotool({"mousemove", QString::number(release.x() + 100), QString::number(release.y() + 50)});
    QTest::qWait(300);
    QCOMPARE(window.Client().topLeft(), start.topLeft() + QPoint(-60, 40));
}

QTEST_MAIN(TestEyesWindowDesktop)
#include "tst_eyeswindow_desktop.moc"
