// For the tests only (GNOME 43 and 44): the shell in unsafe mode while enabled, so that
// org.gnome.Shell.Eval answers, and what the tests use as globalThis.plzTestkit (kit.js).
const {Clutter, Gio, GLib, Meta, Shell} = imports.gi;
const Main = imports.ui.main;
const {makeKit} = imports.misc.extensionUtils.getCurrentExtension().imports.kit;

function init() {
    return {
        enable() {
            globalThis.plzTestkit = makeKit({Clutter, Gio, GLib, Meta, Shell, Main});
            global.context.unsafe_mode = true;
        },
        disable() {
            global.context.unsafe_mode = false;
            delete globalThis.plzTestkit;
        },
    };
}
