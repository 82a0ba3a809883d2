// The application object on its own: how an end from outside reports an error, and the frames
// a window gets while the program has no taskbar button.

#include "Application.h"

#include <QApplication>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

Q_DECLARE_METATYPE(Qt::WindowFlags)

namespace {

// What the code under test writes on stderr while it runs.
QByteArray CaptureStderr(const std::function<void()>& run)
{
    std::fflush(stderr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "no pipe";
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[1]);
    run();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QByteArray text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, got);
    ::close(pipeFds[0]);
    return text;
}

} // namespace

class TApplicationTest : public QObject {
    Q_OBJECT

private slots:
    void withoutMinimizeButton_data();
    void withoutMinimizeButton();
    void errorAfterASignalIsOneLineAndStatusOne();
};

void TApplicationTest::withoutMinimizeButton_data()
{
    QTest::addColumn<Qt::WindowFlags>("flags");
    QTest::addColumn<Qt::WindowFlags>("expected");
    const Qt::WindowFlags customized = Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    QTest::newRow("plain window: every other button named")
        << Qt::WindowFlags(Qt::Window)
        << (Qt::Window | customized | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    QTest::newRow("staying on top stays")
        << (Qt::Window | Qt::WindowStaysOnTopHint)
        << (Qt::Window | Qt::WindowStaysOnTopHint | customized | Qt::WindowMaximizeButtonHint
            | Qt::WindowCloseButtonHint);
    QTest::newRow("dialog with a close box only: unchanged")
        << (Qt::Dialog | customized | Qt::WindowCloseButtonHint)
        << (Qt::Dialog | customized | Qt::WindowCloseButtonHint);
    QTest::newRow("named buttons: only minimize goes, the title bar stays")
        << (Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
        << (Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QTest::newRow("customized without a title bar: kept so")
        << (Qt::Window | Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint)
        << (Qt::Window | Qt::CustomizeWindowHint);
    QTest::newRow("frameless: unchanged")
        << (Qt::Window | Qt::FramelessWindowHint)
        << (Qt::Window | Qt::FramelessWindowHint);
}

void TApplicationTest::withoutMinimizeButton()
{
    QFETCH(Qt::WindowFlags, flags);
    QFETCH(Qt::WindowFlags, expected);
    QCOMPARE(WithoutMinimizeButton(flags), expected);
}

// A signal ends the run as closing the main form would, but nobody may be at the screen: an error
// on the way out is one line on stderr, never a box, and the program's status becomes 1.
void TApplicationTest::errorAfterASignalIsOneLineAndStatusOne()
{
    Application->Initialize();
    QVERIFY(!Application->UnattendedEnd());
    QCOMPARE(Application->ExitCode(), 0);
    std::raise(SIGTERM);
    QTRY_VERIFY(Application->Terminated());
    QVERIFY(Application->UnattendedEnd());
    const QByteArray written = CaptureStderr(
        [] { Application->HandleException(Exception(QStringLiteral("Failed to set data for 'Left'"))); });
    QCOMPARE(written, QByteArray("plouzavel: Failed to set data for 'Left'\n"));
    QCOMPARE(Application->ExitCode(), 1);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

QTEST_MAIN(TApplicationTest)
#include "tst_application.moc"
