// Tells Plouzavel where the pointer is, each time KWin says it moved or the screens' layout or
// scale changed: the program's eyes run through Xwayland, which knows the pointer only over X11
// windows. The program writes its own bus name and this script's name in place of the two marks
// below and loads the result.
const program = "@SERVICE@";
const scriptName = "@SCRIPT@";

// One call in flight at a time: what changes meanwhile is told in one call when it returns.
// KWin runs a call's callback only on a reply, never on an error: a call to a program that is
// stopped, gone or busy simply stays unanswered. So a call unanswered for a second is looked
// into at the next change, at most once a second. The bus says whether the program is still
// there; gone, the script stops listening and unloads itself. A ping to the program says whether
// it runs: the bus keeps the order of the messages, so a program that answers the ping has had
// the call before it, and the call's answer is either on its way or was lost (the bus gives up
// on a call after 25 s, say while the program was stopped): the script tells afresh.
let call = 0;        // the number of the call in flight, 0 while none is
let calls = 0;
let sentAt = 0;
let pending = false;
let probedAt = 0;
let stopped = false;

// The signals of a change of the screens' layout or scale: KWin 5 and 6 name them differently,
// and a signal a version lacks is simply not there.
const layoutSignals = ["virtualScreenSizeChanged", "virtualScreenGeometryChanged", "screensChanged",
                       "screenResized", "numberScreensChanged"].filter(name => workspace[name]);

function desktopSize() {
    const size = workspace.virtualScreenSize;
    return [Math.round(size.width), Math.round(size.height)];
}

function send() {
    const at = workspace.cursorPos;
    const [width, height] = desktopSize();
    const number = ++calls;
    call = number;
    pending = false;
    sentAt = Date.now();
    callDBus(program, "/io/github/plouzavel/Pointer", "io.github.plouzavel.Pointer", "Moved",
             Math.round(at.x), Math.round(at.y), width, height, function () { answered(number); });
}

function answered(number) {
    if (number !== call)
        return;
    call = 0;
    if (pending && !stopped)
        send();
}

function stop() {
    if (stopped)
        return;
    stopped = true;
    workspace.cursorPosChanged.disconnect(changed);
    for (const name of layoutSignals)
        workspace[name].disconnect(changed);
    callDBus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", scriptName);
}

function probe() {
    probedAt = Date.now();
    const number = call;
    callDBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
             program, function (present) {
        if (!present)
            stop();
    });
    callDBus(program, "/", "org.freedesktop.DBus.Peer", "Ping", function () {
        if (!stopped && call === number)
            send();
    });
}

function changed() {
    if (stopped)
        return;
    if (!call) {
        send();
        return;
    }
    pending = true;
    const now = Date.now();
    if (now - sentAt > 1000 && now - probedAt > 1000)
        probe();
}

workspace.cursorPosChanged.connect(changed);
for (const name of layoutSignals)
    workspace[name].connect(changed);
send();
