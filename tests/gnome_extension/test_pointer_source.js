// The extension's logic under gjs, outside the shell, on a private session bus: the shell's
// side and two programs are three connections of their own, the pointer a stand-in that the
// test moves. Run: dbus-run-session -- gjs test_pointer_source.js FOLDER_OF_pointerSource.js
const {Gio, GLib} = imports.gi;
imports.searchPath.unshift(ARGV[0]);
const {PointerSource, MAX_WATCHERS} = imports.pointerSource;

const address = GLib.getenv('DBUS_SESSION_BUS_ADDRESS');
function connect() {
    return Gio.DBusConnection.new_for_address_sync(address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        null, null);
}

let failures = 0;
function check(condition, what) {
    if (!condition) {
        failures++;
        printerr(`FAIL: ${what}`);
    }
}

function spin(ms) {
    const context = GLib.MainContext.default();
    const end = GLib.get_monotonic_time() + ms * 1000;
    while (GLib.get_monotonic_time() < end)
        context.iteration(false);
}

// Spins until the condition holds or 5 s have passed.
function until(condition) {
    const context = GLib.MainContext.default();
    const end = GLib.get_monotonic_time() + 5e6;
    while (!condition() && GLib.get_monotonic_time() < end)
        context.iteration(false);
    return condition();
}

// The desktop as the extension sees it.
const desktop = {
    at: [10, 20], size: [1024, 768], onMove: null, onLayout: null, listens: 0,
};
const shell = connect();
function makeSource() {
    return new PointerSource({
        Gio, GLib, connection: shell,
        pointer: () => desktop.at,
        size: () => desktop.size,
        watchPointer: onMove => {
            desktop.onMove = onMove;
            desktop.listens++;
            return () => {
                desktop.onMove = null;
                desktop.listens--;
            };
        },
        watchLayout: onChange => {
            desktop.onLayout = onChange;
            return () => (desktop.onLayout = null);
        },
    });
}
function move(x, y) {
    desktop.at = [x, y];
    desktop.onMove?.();
}

// A program: its receiver (answering at once, or holding the answers while `held`), and its
// calls to the source.
const RECEIVER_XML = `<node><interface name="io.github.plouzavel.Pointer">
  <method name="Moved"><arg type="i"/><arg type="i"/><arg type="i"/><arg type="i"/></method>
</interface></node>`;
class Program {
    constructor({receiver = true} = {}) {
        this.bus = connect();
        this.moves = [];
        this.held = null;
        if (receiver) {
            const info = Gio.DBusNodeInfo.new_for_xml(RECEIVER_XML).interfaces[0];
            this.bus.register_object('/io/github/plouzavel/Pointer', info,
                (c, sender, p, i, m, params, invocation) => {
                    this.moves.push(params.deep_unpack().join(' '));
                    if (this.held)
                        this.held.push(invocation);
                    else
                        invocation.return_value(null);
                }, null, null);
        }
    }
    call(method) {
        let error = null, done = false;
        this.bus.call(shell.get_unique_name(), '/io/github/plouzavel/PointerSource',
            'io.github.plouzavel.PointerSource', method, null, null, 0, -1, null, (c, r) => {
                try {
                    c.call_finish(r);
                } catch (e) {
                    error = e;
                }
                done = true;
            });
        until(() => done);
        return error;
    }
    hold() {
        this.held = [];
    }
    release() {
        const held = this.held;
        this.held = null;
        held.forEach(invocation => invocation.return_value(null));
    }
    leave() {
        this.bus.close_sync(null);
    }
}

