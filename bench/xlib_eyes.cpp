// The reference that bench/process.sh measures the program against: the same job done with
// plain Xlib and nothing else. A frameless window of 150 x 100 cut to two eyes, a 100 ms
// timer, and at each tick one XQueryPointer and the two pupils drawn as filled ellipses (the
// old ones erased first when they moved).
//   xlib_eyes [X Y]      (default: 650 285)

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <sys/select.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace {

constexpr int Width = 150;
constexpr int Height = 100;
constexpr long TickNs = 100'000'000;

// The eyes' layout for 150 x 100 with a gap, a ring and a pupil of 5 %, 10 % and 10 %.
constexpr int Gap = 8;
// Each half gives up the gap on its right: 150 / 2 - 8 = 67, so the eyes span 0 to 67 and 75 to
// 142.
constexpr int EyeWidth = Width / 2 - Gap;
constexpr int Thickness = 7;
constexpr int PupilRadius = 7;
// The 2 keeps the pupil clear of the ring at the ends of both axes: 33 - 7 - 7 - 2 = 17 across, 50
// - 7 - 7 - 2 = 34 down.
constexpr int TravelX = EyeWidth / 2 - Thickness - PupilRadius - 2;
constexpr int TravelY = Height / 2 - Thickness - PupilRadius - 2;

struct Pupil {
    int x, y; // centre, window coordinates
    bool operator!=(const Pupil& o) const { return x != o.x || y != o.y; }
};

// Takes the angle from the eye's centre to the pointer, both in screen coordinates, and places the
// pupil at that angle on the travel ellipse. The result is back in window coordinates.
Pupil PupilFor(int eye, int originX, int originY, int px, int py)
{
    const int cx = eye * (Width / 2) + EyeWidth / 2;
    const int cy = Height / 2;
    const double dx = px - (originX + cx);
    const double dy = py - (originY + cy);
    if (dx == 0 && dy == 0)
        return {cx, cy};
    const double angle = std::atan2(dy, dx);
    int ox = int(std::cos(angle) * TravelX);
    int oy = int(std::sin(angle) * TravelY);
    // Without this a near pointer would be passed: 5 pixels right of the centre, dy 0, gives ox =
    // 17, cut back to 5.
    if ((dx < 0 && ox < dx) || (dx > 0 && ox > dx))
        ox = int(dx);
    if ((dy < 0 && oy < dy) || (dy > 0 && oy > dy))
        oy = int(dy);
    return {cx + ox, cy + oy};
}

void FillEllipse(Display* d, Drawable w, GC gc, int left, int top, int right, int bottom)
{
    XFillArc(d, w, gc, left, top, unsigned(right - left), unsigned(bottom - top), 0, 360 * 64);
}

long NowNs()
{
    timespec t{};
    // Monotonic, so that setting the system clock neither stalls nor hurries the ticks.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1'000'000'000L + t.tv_nsec;
}

} // namespace

