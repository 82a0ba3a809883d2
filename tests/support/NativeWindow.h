#pragma once
// The native Wayland window beside the eyes in the tests on Wayland desktops (the native_window
// program, one plain colour, maximized), and the lines it prints: "motion X Y" for each pointer
// motion it gets, "press X Y" for each button pressed on it, "active" and "inactive" as it gains
// and loses the activation.

#include "DesktopSession.h"

#include <QColor>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace desktop {

inline const QString NativeTitle = QStringLiteral("plouzavel-native");
inline constexpr QRgb NativeColor = 0xFF20A040;

class NativeWindow {
public:
    // Starts the program at that path on Qt's wayland platform; it ends with the object.
    explicit NativeWindow(const QString& program)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        FProcess.setProcessEnvironment(env);
        FProcess.setReadChannel(QProcess::StandardOutput);
        FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess.start(program, {});
    }
    ~NativeWindow()
    {
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000)) {
            FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;

    bool started() { return FProcess.waitForStarted(5000); }
    qint64 pid() const { return FProcess.processId(); }
    QProcess::ProcessState state() const { return FProcess.state(); }

    // The lines it has printed that start with the prefix, each once: those that an earlier
    // call took are not given again.
    QStringList lines(const QString& prefix = {})
    {
        read();
        QStringList matching;
        for (auto it = FUnread.begin(); it != FUnread.end();)
            if (it->startsWith(prefix)) {
                matching << *it;
                it = FUnread.erase(it);
            } else {
                ++it;
            }
        return matching;
    }
    // The pointer motions it has had since the last call, as "motion X Y".
    QStringList motions() { return lines(QStringLiteral("motion ")); }
    // The presses of a button on it since the last call, as "press X Y".
    QStringList presses() { return lines(QStringLiteral("press ")); }
    // Whether it holds the activation, as its last word on it says.
    bool active()
    {
        read();
        return FActive;
    }

private:
    void read()
    {
        FProcess.waitForReadyRead(50);
        FPending += FProcess.readAllStandardOutput();
        const qsizetype end = FPending.lastIndexOf('\n') + 1;
        for (const QString& line : QString::fromLatin1(FPending.left(end)).split(u'\n', Qt::SkipEmptyParts)) {
            if (line == QLatin1String("active") || line == QLatin1String("inactive"))
                FActive = line == QLatin1String("active");
            FUnread << line;
        }
        FPending.remove(0, end);
    }

    QProcess FProcess;
    QByteArray FPending;
    QStringList FUnread;
    bool FActive = false;
};

} // namespace desktop
