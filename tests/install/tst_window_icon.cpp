// The running program's windows carry the installed icon's drawing (_NET_WM_ICON), and its
// window class is the one its desktop entry names, so that desktops match the two.

#include "DesktopSession.h"

#include <QFile>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

using namespace desktop;

namespace {

// The images of _NET_WM_ICON on a window, by width: each is width, height, then
// width * height pixels as 32-bit ARGB.
QMap<int, QImage> WindowIcons(const QString& windowId)
{
    QMap<int, QImage> icons;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return icons;
    }
    const QByteArray name("_NET_WM_ICON");
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, name.size(), name.constData()), nullptr);
    if (atom) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, windowId.toUInt(), atom->atom, XCB_ATOM_CARDINAL, 0, 1 << 22),
            nullptr);
        if (reply && reply->format == 32) {
            const auto* d = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            const int n = xcb_get_property_value_length(reply) / 4;
            for (int i = 0; i + 2 <= n;) {
                const int w = int(d[i]), h = int(d[i + 1]);
                if (w <= 0 || h <= 0 || i + 2 + qint64(w) * h > n)
                    break;
                QImage image(w, h, QImage::Format_ARGB32);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        image.setPixel(x, y, d[i + 2 + y * w + x]);
                icons.insert(w, image);
                i += 2 + w * h;
            }
        }
        free(reply);
        free(atom);
    }
    xcb_disconnect(c);
    return icons;
}

// Largest difference of any channel of any pixel; -1 when the sizes differ.
int Difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                             std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

} // namespace

class TWindowIconDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void windowShowsTheInstalledIconAndItsEntrysClass();
};

void TWindowIconDesktopTest::windowShowsTheInstalledIconAndItsEntrysClass()
{
    const QString id = qEnvironmentVariable("PLZ_APP_ID");
    const QString iconDir = qEnvironmentVariable("PLZ_ICON_DIR");
    Program program;
    program.start();
    const QString window = program.waitForWindow();
    QVERIFY(!window.isEmpty());

    // The program sets its icon just after the window's first picture; until then a window
    // manager may show one of its own there (openbox puts up a 48 pixel default icon).
    const auto missing = [](const QMap<int, QImage>& icons) {
        for (int size : {16, 32, 48})
            if (!icons.contains(size))
                return size;
        return 0;
    };
    QMap<int, QImage> icons;
    eventually([&] { return missing(icons = WindowIcons(window)) == 0; });
    QVERIFY2(missing(icons) == 0, qPrintable(QStringLiteral("no %1 pixel icon").arg(missing(icons))));
    for (auto it = icons.cbegin(); it != icons.cend(); ++it) {
        const QString file = QStringLiteral("%1/%2x%2/%3.png").arg(iconDir).arg(it.key()).arg(id);
        QImage expected(file);
        QVERIFY2(!expected.isNull(), qPrintable(file));
        expected = expected.convertToFormat(QImage::Format_ARGB32);
        // The drawing itself: opaque outline pixels and transparent corners, not a blank square.
        QVERIFY(qAlpha(expected.pixel(0, 0)) == 0);
        const int diff = Difference(it.value(), expected);
        QVERIFY2(diff >= 0 && diff <= 1,
                 qPrintable(QStringLiteral("the %1 pixel window icon differs from %2 by %3")
                                .arg(it.key()).arg(file).arg(diff)));
    }

    // WM_CLASS is instance and class; the desktop entry's StartupWMClass names the class.
    QFile entry(qEnvironmentVariable("PLZ_DESKTOP_FILE"));
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    const QRegularExpressionMatch wanted =
        QRegularExpression(QStringLiteral("^StartupWMClass=(.+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(entry.readAll()));
    QVERIFY(wanted.hasMatch());
    const QString classes = run(QStringLiteral("xprop"), {"-id", window, "WM_CLASS"}).trimmed();
    QVERIFY2(classes.endsWith(QStringLiteral(", \"%1\"").arg(wanted.captured(1))), qPrintable(classes));

    program.terminate();
    QVERIFY(program.waitForExit());
}

QTEST_MAIN(TWindowIconDesktopTest)
#include "tst_window_icon.moc"