int main(int argc, char** argv)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 1;
    const int x = argc > 2 ? std::atoi(argv[1]) : 650;
    const int y = argc > 2 ? std::atoi(argv[2]) : 285;
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    const unsigned long black = BlackPixel(d, screen);
    const unsigned long white = WhitePixel(d, screen);
    const Window w = XCreateSimpleWindow(d, root, x, y, Width, Height, 0, black, black);

    // No frame, a place of its own, a name and a process id for the tools that look for it.
    const long motif[5] = {2, 0, 0, 0, 0};
    const Atom motifHints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    // Xlib takes format 32 data as an array of long even where long has 64 bits, hence the element
    // type here and for pid.
    XChangeProperty(d, w, motifHints, motifHints, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(d, w, &hints);
    XStoreName(d, w, "xlib_eyes");
    const long pid = getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);

    // The shape: the two outline ellipses.
    const Pixmap mask = XCreatePixmap(d, w, Width, Height, 1);
    const GC maskGc = XCreateGC(d, mask, 0, nullptr);
    // A new pixmap's content is undefined, so it is cleared before the ellipses are set to 1.
    XSetForeground(d, maskGc, 0);
    XFillRectangle(d, mask, maskGc, 0, 0, Width, Height);
    XSetForeground(d, maskGc, 1);
    for (int eye = 0; eye < 2; ++eye)
        FillEllipse(d, mask, maskGc, eye * (Width / 2), 0, eye * (Width / 2) + EyeWidth, Height);
    XShapeCombineMask(d, w, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreeGC(d, maskGc);
    XFreePixmap(d, mask);

    // Selected before mapping, or the first Expose could be missed.
    XSelectInput(d, w, ExposureMask | StructureNotifyMask);
    XMapWindow(d, w);
    const GC gc = XCreateGC(d, w, 0, nullptr);

    int originX = x, originY = y;
    // x = -1 stands for no pupil drawn; real centres start at 33 - 17 = 16.
    Pupil shown[2] = {{-1, -1}, {-1, -1}};
    long next = NowNs() + TickNs;
    const int fd = ConnectionNumber(d);
    for (;;) {
        // Events that Xlib has already queued no longer make the socket readable, so the queue
        // must be empty before select.
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            // count tells how many Expose events still follow; one repaint at the last serves them
            // all.
            if (e.type == Expose && e.xexpose.count == 0) {
                XSetForeground(d, gc, black);
                for (int eye = 0; eye < 2; ++eye)
                    FillEllipse(d, w, gc, eye * (Width / 2), 0, eye * (Width / 2) + EyeWidth, Height);
                XSetForeground(d, gc, white);
                for (int eye = 0; eye < 2; ++eye)
                    FillEllipse(d, w, gc, eye * (Width / 2) + Thickness, Thickness,
                                eye * (Width / 2) + EyeWidth - Thickness, Height - Thickness);
                // The white has covered the pupils: the next tick must not erase, only draw.
                shown[0] = shown[1] = {-1, -1};
            } else if (e.type == ConfigureNotify) {
                Window child;
                // The event may give a place relative to the window manager's frame, so the screen
                // position is asked from the server.
                XTranslateCoordinates(d, w, root, 0, 0, &originX, &originY, &child);
            }
        }
        const long wait = next - NowNs();
        if (wait > 0) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(fd, &fds);
            timeval tv{wait / 1'000'000'000L, (wait % 1'000'000'000L) / 1000};
            // An event ends the wait early; the same deadline then holds for the next round.
            if (select(fd + 1, &fds, nullptr, nullptr, &tv) > 0)
                continue;
        }
        // Counted from the last deadline rather than from now, so that lateness does not add up.
        next += TickNs;

        Window rootReturn, childReturn;
        int px, py, wx, wy;
        unsigned int buttons;
        XQueryPointer(d, w, &rootReturn, &childReturn, &px, &py, &wx, &wy, &buttons);
        const Pupil now[2] = {PupilFor(0, originX, originY, px, py), PupilFor(1, originX, originY, px, py)};
        // A pupil that has not moved is not erased, so it does not blink; it is just drawn over
        // itself.
        XSetForeground(d, gc, white);
        for (int eye = 0; eye < 2; ++eye)
            if (shown[eye].x >= 0 && shown[eye] != now[eye])
                FillEllipse(d, w, gc, shown[eye].x - PupilRadius, shown[eye].y - PupilRadius,
                            shown[eye].x + PupilRadius, shown[eye].y + PupilRadius);
        XSetForeground(d, gc, black);
        for (int eye = 0; eye < 2; ++eye) {
            FillEllipse(d, w, gc, now[eye].x - PupilRadius, now[eye].y - PupilRadius, now[eye].x + PupilRadius,
                        now[eye].y + PupilRadius);
            shown[eye] = now[eye];
        }
        XFlush(d);
    }
}
