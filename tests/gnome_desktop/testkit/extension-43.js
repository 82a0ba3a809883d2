// For the tests only (GNOME 43 and 44): the shell in unsafe mode while enabled, so that
// org.gnome.Shell.Eval answers, and what the tests' scripts use as globalThis.plzTestkit.
const {Gio, GLib, Meta, Shell} = imports.gi;
const Main = imports.ui.main;

// Lock and unlock as the shell's shield does: the session mode it pushes at lock and pops at
// unlock. The shell turns off every extension that does not list that mode in its metadata; this
// one lists it, so that the tests can unlock.
function lock() {
    Main.sessionMode.pushMode('unlock-dialog');
}

function unlock() {
    Main.sessionMode.popMode('unlock-dialog');
}

// The notifications in the shell's tray, as the tray has them: the source's title, the
// notification's title, its body and the labels of its actions. Banners may be off; the
// notifications reach the tray all the same.
function notifications() {
    return Main.messageTray.getSources().flatMap(source => source.notifications.map(n => ({
        source: source.title,
        title: n.title,
        body: n.body ?? n.bannerBodyText ?? '',
        actions: (n.actions ?? []).map(a => a.label),
    })));
}

// Does what a click on the action's button does; false where no notification of that title has
// an action of that label.
function invokeNotificationAction(title, label) {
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
}

function init() {
    return {
        enable() {
            globalThis.plzTestkit = {Gio, GLib, Meta, Shell, Main,
                lock, unlock, notifications, invokeNotificationAction};
            global.context.unsafe_mode = true;
        },
        disable() {
            global.context.unsafe_mode = false;
            delete globalThis.plzTestkit;
        },
    };
}
