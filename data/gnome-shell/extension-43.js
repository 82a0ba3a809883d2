// The extension as GNOME Shell 43 and 44 load it (imports, init() and enable()/disable()); the
// build installs it as extension.js where the shell is older than 45.
const {Gio, GLib, Meta} = imports.gi;
const Main = imports.ui.main;
const Me = imports.misc.extensionUtils.getCurrentExtension();
const {PointerSource} = Me.imports.pointerSource;

function connect(object, signal, handler) {
    const id = object.connect(signal, handler);
    return () => object.disconnect(id);
}

class PlouzavelExtension {
    enable() {
        const tracker = global.backend.get_cursor_tracker?.() ??
            Meta.CursorTracker.get_for_display(global.display);
        this._source = new PointerSource({
            Gio, GLib,
            connection: Gio.DBus.session,
            pointer: () => global.get_pointer(),
            size: () => global.display.get_size(),
            watchPointer: onMove => {
                tracker.track_position?.();
                const stop = connect(tracker, 'position-invalidated', onMove);
                return () => {
                    stop();
                    tracker.untrack_position?.();
                };
            },
            watchLayout: onChange => connect(Main.layoutManager, 'monitors-changed', onChange),
        });
        this._source.enable();
    }

    // Also at the lock screen: the metadata leaves out the shell's unlock-dialog mode, so that
    // nothing of it runs while the screen is locked, where nobody sees the eyes. The programs
    // watching lose it then and ask again when its object is back on the shell's bus name.
    disable() {
        this._source?.disable();
        this._source = null;
    }
}

function init() {
    return new PlouzavelExtension();
}
