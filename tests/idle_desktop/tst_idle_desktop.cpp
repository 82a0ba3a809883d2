// The program while the pointer rests, on the test command's X server: it sleeps (its main
// thread stops waking up), wakes when the pointer moves, and shows the same pictures as eyes
// that never sleep.

#include "DesktopSession.h"
#include "Pupils.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QProcess>
#include <QTest>
#include <QThread>

namespace {

constexpr QRgb Black = 0xFF000000;

// How often the main thread of the process has given up the processor of its own accord:
// each time it waited for something.
qint64 WakeUps(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/task/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLongLong();
    return -1;
}

// The main thread did not wake up once in a whole second.
bool Sleeps(qint64 pid)
{
    return desktop::eventually(
        [&] {
            const qint64 before = WakeUps(pid);
            QThread::msleep(1000);
            return before >= 0 && WakeUps(pid) == before;
        },
        desktop::WaitMs);
}

QPoint PointerNow()
{
    // "x:12 y:34 screen:0 window:56"
    const QStringList fields = desktop::run(QStringLiteral("xdotool"), {"getmouselocation"}).split(u' ');
    return {fields.value(0).mid(2).toInt(), fields.value(1).mid(2).toInt()};
}

// The screenshot shows both pupils, in black, for the pointer where it is now.
bool ShowsPupils(const QRect& client)
{
    const QPoint pointer = PointerNow();
    const TEyeLayout layout = ComputeLayout(client.width(), client.height(), 0.05, 0.1, 0.1);
    const QRegion pupils = desktop::pupilRegion(layout, {client.x(), client.y()}, {pointer.x(), pointer.y()});
    return desktop::wrongPixels(desktop::screenshot(), client.topLeft(), pupils, Black).isEmpty();
}

// The fixture window, from its start to its end.
class TIdleWindow {
public:
    explicit TIdleWindow(const QStringList& args, const QStringList& environment = {})
    {
        FProcess.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& setting : environment)
            env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
        FProcess.setProcessEnvironment(env);
        FProcess.start(QStringLiteral(IDLE_WINDOW_BIN), args);
        if (FProcess.waitForStarted(5000))
            Id = desktop::waitForWindow(FProcess.processId());
    }
    ~TIdleWindow()
    {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
    QString Id;

private:
    QProcess FProcess;
};

// The window's picture once it has stopped changing.
QImage Settled(const QRect& client)
{
    QImage last;
    desktop::eventually([&] {
        QThread::msleep(400);
        const QImage now = desktop::screenshot().copy(client);
        const bool same = now == last;
        last = now;
        return same;
    });
    return last;
}

} // namespace

class TestIdleDesktop : public QObject {
    Q_OBJECT

private slots:
    void sleepsWhileThePointerRestsAndWakesWhenItMoves();
    void aPointerPathLooksTheSameAsWithEyesThatNeverSleep();
    void anUncoveredWindowShowsItsPupilsAgain_data();
    void anUncoveredWindowShowsItsPupilsAgain();
};

void TestIdleDesktop::sleepsWhileThePointerRestsAndWakesWhenItMoves()
{
    desktop::movePointer(1000, 700);
    desktop::Program program;
    program.start();
    const QString window = program.waitForWindow();
    QVERIFY2(!window.isEmpty(), program.output().constData());
    const QRect client = desktop::windowGeometry(window);
    QVERIFY(desktop::eventually([&] { return ShowsPupils(client); }));
    QVERIFY2(Sleeps(program.pid()), "the main thread keeps waking up while the pointer rests");

    // A pointer that a program warps across the desktop,
    desktop::movePointer(client.left() > 60 ? client.left() - 50 : client.right() + 50, client.bottom() + 40);
    QVERIFY2(desktop::eventually([&] { return ShowsPupils(client); }), "the pupils did not follow a warped pointer");
    QVERIFY(Sleeps(program.pid()));
    // and the movement of a pointing device, as a mouse makes it.
    desktop::xdotool({"mousemove_relative", "--", "30", "-120"});
    QVERIFY2(desktop::eventually([&] { return ShowsPupils(client); }), "the pupils did not follow a moved pointer");
    QVERIFY(Sleeps(program.pid()));

    program.terminate();
    QVERIFY(program.waitForExit());
}

void TestIdleDesktop::aPointerPathLooksTheSameAsWithEyesThatNeverSleep()
{
    // Around the window at (300, 200), 150 x 100: far, near, over each eye, on the gap.
    const QList<QPoint> path{{900, 600}, {290, 190}, {340, 250}, {330, 260}, {410, 220},
                             {371, 250}, {460, 320}, {10, 10},   {375, 150}, {375, 150}};
    QList<QImage> pictures[2];
    for (int awake : {0, 1}) {
        desktop::movePointer(path.front().x(), path.front().y());
        TIdleWindow fixture(awake ? QStringList{"--awake"} : QStringList{});
        QVERIFY(!fixture.Id.isEmpty());
        const QRect client = desktop::windowGeometry(fixture.Id);
        QCOMPARE(client, QRect(300, 200, 150, 100));
        for (const QPoint& place : path) {
            desktop::movePointer(place.x(), place.y());
            pictures[awake] << Settled(client);
        }
    }
    for (int i = 0; i < path.size(); ++i)
        QVERIFY2(pictures[0][i] == pictures[1][i],
                 qPrintable(QStringLiteral("pointer at %1, %2").arg(path[i].x()).arg(path[i].y())));
}

void TestIdleDesktop::anUncoveredWindowShowsItsPupilsAgain_data()
{
    // Qt keeps its picture of the window in memory shared with the X server, or, where there is
    // none, in a pixmap on the server that it updates only where it painted.
    QTest::addColumn<QStringList>("environment");
    QTest::newRow("shared memory") << QStringList{};
    QTest::newRow("no shared memory") << QStringList{"QT_XCB_NO_MITSHM=1"};
}

void TestIdleDesktop::anUncoveredWindowShowsItsPupilsAgain()
{
    QFETCH(QStringList, environment);
    desktop::movePointer(900, 600);
    TIdleWindow fixture({}, environment);
    QVERIFY(!fixture.Id.isEmpty());
    const QRect client = desktop::windowGeometry(fixture.Id);
    const QImage before = Settled(client);
    QVERIFY(ShowsPupils(client));

    // Another window over the eyes while they sleep, then gone again: nothing wakes them, so
    // only what the X server gets from Qt's picture of the window brings the pupils back.
    QProcess cover;
    cover.start(QStringLiteral("xmessage"), {"-geometry", "200x150+280+180", "covering the eyes"});
    QVERIFY(cover.waitForStarted(5000));
    QVERIFY2(desktop::eventually([&] { return desktop::screenshot().copy(client) != before; }),
             "the window never got covered");
    cover.kill();
    cover.waitForFinished(5000);
    QVERIFY2(desktop::eventually([&] { return desktop::screenshot().copy(client) == before; }),
             "the uncovered window does not show what it showed before");
}

QTEST_MAIN(TestIdleDesktop)
#include "tst_idle_desktop.moc"
