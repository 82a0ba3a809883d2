#pragma once
// Drives the real program on the test command's X server with the X tools a person would
// use (xdotool, xprop, xwininfo, ImageMagick's import) and reads the window's X Shape.

#include <QImage>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>
#include <QVector>

#include <functional>

namespace desktop {

// Runs a command, fails the test when it cannot start; returns its standard output.
QString run(const QString& program, const QStringList& args, int* exitCode = nullptr);

// xdotool with the given arguments.
void xdotool(const QStringList& args);
void movePointer(int x, int y);

// The whole screen as an image (import -window root).
QImage screenshot();

// Outer geometry of a top-level client window on the screen (xwininfo).
QRect windowGeometry(const QString& windowId);

// The atoms of _NET_WM_STATE on the window, e.g. "_NET_WM_STATE_ABOVE".
QStringList netWmState(const QString& windowId);

// A text property such as WM_NAME or _NET_WM_NAME.
QString windowProperty(const QString& windowId, const QString& property);

// The rectangles of the window's X Shape bounding region, relative to the window;
// empty when the window has no bounding shape.
QVector<QRect> shapeRectangles(const QString& windowId);

// The program, started with a private, empty configuration folder.
class Program {
public:
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The folder used as XDG_CONFIG_HOME.
    QString configHome() const { return FConfig.path(); }

    void start(const QStringList& args = {});
    // Waits for a visible window of the process (optionally one whose name matches) and
    // returns its X id in decimal; empty on timeout.
    QString waitForWindow(const QString& name = QString(), int timeoutMs = 10000);
    // Waits until the process ends; returns false on timeout.
    bool waitForExit(int timeoutMs = 10000);
    qint64 pid() const { return FProcess.processId(); }
    int exitCode() const { return FProcess.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return FProcess.exitStatus(); }
    QByteArray output();
    void terminate();

private:
    QTemporaryDir FConfig;
    QProcess FProcess;
    QByteArray FOutput;
};

} // namespace desktop

namespace desktop {

// Polls until the condition holds, for timeoutMs at most; says whether it held.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 8000);

// The visible windows of a process, as X ids in decimal.
QStringList visibleWindows(qint64 pid);

// A right click on the left eye of the main window, then the menu entry reached with that many
// presses of Down (the separator is skipped: 1 frame, 2 stay on top, 3 options, 4 close).
// Returns false when the pointer never got over the eyes or the menu did not open.
bool chooseFromMenu(qint64 pid, const QString& mainWindow, int downs);

// The window manager's frame around a client window (its parent), in decimal.
QString frameWindow(const QString& windowId);

// The frame that the window manager put around the window (_NET_FRAME_EXTENTS).
QMargins frameExtents(const QString& windowId);

// The window's bounds with that frame.
QRect outerGeometry(const QString& windowId);

} // namespace desktop
