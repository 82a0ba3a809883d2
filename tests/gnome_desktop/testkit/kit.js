// For the tests only: what the session's start and the tests' scripts use as
// globalThis.plzTestkit while the test-only extension is on. One file for both forms of the
// extension; the session's start adds the export line for the ES-module form.
function makeKit({Gio, GLib, Meta, Shell, Main}) {
    // Calls a method of Mutter's display configuration interface; done(result) on its answer.
    const displayConfig = (method, args, done) => Gio.DBus.session.call(
        'org.gnome.Mutter.DisplayConfig', '/org/gnome/Mutter/DisplayConfig',
        'org.gnome.Mutter.DisplayConfig', method, args, null, 0, -1, null,
        (connection, result) => done(connection.call_finish(result)));

    return {
        Gio, GLib, Meta, Shell, Main,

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
    };
}
