// The options dialog of the real program on the test command's X server: it opens from the
// popup menu over the eyes, which stay on top and keep moving; a colour confirmed there shows in
// the eyes at once and is saved when the program ends.

#include "DesktopSession.h"
#include "StoredNames.h"

#include <QTest>

namespace {

const QColor Maroon(0x80, 0, 0);

int CountPixels(const QImage& image, const QRect& area, const QColor& color)
{
    int count = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += QColor(image.pixel(x, y)) == color;
    return count;
}

} // namespace

class TOptionsDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void confirmedColourShowsInTheEyesAndIsSaved();
};

void TOptionsDesktopTest::confirmedColourShowsInTheEyesAndIsSaved()
{
    desktop::Program program;
    program.start();
    const QString main = program.waitForWindow(desktop::titled(QStringLiteral("Plouzavel")));
    QVERIFY(!main.isEmpty());
    const QRect eyes = desktop::windowGeometry(main);

    QVERIFY(desktop::chooseFromMenu(program, main, desktop::MenuEntry::Options));
    QVERIFY(!program.waitForWindow(desktop::titled(QStringLiteral("Dibaboù Plouzavel"))).isEmpty());
    // The eyes stay top-most behind their dialog.
    QVERIFY(desktop::isAbove(main));

    // The pupil colour picker is the last in the tab order; Down picks the entry after black.
    QStringList keys{"key"};
    for (int i = 0; i < 7; ++i)
        keys << "Tab";
    desktop::xdotool(keys << "Down" << "Return");
    QVERIFY(desktop::eventually([&] { return desktop::visibleWindows(program.pid()).size() == 1; }));

    // The pupils look at the pointer, which rests on the left eye; the next tick draws them.
    QVERIFY(desktop::eventually(
        [&] { return CountPixels(desktop::screenshot(), eyes, Maroon) > 50; }));

    QVERIFY(desktop::chooseFromMenu(program, main, desktop::MenuEntry::Close));
    QVERIFY(program.waitForExit());
    QCOMPARE(program.exitCode(), 0);
    const QStringList stored = desktop::storedValues(program);
    QVERIFY2(stored.contains(vnPupil + " 4 80 00 00 00"), qPrintable(stored.join(u'\n')));
    QVERIFY2(stored.contains(vnOutline + " 4 00 00 00 00"), qPrintable(stored.join(u'\n')));
}

QTEST_GUILESS_MAIN(TOptionsDesktopTest)
#include "tst_options_desktop.moc"
