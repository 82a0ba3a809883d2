// The eyes control on Qt's offscreen platform: what it paints, what a tick changes, and the
// rules of its properties. Pictures are read back from what was flushed to the screen.

#include "Eyes.h"
#include "PaintCountingEyes.h"
#include "Forms.h"
#include "SysUtils.h"
#include "Windows.h"

#include <QCursor>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

Q_DECLARE_METATYPE(TPoint)

namespace {

constexpr TColor Red = clRed;
constexpr TColor Blue = clBlue;
constexpr TColor Green = clGreen;
constexpr TPoint Origin{482, 285};

// A 150 x 100 window at Origin holding one control that fills it, with colours that tell the
// parts apart, and no ticks unless a test asks for them.
struct TScene {
    QWidget Host;
    TPaintCountingEyes* Eyes;

    // Layered: the window has alpha, as where a desktop composites, and the eyes are smooth.
    explicit TScene(bool layered = false)
    {
        Host.setAttribute(Qt::WA_TranslucentBackground, layered);
        Eyes = new TPaintCountingEyes(&Host);
        Eyes->SetAlign(alClient);
        Eyes->SetRefreshRate(0);
        Eyes->SetOutline(Red);
        Eyes->SetPupil(Blue);
        Eyes->SetColor(Green);
        Host.setGeometry(Origin.X, Origin.Y, 150, 100);
        Host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&Host));
        Settle();
        QCOMPARE(Eyes->ClientToScreen({0, 0}), Origin);
    }

    static void Settle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::sendPostedEvents();
    }

    // What the screen shows of the window.
    QImage Shown() const
    {
        Settle();
        return Host.screen()->grabWindow(Host.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    TEyeLayout Layout() const
    {
        return ComputeLayout(Eyes->Width(), Eyes->Height(), Eyes->SplitPct(), Eyes->ThickPct(),
                             Eyes->PupilPct());
    }

    QRegion Pupils(TPoint pointer) const
    {
        const TEyeLayout L = Layout();
        return EllipseRegion(PupilBox(L, 0, Origin, pointer)) | EllipseRegion(PupilBox(L, 1, Origin, pointer));
    }

    void TickAt(TPoint pointer)
    {
        QCursor::setPos(pointer.X, pointer.Y);
        Eyes->DoTimer(nullptr);
        Settle();
    }
};

QRgb Px(TColor color)
{
    return PixelOf(color);
}

// The pixels of the region that do not have the colour, as "(x, y)" texts (at most a few).
QString Wrong(const QImage& image, const QRegion& region, TColor color)
{
    QStringList wrong;
    for (const QRect& r : region)
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (image.pixel(x, y) != Px(color) && wrong.size() < 5)
                    wrong << QStringLiteral("(%1, %2)").arg(x).arg(y);
    return wrong.join(u' ');
}

// The pixels that differ between two pictures of the same size.
QRegion Changed(const QImage& a, const QImage& b)
{
    QRegion changed;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                changed += QRect(x, y, 1, 1);
    return changed;
}

} // namespace

class TestEyes : public QObject {
    Q_OBJECT

private slots:
    void startsWithItsDefaults();
    void paintShowsRingsAndWhitesWithoutPupils();
    void firstTickDrawsBothPupilsAndNothingElse();
    void stillPointerTickSendsNothingToTheScreen();
    void movedPointerTickTouchesOnlyOldAndNewPupils();
    void pupilsDrawnForTheMarkerPointerAreNotErased();
    void repaintShowsNoPupilsUntilTheNextTick();
    void aTickAfterAWindowMoveErasesThePupilsWhereTheyWereDrawn_data();
    void aTickAfterAWindowMoveErasesThePupilsWhereTheyWereDrawn();
    void layeredPupilsFollowTheirColourAndSize();
    void equalOrNaNValuesChangeNothing_data();
    void equalOrNaNValuesChangeNothing();
    void thicknessLimit_data();
    void thicknessLimit();
    void refreshRateZeroStopsTicksAndNonZeroRestartsThem();
    void ticksStopWithTheWindowAndResumeWithTheNextOne();
};

