// The real program where it finds no X display: it ends at once with status 1 and one line on
// standard error that says why, before anything is stored.

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

// Starts the program named by PLOUZAVEL_BIN as a child process, once per data row, in an
// environment without a usable display, and checks how it ends. A row pairs a DISPLAY value with
// the exact line expected on standard error. A fresh temporary directory serves as
// XDG_CONFIG_HOME, so settings written there would show up as entries in it.
class TestNoDisplay : public QObject {
    Q_OBJECT

private slots:
    void endsWithOneLineAndStatusOne_data();
    void endsWithOneLineAndStatusOne();
};

void TestNoDisplay::endsWithOneLineAndStatusOne_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("line");
    QTest::newRow("DISPLAY not set") << QString() << "plouzavel: no X display to show the eyes on (DISPLAY is not set)";
    // A socket path that nothing listens on.
    QTest::newRow("nobody at the display")
        << "unix:/nonexistent/plouzavel-test" << R"(plouzavel: cannot connect to the X display "unix:/nonexistent/plouzavel-test")";
}

void TestNoDisplay::endsWithOneLineAndStatusOne()
{
    QFETCH(QString, display);
    QFETCH(QString, line);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed so that the child cannot inherit a working display or a chosen Qt platform from the
    // session that runs the test.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // An empty value leaves the variable unset instead of setting it to an empty string.
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("PLOUZAVEL_BIN"), {});
    QVERIFY2(process.waitForStarted(5000), "the program did not start");
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        QFAIL("the program did not end");
    }
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()), line + u'\n');
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(QDir(config.path()).isEmpty());
}

// Creates a QCoreApplication, so the test itself needs no display.
QTEST_GUILESS_MAIN(TestNoDisplay)
#include "tst_no_display.moc"
