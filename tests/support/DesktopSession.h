#pragma once
// Drives the real program on the test command's X server with the X tools a person would
// use (xdotool, xprop, xwininfo, ImageMagick's import) and reads the window's X Shape.
//
// One way for each of the common steps: waitForWindow finds a window (any check on it is a
// WindowCheck), eventually waits for anything else, chooseFromMenu picks an entry of the popup
// menu over the eyes, and storedValues reads what the program left in its store.

#include <QImage>
#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QRegion>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

struct xcb_connection_t;

namespace desktop {

// How long a test waits for what it expects: long, since the machine may be loaded.
inline constexpr int WaitMs = 10000;

// Polls until the condition holds, for timeoutMs at most; says whether it held.
bool eventually(const std::function<bool()>& condition, int timeoutMs = WaitMs);

// Runs a command and returns its standard output. Its exit code goes to exitCode: -1 when it
// could not start or did not end within 30 seconds (it is then killed).
QString run(const QString& program, const QStringList& args, int* exitCode = nullptr);

// xdotool with the given arguments; a step that fails or hangs fails the test (QVERIFY
// inside: call it as a statement, then check QTest::currentTestFailed() where it matters).
void xdotool(const QStringList& args);
// Warps the pointer to the place, as a program does (xdotool mousemove: XWarpPointer). The
// server makes no raw motion of it, and where the pointer stays within one window that takes
// the motion, only that window hears of it.
void movePointer(int x, int y);
// Moves the pointer to the place as a pointing device moves it (XTest's relative motion, which
// the server reports as raw motion to whoever asks); fails the test (QVERIFY inside) when the
// pointer does not get there.
void pushPointer(int x, int y);

// The whole screen as an image, or the window with that X id (import -window).
QImage screenshot(const QString& windowId = QStringLiteral("root"));

// Outer geometry of a top-level client window on the screen (xwininfo).
QRect windowGeometry(const QString& windowId);

// The atoms of _NET_WM_STATE on the window, e.g. "_NET_WM_STATE_ABOVE".
QStringList netWmState(const QString& windowId);

// A text property such as WM_NAME or _NET_WM_WINDOW_TYPE, as xprop shows it.
QString windowProperty(const QString& windowId, const QString& property);

// The window's title as its owner set it (_NET_WM_NAME, else WM_NAME), in UTF-8.
QString windowName(const QString& windowId);

// The window's X Shape bounding region, relative to the window; empty when the window has no
// bounding shape.
QRegion windowShape(const QString& windowId);

// The window's X Shape input region, relative to the window; empty when it takes no input.
QRegion inputShape(const QString& windowId);

// The window's depth (32 for a window with alpha), as xwininfo says; 0 when it cannot tell.
int windowDepth(const QString& windowId);

// Waits until the pointer is over the window (its frame or the client in it).
bool pointerOver(const QString& windowId);

// The window manager's frame around a client window (its ancestor that is a child of the root;
// the window itself when nothing frames it), in decimal.
QString frameWindow(const QString& windowId);

// The frame that the window manager put around the window (_NET_FRAME_EXTENTS).
QMargins frameExtents(const QString& windowId);

// The window's bounds with that frame.
QRect outerGeometry(const QString& windowId);

// The states that keep a window out of the taskbar, the pager and the task switcher, those of
// them that the window manager lists in _NET_SUPPORTED (it drops the others).
QStringList skipStatesSupported();

// Watches a client window for the window manager's changes to its WM_STATE (normal, iconic,
// withdrawn), from the moment the watch is made: a test makes one before a request and then waits
// for the window manager to act on it, however briefly the new state lasts.
class StateWatch {
public:
    explicit StateWatch(const QString& windowId);
    ~StateWatch();
    StateWatch(const StateWatch&) = delete;
    StateWatch& operator=(const StateWatch&) = delete;

    // Waits until WM_STATE has changed since the watch was made or the last wait that saw a
    // change; false on timeout.
    bool waitForChange(int timeoutMs = WaitMs);

private:
    xcb_connection_t* FConnection = nullptr;
    quint32 FState = 0;
};

// Asks the window manager to close the window, as its close box does (_NET_CLOSE_WINDOW, which
// it passes on to the program as WM_DELETE_WINDOW).
void requestClose(const QString& windowId);

// Finding windows. A check looks at a window given by its X id in decimal.
using WindowCheck = std::function<bool(const QString& windowId)>;

// The visible windows of a process, as X ids in decimal.
QStringList visibleWindows(qint64 pid);

// Waits until a visible window of the process passes the check (any window without one) and
// returns its X id in decimal, the last one xdotool lists when several pass; empty on timeout.
QString waitForWindow(qint64 pid, const WindowCheck& check = {}, int timeoutMs = WaitMs);

// Checks for waitForWindow.
WindowCheck titled(const QString& title);
bool isDialog(const QString& windowId);                 // _NET_WM_WINDOW_TYPE_DIALOG
bool isAbove(const QString& windowId);                  // _NET_WM_STATE_ABOVE
// The two looks of the main window: in a frame of the window manager with no shape, or without
// a frame and cut to the eyes.
bool isFramedRectangle(const QString& windowId);
bool isFramelessShaped(const QString& windowId);

// The program, started with a private, empty configuration folder.
class Program {
public:
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The folder used as XDG_CONFIG_HOME, and the store in it.
    QString configHome() const { return FConfig.path(); }
    QString storePath() const;

    void start(const QStringList& args = {});
    // desktop::waitForWindow for this process.
    QString waitForWindow(const WindowCheck& check = {}, int timeoutMs = WaitMs) const;
    // Waits until the process ends; returns false on timeout.
    bool waitForExit(int timeoutMs = WaitMs);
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

// The entries of the popup menu over the eyes, as the number of presses of Down that reach
// each (the separator is skipped).
enum class MenuEntry { ShowFrame = 1, StayOnTop = 2, Options = 3, Close = 4 };

// How a test's pointer and keys reach the desktop: by default xdotool on this X server. A
// desktop whose input comes from elsewhere (a nested compositor) gives its own.
struct Input {
    std::function<void(QPoint)> moveTo = [](QPoint to) { movePointer(to.x(), to.y()); };
    std::function<void(const QStringList&)> xdotool = desktop::xdotool;
};

// A right click on the left eye of the main window, then the entry; waits until the menu has
// closed. Returns false when the pointer never got over the eyes or the menu did not open or
// close.
bool chooseFromMenu(const Program& program, const QString& mainWindow, MenuEntry entry, const Input& input = {});

// The name the window manager gives itself on its check window (_NET_SUPPORTING_WM_CHECK).
QString windowManagerName();

// A REG_DWORD value line in the store file's own form: "Left"=dword:00000064.
QString dwordLine(const QString& name, int value);

// A REG_DWORD value as storedValues lists it: "Left 4 64 00 00 00".
QString storedDword(const QString& name, int value);

// Writes the program's key with the given value lines, in the file's own form (dwordLine),
// before the program starts.
void writeStore(const Program& program, const QStringList& valueLines);

// The values of the program's key in its store as "Name type bytes" (the bytes in hex, apart by
// spaces), in the order of the file, read with the store's own parser. A line the parser
// refuses, and any other key, are listed as such; "no file" when there is none.
QStringList storedValues(const Program& program);

} // namespace desktop
