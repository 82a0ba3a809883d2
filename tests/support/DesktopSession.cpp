#include "DesktopSession.h"

#include "RegText.h"
#include "StoredNames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <csignal>
#include <optional>

namespace {

// The pointer's place on the screen, from the X server; none when it does not answer.
std::optional<QPoint> PointerPlace()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    std::optional<QPoint> place;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        if (xcb_query_pointer_reply_t* pointer =
                xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr)) {
            place = QPoint(pointer->root_x, pointer->root_y);
            free(pointer);
        }
    }
    xcb_disconnect(connection);
    return place;
}

} // namespace

namespace desktop {

QString run(const QString& program, const QStringList& args, int* exitCode)
{
    QProcess process;
    process.start(program, args);
    int code = -1;
    if (!process.waitForStarted(5000)) {
        qWarning("cannot start %s", qPrintable(program));
    } else if (!process.waitForFinished(30000)) {
        qWarning("%s %s did not end within 30 s", qPrintable(program), qPrintable(args.join(u' ')));
        process.kill();
        process.waitForFinished(5000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        code = process.exitCode();
    }
    if (exitCode)
        *exitCode = code;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

void xdotool(const QStringList& args)
{
    int code = 0;
    run(QStringLiteral("xdotool"), args, &code);
    QVERIFY2(code == 0, qPrintable(QStringLiteral("xdotool %1: exit code %2").arg(args.join(u' ')).arg(code)));
}

void movePointer(int x, int y)
{
    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
}

void pushPointer(int x, int y)
{
    const QPoint to(x, y);
    std::optional<QPoint> at = PointerPlace();
    // The server may speed a relative move up, or stop it at the screen's edge: what is left of
    // the way is moved again.
    for (int move = 0; move < 4 && at && *at != to; ++move) {
        xdotool({QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(x - at->x()),
                 QString::number(y - at->y())});
        if (QTest::currentTestFailed())
            return;
        at = PointerPlace();
    }
    QVERIFY2(at == to, qPrintable(QStringLiteral("the pointer moved to %1,%2 stopped at %3,%4")
                                      .arg(x).arg(y).arg(at ? at->x() : -1).arg(at ? at->y() : -1)));
}

QImage screenshot(const QString& windowId)
{
    QProcess process;
    process.start(QStringLiteral("import"), {"-silent", "-window", windowId, "png:-"});
    process.waitForFinished(30000);
    return QImage::fromData(process.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

QRect windowGeometry(const QString& windowId)
{
    const QString text = run(QStringLiteral("xwininfo"), {"-id", windowId});
    auto field = [&](const char* name) {
        const QRegularExpression re(QString::fromLatin1(name) + QStringLiteral(":\\s*(-?\\d+)"));
        return re.match(text).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                 field("Height"));
}

QStringList netWmState(const QString& windowId)
{
    const QString text = run(QStringLiteral("xprop"), {"-id", windowId, "_NET_WM_STATE"});
    const int eq = text.indexOf(u'=');
    if (eq < 0)
        return {};
    QStringList atoms;
    for (const QString& atom : text.mid(eq + 1).split(u',', Qt::SkipEmptyParts))
        atoms << atom.trimmed();
    return atoms;
}

QString windowProperty(const QString& windowId, const QString& property)
{
    const QString text = run(QStringLiteral("xprop"), {"-id", windowId, property}).trimmed();
    const int eq = text.indexOf(u'=');
    if (eq < 0)
        return {};
    QString value = text.mid(eq + 1).trimmed();
    if (value.startsWith(u'"') && value.endsWith(u'"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

QString windowName(const QString& windowId)
{
    QString name = run(QStringLiteral("xdotool"), {"getwindowname", windowId});
    if (name.endsWith(u'\n'))
        name.chop(1);
    return name;
}

namespace {

// The rectangles of a window's shape of that kind.
QRegion ShapeRectangles(xcb_connection_t* connection, xcb_window_t window, xcb_shape_sk_t kind)
{
    QRegion shape;
    xcb_shape_get_rectangles_reply_t* reply =
        xcb_shape_get_rectangles_reply(connection, xcb_shape_get_rectangles(connection, window, kind), nullptr);
    if (reply) {
        const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply);
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
            shape += QRect(r[i].x, r[i].y, r[i].width, r[i].height);
        free(reply);
    }
    return shape;
}

} // namespace

QRegion windowShape(const QString& windowId)
{
    QRegion shape;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection)) {
        const auto window = static_cast<xcb_window_t>(windowId.toULong());
        xcb_shape_query_extents_reply_t* extents =
            xcb_shape_query_extents_reply(connection, xcb_shape_query_extents(connection, window), nullptr);
        if (extents && extents->bounding_shaped)
            shape = ShapeRectangles(connection, window, XCB_SHAPE_SK_BOUNDING);
        free(extents);
    }
    xcb_disconnect(connection);
    return shape;
}

QRegion inputShape(const QString& windowId)
{
    QRegion shape;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection))
        shape = ShapeRectangles(connection, static_cast<xcb_window_t>(windowId.toULong()), XCB_SHAPE_SK_INPUT);
    xcb_disconnect(connection);
    return shape;
}

int windowDepth(const QString& windowId)
{
    const QString info = run(QStringLiteral("xwininfo"), {"-id", windowId});
    const qsizetype at = info.indexOf(QStringLiteral("Depth:"));
    return at < 0 ? 0 : info.mid(at + 6).section(u'\n', 0, 0).trimmed().toInt();
}

Program::Program()
{
    FProcess.setProcessChannelMode(QProcess::MergedChannels);
}

Program::~Program()
{
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }
}

QString Program::storePath() const
{
    return configHome() + QStringLiteral("/plouzavel/user.reg");
}

void Program::start(const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), FConfig.path());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    FProcess.setProcessEnvironment(env);
    FProcess.start(qEnvironmentVariable("PLOUZAVEL_BIN"), args);
    QVERIFY2(FProcess.waitForStarted(5000), "plouzavel did not start");
}

