/*
 * Talks to the X server over Qt's own xcb connection for what Qt does not offer: frame sizes,
 * window states, shapes, exact geometry and the compositor's presence. The functions that take a
 * window first get the connection and the native window id, and do nothing or return an empty
 * result when either is missing. Queries wait for a reply, while changes are queued and then
 * flushed. Two native event filters, installed on first need, watch the same event stream as Qt
 * and queue their callbacks to run after Qt has handled the event. SelectDisplay stands apart: it
 * works before Qt has a connection.
 */
#include "X11.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QThread>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// How long to wait for the window manager to tell a new window's frame. Window managers that
// support the request answer within a few milliseconds; one that is busy only costs the guess.
constexpr int FRAME_REQUEST_TIMEOUT_MS = 250;

// The action, sent as the first value of a _NET_WM_STATE message.
constexpr std::uint32_t NET_WM_STATE_REMOVE = 0;
constexpr std::uint32_t NET_WM_STATE_ADD = 1;
// Tells the window manager that the request comes from an ordinary application.
constexpr std::uint32_t SOURCE_APPLICATION = 1;

// WM_NORMAL_HINTS: eighteen 32-bit fields, the first of which says which others are set.
constexpr std::uint32_t SIZE_HINTS_LENGTH = 18;
constexpr std::uint32_t SIZE_HINTS_RESIZE_INC = 1 << 6;
constexpr std::uint32_t SIZE_HINTS_BASE_SIZE = 1 << 8;

// xcb allocates replies with malloc and leaves them to the caller, so they must go back through
// free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Grows by one with each change of a frame property that the event filter sees, whichever window
// it belongs to. A caller that keeps extents can compare it with the value it noted earlier.
unsigned TheFrameGeneration = 0;

// Null before the application object exists and when Qt runs on a platform other than X11, so
// callers have to check it.
xcb_connection_t* Connection()
{
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

// Turns a name into the server's number for it, at the cost of one round trip the first time a
// name is used. The cache is a plain static without a lock.
xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    static QHash<QByteArray, xcb_atom_t> cache;
    const QByteArray key(name);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(key.size()), name), nullptr));
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // A failed lookup is not kept, so the next call asks the server again.
    if (atom != XCB_ATOM_NONE)
        cache.insert(key, atom);
    return atom;
}

xcb_window_t Root(xcb_connection_t* c)
{
    // Read from the data the server sent at connection time, so it costs no round trip.
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_window_t NativeId(QWindow* window)
{
    // winId() would create a native window for a QWindow that has none yet; testing handle() first
    // keeps a mere query from doing so.
    return window && window->handle() ? static_cast<xcb_window_t>(window->winId())
                                      : xcb_window_t(XCB_WINDOW_NONE);
}

QVector<xcb_atom_t> AtomList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property)
{
    // The length is counted in 32-bit units, so at most 1024 atoms are read.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
    QVector<xcb_atom_t> atoms;
    // A property that does not exist, or has another type, gives an empty list.
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        // The value's length is in bytes and an atom takes four: 12 bytes make 3 atoms.
        atoms = QVector<xcb_atom_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }
    return atoms;
}

void SendToRoot(xcb_connection_t* c, xcb_window_t window, xcb_atom_t type,
                std::initializer_list<std::uint32_t> data)
{
    // Zeroed first, so that the values a caller leaves out go as 0. The message has room for five
    // 32-bit values, and the copy below does not check the count.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::copy(data.begin(), data.end(), event.data.data32);
    // These two masks deliver the event to whoever manages the root's children, that is, the
    // window manager. Nothing is flushed here; the callers do it after their last request.
    xcb_send_event(c, 0, Root(c),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

// A window that has been mapped and that the window manager has not placed yet.
struct PlacementWatch {
    // True while the window's parent is something other than the root, that is, while it sits in a
    // frame.
    bool Reparented = false;
    std::function<void()> Placed;
};
// Keyed by native window id. An entry goes when its window is placed or destroyed, so a callback
// runs at most once.
QHash<xcb_window_t, PlacementWatch> ThePlacementWatches;

// Follows, in Qt's event stream (Qt selects structure and property changes on its top-level
// windows), the frame changes, so that reading a form's outer bounds costs no round trip, and
// the steps by which the window manager takes in a new window.
class EventWatch : public QAbstractNativeEventFilter {
public:
    EventWatch(xcb_atom_t frameExtents, xcb_window_t root) : FFrameExtents(frameExtents), FRoot(root) {}

    // Returns false on every path: the filter only listens, and Qt must still get each event.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client. Masking it off lets the configure
        // events that a window manager sends itself count like the server's own.
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (e->atom == FFrameExtents) {
                // Deleting the property is also reported as a change, so the deletion in
                // RequestFrameExtents counts here too.
                ++TheFrameGeneration;
                StepTaken(e->window, false);
            }
            break;
        }
        case XCB_REPARENT_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
            // A window put back under the root loses the mark again.
            if (const auto it = ThePlacementWatches.find(e->window); it != ThePlacementWatches.end())
                it->Reparented = e->parent != FRoot;
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            // The same change can also be reported through a parent's selection; only the report
            // addressed to the window itself is taken.
            if (e->event == e->window)
                StepTaken(e->window, false);
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (e->event == e->window)
                StepTaken(e->window, true);
            break;
        }
        case XCB_DESTROY_NOTIFY:
            // The callback is dropped without being run. A later window may be given the same id
            // and must not inherit this entry.
            ThePlacementWatches.remove(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
            break;
        }
        return false;
    }

