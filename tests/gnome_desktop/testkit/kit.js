// For the tests only: what the session's start and the tests' scripts use as
// globalThis.plzTestkit while the test-only extension is on. One file for both forms of the
// extension; the session's start adds the export line for the ES-module form.
function makeKit({Clutter, Gio, GLib, Meta, Shell, Main}) {
    // Calls a method of Mutter's display configuration interface; done(result) on its answer.
    const displayConfig = (method, args, done) => Gio.DBus.session.call(
        'org.gnome.Mutter.DisplayConfig', '/org/gnome/Mutter/DisplayConfig',
        'org.gnome.Mutter.DisplayConfig', method, args, null, 0, -1, null,
        (connection, result) => done(connection.call_finish(result)));

    return {
        Clutter, Gio, GLib, Meta, Shell, Main,

        // The shell opens the overview once its start is over; the tests want the windows.
        // Closes it then; true once the start is over and the overview closed.
        settle() {
            const {overview, layoutManager} = Main;
            if (layoutManager._startingUp)
                return false;
            overview.hide();
            return !overview.visible && !overview.animationInProgress;
        },

        // Gives the one monitor this scale, for this run only; the desktop's size (below) tells
        // when it holds.
        setScale(scale) {
            displayConfig('GetCurrentState', null, state => {
                const [serial, monitors] = state.deep_unpack();
                const [[connector], modes] = monitors[0];
                const mode = modes.find(m => m[6]['is-current']?.unpack()) ?? modes[0];
                displayConfig('ApplyMonitorsConfig',
                    new GLib.Variant('(uua(iiduba(ssa{sv}))a{sv})',
                        [serial, 1, [[0, 0, scale, 0, true, [[connector, mode[0], {}]]]], {}]),
                    () => {});
            });
            return 'asked';
        },

        // The desktop's size in logical pixels, as WIDTHxHEIGHT.
        desktopSize() {
            return global.display.get_size().join('x');
        },

        // Lock and unlock as the shell's shield does: the session mode it pushes at lock and
        // pops at unlock. The shell turns off every extension that does not list that mode in
        // its metadata; this one lists it, so that the tests can unlock.
        lock() {
            Main.sessionMode.pushMode('unlock-dialog');
        },

        unlock() {
            Main.sessionMode.popMode('unlock-dialog');
        },

        // The notifications in the shell's tray, as the tray has them: the source's title, the
        // notification's title, its body and the labels of its actions. Banners may be off;
        // the notifications reach the tray all the same.
        notifications() {
            return Main.messageTray.getSources().flatMap(source => source.notifications.map(n => ({
                source: source.title,
                title: n.title,
                body: n.body ?? n.bannerBodyText ?? '',
                actions: (n.actions ?? []).map(a => a.label),
            })));
        },

        // Does what a click on the action's button does; false where no notification of that
        // title has an action of that label.
        invokeNotificationAction(title, label) {
            for (const source of Main.messageTray.getSources()) {
                for (const n of source.notifications) {
                    const action = n.title === title && (n.actions ?? []).find(a => a.label === label);
                    if (action) {
                        // GNOME 46 and later make an action an object of its own.
                        if (action.activate)
                            action.activate();
                        else
                            action.callback();
                        return true;
                    }
                }
            }
            return false;
        },
    };
}
