// Tells Plouzavel where the pointer is, each time KWin says it moved: the program's eyes run
// through Xwayland, which knows the pointer only over X11 windows. The program writes its own
// bus name and this script's name in place of the two marks below and loads the result.
const program = "@SERVICE@";
const scriptName = "@SCRIPT@";

// One call in flight at a time: moves that come meanwhile are told in one call when it returns.
// A call unanswered for a second means a program that is slow, stopped or gone: the bus says
// which. Gone, the script stops listening and unloads itself; still there but silent for longer
// than a call may wait, the call is taken for lost.
const callTimeoutMs = 30000;
let busy = false;
let pending = false;
let checking = false;
let sentAt = 0;
let stopped = false;

function desktopSize() {
    const size = workspace.virtualScreenSize;
    return [Math.round(size.width), Math.round(size.height)];
}

function send() {
    const at = workspace.cursorPos;
    const [width, height] = desktopSize();
    busy = true;
    pending = false;
    sentAt = Date.now();
    callDBus(program, "/io/github/plouzavel/Pointer", "io.github.plouzavel.Pointer", "Moved",
             Math.round(at.x), Math.round(at.y), width, height, answered);
}

function answered() {
    busy = false;
    if (pending && !stopped)
        send();
}

function stop() {
    if (stopped)
        return;
    stopped = true;
    workspace.cursorPosChanged.disconnect(moved);
    callDBus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", scriptName);
}

function check() {
    checking = true;
    callDBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
             program, function (present) {
        checking = false;
        if (!present)
            stop();
        else if (busy && Date.now() - sentAt > callTimeoutMs)
            send();
    });
}

function moved() {
    if (stopped)
        return;
    if (!busy) {
        send();
        return;
    }
    pending = true;
    if (!checking && Date.now() - sentAt > 1000)
        check();
}

workspace.cursorPosChanged.connect(moved);
send();
