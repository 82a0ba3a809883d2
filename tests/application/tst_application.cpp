// The application object on its own: how an end from outside reports an error, and the frame
// and title bar buttons a form's window asks for.

#include "Application.h"

#include <QApplication>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

Q_DECLARE_METATYPE(Qt::WindowFlags)
Q_DECLARE_METATYPE(TBorderIcons)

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
    void windowFlags_data();
    void windowFlags();
    void errorAfterASignalIsOneLineAndStatusOne();
};

void TApplicationTest::windowFlags_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<TBorderIcons>("icons");
    QTest::addColumn<bool>("onTop");
    QTest::addColumn<Qt::WindowFlags>("expected");
    const TBorderIcons all = biSystemMenu | biMinimize | biMaximize;
    const Qt::WindowFlags titled = Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    const Qt::WindowFlags closeBox = Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    QTest::newRow("frameless: no buttons at all") << int(bsNone) << all << false
                                                  << (Qt::Window | Qt::FramelessWindowHint);
    QTest::newRow("frameless on top") << int(bsNone) << all << true
                                      << (Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QTest::newRow("framed, every button: the full title bar") << int(bsSizeable) << all << false
                                                              << Qt::WindowFlags(Qt::Window);
    QTest::newRow("framed on top") << int(bsSizeable) << all << true << (Qt::Window | Qt::WindowStaysOnTopHint);
    QTest::newRow("framed without minimize")
        << int(bsSizeable) << (biSystemMenu | biMaximize) << false
        << (Qt::Window | titled | closeBox | Qt::WindowMaximizeButtonHint);
    QTest::newRow("framed with the close box alone") << int(bsSizeable) << TBorderIcons(biSystemMenu) << false
                                                     << (Qt::Window | titled | closeBox);
    QTest::newRow("framed without buttons") << int(bsSizeable) << TBorderIcons() << false << (Qt::Window | titled);
    QTest::newRow("dialog: the close box alone, whatever else is asked")
        << int(bsDialog) << all << false << (Qt::Dialog | titled | closeBox);
    QTest::newRow("dialog without a system menu") << int(bsDialog) << TBorderIcons(biMinimize) << false
                                                  << (Qt::Dialog | titled);
}

void TApplicationTest::windowFlags()
{
    QFETCH(int, style);
    QFETCH(TBorderIcons, icons);
    QFETCH(bool, onTop);
    QFETCH(Qt::WindowFlags, expected);
    QCOMPARE(WindowFlagsFor(TFormBorderStyle(style), icons, onTop), expected);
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
