#include "XInput.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QtGui/qguiapplication_platform.h>

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

xcb_connection_t* Connection()
{
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_window_t Root(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// The two requests are built here from the protocol definitions of xcb-xinput rather than
// sent through its library, which would add some 130 KiB to the resident memory of a program
// that makes two kinds of request.
xcb_extension_t TheXInput = {"XInputExtension", 0};

// One event mask for the master pointers, in the layout the request takes: the header, then
// the mask words.
struct TMotionMask {
    xcb_input_event_mask_t Head{XCB_INPUT_DEVICE_ALL_MASTER, 1};
    std::uint32_t Bits = 0;
};

// XISelectEvents on the window with one mask for the master pointers; returns its sequence
// number.
unsigned int SendSelectEvents(xcb_connection_t* c, xcb_window_t window, std::uint32_t bits, int flags)
{
    xcb_input_xi_select_events_request_t request{};
    request.window = window;
    request.num_mask = 1;
    TMotionMask mask;
    mask.Bits = bits;
    // xcb fills in the opcodes and the length, and needs two free parts before the request.
    iovec parts[4] = {{}, {}, {&request, sizeof request}, {&mask, sizeof mask}};
    const xcb_protocol_request_t protocol{2, &TheXInput, XCB_INPUT_XI_SELECT_EVENTS, 1};
    return xcb_send_request(c, flags, parts + 2, &protocol);
}

// Tells the server which version of XInput the program speaks, as the server wants before any
// other XInput 2 request.
void SendQueryVersion(xcb_connection_t* c)
{
    xcb_input_xi_query_version_request_t query{};
    query.major_version = 2;
    query.minor_version = 0;
    iovec parts[3] = {{}, {}, {&query, sizeof query}};
    const xcb_protocol_request_t protocol{1, &TheXInput, XCB_INPUT_XI_QUERY_VERSION, 0};
    xcb_generic_error_t* error = nullptr;
    std::free(xcb_wait_for_reply(c, xcb_send_request(c, 0, parts + 2, &protocol), &error));
    std::free(error);
}

// Selects the events on the root window and waits for the server's verdict.
bool SelectOnRoot(xcb_connection_t* c, std::uint32_t bits)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        xcb_generic_error_t* error =
            xcb_request_check(c, xcb_void_cookie_t{SendSelectEvents(c, Root(c), bits, XCB_REQUEST_CHECKED)});
        if (!error)
            return true;
        const bool unknown = error->error_code == XCB_REQUEST;
        std::free(error);
        if (!unknown)
            return false;
        // Qt normally has said which version it speaks, but need not have.
        SendQueryVersion(c);
    }
    return false;
}

// Selects the events on a window of another client, which may be gone already: the server's
// verdict is dropped unread, so that no error reaches Qt's log.
void SelectOnOther(xcb_connection_t* c, xcb_window_t window, std::uint32_t bits)
{
    xcb_discard_reply(c, SendSelectEvents(c, window, bits, XCB_REQUEST_CHECKED));
}

// Windows that this connection made: Qt's own, whose event selection is Qt's.
bool OwnWindow(xcb_connection_t* c, xcb_window_t window)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    return (window & ~setup->resource_id_mask) == setup->resource_id_base;
}

// A pointer that a program warps (XWarpPointer) makes no raw motion, and its motion goes to
// the window it lands on alone when that window takes motion: a terminal, a browser. Leaving
// a window is told to whoever asks, though: to the root window when the pointer leaves the bare
// desktop (and under Xwayland when it comes in from a Wayland window), to the top-level window
// (a window manager's frame) under the pointer when it leaves that for another, or moves
// between the frame and the client in it.
constexpr std::uint32_t Crossing = XCB_INPUT_XI_EVENT_MASK_ENTER | XCB_INPUT_XI_EVENT_MASK_LEAVE;
constexpr std::uint32_t OnRoot = XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_MOTION | Crossing;

class TMotionFilter : public QAbstractNativeEventFilter {
public:
    std::function<void()> OnMotion;
    std::uint8_t Opcode = 0;
    xcb_window_t Root = XCB_NONE;
    // The top-level window under the pointer when the watch began; None for the bare desktop.
    xcb_window_t Top = XCB_NONE;
    bool TopIsOwn = false;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_GE_GENERIC)
            return false;
        const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
        if (generic->extension != Opcode)
            return false;
        if (generic->event_type == XCB_INPUT_ENTER || generic->event_type == XCB_INPUT_LEAVE) {
            const xcb_window_t window = static_cast<const xcb_input_enter_event_t*>(message)->event;
            if (!OnMotion || (window != Root && window != Top))
                return false;
            OnMotion();
            // Qt's own windows hear of their crossings as well.
            return !(window == Top && TopIsOwn);
        }
        if (generic->event_type != XCB_INPUT_RAW_MOTION && generic->event_type != XCB_INPUT_MOTION)
            return false;
        if (OnMotion)
            OnMotion();
        // A motion over one of Qt's own windows, or in the grab that a press on it started, is
        // Qt's as well: swallowed, a drag would miss the step that woke the watch. The watch's
        // own are the raw motion and the motion on the root window, also those that come after
        // it stopped.
        return generic->event_type == XCB_INPUT_RAW_MOTION ||
               static_cast<const xcb_input_motion_event_t*>(message)->event == Root;
    }
};

TMotionFilter TheFilter;
QPointer<QCoreApplication> TheFilteredApp;
bool TheSelected = false;

} // namespace

namespace X11 {

bool SelectPointerMotion(std::function<void()> OnMotion)
{
    xcb_connection_t* c = Connection();
    if (!c)
        return false;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &TheXInput);
    if (!extension || !extension->present)
        return false;
    TheFilter.Opcode = extension->major_opcode;
    if (TheFilteredApp != QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(&TheFilter);
        TheFilteredApp = QCoreApplication::instance();
    }
    TheFilter.OnMotion = std::move(OnMotion);
    TheFilter.Root = Root(c);
    const xcb_query_pointer_cookie_t pointer = xcb_query_pointer(c, TheFilter.Root);
    TheSelected = SelectOnRoot(c, OnRoot);
    Reply<xcb_query_pointer_reply_t> where(xcb_query_pointer_reply(c, pointer, nullptr));
    if (!TheSelected) {
        TheFilter.OnMotion = nullptr;
        return false;
    }
    // A pointer on another screen, or over the bare desktop, has no top-level window here.
    TheFilter.Top = where && where->same_screen ? where->child : XCB_NONE;
    TheFilter.TopIsOwn = TheFilter.Top != XCB_NONE && OwnWindow(c, TheFilter.Top);
    if (TheFilter.Top != XCB_NONE && !TheFilter.TopIsOwn)
        SelectOnOther(c, TheFilter.Top, Crossing);
    xcb_flush(c);
    return true;
}

void DeselectPointerMotion()
{
    TheFilter.OnMotion = nullptr;
    xcb_connection_t* c = Connection();
    if (!c || !TheSelected)
        return;
    TheSelected = false;
    SendSelectEvents(c, Root(c), 0, 0);
    if (TheFilter.Top != XCB_NONE && !TheFilter.TopIsOwn)
        SelectOnOther(c, TheFilter.Top, 0);
    TheFilter.Top = XCB_NONE;
    xcb_flush(c);
}

} // namespace X11