void TestEyes::startsWithItsDefaults()
{
    QWidget host;
    TEyes eyes(&host);
    QCOMPARE(eyes.Outline(), clBlack);
    QCOMPARE(eyes.Center(), clWhite);
    QCOMPARE(eyes.Pupil(), clBlack);
    QCOMPARE(eyes.RefreshRate(), 100u);
    QCOMPARE(eyes.SplitPct(), 0.05);
    QCOMPARE(eyes.ThickPct(), 0.1);
    QCOMPARE(eyes.PupilPct(), 0.1);
    QCOMPARE(eyes.Color(), clBtnFace);
    QVERIFY(!eyes.HandleAllocated());
}

void TestEyes::paintShowsRingsAndWhitesWithoutPupils()
{
    TScene scene;
    const QImage shown = scene.Shown();
    QCOMPARE(shown.size(), QSize(150, 100));

    // The middle row of the left eye: a ring of 7 columns on each side around the white.
    for (int x = 0; x < 7; ++x)
        QCOMPARE(shown.pixel(x, 50), Px(Red));
    for (int x = 7; x < 60; ++x)
        QCOMPARE(shown.pixel(x, 50), Px(clWhite));
    for (int x = 60; x < 67; ++x)
        QCOMPARE(shown.pixel(x, 50), Px(Red));
    for (int x = 67; x < 75; ++x) // the gap
        QCOMPARE(shown.pixel(x, 50), Px(Green));
    for (int x = 142; x < 150; ++x) // the right margin
        QCOMPARE(shown.pixel(x, 50), Px(Green));

    // And the whole picture: background, rings and whites exactly where the layout puts them.
    const TEyeLayout L = scene.Layout();
    QRegion eyes, whites;
    for (int eye : {0, 1}) {
        eyes += EllipseRegion(EyeBox(L, eye));
        whites += EllipseRegion(WhiteBox(L, eye));
    }
    QCOMPARE(Wrong(shown, QRegion(0, 0, 150, 100) - eyes, Green), QString());
    QCOMPARE(Wrong(shown, eyes - whites, Red), QString());
    QCOMPARE(Wrong(shown, whites, clWhite), QString());
}

void TestEyes::firstTickDrawsBothPupilsAndNothingElse()
{
    TScene scene;
    const QImage before = scene.Shown();
    scene.TickAt({1000, 335});
    const QImage after = scene.Shown();
    const QRegion pupils = scene.Pupils({1000, 335});
    QCOMPARE(after.pixel(50, 50), Px(Blue));
    QCOMPARE(after.pixel(125, 50), Px(Blue));
    QCOMPARE(Wrong(after, pupils, Blue), QString());
    QVERIFY((Changed(before, after) - pupils).isEmpty());
}

void TestEyes::stillPointerTickSendsNothingToTheScreen()
{
    TScene scene;
    scene.TickAt({520, 340});
    const QImage before = scene.Shown();
    const int requests = scene.Eyes->Requests;
    scene.TickAt({520, 340});
    scene.TickAt({520, 340});
    QCOMPARE(scene.Eyes->Requests, requests);
    QCOMPARE(scene.Shown(), before);
}

void TestEyes::movedPointerTickTouchesOnlyOldAndNewPupils()
{
    TScene scene;
    scene.TickAt({1000, 335});
    const QImage before = scene.Shown();
    const int requests = scene.Eyes->Requests;
    scene.TickAt({515, 2000});
    const QImage after = scene.Shown();
    QVERIFY(scene.Eyes->Requests > requests);
    const QRegion oldPupils = scene.Pupils({1000, 335});
    const QRegion newPupils = scene.Pupils({515, 2000});
    QCOMPARE(Wrong(after, newPupils, Blue), QString());
    QCOMPARE(Wrong(after, oldPupils - newPupils, clWhite), QString());
    QVERIFY((Changed(before, after) - oldPupils - newPupils).isEmpty());
}

void TestEyes::pupilsDrawnForTheMarkerPointerAreNotErased()
{
    TScene scene;
    scene.TickAt({-1, 300});
    scene.TickAt({1000, 335});
    const QImage shown = scene.Shown();
    QCOMPARE(Wrong(shown, scene.Pupils({-1, 300}), Blue), QString());
    QCOMPARE(Wrong(shown, scene.Pupils({1000, 335}), Blue), QString());
    // From here on the pupils of the last tick are erased as usual.
    scene.TickAt({515, 2000});
    QCOMPARE(Wrong(scene.Shown(), scene.Pupils({1000, 335}) - scene.Pupils({515, 2000}), clWhite), QString());
}

