// The real program on the test command's X server: the pupils on the screen follow the pointer.

#include "DesktopSession.h"
#include "EyeGeometry.h"
#include "Windows.h"

#include <QProcess>
#include <QTest>

namespace {

constexpr QRgb Black = 0xFF000000;
constexpr QRgb White = 0xFFFFFFFF;

// The pixels of the region, given in client coordinates, that the screenshot does not show in
// the colour; at most a few, as "(x, y)".
QString Wrong(const QImage& screen, QPoint origin, const QRegion& region, QRgb color)
{
    QStringList wrong;
    for (const QRect& r : region)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (screen.pixel(origin.x() + x, origin.y() + y) != color && wrong.size() < 5)
                    wrong << QStringLiteral("(%1, %2)").arg(x).arg(y);
    return wrong.join(u' ');
}

} // namespace

class TestEyesDesktop : public QObject {
    Q_OBJECT

private slots:
    void pupilsFollowThePointer();
    void withoutADisplayTheProgramSaysSoInOneLine();
};

void TestEyesDesktop::pupilsFollowThePointer()
{
    desktop::Program program;
    program.start();
    const QString window = program.waitForWindow();
    QVERIFY2(!window.isEmpty(), program.output().constData());
    // The eyes fill the client area; its place on the screen is wherever the window went.
    const QRect client = desktop::windowGeometry(window);
    QVERIFY(client.width() > 0 && client.height() > 0);
    const TPoint origin{client.x(), client.y()};
    const TEyeLayout layout = ComputeLayout(client.width(), client.height(), 0.05, 0.1, 0.1);

    // Three places outside the window, so that the pointer hides nothing of the eyes: two close
    // to it, where a pupil's place depends on every pixel of the way to the screen and back,
    // and one far away.
    const TPoint centre = EyeCenter(layout, 0);
    const QList<QPoint> places{
        {client.x() + centre.X + 5, client.top() > 10 ? client.top() - 3 : client.bottom() + 4},
        {client.left() > 10 ? client.left() - 4 : client.right() + 5, client.y() + centre.Y + 10},
        {0, 0},
    };
    for (const QPoint& place : places) {
        QVERIFY(!client.contains(place));
        desktop::movePointer(place.x(), place.y());
        const TPoint pointer{place.x(), place.y()};
        QRegion pupils, whites;
        for (int eye : {0, 1}) {
            pupils += EllipseRegion(PupilBox(layout, eye, origin, pointer));
            whites += EllipseRegion(WhiteBox(layout, eye));
        }
        QString wrongPupils, wrongWhites;
        desktop::eventually([&] {
            const QImage screen = desktop::screenshot();
            wrongPupils = Wrong(screen, client.topLeft(), pupils, Black);
            wrongWhites = Wrong(screen, client.topLeft(), whites - pupils, White);
            return wrongPupils.isEmpty() && wrongWhites.isEmpty();
        });
        QVERIFY2(wrongPupils.isEmpty(), qPrintable(QStringLiteral("pointer at %1, %2: pupil pixels not black: %3")
                                                     .arg(place.x()).arg(place.y()).arg(wrongPupils)));
        QVERIFY2(wrongWhites.isEmpty(), qPrintable(QStringLiteral("pointer at %1, %2: white pixels not white: %3")
                                                     .arg(place.x()).arg(place.y()).arg(wrongWhites)));
    }
    program.terminate();
    QVERIFY(program.waitForExit());
}

void TestEyesDesktop::withoutADisplayTheProgramSaysSoInOneLine()
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("PLOUZAVEL_BIN"), {});
    QVERIFY(process.waitForFinished(desktop::WaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    const QStringList lines = QString::fromLocal8Bit(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

QTEST_MAIN(TestEyesDesktop)
#include "tst_eyes_desktop.moc"