private:
    // Before the window manager has taken the window into its frame, a frame or configure event
    // only answers an earlier request; a map without a frame is the placement itself.
    static void StepTaken(xcb_window_t window, bool mapped)
    {
        // Two of the four combinations count as placement: a frame or configure event when already
        // reparented (Reparented true, mapped false), and a map without a frame (false, true). A
        // map inside a frame (true, true) keeps waiting for a frame or configure event, and a
        // configure event before reparenting (false, false) is ignored.
        const auto it = ThePlacementWatches.find(window);
        if (it == ThePlacementWatches.end() || it->Reparented == mapped)
            return;
        // Moved out before the erase destroys the entry that holds it.
        std::function<void()> placed = std::move(it->Placed);
        ThePlacementWatches.erase(it);
        // After Qt has taken the event in.
        QMetaObject::invokeMethod(qApp, std::move(placed), Qt::QueuedConnection);
    }

    const xcb_atom_t FFrameExtents;
    const xcb_window_t FRoot;
};

void WatchFrames(xcb_connection_t* c)
{

    // One filter serves all windows; later calls return at once.
    static std::unique_ptr<EventWatch> watch;
    if (watch)
        return;
    watch = std::make_unique<EventWatch>(Atom(c, "_NET_FRAME_EXTENTS"), Root(c));
    QCoreApplication::instance()->installNativeEventFilter(watch.get());
}

// The selection whose owner is the screen's compositing manager.
xcb_atom_t CompositorSelection(xcb_connection_t* c)
{
    // The screen Qt connected to: the number after the display's dot, 0 without one.
    int screen = 0;
    // ":0.1" gives screen 1 and ":0" gives 0. A dot before the colon belongs to the host name: in
    // "a.b:0" the last dot is at 1 and the colon at 3, so the screen stays 0.
    const QByteArray display = qgetenv("DISPLAY");
    if (const qsizetype dot = display.lastIndexOf('.'); dot > display.lastIndexOf(':'))
        screen = display.mid(dot + 1).toInt();
    return Atom(c, ("_NET_WM_CM_S" + QByteArray::number(screen)).constData());
}

// Hears XFixes tell that the compositor selection changed owner, and calls the watchers once
// Qt has taken the event in.
class CompositorWatch : public QAbstractNativeEventFilter {
public:
    // The server assigns extension event numbers at run time, so the type to look for is passed
    // in.
    CompositorWatch(std::uint8_t notifyType, xcb_atom_t selection) : FNotifyType(notifyType), FSelection(selection) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The type is tested first, because the cast to the XFixes event is valid only once it
        // matches.
        if ((event->response_type & 0x7f) != FNotifyType
            || reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event)->selection != FSelection)
            return false;
        QMetaObject::invokeMethod(
            qApp,
            [this] {
                for (const auto& changed : std::as_const(FWatchers))
                    changed();
            },
            Qt::QueuedConnection);
        return false;
    }

    // Entries are only ever added, so whatever a callback captures has to stay valid for as long
    // as events are delivered.
    QList<std::function<void()>> FWatchers;

private:
    const std::uint8_t FNotifyType;
    const xcb_atom_t FSelection;
};

} // namespace

