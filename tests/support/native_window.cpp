// The native Wayland window of the tests on Wayland desktops: one plain colour, maximized,
// titled as NativeWindow.h says. It prints a line for what a test cannot see from outside:
// "motion X Y" for each pointer motion it gets and "press X Y" for each button pressed on it (its
// own logical coordinates), so that a test can tell where the desktop sent the pointer's input,
// and "active" or "inactive" as the desktop gives it the activation or takes it away. Run with
// QT_QPA_PLATFORM=wayland.
#include "NativeWindow.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class TNativeWindow : public QWidget {
public:
    TNativeWindow()
    {
        setWindowTitle(desktop::NativeTitle);
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), QColor::fromRgb(desktop::NativeColor));
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        const QPoint p = event->position().toPoint();
        std::printf("motion %d %d\n", p.x(), p.y());
        std::fflush(stdout);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        const QPoint p = event->position().toPoint();
        std::printf("press %d %d\n", p.x(), p.y());
        std::fflush(stdout);
    }
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::ActivationChange) {
            std::puts(isActiveWindow() ? "active" : "inactive");
            std::fflush(stdout);
        }
        QWidget::changeEvent(event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TNativeWindow window;
    window.showMaximized();
    return QApplication::exec();
}