// --- Told at once on Watch, at each move, never twice the same place; nothing before Watch.
{
    const source = makeSource();
    source.enable();
    check(desktop.listens === 0, 'listens to the pointer while nobody watches');
    const a = new Program();
    check(a.call('Watch') === null, 'Watch fails');
    check(until(() => a.moves.length === 1) && a.moves[0] === '10 20 1024 768', `first move ${a.moves}`);
    check(desktop.listens === 1, 'does not listen once watched');
    move(11, 20);
    move(11, 20);  // the signal without a change of place
    check(until(() => a.moves.length === 2) && a.moves[1] === '11 20 1024 768', `moves ${a.moves}`);
    spin(100);
    check(a.moves.length === 2, `a move without a change told: ${a.moves}`);
    // A change of monitors is told as a move.
    desktop.size = [2048, 768];
    desktop.onLayout();
    check(until(() => a.moves.length === 3) && a.moves[2] === '11 20 2048 768', `layout ${a.moves}`);
    desktop.size = [1024, 768];
    // Watch again: told once more at once, even at the same place.
    a.call('Watch');
    check(until(() => a.moves.length === 4) && a.moves[3] === '11 20 1024 768', `rewatch ${a.moves}`);
    check(source.watchers.length === 1 && desktop.listens === 1, 'a second Watch counts twice');

    // --- Moves while a program has not answered fold into the latest place.
    a.hold();
    move(12, 20);
    check(until(() => a.moves.length === 5), 'move not told');
    for (let x = 13; x < 40; x++)
        move(x, 21);
    spin(200);
    check(a.moves.length === 5, `told again before the answer: ${a.moves.length - 5} more`);
    a.release();
    check(until(() => a.moves.length === 6) && a.moves[5] === '39 21 1024 768', `after the answer ${a.moves.slice(5)}`);
    spin(100);
    check(a.moves.length === 6, `more than the latest place after the answer: ${a.moves}`);

    // --- Two programs each get their own; Unwatch stops one, leaving the bus the other.
    const b = new Program();
    b.call('Watch');
    check(until(() => b.moves.length === 1), 'second program not told');
    move(50, 60);
    check(until(() => a.moves.length === 7 && b.moves.length === 2), 'both not told the move');
    check(a.call('Unwatch') === null, 'Unwatch fails');
    move(51, 60);
    check(until(() => b.moves.length === 3), 'second program not told after the first left');
    spin(100);
    check(a.moves.length === 7, 'told after Unwatch');
    check(desktop.listens === 1, 'stopped listening while one still watches');
    b.leave();
    check(until(() => source.watchers.length === 0), 'a program that left the bus is still watched');
    check(desktop.listens === 0 && desktop.onLayout === null, 'still listening with nobody watching');

    // --- A program without the receiver (or refusing) is dropped until it asks again.
    const c = new Program({receiver: false});
    c.call('Watch');
    check(until(() => source.watchers.length === 0), 'a program without the receiver stays watched');
    check(desktop.listens === 0, 'listening for a dropped program');

    // --- Unwatch from one that never watched is fine; disable forgets all and unexports.
    check(c.call('Unwatch') === null, 'Unwatch without Watch fails');
    const d = new Program();
    d.call('Watch');
    check(until(() => d.moves.length === 1), 'not told after being re-enabled');
    source.disable();
    check(desktop.listens === 0 && source.watchers.length === 0, 'disable leaves watchers');
    const error = d.call('Watch');
    check(error && Gio.DBusError.get_remote_error(error) === 'org.freedesktop.DBus.Error.UnknownMethod' ||
          error && /No such|UnknownObject|UnknownMethod/.test(error.message), `Watch after disable: ${error}`);
    move(70, 70);
    spin(100);
    check(d.moves.length === 1, 'told after disable');
    source.enable();
    check(d.call('Watch') === null && until(() => d.moves.length === 2), 'not told after enabling again');
    source.disable();
    d.leave();
}

// --- A bound on watchers: the one beyond it gets an error, the others stay.
{
    const source = makeSource();
    source.enable();
    const programs = [];
    for (let i = 0; i < MAX_WATCHERS; i++) {
        programs.push(new Program());
        programs[i].call('Watch');
    }
    check(source.watchers.length === MAX_WATCHERS, `watchers ${source.watchers.length}`);
    const extra = new Program();
    const error = extra.call('Watch');
    check(error && /LimitsExceeded/.test(error.message), `one more than the bound: ${error}`);
    check(source.watchers.length === MAX_WATCHERS, 'the others were dropped');
    source.disable();
    programs.forEach(p => p.leave());
    extra.leave();
}

if (failures) {
    printerr(`${failures} failed`);
    imports.system.exit(1);
}
print('all passed');