void TestEyes::repaintShowsNoPupilsUntilTheNextTick()
{
    TScene scene;
    scene.TickAt({1000, 335});
    const int paints = scene.Eyes->Paints;
    scene.Eyes->SetSplitPct(0.1);
    const QImage repainted = scene.Shown();
    QCOMPARE(scene.Eyes->Paints, paints + 1);
    // The left eye is now 60 columns wide; no pupil anywhere.
    QCOMPARE(repainted.pixel(59, 50), Px(Red));
    QCOMPARE(repainted.pixel(60, 50), Px(Green));
    for (int y = 0; y < repainted.height(); ++y)
        for (int x = 0; x < repainted.width(); ++x)
            QVERIFY2(repainted.pixel(x, y) != Px(Blue), qPrintable(QStringLiteral("pupil at %1, %2").arg(x).arg(y)));

    // The next tick erases where the new layout would have had the old pupils, and draws new ones.
    scene.TickAt({1000, 335});
    const QImage after = scene.Shown();
    QCOMPARE(Wrong(after, scene.Pupils({1000, 335}), Blue), QString());
}

// A move takes the window's pixels along, the pupils among them, without a repaint (a
// compositor's screen, a window manager that moves the window as the monitors change): the next
// tick erases them where they lie in the window, not where the old pointer now puts them.
void TestEyes::aTickAfterAWindowMoveErasesThePupilsWhereTheyWereDrawn_data()
{
    QTest::addColumn<TPoint>("pointer");
    QTest::addColumn<TPoint>("next");
    QTest::addColumn<QPoint>("move");
    // The pointer stays put: the pupils turn towards it from the window's new place.
    QTest::newRow("pointer still") << TPoint{700, 300} << TPoint{700, 300} << QPoint(37, 22);
    // The pointer moves on after the move, as the one that looks at the eyes moves it.
    QTest::newRow("pointer moved") << TPoint{1000, 335} << TPoint{520, 600} << QPoint(-41, 9);
}

void TestEyes::aTickAfterAWindowMoveErasesThePupilsWhereTheyWereDrawn()
{
    QFETCH(TPoint, pointer);
    QFETCH(TPoint, next);
    QFETCH(QPoint, move);
    TScene scene;
    scene.TickAt(pointer);
    const QRegion drawn = scene.Pupils(pointer);
    QCOMPARE(Wrong(scene.Shown(), drawn, Blue), QString());
    scene.Host.move(scene.Host.pos() + move);
    const TPoint moved{Origin.X + move.x(), Origin.Y + move.y()};
    QTRY_COMPARE(scene.Eyes->ClientToScreen({0, 0}), moved);
    scene.TickAt(next);
    const TEyeLayout L = scene.Layout();
    const QRegion now = EllipseRegion(PupilBox(L, 0, moved, next)) | EllipseRegion(PupilBox(L, 1, moved, next));
    QVERIFY(drawn != now);
    const QImage after = scene.Shown();
    QCOMPARE(Wrong(after, now, Blue), QString());
    QCOMPARE(Wrong(after, drawn - now, clWhite), QString());
}

