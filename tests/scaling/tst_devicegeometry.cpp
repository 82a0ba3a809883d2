// A window's client area in device pixels: what is kept when Qt's rounded geometry changes, at
// a table of scales, and a window on the screen of the scale this run was started with
// (QT_SCALE_FACTOR), where no X server answers and Qt's geometry is all there is to learn from.

#include "DeviceGeometry.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

Q_DECLARE_METATYPE(std::optional<QRect>)
Q_DECLARE_METATYPE(TDeviceGeometry::TFollowed)

namespace {

double RunScale()
{
    return QGuiApplication::primaryScreen()->devicePixelRatio();
}

// A top-level window that knows its device origin better than Qt does.
class TKnownOrigin : public QWidget, public TDeviceClientArea {
public:
    TPoint Origin;
    TPoint DeviceClientOrigin() const override { return Origin; }
};

} // namespace

namespace QTest {
template <>
char* toString(const TDeviceGeometry::TFollowed& Followed)
{
    const QRect& r = Followed.Client;
    return qstrdup(QStringLiteral("%1,%2 %3x%4%5")
                       .arg(r.x())
                       .arg(r.y())
                       .arg(r.width())
                       .arg(r.height())
                       .arg(Followed.Resend ? QStringLiteral(", asked again") : QString())
                       .toUtf8()
                       .constData());
}
} // namespace QTest

class TDeviceGeometryTest : public QObject {
    Q_OBJECT

private slots:
    void resolve_data();
    void resolve();
    void devicePlaceSurvivesQtsRounding();
    void readingAsksNothingAndChangesNothing();
    void aMoveByQtIsLearnt();
    void aRequestTheServerHoldsStandsUntilQtHearsOfIt();
    void originOfAControl();
};

void TDeviceGeometryTest::resolve_data()
{
    QTest::addColumn<double>("factor");
    QTest::addColumn<QRect>("requested");
    QTest::addColumn<QRect>("logical");
    QTest::addColumn<std::optional<QRect>>("server");
    QTest::addColumn<TDeviceGeometry::TFollowed>("expected");
    const std::optional<QRect> noWindow;
    // At 1.5, device 301,201 225x151 is logical 201,134 150x101 rounded.
    const QRect asked(301, 201, 225, 151);
    QTest::newRow("Qt agrees with the request: kept, nothing asked")
        << 1.5 << asked << QRect(201, 134, 150, 101) << std::optional(QRect(0, 0, 1, 1))
        << TDeviceGeometry::TFollowed{asked, false};
    QTest::newRow("no native window: Qt's geometry converted")
        << 1.5 << asked << QRect(400, 300, 150, 100) << noWindow
        << TDeviceGeometry::TFollowed{QRect(600, 450, 225, 150), false};
    QTest::newRow("server shows Qt's rounding of the request: asked again")
        << 1.5 << asked << QRect(200, 134, 150, 101) << std::optional(QRect(300, 201, 225, 151))
        << TDeviceGeometry::TFollowed{asked, true};
    QTest::newRow("server has the request itself: kept, nothing asked")
        << 1.5 << asked << QRect(200, 134, 150, 101) << std::optional(asked)
        << TDeviceGeometry::TFollowed{asked, false};
    QTest::newRow("moved by the window manager: the server's place")
        << 1.5 << asked << QRect(20, 30, 150, 101) << std::optional(QRect(31, 45, 225, 151))
        << TDeviceGeometry::TFollowed{QRect(31, 45, 225, 151), false};
    QTest::newRow("sized by the user: the server's size")
        << 2.0 << QRect(300, 200, 300, 200) << QRect(150, 100, 200, 100) << std::optional(QRect(300, 200, 401, 201))
        << TDeviceGeometry::TFollowed{QRect(300, 200, 401, 201), false};
    QTest::newRow("two device pixels off at scale 2: the server's")
        << 2.0 << QRect(300, 200, 300, 200) << QRect(151, 100, 150, 100) << std::optional(QRect(302, 200, 300, 200))
        << TDeviceGeometry::TFollowed{QRect(302, 200, 300, 200), false};
    QTest::newRow("scale 1: the server's, never the request")
        << 1.0 << QRect(300, 200, 300, 200) << QRect(301, 200, 300, 200) << std::optional(QRect(301, 200, 300, 200))
        << TDeviceGeometry::TFollowed{QRect(301, 200, 300, 200), false};
}

void TDeviceGeometryTest::resolve()
{
    QFETCH(double, factor);
    QFETCH(QRect, requested);
    QFETCH(QRect, logical);
    QFETCH(std::optional<QRect>, server);
    QFETCH(TDeviceGeometry::TFollowed, expected);
    QCOMPARE(TDeviceGeometry::Resolve({QPoint(0, 0), factor}, requested, logical, server), expected);
}

