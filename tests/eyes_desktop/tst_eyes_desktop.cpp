// The real program on the test command's X server: the pupils on the screen follow the pointer.

#include "DesktopSession.h"
#include "Pupils.h"

#include <QTest>

namespace {

constexpr QRgb Black = 0xFF000000;
constexpr QRgb White = 0xFFFFFFFF;

} // namespace

class TestEyesDesktop : public QObject {
    Q_OBJECT

private slots:
    void pupilsFollowThePointer();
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
        const QRegion pupils = desktop::pupilRegion(layout, origin, pointer);
        const QRegion whites = EllipseRegion(WhiteBox(layout, 0)) | EllipseRegion(WhiteBox(layout, 1));
        QString wrongPupils, wrongWhites;
        desktop::eventually([&] {
            const QImage screen = desktop::screenshot();
            wrongPupils = desktop::wrongPixels(screen, client.topLeft(), pupils, Black);
            wrongWhites = desktop::wrongPixels(screen, client.topLeft(), whites - pupils, White);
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

QTEST_MAIN(TestEyesDesktop)
#include "tst_eyes_desktop.moc"
