#pragma once
// The native Wayland window beside the eyes in the tests on Wayland desktops (the native_window
// program, one plain colour, maximized), and the lines it prints: "motion X Y" for each pointer
// motion it gets, "active" and "inactive" as it gains and loses the activation.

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
    QProcess::ProcessState state() const { return FProcess.state(); }

    // The whole lines it has printed since the last call that start with the prefix; the others
    // of them are dropped.
    QStringList lines(const QString& prefix = {})
    {
        FProcess.waitForReadyRead(50);
        FPending += FProcess.readAllStandardOutput();
        const qsizetype end = FPending.lastIndexOf('\n') + 1;
        const QStringList all = QString::fromLatin1(FPending.left(end)).split(u'\n', Qt::SkipEmptyParts);
        FPending.remove(0, end);
        QStringList matching;
        for (const QString& line : all)
            if (line.startsWith(prefix))
                matching << line;
        return matching;
    }
    // The pointer motions it has had since the last call, as "motion X Y".
    QStringList motions() { return lines(QStringLiteral("motion ")); }
    // Waits until it prints that line, dropping the others read meanwhile; false on timeout.
    bool waitForLine(const QString& line, int timeoutMs = WaitMs)
    {
        return eventually([&] { return lines().contains(line); }, timeoutMs);
    }

private:
    QProcess FProcess;
    QByteArray FPending;
};

} // namespace desktop