// Device places and sizes that no logical rectangle holds at this scale are kept as asked.
void TDeviceGeometryTest::devicePlaceSurvivesQtsRounding()
{
    for (const QRect& client : {QRect(301, 201, 225, 151), QRect(7, 3, 263, 175), QRect(482, 285, 150, 100)}) {
        QWidget window;
        TDeviceGeometry geometry(&window);
        geometry.Set(client, false);
        QCOMPARE(geometry.Current(), client);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        geometry.Follow();
        QCOMPARE(geometry.Current(), client);
        QCOMPARE(window.geometry(), TScreenScale({QPoint(0, 0), RunScale()}).ToLogical(client));
    }
}

// A read while Qt's geometry has moved on without a word converts Qt's; it keeps nothing, so
// that the request stands again once Qt's geometry agrees with it again.
void TDeviceGeometryTest::readingAsksNothingAndChangesNothing()
{
    const TScreenScale scale{QPoint(0, 0), RunScale()};
    const QRect client(301, 201, 225, 151);
    QWidget window;
    TDeviceGeometry geometry(&window);
    geometry.Set(client, false);
    const QRect logical = window.geometry();
    window.setGeometry(logical.translated(10, 0));
    QCOMPARE(geometry.Current(), scale.ToDevice(logical.translated(10, 0)));
    window.setGeometry(logical);
    QCOMPARE(geometry.Current(), client);
}

// A window moved through Qt alone, as the window manager moves it: without an X server to ask,
// the new place is Qt's converted, and it stays when Qt later agrees with it.
void TDeviceGeometryTest::aMoveByQtIsLearnt()
{
    const TScreenScale scale{QPoint(0, 0), RunScale()};
    QWidget window;
    TDeviceGeometry geometry(&window);
    geometry.Set(QRect(301, 201, 225, 151), true);
    QCOMPARE(window.minimumSize(), window.maximumSize());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect moved = window.geometry().translated(40, 30);
    window.setGeometry(moved);
    geometry.Follow();
    QCOMPARE(geometry.Current(), scale.ToDevice(moved));
    geometry.Follow();
    QCOMPARE(geometry.Current(), scale.ToDevice(moved));
}

// Qt still has the window manager's rounding of the request (a device pixel short) when the
// server already holds the request: what is read is the request, not Qt's geometry converted.
void TDeviceGeometryTest::aRequestTheServerHoldsStandsUntilQtHearsOfIt()
{
    const TScreenScale scale{QPoint(0, 0), RunScale()};
    if (scale.Identity())
        QSKIP("at scale 1 Qt's geometry holds every device pixel");
    const QRect client(399, 309, 225, 150);
    QWidget window;
    TDeviceGeometry geometry(&window);
    geometry.Set(client, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // One logical pixel narrower: within a logical pixel of the request on the device.
    window.setGeometry(window.geometry().adjusted(0, 0, -1, 0));
    geometry.Follow();
    QCOMPARE(geometry.Current(), client);
}

void TDeviceGeometryTest::originOfAControl()
{
    const TScreenScale scale{QPoint(0, 0), RunScale()};
    TKnownOrigin known;
    known.setGeometry(100, 100, 200, 100);
    known.Origin = {151, 153};
    auto* control = new QWidget(&known);
    control->setGeometry(7, 9, 50, 50);
    QWidget plain;
    plain.setGeometry(100, 100, 200, 100);
    auto* other = new QWidget(&plain);
    other->setGeometry(7, 9, 50, 50);
    known.show();
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&known));
    QVERIFY(QTest::qWaitForWindowExposed(&plain));

    const TPoint inPlain = DeviceOrigin(other);
    const TPoint plainOrigin = DevicePoint(QPointF(plain.mapToGlobal(QPoint(0, 0))));
    QCOMPARE(inPlain.X, plainOrigin.X + scale.ToDevice(7));
    QCOMPARE(inPlain.Y, plainOrigin.Y + scale.ToDevice(9));
    const TPoint inKnown = DeviceOrigin(control);
    if (scale.Identity()) {
        // At scale 1 Qt's own place holds every pixel.
        QCOMPARE(inKnown.X, known.mapToGlobal(QPoint(7, 9)).x());
        QCOMPARE(inKnown.Y, known.mapToGlobal(QPoint(7, 9)).y());
    } else {
        QCOMPARE(inKnown.X, 151 + scale.ToDevice(7));
        QCOMPARE(inKnown.Y, 153 + scale.ToDevice(9));
    }
}

QTEST_MAIN(TDeviceGeometryTest)
#include "tst_devicegeometry.moc"