// On a layered window the pupils are antialiased: a tick shows the pixels that the pupils
// drawn in place on the eyes would have (to 1 per channel), in the Pupil colour of the moment
// and the size of the layout of the moment.
void TestEyes::layeredPupilsFollowTheirColourAndSize()
{
    TScene scene(true);
    scene.Eyes->SetTransparent(true);
    auto check = [&](TPoint pointer, TColor pupil) {
        TScene::Settle(); // the repaint that a change asked for
        scene.TickAt(pointer);
        TBitmap expected;
        expected.SetAlphaFormat(afPremultiplied);
        expected.SetWidth(scene.Eyes->Width());
        expected.SetHeight(scene.Eyes->Height());
        scene.Eyes->DrawEyes(expected.Canvas());
        expected.Canvas().Pen().SetColor(pupil);
        expected.Canvas().Brush().SetColor(pupil);
        QRegion pupils;
        for (int eye = 0; eye < 2; ++eye) {
            const TRect box = PupilBox(scene.Layout(), eye, Origin, pointer);
            expected.Canvas().Ellipse(box);
            pupils += QRect(box.Left, box.Top, box.Right - box.Left, box.Bottom - box.Top);
        }
        TScene::Settle();
        const QImage shown = scene.Host.screen()->grabWindow(scene.Host.winId()).toImage().convertToFormat(
            QImage::Format_ARGB32_Premultiplied);
        for (const QRect& r : pupils)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QRgb a = expected.Image().pixel(x, y), b = shown.pixel(x, y);
                    if (qAbs(qRed(a) - qRed(b)) > 1 || qAbs(qGreen(a) - qGreen(b)) > 1 || qAbs(qBlue(a) - qBlue(b)) > 1
                        || qAbs(qAlpha(a) - qAlpha(b)) > 1)
                        QFAIL(qPrintable(QStringLiteral("%1, %2 shows %3, not %4").arg(x).arg(y)
                                             .arg(b, 8, 16, QLatin1Char('0')).arg(a, 8, 16, QLatin1Char('0'))));
                }
    };
    check({1000, 335}, Blue);
    scene.Eyes->SetPupil(Red);
    check({515, 2000}, Red);
    scene.Host.resize(240, 160); // larger pupils
    check({300, 100}, Red);
    scene.Eyes->SetPupil(Blue);
    check({515, 2000}, Blue);
}

void TestEyes::equalOrNaNValuesChangeNothing_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("repaints");
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    // Values as the scene leaves them: Outline red, Center white, Pupil blue, background green.
    QTest::newRow("Outline same") << "Outline" << double(Red) << false;
    QTest::newRow("Outline new") << "Outline" << double(clBlack) << true;
    QTest::newRow("Center same") << "Center" << double(clWhite) << false;
    QTest::newRow("Center new") << "Center" << double(clYellow) << true;
    QTest::newRow("Pupil same") << "Pupil" << double(Blue) << false;
    QTest::newRow("Pupil new") << "Pupil" << double(clBlack) << true;
    QTest::newRow("Color same") << "Color" << double(Green) << false;
    QTest::newRow("Color new") << "Color" << double(clBtnFace) << true;
    QTest::newRow("SplitPct same") << "SplitPct" << 0.05 << false;
    QTest::newRow("SplitPct NaN") << "SplitPct" << NaN << false;
    QTest::newRow("SplitPct new") << "SplitPct" << -0.2 << true;
    QTest::newRow("ThickPct same") << "ThickPct" << 0.1 << false;
    QTest::newRow("ThickPct NaN") << "ThickPct" << NaN << false;
    QTest::newRow("ThickPct new") << "ThickPct" << -0.1 << true;
    QTest::newRow("PupilPct same") << "PupilPct" << 0.1 << false;
    QTest::newRow("PupilPct NaN") << "PupilPct" << NaN << false;
    QTest::newRow("PupilPct new") << "PupilPct" << 5.0 << true;
    QTest::newRow("RefreshRate same") << "RefreshRate" << 0.0 << false;
    QTest::newRow("RefreshRate new: no repaint") << "RefreshRate" << 0.0 + (1u << 31) << false;
}

void TestEyes::equalOrNaNValuesChangeNothing()
{
    QFETCH(QString, property);
    QFETCH(double, value);
    QFETCH(bool, repaints);
    TScene scene;
    TEyes& eyes = *scene.Eyes;
    struct TAccess {
        std::function<double()> Get;
        std::function<void(double)> Set;
    };
    const QHash<QString, TAccess> access{
        {"Outline", {[&] { return double(eyes.Outline()); }, [&](double v) { eyes.SetOutline(TColor(v)); }}},
        {"Center", {[&] { return double(eyes.Center()); }, [&](double v) { eyes.SetCenter(TColor(v)); }}},
        {"Pupil", {[&] { return double(eyes.Pupil()); }, [&](double v) { eyes.SetPupil(TColor(v)); }}},
        {"Color", {[&] { return double(eyes.Color()); }, [&](double v) { eyes.SetColor(TColor(v)); }}},
        {"SplitPct", {[&] { return eyes.SplitPct(); }, [&](double v) { eyes.SetSplitPct(v); }}},
        {"ThickPct", {[&] { return eyes.ThickPct(); }, [&](double v) { eyes.SetThickPct(v); }}},
        {"PupilPct", {[&] { return eyes.PupilPct(); }, [&](double v) { eyes.SetPupilPct(v); }}},
        {"RefreshRate", {[&] { return double(eyes.RefreshRate()); },
                         [&](double v) { eyes.SetRefreshRate(std::uint32_t(v)); }}},
    };
    const TAccess& p = access.value(property);
    const double old = p.Get();
    const int paints = scene.Eyes->Paints;
    p.Set(value);
    scene.Shown();
    QCOMPARE(scene.Eyes->Paints, paints + (repaints ? 1 : 0));
    if (std::isnan(value))
        QCOMPARE(p.Get(), old);
    else
        QCOMPARE(p.Get(), value);
}

