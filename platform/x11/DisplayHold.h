#pragma once
// A connection to the X display held while the program starts. An X server resets when its
// last client leaves, and a connection made during the reset fails: started on a fresh server
// with no other client, the program's display check would leave it and Qt's own connection,
// a moment later, could be refused. Held from before the check until Qt has connected, the
// server has a client all along.

struct xcb_connection_t;

namespace X11 {

class TDisplayHold {
public:
    // Connects when the program is to run on an X display (DISPLAY set, and no other Qt
    // platform chosen); holds nothing otherwise or when the connection fails.
    TDisplayHold();
    ~TDisplayHold() { Release(); }
    TDisplayHold(const TDisplayHold&) = delete;
    TDisplayHold& operator=(const TDisplayHold&) = delete;

    void Release();

private:
    xcb_connection_t* FConnection = nullptr;
};

} // namespace X11