namespace X11 {

// Has to run before the QGuiApplication is constructed, since Qt reads QT_QPA_PLATFORM at that
// point. A false result means that the reason has been printed to stderr.
bool SelectDisplay()
{
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // With no platform chosen, X11 is set explicitly, so Qt does not pick one by itself.
    if (platform.isEmpty()) {
        platform = "xcb";
        qputenv("QT_QPA_PLATFORM", platform);
    }
    // Another platform needs no X display, so there is nothing to check. The prefix test also
    // accepts "xcb" followed by options.
    if (!platform.startsWith("xcb"))
        return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("plouzavel: no X display to show the eyes on (DISPLAY is not set)\n", stderr);
        return false;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // Read before the disconnect, which frees the connection object, including one that failed to
    // connect.
    const bool ok = !xcb_connection_has_error(c);
    xcb_disconnect(c);
    if (!ok)
        std::fprintf(stderr, "plouzavel: cannot connect to the X display \"%s\"\n", std::getenv("DISPLAY"));
    return ok;
}

bool Available()
{
    return Connection() != nullptr;
}

std::optional<QMargins> FrameExtents(QWindow* window)
{
    xcb_connection_t* c = Connection();
    const xcb_window_t id = NativeId(window);
    if (!c || id == XCB_WINDOW_NONE)
        return std::nullopt;
    // The filter goes in before the property is read, so that a change arriving after the read
    // still raises the generation.
    WatchFrames(c);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, Atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4), nullptr));
    // A window without the property gives a reply of type none; a valid one holds four 4-byte
    // values, 16 bytes.
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    // Stored as left, right, top, bottom.
    const auto* d = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // QMargins takes left, top, right, bottom, so the middle two change places: stored 4, 6, 30, 5
    // becomes QMargins(4, 30, 6, 5).
    return QMargins(int(d[0]), int(d[2]), int(d[1]), int(d[3]));
}

std::optional<QMargins> RequestFrameExtents(QWindow* window)
{
    xcb_connection_t* c = Connection();
    const xcb_window_t id = NativeId(window);
    if (!c || id == XCB_WINDOW_NONE)
        return std::nullopt;
    const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    // A window manager that does not list the request would not answer it, and the whole timeout
    // would be spent for nothing.
    if (!AtomList(c, Root(c), Atom(c, "_NET_SUPPORTED")).contains(request))
        return std::nullopt;
    // The old value goes first, so that whatever the loop below finds was written afterwards.
    // Deleting after the request could remove the answer itself.
    xcb_delete_property(c, id, Atom(c, "_NET_FRAME_EXTENTS"));
    SendToRoot(c, id, request, {});
    xcb_flush(c);
    QElapsedTimer timer;
    timer.start();
    // Blocks the caller: each turn is a round trip followed by a sleep of a millisecond, until the
    // property appears or the time is up. The property is read at least once.
    do {
        if (auto extents = FrameExtents(window))
            return extents;
        QThread::usleep(1000);
    } while (timer.elapsed() < FRAME_REQUEST_TIMEOUT_MS);
    return std::nullopt;
}

void WhenPlaced(QWindow* window, std::function<void()> Placed)
{
    // Must be called once the native window exists and before its placement events are handled.
    // Without a connection or native window the callback is discarded, not run.
    xcb_connection_t* c = Connection();
    const xcb_window_t id = NativeId(window);
    if (!c || id == XCB_WINDOW_NONE)
        return;
    WatchFrames(c);
    // A second call for the same window replaces the callback that was waiting.
    ThePlacementWatches.insert(id, PlacementWatch{false, std::move(Placed)});
}

std::optional<QPoint> ClientOrigin(QWindow* window)
{
    xcb_connection_t* c = Connection();
    const xcb_window_t id = NativeId(window);
    if (!c || id == XCB_WINDOW_NONE)
        return std::nullopt;
    // Maps the window's own (0, 0) to root coordinates, so the result is the corner of the client
    // area in device pixels, without the frame.
    Reply<xcb_translate_coordinates_reply_t> reply(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, Root(c), 0, 0), nullptr));
    if (!reply)
        return std::nullopt;
    return QPoint(reply->dst_x, reply->dst_y);
}

unsigned FrameExtentsGeneration()
{
    return TheFrameGeneration;
}

void SetSkipTaskbar(QWindow* window, bool skip)
{
    xcb_connection_t* c = Connection();
    const xcb_window_t id = NativeId(window);
    if (!c || id == XCB_WINDOW_NONE)
        return;
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t skipStates[] = {Atom(c, "_NET_WM_STATE_SKIP_TASKBAR"), Atom(c, "_NET_WM_STATE_SKIP_PAGER"),
                                     Atom(c, "_KDE_NET_WM_STATE_SKIP_SWITCHER")};
    // Once a window is shown, its state belongs to the window manager and has to be requested by
    // message. Before that, the property is written directly, for the window manager to read when
    // the window is mapped.
    if (window->isVisible()) {
        // One message changes at most two states.
        const std::uint32_t action = skip ? NET_WM_STATE_ADD : NET_WM_STATE_REMOVE;
        SendToRoot(c, id, state, {action, skipStates[0], skipStates[1], SOURCE_APPLICATION});
        // The 0 says that there is no second state in this message.
        SendToRoot(c, id, state, {action, skipStates[2], 0, SOURCE_APPLICATION});
    } else {
        // The list is read and written back whole, so that states set by others survive.
        QVector<xcb_atom_t> atoms = AtomList(c, id, state);
        for (const xcb_atom_t atom : skipStates) {
            // Removed even when it is about to be added, so that repeated calls leave no
            // duplicates.
            atoms.removeAll(atom);
            if (skip)
                atoms.append(atom);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.constData());
    }
    xcb_flush(c);
}