void TestEyes::thicknessLimit_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("refusal"); // empty when accepted
    const double above = std::nextafter(0.3, 1.0);
    QTest::newRow("0.3 itself") << QByteArray("C.UTF-8") << 0.3 << QString();
    QTest::newRow("negative") << QByteArray("C.UTF-8") << -5.0 << QString();
    QTest::newRow("next double above, point")
        << QByteArray("C.UTF-8") << above << QStringLiteral("Thick % must be 0.3 or less");
    QTest::newRow("next double above, comma")
        << QByteArray("fr_FR.UTF-8") << above << QStringLiteral("Thick % must be 0,3 or less");
    QTest::newRow("infinite, comma")
        << QByteArray("de_DE.UTF-8") << std::numeric_limits<double>::infinity()
        << QStringLiteral("Thick % must be 0,3 or less");
    QTest::newRow("one, point") << QByteArray("en_US.UTF-8") << 1.0 << QStringLiteral("Thick % must be 0.3 or less");
}

void TestEyes::thicknessLimit()
{
    QFETCH(QByteArray, locale);
    QFETCH(double, value);
    QFETCH(QString, refusal);
    const QByteArray saved = qgetenv("LC_ALL");
    qputenv("LC_ALL", locale);
    TScene scene;
    const int paints = scene.Eyes->Paints;
    QString message;
    try {
        scene.Eyes->SetThickPct(value);
    } catch (const Exception& E) {
        message = E.Message;
    }
    qputenv("LC_ALL", saved);
    QCOMPARE(message, refusal);
    QCOMPARE(scene.Eyes->ThickPct(), refusal.isEmpty() ? value : 0.1);
    scene.Shown();
    QCOMPARE(scene.Eyes->Paints, paints + (refusal.isEmpty() ? 1 : 0));
}

void TestEyes::refreshRateZeroStopsTicksAndNonZeroRestartsThem()
{
    TScene scene;
    QCursor::setPos(1000, 335);
    scene.Eyes->SetRefreshRate(20);
    QTRY_COMPARE(Wrong(scene.Shown(), scene.Pupils({1000, 335}), Blue), QString());

    scene.Eyes->SetRefreshRate(0);
    QCOMPARE(scene.Eyes->RefreshRate(), 0u);
    const QImage stopped = scene.Shown();
    QCursor::setPos(515, 2000);
    QTest::qWait(200);
    QCOMPARE(scene.Shown(), stopped);
    // Without ticks a repaint leaves the eyes without pupils.
    scene.Eyes->Invalidate();
    QVERIFY(Wrong(scene.Shown(), scene.Pupils({1000, 335}), clWhite).isEmpty());

    scene.Eyes->SetRefreshRate(20);
    QTRY_COMPARE(Wrong(scene.Shown(), scene.Pupils({515, 2000}), Blue), QString());
}

void TestEyes::ticksStopWithTheWindowAndResumeWithTheNextOne()
{
    TScene scene;
    scene.Eyes->SetRefreshRate(20);
    QCursor::setPos(1000, 335);
    QTRY_COMPARE(Wrong(scene.Shown(), scene.Pupils({1000, 335}), Blue), QString());

    scene.Eyes->DestroyHandle();
    QVERIFY(!scene.Eyes->HandleAllocated());
    const QImage stopped = scene.Shown();
    QCursor::setPos(515, 2000);
    QTest::qWait(200);
    QCOMPARE(scene.Shown(), stopped);

    scene.Host.hide();
    scene.Host.show();
    QVERIFY(scene.Eyes->HandleAllocated());
    QTRY_COMPARE(Wrong(scene.Shown(), scene.Pupils({515, 2000}), Blue), QString());
}

QTEST_MAIN(TestEyes)
#include "tst_eyes.moc"
