#include "XInput.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdint>
#include <cstdlib>

namespace {

xcb_connection_t* Connection()
{
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

xcb_window_t Root(xcb_connection_t* c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// One event mask for the master pointers, in the layout the request takes: the header, then
// the mask words.
struct TMotionMask {
    xcb_input_event_mask_t Head{XCB_INPUT_DEVICE_ALL_MASTER, 1};
    std::uint32_t Bits = 0;
};

// Sends the mask and waits for the server's verdict.
bool SelectMask(xcb_connection_t* c, std::uint32_t bits)
{
    const TMotionMask mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, bits};
    xcb_generic_error_t* error = xcb_request_check(c, xcb_input_xi_select_events_checked(c, Root(c), 1, &mask.Head));
    if (!error)
        return true;
    const bool unknown = error->error_code == XCB_REQUEST;
    std::free(error);
    if (!unknown)
        return false;
    // A server answers XInput 2 requests only to a client that said which version it speaks;
    // Qt normally has, but need not have.
    std::free(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr));
    error = xcb_request_check(c, xcb_input_xi_select_events_checked(c, Root(c), 1, &mask.Head));
    const bool selected = !error;
    std::free(error);
    return selected;
}

class TMotionFilter : public QAbstractNativeEventFilter {
public:
    std::function<void()> OnMotion;
    std::uint8_t Opcode = 0;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_GE_GENERIC)
            return false;
        const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
        if (generic->extension != Opcode
            || (generic->event_type != XCB_INPUT_RAW_MOTION && generic->event_type != XCB_INPUT_MOTION))
            return false;
        if (OnMotion)
            OnMotion();
        return true;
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
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_input_id);
    if (!extension || !extension->present)
        return false;
    TheFilter.Opcode = extension->major_opcode;
    if (TheFilteredApp != QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(&TheFilter);
        TheFilteredApp = QCoreApplication::instance();
    }
    TheFilter.OnMotion = std::move(OnMotion);
    TheSelected = SelectMask(c, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_MOTION);
    if (!TheSelected)
        TheFilter.OnMotion = nullptr;
    return TheSelected;
}

void DeselectPointerMotion()
{
    TheFilter.OnMotion = nullptr;
    xcb_connection_t* c = Connection();
    if (!c || !TheSelected)
        return;
    TheSelected = false;
    const TMotionMask mask;
    xcb_input_xi_select_events(c, Root(c), 1, &mask.Head);
    xcb_flush(c);
}

} // namespace X11
