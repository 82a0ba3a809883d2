#pragma once
// An eyes control that counts its runs of Paint and the paint requests that reach it, so that a
// test or a benchmark can tell a tick that sent nothing to the screen from one that did.

#include "Eyes.h"

class TPaintCountingEyes : public TEyes {
public:
    using TEyes::TEyes;
    long Paints = 0;   // runs of Paint
    long Requests = 0; // paint requests that reached the control

protected:
    void Paint() override
    {
        ++Paints;
        TEyes::Paint();
    }
    void paintEvent(QPaintEvent* Event) override
    {
        ++Requests;
        TEyes::paintEvent(Event);
    }
};