QString Program::waitForWindow(const WindowCheck& check, int timeoutMs) const
{
    return desktop::waitForWindow(pid(), check, timeoutMs);
}

bool Program::waitForExit(int timeoutMs)
{
    return FProcess.state() == QProcess::NotRunning || FProcess.waitForFinished(timeoutMs);
}

QByteArray Program::output()
{
    FOutput += FProcess.readAll();
    return FOutput;
}

void Program::terminate()
{
    ::kill(static_cast<pid_t>(FProcess.processId()), SIGTERM);
}

bool eventually(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

QStringList visibleWindows(qint64 pid)
{
    return run(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--pid", QString::number(pid)})
        .split(u'\n', Qt::SkipEmptyParts);
}

QString waitForWindow(qint64 pid, const WindowCheck& check, int timeoutMs)
{
    QString found;
    eventually(
        [&] {
            const QStringList windows = visibleWindows(pid);
            for (auto it = windows.rbegin(); it != windows.rend(); ++it)
                if (!check || check(*it)) {
                    found = *it;
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

WindowCheck titled(const QString& title)
{
    return [title](const QString& windowId) { return windowName(windowId) == title; };
}

bool isDialog(const QString& windowId)
{
    return windowProperty(windowId, QStringLiteral("_NET_WM_WINDOW_TYPE")).contains(QStringLiteral("DIALOG"));
}

bool isAbove(const QString& windowId)
{
    return netWmState(windowId).contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
}

bool isFramedRectangle(const QString& windowId)
{
    return !frameExtents(windowId).isNull() && windowShape(windowId).isEmpty();
}

bool isFramelessShaped(const QString& windowId)
{
    return frameExtents(windowId).isNull() && !windowShape(windowId).isEmpty();
}

bool chooseFromMenu(const Program& program, const QString& mainWindow, MenuEntry entry, const Input& input)
{
    const QRect client = windowGeometry(mainWindow);
    const QStringList before = visibleWindows(program.pid());
    input.moveTo({client.x() + client.width() / 4, client.y() + client.height() / 2});
    // A click that reached the desktop instead would open the window manager's own menu.
    if (!pointerOver(mainWindow)) {
        qWarning("the pointer is not over the eyes");
        return false;
    }
    input.xdotool({"click", "3"});
    if (QTest::currentTestFailed())
        return false;
    const QString menu =
        program.waitForWindow([&](const QString& windowId) { return !before.contains(windowId); });
    if (menu.isEmpty()) {
        qWarning("the menu did not open");
        return false;
    }
    QStringList keys{"key", "--delay", "50"};
    for (int i = 0; i < int(entry); ++i)
        keys << "Down";
    input.xdotool(keys << "Return");
    if (QTest::currentTestFailed())
        return false;
    if (!eventually([&] { return !visibleWindows(program.pid()).contains(menu); })) {
        qWarning("the menu did not close");
        return false;
    }
    return true;
}

QString windowManagerName()
{
    const QString check = run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}).section(u'#', 1).trimmed();
    return windowName(QString::number(check.toULong(nullptr, 16)));
}

bool pointerOver(const QString& windowId)
{
    // xdotool names the window under the pointer by its frame or, when it finds the client in
    // it, by the client itself.
    const QString frame = frameWindow(windowId);
    return eventually([&] {
        const QString location = run(QStringLiteral("xdotool"), {"getmouselocation", "--shell"});
        return location.contains("WINDOW=" + frame + "\n") || location.contains("WINDOW=" + windowId + "\n");
    });
}

QString frameWindow(const QString& windowId)
{
    // Window managers nest a client in one window (openbox, xfwm4, icewm) or two (KWin), or
    // leave a window without decorations on the root itself (metacity): the frame is the
    // ancestor that is a child of the root, as xdotool reports the window under the pointer.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    auto window = static_cast<xcb_window_t>(windowId.toULong());
    while (!xcb_connection_has_error(connection)) {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (!tree)
            break;
        const bool top = tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE;
        if (!top)
            window = tree->parent;
        free(tree);
        if (top)
            break;
    }
    xcb_disconnect(connection);
    return QString::number(window);
}

QMargins frameExtents(const QString& windowId)
{
    const QStringList sides = windowProperty(windowId, QStringLiteral("_NET_FRAME_EXTENTS")).split(u',');
    if (sides.size() != 4)
        return {};
    // left, right, top, bottom
    return {sides[0].trimmed().toInt(), sides[2].trimmed().toInt(), sides[1].trimmed().toInt(),
            sides[3].trimmed().toInt()};
}

QRect outerGeometry(const QString& windowId)
{
    return windowGeometry(windowId).marginsAdded(frameExtents(windowId));
}

QStringList skipStatesSupported()
{
    const QString supported = run(QStringLiteral("xprop"), {"-root", "_NET_SUPPORTED"});
    QStringList states;
    for (const char* state : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_KDE_NET_WM_STATE_SKIP_SWITCHER"})
        if (supported.contains(QLatin1String(state)))
            states << QLatin1String(state);
    return states;
}

StateWatch::StateWatch(const QString& windowId) : FConnection(xcb_connect(nullptr, nullptr))
{
    if (xcb_connection_has_error(FConnection))
        return;
    const QByteArray name("WM_STATE");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        FConnection, xcb_intern_atom(FConnection, 0, std::uint16_t(name.size()), name.constData()), nullptr);
    FState = atom ? atom->atom : 0;
    free(atom);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Checked: the selection holds before the test makes its request.
    free(xcb_request_check(FConnection, xcb_change_window_attributes_checked(
                                            FConnection, static_cast<xcb_window_t>(windowId.toULong()),
                                            XCB_CW_EVENT_MASK, &mask)));
}

StateWatch::~StateWatch()
{
    xcb_disconnect(FConnection);
}

bool StateWatch::waitForChange(int timeoutMs)
{
    if (xcb_connection_has_error(FConnection) || !FState)
        return false;
    return eventually(
        [&] {
            bool changed = false;
            while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
                if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY
                    && reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == FState)
                    changed = true;
                free(event);
                // One change a wait: the next wait sees the next one.
                if (changed)
                    break;
            }
            return changed;
        },
        timeoutMs);
}

void requestClose(const QString& windowId)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(connection)) {
        const QByteArray name("_NET_CLOSE_WINDOW");
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.constData()), nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = static_cast<xcb_window_t>(windowId.toULong());
        event.type = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = 2; // from a pager or taskbar, as a user's click
        free(atom);
        // Checked, so that the request has reached the server before the connection goes.
        free(xcb_request_check(connection, xcb_send_event_checked(
                                               connection, 0, root,
                                               XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                                               reinterpret_cast<const char*>(&event))));
    }
    xcb_disconnect(connection);
}

