// For the tests only (GNOME 45 and later): the shell in unsafe mode while enabled, so that
// org.gnome.Shell.Eval answers, and what the tests use as globalThis.plzTestkit (kit.js).
import Clutter from 'gi://Clutter';
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';
import {makeKit} from './kit.js';

export default class PlouzavelTestkit extends Extension {
    enable() {
        globalThis.plzTestkit = makeKit({Clutter, Gio, GLib, Meta, Shell, Main});
        global.context.unsafe_mode = true;
    }

    disable() {
        global.context.unsafe_mode = false;
        delete globalThis.plzTestkit;
    }
}