void SetFixedSizeHints(QWindow* window)
{
    xcb_connection_t* c = Connection();
    const xcb_window_t id = NativeId(window);
    if (!c || id == XCB_WINDOW_NONE)
        return;
    // flags, functions, decorations, input mode, status. A set "all" bit turns the others of
    // its field into exceptions.
    constexpr std::uint32_t hintsFunctions = 1 << 0, hintsDecorations = 1 << 1;
    constexpr std::uint32_t all = 1 << 0;
    constexpr std::uint32_t functionResize = 1 << 1, functionMaximize = 1 << 4;
    constexpr std::uint32_t decorationResize = 1 << 2, decorationMaximize = 1 << 6;
    const xcb_atom_t motif = Atom(c, "_MOTIF_WM_HINTS");
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, id, motif, motif, 0, 5), nullptr));
    // Only existing hints are adjusted; a window without them is left alone.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 5 * 4)
        return;
    std::uint32_t hints[5];
    std::memcpy(hints, xcb_get_property_value(reply.get()), sizeof hints);
    // With "all" set, a bit names something excluded, so it is added: 1 becomes 1 | 2 | 16 = 19
    // for the functions. Without it, a bit names something allowed, so it is removed: 62 becomes
    // 62 & ~18 = 44.
    const auto without = [&](std::uint32_t& field, std::uint32_t bits) {
        if (field & all)
            field |= bits;
        else
            field &= ~bits;
    };
    // A field counts only when its flag is set, so an unused one is not touched.
    if (hints[0] & hintsFunctions)
        without(hints[1], functionResize | functionMaximize);
    if (hints[0] & hintsDecorations)
        without(hints[2], decorationResize | decorationMaximize);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, motif, motif, 32, 5, hints);
    xcb_flush(c);
}

std::optional<QSize> RootSize()
{
    xcb_connection_t* c = Connection();
    if (!c)
        return std::nullopt;
    // Asked of the server each time: the root grows and shrinks as the screens change (a
    // monitor's scale under Wayland among them), and the connection's setup keeps the size it
    // had when the program connected.
    Reply<xcb_get_geometry_reply_t> reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, Root(c)), nullptr));
    if (!reply)
        return std::nullopt;
    return QSize(reply->width, reply->height);
}

std::optional<QPoint> PointerPosition()
{
    xcb_connection_t* c = Connection();
    if (!c)
        return std::nullopt;
    Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, xcb_query_pointer(c, Root(c)), nullptr));
    if (!reply)
        return std::nullopt;
    return QPoint(reply->root_x, reply->root_y);
}

void ConfigureWindow(QWindow* window, const QRect& geometry)
{
    xcb_connection_t* c = Connection();
    const xcb_window_t id = NativeId(window);
    if (!c || id == XCB_WINDOW_NONE)
        return;
    // On a scaled screen Qt asks the window manager for sizes in steps of one logical pixel, from
    // a base of minus one: at scale 1.5 a window of 225 pixels would become 224. The steps go, so
    // that the window can take any size in device pixels.
    Reply<xcb_get_property_reply_t> hints(xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, SIZE_HINTS_LENGTH),
        nullptr));
    if (hints && hints->type == XCB_ATOM_WM_SIZE_HINTS && hints->format == 32 &&
        xcb_get_property_value_length(hints.get()) == SIZE_HINTS_LENGTH * 4) {
        // Edited in place in the reply's buffer, then written back in full, which keeps the other
        // size hints. Clearing the flag bits is enough: the values they announce are then ignored.
        auto* fields = static_cast<std::uint32_t*>(xcb_get_property_value(hints.get()));
        if (fields[0] & (SIZE_HINTS_BASE_SIZE | SIZE_HINTS_RESIZE_INC)) {
            fields[0] &= ~(SIZE_HINTS_BASE_SIZE | SIZE_HINTS_RESIZE_INC);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                                SIZE_HINTS_LENGTH, fields);
        }
    }
    // Negative positions keep their bit pattern through the cast and are read as signed by the
    // server. A width or height of 0 would be refused by the protocol, hence the minimum of 1.
    const std::uint32_t values[] = {
        static_cast<std::uint32_t>(geometry.x()), static_cast<std::uint32_t>(geometry.y()),
        static_cast<std::uint32_t>(std::max(1, geometry.width())),
        static_cast<std::uint32_t>(std::max(1, geometry.height())),
    };
    // The values must stand in the order of the mask's bits: x, y, width, height. The hints were
    // changed earlier on the same connection, so the server handles them before this request.
    xcb_configure_window(c, id,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_flush(c);
}