QString dwordLine(const QString& name, int value)
{
    return QStringLiteral("\"%1\"=dword:%2").arg(name).arg(quint32(value), 8, 16, QLatin1Char('0'));
}

QString storedDword(const QString& name, int value)
{
    QByteArray bytes;
    for (int i = 0; i < 4; ++i)
        bytes += char(quint32(value) >> (8 * i));
    return name + QStringLiteral(" 4 ") + QString::fromLatin1(bytes.toHex(' '));
}

void writeStore(const Program& program, const QStringList& valueLines)
{
    QVERIFY(QDir().mkpath(program.configHome() + QStringLiteral("/plouzavel")));
    QFile file(program.storePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QString keyLine = "[HKEY_CURRENT_USER" + SettingsKey + ']';
    file.write(("REGEDIT4\n\n" + keyLine + '\n' + valueLines.join('\n') + '\n').toUtf8());
}

QStringList storedValues(const Program& program)
{
    QFile file(program.storePath());
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("no file")};
    const TRegParseResult parsed = RegParseText(file.readAll().toStdString());
    QStringList values;
    if (!parsed.Complete())
        values << QStringLiteral("line %1 refused: %2")
                      .arg(parsed.BadLine)
                      .arg(QString::fromStdString(parsed.BadReason));
    // The key path relative to HKEY_CURRENT_USER, without the leading backslash.
    const auto ours = parsed.Hive.FindKey(SettingsKey.mid(1).toStdString());
    const std::vector<TRegKey>& keys = parsed.Hive.Keys();
    for (uint32_t key = 0; key < keys.size(); ++key) {
        // The keys above ours come with it; any key of its own in the file is listed.
        const bool own = !keys[key].Values.empty() || keys[key].Children.empty();
        if (key != TRegHive::Root && key != ours && own)
            values << QStringLiteral("other key ") + QString::fromStdString(parsed.Hive.KeyPath(key));
    }
    if (!ours)
        return values << QStringLiteral("no key");
    for (const TRegValue& value : keys[*ours].Values)
        values << QStringLiteral("%1 %2 %3")
                      .arg(QString::fromStdString(value.Name))
                      .arg(value.Type)
                      .arg(QString::fromLatin1(QByteArray::fromStdString(value.Data).toHex(' ')));
    return values;
}

} // namespace desktop
