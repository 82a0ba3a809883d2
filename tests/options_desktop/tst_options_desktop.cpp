// The options dialog of the real program on the test command's X server: it opens from the
// popup menu over the eyes, which stay on top and keep moving; a colour confirmed there shows in
// the eyes at once and is saved when the program ends.

#include "DesktopSession.h"
#include "StoredNames.h"

#include <QRegularExpression>
#include <QTest>

#include <utility>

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

// The minimum and maximum size of the window's WM_NORMAL_HINTS, as xprop shows them; empty
// sizes where a bound is not set.
std::pair<QSize, QSize> SizeBounds(const QString& window)
{
    const QString text = desktop::run(QStringLiteral("xprop"), {"-id", window, "WM_NORMAL_HINTS"});
    const auto bound = [&](const char* which) {
        const QRegularExpression re(QStringLiteral("program specified %1 size: (\\d+) by (\\d+)").arg(QLatin1String(which)));
        const QRegularExpressionMatch m = re.match(text);
        return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
    };
    return {bound("minimum"), bound("maximum")};
}

} // namespace

class TOptionsDesktopTest : public QObject {
    Q_OBJECT

private slots:
    void confirmedColourShowsInTheEyesAndIsSaved();
    void dialogOffersNoResize();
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

// The dialog keeps its size whatever hints the window manager goes by: the size bounds, the Motif
// functions (icewm goes by these alone when a window has them), and so what it offers.
void TOptionsDesktopTest::dialogOffersNoResize()
{
    desktop::Program program;
    program.start();
    const QString main = program.waitForWindow(desktop::titled(QStringLiteral("Plouzavel")));
    QVERIFY(!main.isEmpty());
    QVERIFY(desktop::chooseFromMenu(program, main, desktop::MenuEntry::Options));
    const QString dialog = program.waitForWindow(desktop::titled(QStringLiteral("Dibaboù Plouzavel")));
    QVERIFY(!dialog.isEmpty());

    const auto [minimum, maximum] = SizeBounds(dialog);
    QCOMPARE(minimum, desktop::windowGeometry(dialog).size());
    QCOMPARE(maximum, minimum);
    // _MOTIF_WM_HINTS: flags, functions, ...; functions apply when flags has bit 0.
    const QStringList motif = desktop::windowProperty(dialog, QStringLiteral("_MOTIF_WM_HINTS")).split(u',');
    QCOMPARE(motif.size(), 5);
    const uint flags = motif[0].trimmed().toUInt(nullptr, 16), functions = motif[1].trimmed().toUInt(nullptr, 16);
    constexpr uint all = 0x1, resize = 0x2, maximize = 0x10;
    if (flags & 0x1)
        QCOMPARE(functions & (all | resize | maximize), 0u);

    // What the window manager offers, where it says so.
    if (desktop::run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTED"}).contains("_NET_WM_ALLOWED_ACTIONS")) {
        QString allowed;
        QVERIFY2(desktop::eventually([&] {
                     allowed = desktop::windowProperty(dialog, QStringLiteral("_NET_WM_ALLOWED_ACTIONS"));
                     return allowed.contains(QStringLiteral("_NET_WM_ACTION_CLOSE"));
                 }),
                 qPrintable(allowed));
        QVERIFY2(allowed.contains(QStringLiteral("_NET_WM_ACTION_MOVE")), qPrintable(allowed));
        QVERIFY2(!allowed.contains(QStringLiteral("RESIZE")) && !allowed.contains(QStringLiteral("MAXIMIZE")),
                 qPrintable(allowed));
    }

    desktop::xdotool({"windowactivate", "--sync", dialog, "key", "Escape"});
    QVERIFY(desktop::eventually([&] { return desktop::visibleWindows(program.pid()) == QStringList{main}; }));
    program.terminate();
    QVERIFY(program.waitForExit());
}

QTEST_GUILESS_MAIN(TOptionsDesktopTest)
#include "tst_options_desktop.moc"