std::optional<QSize> ClientSize(QWindow* window)
{
    xcb_connection_t* c = Connection();
    const xcb_window_t id = NativeId(window);
    if (!c || id == XCB_WINDOW_NONE)
        return std::nullopt;
    Reply<xcb_get_geometry_reply_t> reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!reply)
        return std::nullopt;
    return QSize(reply->width, reply->height);
}

namespace {

// Sets one of the window's shapes (the one it is drawn in, or the one that takes input) to the
// rectangles, or back to the whole window.
bool SetShapeKind(QWindow* window, xcb_shape_kind_t kind, const std::optional<QVector<QRect>>& rects)
{
    xcb_connection_t* c = Connection();
    const xcb_window_t id = NativeId(window);
    if (!c || id == XCB_WINDOW_NONE)
        return false;
    // No list and an empty list differ: without a list the shape is removed and the whole window
    // counts again, while an empty list sets a shape that contains nothing.
    if (!rects) {
        xcb_shape_mask(c, XCB_SHAPE_SO_SET, kind, id, 0, 0, XCB_PIXMAP_NONE);
    } else {
        QVector<xcb_rectangle_t> boxes;
        boxes.reserve(rects->size());
        // The protocol carries 16-bit coordinates and sizes, so the rectangles have to fit that
        // range.
        for (const QRect& r : *rects)
            boxes.append({static_cast<std::int16_t>(r.x()), static_cast<std::int16_t>(r.y()),
                          static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
        // Promises the server rectangles sorted by row, then by column, in bands of equal top and
        // height. The iteration order of a QRegion meets this; a list built in another way must
        // keep to it.
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_YX_BANDED, id, 0, 0,
                             static_cast<std::uint32_t>(boxes.size()), boxes.constData());
    }
    xcb_flush(c);
    // Means that the requests were sent, not that the server accepted them.
    return true;
}

} // namespace

bool SetShape(QWindow* window, const std::optional<QVector<QRect>>& rects)
{
    // The bounding shape limits both what is visible and where the window can take input.
    return SetShapeKind(window, XCB_SHAPE_SK_BOUNDING, rects);
}

bool SetInputShape(QWindow* window, const std::optional<QVector<QRect>>& rects)
{
    // Changes only where the pointer reaches the window; its visible outline stays.
    return SetShapeKind(window, XCB_SHAPE_SK_INPUT, rects);
}

bool CompositorRunning()
{
    xcb_connection_t* c = Connection();
    if (!c)
        return false;
    const xcb_atom_t selection = CompositorSelection(c);
    if (selection == XCB_ATOM_NONE)
        return false;
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    // A compositing manager holds this selection while it runs, so having an owner is the sign of
    // one.
    return reply && reply->owner != XCB_WINDOW_NONE;
}

void WatchCompositor(std::function<void()> Changed)
{
    static std::unique_ptr<CompositorWatch> watch;
    xcb_connection_t* c = Connection();
    if (!c)
        return;
    // The setup is done once, for the first watcher. If it fails, the pointer stays null: this
    // callback is dropped, and a later call tries again.
    if (!watch) {
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        const xcb_atom_t selection = CompositorSelection(c);
        if (!xfixes || !xfixes->present || selection == XCB_ATOM_NONE)
            return;
        // A client states the version it speaks before its first XFixes request.
        Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
        if (!version)
            return;
        watch = std::make_unique<CompositorWatch>(
            static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY), selection);
        // The last two masks cover a compositor that quits or crashes without giving up the
        // selection.
        xcb_xfixes_select_selection_input(c, Root(c), selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
                                              | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        xcb_flush(c);
        QCoreApplication::instance()->installNativeEventFilter(watch.get());
    }
    // The callback hears of later changes only and is not told the current state, which
    // CompositorRunning gives.
    watch->FWatchers.append(std::move(Changed));
}

} // namespace X11
