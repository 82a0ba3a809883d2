// The pointer's place on the desktop, told over the session bus to the programs that ask for it.
//
// A program calls Watch() on the shell's bus name; from then on it gets
// io.github.plouzavel.Pointer.Moved(x, y, width, height) on its own unique name: once at once,
// then each time the pointer moves (the cursor tracker's signal: nothing runs while the pointer
// rests), until it calls Unwatch(), leaves the bus, or the extension is turned off. Positions
// and size are in the stage's coordinates, the desktop's logical pixels: the ones Mutter gives
// X11 windows too where it scales them, a scale's part of the X server's pixels where Xwayland
// runs at the monitors' own (GNOME 47 and later); the program converts by the two sizes.
//
// Where() answers the same four numbers for the place at that moment, to anyone: a program
// dragging its window asks at each step, as the X server's places run ahead of a moving window.
//
// One call is in flight per watcher at most: moves that come while a program has not answered
// yet are folded into the latest position, so that a busy program is never flooded.
//
// Plain script on purpose: the shell of GNOME 43 and 44 loads it through `imports`, the one of
// GNOME 45 and later as a module (the build appends the export). What it needs from the shell
// comes in through the constructor, so that gjs can run it outside the shell too.

var SOURCE_PATH = '/io/github/plouzavel/PointerSource';
var SOURCE_INTERFACE = 'io.github.plouzavel.PointerSource';
var RECEIVER_PATH = '/io/github/plouzavel/Pointer';
var RECEIVER_INTERFACE = 'io.github.plouzavel.Pointer';
// More than any desktop runs; a bound on what a stray client can make the shell keep.
var MAX_WATCHERS = 32;

const SOURCE_XML = `<node>
  <interface name="${SOURCE_INTERFACE}">
    <method name="Watch"/>
    <method name="Unwatch"/>
    <method name="Where">
      <arg name="x" type="i" direction="out"/>
      <arg name="y" type="i" direction="out"/>
      <arg name="width" type="i" direction="out"/>
      <arg name="height" type="i" direction="out"/>
    </method>
  </interface>
</node>`;

var PointerSource = class PointerSource {
    // desktop: {
    //   Gio, GLib: the bindings;
    //   connection: the shell's session-bus connection (the owner of org.gnome.Shell);
    //   pointer(): [x, y] of the pointer;  size(): [width, height] of the whole desktop;
    //   watchPointer(onMove): starts calling onMove at each move, returns the function that stops;
    //   watchLayout(onChange): the same for changes of the monitors.
    // }
    constructor(desktop) {
        this._desktop = desktop;
        this._watchers = new Map();  // unique name -> {nameWatch, busy, pending, last}
        this._registration = 0;
        this._stopPointer = null;
        this._stopLayout = null;
    }

    enable() {
        const {Gio, connection} = this._desktop;
        const info = Gio.DBusNodeInfo.new_for_xml(SOURCE_XML).lookup_interface(SOURCE_INTERFACE);
        this._registration = connection.register_object(SOURCE_PATH, info,
            (conn, sender, path, iface, method, params, invocation) =>
                this._call(sender, method, invocation),
            null, null);
    }

    disable() {
        for (const sender of [...this._watchers.keys()])
            this._drop(sender);
        if (this._registration) {
            this._desktop.connection.unregister_object(this._registration);
            this._registration = 0;
        }
    }

    // The unique names now watching, for the tests.
    get watchers() {
        return [...this._watchers.keys()];
    }

    _call(sender, method, invocation) {
        try {
            if (method === 'Where') {
                invocation.return_value(new this._desktop.GLib.Variant('(iiii)', this._place()));
                return;
            }
            if (method === 'Watch')
                this._watch(sender);
            else
                this._drop(sender);
            invocation.return_value(null);
        } catch (e) {
            invocation.return_dbus_error(e.dbusName ?? 'org.freedesktop.DBus.Error.Failed',
                e.message);
        }
    }

    _watch(sender) {
        const {Gio} = this._desktop;
        let watcher = this._watchers.get(sender);
        if (!watcher) {
            if (this._watchers.size >= MAX_WATCHERS) {
                const e = new Error(`at most ${MAX_WATCHERS} programs may watch the pointer`);
                e.dbusName = 'org.freedesktop.DBus.Error.LimitsExceeded';
                throw e;
            }
            watcher = {nameWatch: 0, busy: false, pending: false, last: null};
            this._watchers.set(sender, watcher);
            // The vanished callback also runs when the name is already gone.
            watcher.nameWatch = Gio.bus_watch_name_on_connection(this._desktop.connection,
                sender, Gio.BusNameWatcherFlags.NONE, null, () => this._drop(sender));
            if (this._watchers.size === 1)
                this._listen();
        }
        // Told at once, even where it has not changed: the caller may have just (re)started.
        watcher.last = null;
        this._tell(sender, watcher);
    }

    _drop(sender) {
        const watcher = this._watchers.get(sender);
        if (!watcher)
            return;
        this._watchers.delete(sender);
        if (watcher.nameWatch)
            this._desktop.Gio.bus_unwatch_name(watcher.nameWatch);
        if (this._watchers.size === 0)
            this._stopListening();
    }

    _listen() {
        this._stopPointer = this._desktop.watchPointer(() => this._moved());
        this._stopLayout = this._desktop.watchLayout(() => this._moved());
    }

    _stopListening() {
        this._stopPointer?.();
        this._stopLayout?.();
        this._stopPointer = this._stopLayout = null;
    }

    _moved() {
        for (const [sender, watcher] of this._watchers)
            this._tell(sender, watcher);
    }

    // The pointer and the desktop's size, as Moved and Where tell them.
    _place() {
        const [x, y] = this._desktop.pointer();
        const [width, height] = this._desktop.size();
        return [x, y, width, height].map(Math.round);
    }

    _tell(sender, watcher) {
        if (watcher.busy) {
            watcher.pending = true;
            return;
        }
        const now = this._place();
        if (watcher.last && now.every((v, i) => v === watcher.last[i]))
            return;
        const {Gio, GLib, connection} = this._desktop;
        watcher.busy = true;
        watcher.pending = false;
        watcher.last = now;
        connection.call(sender, RECEIVER_PATH, RECEIVER_INTERFACE, 'Moved',
            new GLib.Variant('(iiii)', now), null, Gio.DBusCallFlags.NO_AUTO_START, -1, null,
            (conn, result) => {
                let ok = true;
                try {
                    conn.call_finish(result);
                } catch (e) {
                    ok = false;
                }
                if (this._watchers.get(sender) !== watcher)
                    return;
                watcher.busy = false;
                // A program that cannot take the position (no receiver, refused) stops being
                // told until it asks again.
                if (!ok)
                    this._drop(sender);
                else if (watcher.pending)
                    this._tell(sender, watcher);
            });
    }
};
