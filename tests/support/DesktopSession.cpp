#include "DesktopSession.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <csignal>

namespace desktop {

QString run(const QString& program, const QStringList& args, int* exitCode)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(5000)) {
        qWarning("cannot start %s", qPrintable(program));
        if (exitCode)
            *exitCode = -1;
        return {};
    }
    process.waitForFinished(30000);
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

void xdotool(const QStringList& args)
{
    run(QStringLiteral("xdotool"), args);
}

void movePointer(int x, int y)
{
    xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
}

QImage screenshot()
{
    QProcess process;
    process.start(QStringLiteral("import"), {"-silent", "-window", "root", "png:-"});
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

QVector<QRect> shapeRectangles(const QString& windowId)
{
    QVector<QRect> rects;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return rects;
    }
    const auto window = static_cast<xcb_window_t>(windowId.toULong());
    xcb_shape_query_extents_reply_t* extents =
        xcb_shape_query_extents_reply(connection, xcb_shape_query_extents(connection, window), nullptr);
    const bool shaped = extents && extents->bounding_shaped;
    free(extents);
    if (shaped) {
        xcb_shape_get_rectangles_reply_t* reply = xcb_shape_get_rectangles_reply(
            connection, xcb_shape_get_rectangles(connection, window, XCB_SHAPE_SK_BOUNDING), nullptr);
        if (reply) {
            const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply);
            for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
                rects << QRect(r[i].x, r[i].y, r[i].width, r[i].height);
            free(reply);
        }
    }
    xcb_disconnect(connection);
    return rects;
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

void Program::start(const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), FConfig.path());
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    FProcess.setProcessEnvironment(env);
    FProcess.start(qEnvironmentVariable("PLOUZAVEL_BIN"), args);
    QVERIFY2(FProcess.waitForStarted(5000), "plouzavel did not start");
}

QString Program::waitForWindow(const QString& name, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QStringList args{"search", "--onlyvisible", "--pid", QString::number(pid())};
        if (!name.isEmpty())
            args << "--name" << name;
        const QStringList ids = run(QStringLiteral("xdotool"), args).split(u'\n', Qt::SkipEmptyParts);
        if (!ids.isEmpty())
            return ids.last().trimmed();
        QThread::msleep(50);
    }
    return {};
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

} // namespace desktop

namespace desktop {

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

bool chooseFromMenu(qint64 pid, const QString& mainWindow, int downs)
{
    const QRect client = windowGeometry(mainWindow);
    const int before = visibleWindows(pid).size();
    movePointer(client.x() + client.width() / 4, client.y() + client.height() / 2);
    // A click that reached the desktop instead would open the window manager's own menu.
    const QString frame = frameWindow(mainWindow);
    if (!eventually([&] {
            return run(QStringLiteral("xdotool"), {"getmouselocation", "--shell"})
                .contains("WINDOW=" + frame + "\n");
        })) {
        qWarning("the pointer is not over the eyes");
        return false;
    }
    xdotool({"click", "3"});
    if (!eventually([&] { return visibleWindows(pid).size() > before; }))
        return false;
    QStringList keys{"key", "--delay", "50"};
    for (int i = 0; i < downs; ++i)
        keys << "Down";
    xdotool(keys << "Return");
    return true;
}

QString frameWindow(const QString& windowId)
{
    const QString tree = run(QStringLiteral("xwininfo"), {"-tree", "-id", windowId});
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Parent window id: (0x[0-9a-f]+)")).match(tree);
    return QString::number(match.captured(1).toULong(nullptr, 16));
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

} // namespace desktop
