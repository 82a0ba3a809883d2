// The second reference that bench/process.sh measures the program against: the same job done
// the plain Qt 6 way. A frameless QWidget of 150 x 100 masked to two eyes, a 100 ms QTimer, and
// at each tick one QCursor::pos() and an update() of the pupils' old and new places, which
// paintEvent fills with QPainter ellipses.
//   qt_eyes [X Y]      (default: 800 285)

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace {

constexpr int Width = 150;
constexpr int Height = 100;
constexpr int TickMs = 100;

// The eyes' layout for 150 x 100 with a gap, a ring and a pupil of 5 %, 10 % and 10 %.
constexpr int Gap = 8;
constexpr int EyeWidth = Width / 2 - Gap;
constexpr int Thickness = 7;
constexpr int PupilRadius = 7;
constexpr int TravelX = EyeWidth / 2 - Thickness - PupilRadius - 2;
constexpr int TravelY = Height / 2 - Thickness - PupilRadius - 2;

QPoint PupilFor(int eye, QPoint origin, QPoint pointer)
{
    const int cx = eye * (Width / 2) + EyeWidth / 2;
    const int cy = Height / 2;
    const double dx = pointer.x() - (origin.x() + cx);
    const double dy = pointer.y() - (origin.y() + cy);
    if (dx == 0 && dy == 0)
        return {cx, cy};
    const double angle = std::atan2(dy, dx);
    int ox = int(std::cos(angle) * TravelX);
    int oy = int(std::sin(angle) * TravelY);
    if ((dx < 0 && ox < dx) || (dx > 0 && ox > dx))
        ox = int(dx);
    if ((dy < 0 && oy < dy) || (dy > 0 && oy > dy))
        oy = int(dy);
    return {cx + ox, cy + oy};
}

QRect PupilBox(QPoint centre)
{
    return {centre.x() - PupilRadius, centre.y() - PupilRadius, 2 * PupilRadius, 2 * PupilRadius};
}

class TEyesWidget : public QWidget {
public:
    TEyesWidget()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle(QStringLiteral("qt_eyes"));
        setFixedSize(Width, Height);
        setMask(QRegion(0, 0, EyeWidth, Height, QRegion::Ellipse)
                | QRegion(Width / 2, 0, EyeWidth, Height, QRegion::Ellipse));
        connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
        FTimer.start(TickMs);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(Qt::NoPen);
        p.fillRect(rect(), Qt::black);
        p.setBrush(Qt::white);
        for (int eye = 0; eye < 2; ++eye)
            p.drawEllipse(QRect(eye * (Width / 2) + Thickness, Thickness, EyeWidth - 2 * Thickness,
                                Height - 2 * Thickness));
        p.setBrush(Qt::black);
        for (const QPoint& pupil : FShown)
            p.drawEllipse(PupilBox(pupil));
    }

private:
    void Tick()
    {
        const QPoint pointer = QCursor::pos();
        const QPoint origin = mapToGlobal(QPoint(0, 0));
        QRegion changed;
        for (int eye = 0; eye < 2; ++eye) {
            const QPoint now = PupilFor(eye, origin, pointer);
            if (now == FShown[eye])
                continue;
            changed += PupilBox(FShown[eye]).adjusted(-1, -1, 1, 1);
            changed += PupilBox(now).adjusted(-1, -1, 1, 1);
            FShown[eye] = now;
        }
        if (!changed.isEmpty())
            update(changed);
    }

    QTimer FTimer;
    QPoint FShown[2] = {{-100, -100}, {-100, -100}};
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    TEyesWidget eyes;
    eyes.move(args.size() > 2 ? args[1].toInt() : 800, args.size() > 2 ? args[2].toInt() : 285);
    eyes.show();
    return app.exec();
}
