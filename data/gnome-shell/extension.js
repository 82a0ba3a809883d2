// The extension as GNOME Shell 45 and later load it (an ES module).
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

import {PointerSource} from './pointerSource.js';

function connect(object, signal, handler) {
    const id = object.connect(signal, handler);
    return () => object.disconnect(id);
}

export default class PlouzavelExtension extends Extension {
    enable() {
        const tracker = global.backend.get_cursor_tracker();
        this._source = new PointerSource({
            Gio, GLib,
            connection: Gio.DBus.session,
            pointer: () => global.get_pointer(),
            size: () => global.display.get_size(),
            watchPointer: onMove => {
                // Keeps the tracker's position current where nothing else asks for it.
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
