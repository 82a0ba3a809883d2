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

// The source has had the program's answer to every call it made to it: a place it still owed it
// would be on its way by now.
function idle(source, program) {
    return !source._watchers.get(program.bus.get_unique_name())?.busy;
}

// That nothing more arrived is not shown by a wait, which under load proves nothing. Once the
// program has as many moves as expected and the source is idle towards it, the pointer moves on
// to a new place; once the program is told that, what it was told from its move number `from`
// on must be exactly `expected` and then the new place.
function toldExactly(source, program, from, expected, to) {
    until(() => program.moves.length >= from + expected.length && idle(source, program));
    move(...to);
    const last = `${to.join(' ')} ${desktop.size.join(' ')}`;
    until(() => program.moves.includes(last, from));
    const got = program.moves.slice(from), want = [...expected, last];
    if (got.length === want.length && got.every((m, i) => m === want[i]))
        return true;
    printerr(`  told ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
    return false;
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
                    this.answer = c.call_finish(r)?.deep_unpack() ?? null;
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
    check(until(() => a.moves.length === 2 && idle(source, a)) && a.moves[1] === '11 20 1024 768', `moves ${a.moves}`);
    move(11, 20);  // the signal without a change of place
    check(toldExactly(source, a, 2, [], [12, 20]), 'a move without a change told');
    // A change of monitors is told as a move, also back.
    desktop.size = [2048, 768];
    desktop.onLayout();
    check(until(() => a.moves.length === 4) && a.moves[3] === '12 20 2048 768', `layout ${a.moves}`);
    desktop.size = [1024, 768];
    desktop.onLayout();
    check(until(() => a.moves.length === 5 && idle(source, a)) && a.moves[4] === '12 20 1024 768', `layout back ${a.moves}`);
    // Watch again: told once more at once, even at the same place.
    a.call('Watch');
    check(until(() => a.moves.length === 6) && a.moves[5] === '12 20 1024 768', `rewatch ${a.moves}`);
    check(source.watchers.length === 1 && desktop.listens === 1, 'a second Watch counts twice');

    // --- Moves while a program has not answered fold into the latest place.
    a.hold();
    move(13, 20);
    check(until(() => a.moves.length === 7), 'move not told');
    for (let x = 14; x < 40; x++)
        move(x, 21);
    a.release();
    check(toldExactly(source, a, 6, ['13 20 1024 768', '39 21 1024 768'], [40, 22]),
        'told again before the answer, or more than the latest place after it');

    // --- Two programs each get their own; Unwatch stops one, leaving the bus the other.
    const b = new Program();
    b.call('Watch');
    check(until(() => b.moves.length === 1), 'second program not told');
    move(50, 60);
    check(until(() => a.moves.length === 10 && b.moves.length === 2), 'both not told the move');
    check(a.call('Unwatch') === null, 'Unwatch fails');
    move(51, 60);
    check(toldExactly(source, b, 2, ['51 60 1024 768'], [52, 60]), 'second program not told after the first left');
    check(desktop.listens === 1, 'stopped listening while one still watches');
    // Watching again, the first is told the place at once: anything told it after its Unwatch
    // would have come before that.
    check(a.call('Watch') === null && toldExactly(source, a, 10, ['52 60 1024 768'], [53, 60]), 'told after Unwatch');
    check(a.call('Unwatch') === null, 'Unwatch fails');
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
    source.enable();
    // Watching again, it is told the place at once, and nothing from while the source was off
    // came before.
    check(d.call('Watch') === null, 'Watch after enabling again fails');
    check(toldExactly(source, d, 1, ['70 70 1024 768'], [71, 70]), 'told after disable, or not told after enabling again');
    source.disable();
    d.leave();
}

// --- Where answers the place at that moment to anyone, watching or not, and makes no watcher;
// a watcher's own moves go on as before.
{
    const source = makeSource();
    source.enable();
    const stranger = new Program({receiver: false});
    move(30, 40);
    check(stranger.call('Where') === null && stranger.answer.join(' ') === '30 40 1024 768', `Where: ${stranger.answer}`);
    check(source.watchers.length === 0 && desktop.listens === 0, 'Where made a watcher');
    const a = new Program();
    a.call('Watch');
    check(until(() => a.moves.length === 1), 'not told on Watch');
    a.hold();
    move(31.6, 40.2);
    check(until(() => a.moves.length === 2), 'move not told');
    move(35, 41);
    // Not held back by the answer the watcher owes, and rounded as the moves are.
    check(a.call('Where') === null && a.answer.join(' ') === '35 41 1024 768', `Where while held: ${a.answer}`);
    a.release();
    check(toldExactly(source, a, 2, ['35 41 1024 768'], [36, 41]), 'Where changed what the watcher is told');
    source.disable();
    a.leave();
    stranger.leave();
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
