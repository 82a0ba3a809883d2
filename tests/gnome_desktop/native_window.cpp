// A native Wayland window for the GNOME tests: one plain colour, maximized, titled
// "plouzavel-native"; it prints "motion X Y" (its own logical coordinates) for each pointer
// motion it gets, so that a test can tell where the desktop sent the pointer's input.
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class NativeWindow : public QWidget {
public:
    NativeWindow()
    {
        setWindowTitle(QStringLiteral("plouzavel-native"));
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), QColor(0x20, 0xa0, 0x40));
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        const QPoint p = event->position().toPoint();
        std::printf("motion %d %d\n", p.x(), p.y());
        std::fflush(stdout);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    NativeWindow window;
    window.showMaximized();
    return app.exec();
}
