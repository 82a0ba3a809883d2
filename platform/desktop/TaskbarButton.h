#pragma once
// The program's button on the taskbar. The program has it from the start, on every window it
// maps; hidden, it leaves the taskbar with every one of them, and shown again it comes back on
// all of them. The application shows and hides it, the forms ask it as they are mapped.

class QWindow;

namespace TaskbarButton {

// Whether the program has its button on the taskbar.
bool Shown();
// Shows or hides the button on every window that has joined. Returns whether it was shown.
bool Show(bool Visible);
// A window of the program is about to be mapped: it joins, and is kept off the taskbar while
// the button is hidden.
void Join(QWindow* Window);

} // namespace TaskbarButton
