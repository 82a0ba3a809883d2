#include "XDraw.h"

#include <QGuiApplication>
#include <QHash>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Rectangles a request: well below what a server takes without BIG-REQUESTS.
constexpr std::size_t MaxRectsPerRequest = 16000;

xcb_connection_t* Connection()
{
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}

// How a window's visual packs a colour into a pixel.
struct TPixelFormat {
    std::uint8_t Depth = 0;
    std::uint32_t Red = 0, Green = 0, Blue = 0;

    std::uint32_t Pixel(QRgb color) const
    {
        const std::uint32_t all = Depth >= 32 ? 0xFFFFFFFFu : (1u << Depth) - 1;
        // Bits of the depth that carry no colour (the alpha of a 32-bit visual) are opaque.
        return Channel(qRed(color), Red) | Channel(qGreen(color), Green) | Channel(qBlue(color), Blue)
               | (all & ~(Red | Green | Blue));
    }

    // The top bits of an 8-bit channel value, in the place of the mask; the way a raster
    // image of fewer bits keeps a colour.
    static std::uint32_t Channel(int value, std::uint32_t mask)
    {
        if (mask == 0)
            return 0;
        const int shift = std::countr_zero(mask);
        const int bits = std::popcount(mask);
        const std::uint32_t v = static_cast<std::uint32_t>(value);
        const std::uint32_t scaled = bits <= 8 ? v >> (8 - bits) : v << (bits - 8);
        return (scaled << shift) & mask;
    }
};

// The format of a window, asked of the server once per window; empty for visuals other than
// true colour.
std::optional<TPixelFormat> FormatOf(xcb_connection_t* c, xcb_window_t window)
{
    static QHash<xcb_window_t, std::optional<TPixelFormat>> cache;
    if (const auto it = cache.constFind(window); it != cache.constEnd())
        return *it;
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attributes)
        return std::nullopt;
    std::optional<TPixelFormat> format;
    for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)); screen.rem && !format; xcb_screen_next(&screen))
        for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem && !format; xcb_depth_next(&depth))
            for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem; xcb_visualtype_next(&visual))
                if (visual.data->visual_id == attributes->visual) {
                    if (visual.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
                        format = TPixelFormat{depth.data->depth, visual.data->red_mask, visual.data->green_mask,
                                              visual.data->blue_mask};
                    break;
                }
    // Windows come and go with new ids: the cache holds the few of the present moment.
    if (cache.size() > 16)
        cache.clear();
    cache.insert(window, format);
    return format;
}

// One graphics context for each depth, made on the first window of that depth.
xcb_gcontext_t ContextFor(xcb_connection_t* c, xcb_window_t window, std::uint8_t depth)
{
    static QHash<std::uint8_t, xcb_gcontext_t> contexts;
    static xcb_connection_t* owner = nullptr;
    if (owner != c) {
        contexts.clear();
        owner = c;
    }
    if (const auto it = contexts.constFind(depth); it != contexts.constEnd())
        return *it;
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t noExposures = 0;
    xcb_create_gc(c, gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    contexts.insert(depth, gc);
    return gc;
}

} // namespace

namespace X11 {

bool FillRectangles(QWindow* Window, const QVector<TFill>& Fills)
{
    xcb_connection_t* c = Connection();
    if (!c || !Window || !Window->handle())
        return false;
    const auto window = static_cast<xcb_window_t>(Window->winId());
    const std::optional<TPixelFormat> format = FormatOf(c, window);
    if (!format)
        return false;
    const xcb_gcontext_t gc = ContextFor(c, window, format->Depth);
    // Kept from one call to the next: the pupils of a moving pointer come here at every tick.
    static std::vector<xcb_rectangle_t> rects;
    for (const TFill& fill : Fills) {
        if (fill.Rects.isEmpty())
            continue;
        const std::uint32_t pixel = format->Pixel(fill.Color);
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &pixel);
        rects.clear();
        for (const QRect& r : fill.Rects)
            rects.push_back({static_cast<std::int16_t>(r.x()), static_cast<std::int16_t>(r.y()),
                             static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height())});
        for (std::size_t from = 0; from < rects.size(); from += MaxRectsPerRequest) {
            const std::size_t count = std::min(MaxRectsPerRequest, rects.size() - from);
            xcb_poly_fill_rectangle(c, window, gc, static_cast<std::uint32_t>(count), rects.data() + from);
        }
    }
    xcb_flush(c);
    return true;
}

bool PutImage(QWindow* Window, const QImage& Image, const QVector<QRect>& Rects, QPoint Offset)
{
    xcb_connection_t* c = Connection();
    if (!c || !Window || !Window->handle() || Image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const auto window = static_cast<xcb_window_t>(Window->winId());
    const std::optional<TPixelFormat> format = FormatOf(c, window);
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (!format || format->Depth != 32 || format->Red != 0xFF0000u || format->Green != 0xFF00u || format->Blue != 0xFFu
        || setup->image_byte_order != (std::endian::native == std::endian::little ? XCB_IMAGE_ORDER_LSB_FIRST
                                                                                   : XCB_IMAGE_ORDER_MSB_FIRST))
        return false;
    // A request holds a few rows at most of a wide picture: well below the smallest maximum.
    const std::size_t maxBytes = std::min<std::size_t>(std::size_t(xcb_get_maximum_request_length(c)) * 4 - 64, 1 << 18);
    const xcb_gcontext_t gc = ContextFor(c, window, format->Depth);
    static std::vector<std::uint32_t> pixels;
    for (const QRect& r : Rects) {
        const QRect rect = r & Image.rect();
        if (rect.isEmpty())
            continue;
        const auto rowBytes = std::size_t(rect.width()) * 4;
        const int rowsPerRequest = int(std::max<std::size_t>(1, maxBytes / rowBytes));
        if (rowBytes > maxBytes)
            return false;
        for (int top = rect.top(); top <= rect.bottom(); top += rowsPerRequest) {
            const int rows = std::min(rowsPerRequest, rect.bottom() - top + 1);
            pixels.resize(std::size_t(rect.width()) * rows);
            for (int y = 0; y < rows; ++y) {
                const auto* from = reinterpret_cast<const std::uint32_t*>(Image.constScanLine(top + y)) + rect.left();
                std::copy(from, from + rect.width(), pixels.begin() + std::ptrdiff_t(y) * rect.width());
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, std::uint16_t(rect.width()), std::uint16_t(rows),
                          std::int16_t(rect.left() + Offset.x()), std::int16_t(top + Offset.y()), 0, 32,
                          std::uint32_t(pixels.size() * 4), reinterpret_cast<const std::uint8_t*>(pixels.data()));
        }
    }
    xcb_flush(c);
    return true;
}

} // namespace X11
