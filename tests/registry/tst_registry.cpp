// The per-user registry: its functions, the registry class over them, and the file behind them
// in a real temporary $XDG_CONFIG_HOME: exact values, the file's text, bad files, read-only
// stores, interrupted and concurrent writers.

#include "RegApi.h"
#include "RegStore.h"
#include "Registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
bool KillBeforeReplace = false;
}

// The store calls this after it has flushed a new file and before the rename.
extern "C" void RegStoreBeforeReplace()
{
    if (KillBeforeReplace)
        raise(SIGKILL);
}

namespace {

const char* const TestKey = "Software\\Test";

struct TValue {
    DWORD Type = 0;
    QByteArray Data;
};

// An open key, closed at the end of the scope.
struct TKey {
    HKEY Handle{};
    TKey() = default;
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;
    ~TKey()
    {
        if (Handle != HKEY{})
            RegCloseKey(Handle);
    }
    bool Open() const { return Handle != HKEY{}; }
};

std::unique_ptr<TKey> CreateKey(const char* path)
{
    auto key = std::make_unique<TKey>();
    RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                    nullptr, &key->Handle, nullptr);
    return key;
}

std::unique_ptr<TKey> OpenKey(const char* path, REGSAM access)
{
    auto key = std::make_unique<TKey>();
    RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, access, &key->Handle);
    return key;
}

LONG Set(HKEY key, const char* name, DWORD type, const QByteArray& data)
{
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.constData()),
                          DWORD(data.size()));
}

std::optional<TValue> Query(HKEY key, const char* name)
{
    DWORD size = 0;
    TValue value;
    if (RegQueryValueExA(key, name, nullptr, &value.Type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.Data.resize(size);
    if (RegQueryValueExA(key, name, nullptr, &value.Type,
                         reinterpret_cast<BYTE*>(value.Data.data()), &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Standard error, as written by the code run between construction and Text().
class TStderrCapture {
public:
    TStderrCapture() : FFile(std::tmpfile())
    {
        std::fflush(stderr);
        FSaved = dup(STDERR_FILENO);
        dup2(fileno(FFile), STDERR_FILENO);
    }
    ~TStderrCapture()
    {
        Restore();
        std::fclose(FFile);
    }
    QByteArray Text()
    {
        Restore();
        QFile file;
        file.open(FFile, QIODevice::ReadOnly);
        file.seek(0);
        return file.readAll();
    }

private:
    void Restore()
    {
        if (FSaved < 0)
            return;
        std::fflush(stderr);
        dup2(FSaved, STDERR_FILENO);
        close(FSaved);
        FSaved = -1;
    }

    std::FILE* FFile;
    int FSaved = -1;
};

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> FConfig;
    QByteArray FSavedHome;

    QString Folder() const { return FConfig->path() + "/plouzavel"; }
    QString StoreFile() const { return Folder() + "/user.reg"; }

    void WriteStore(const QByteArray& text)
    {
        QDir().mkpath(Folder());
        QFile file(StoreFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QByteArray ReadFile(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QStringList FolderEntries() const
    {
        return QDir(Folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

private slots:
    void init()
    {
        FConfig = std::make_unique<QTemporaryDir>();
        QVERIFY(FConfig->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig->path()));
        FSavedHome = qgetenv("HOME");
    }

    void cleanup()
    {
        // Give back the rights a test took away, so that the folder can be removed.
        chmod(QFile::encodeName(Folder()).constData(), 0700);
        chmod(QFile::encodeName(StoreFile()).constData(), 0600);
        qputenv("HOME", FSavedHome);
        FConfig.reset();
    }

    void everyTypeAndSizeComesBackExactly_data()
    {
        QTest::addColumn<uint>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("line");

        QByteArray longData;
        for (int i = 0; i < 200; ++i)
            longData.append(char(i));

        QTest::newRow("dword") << uint(REG_DWORD) << QByteArray::fromHex("b5010000")
                               << QByteArray("\"v\"=dword:000001b5\n");
        QTest::newRow("dword of 2 bytes") << uint(REG_DWORD) << QByteArray::fromHex("0102")
                                          << QByteArray("\"v\"=hex(4):01,02\n");
        QTest::newRow("text") << uint(REG_SZ) << QByteArray("say \"hi\" C:\\dir\0", 16)
                              << QByteArray("\"v\"=\"say \\\"hi\\\" C:\\\\dir\"\n");
        QTest::newRow("empty text") << uint(REG_SZ) << QByteArray("\0", 1)
                                    << QByteArray("\"v\"=\"\"\n");
        QTest::newRow("text without terminator") << uint(REG_SZ) << QByteArray("150")
                                                 << QByteArray("\"v\"=hex(1):31,35,30\n");
        QTest::newRow("text with a line break") << uint(REG_SZ) << QByteArray("a\nb\0", 4)
                                                << QByteArray("\"v\"=\"a\\nb\"\n");
        QTest::newRow("text with a carriage return") << uint(REG_SZ) << QByteArray("a\rb\0", 4)
                                                     << QByteArray("\"v\"=hex(1):61,0d,62,00\n");
        QTest::newRow("binary") << uint(REG_BINARY) << QByteArray::fromHex("9a9999999999b93f")
                                << QByteArray("\"v\"=hex:9a,99,99,99,99,99,b9,3f\n");
        QTest::newRow("empty binary") << uint(REG_BINARY) << QByteArray()
                                      << QByteArray("\"v\"=hex:\n");
        QTest::newRow("long binary, wrapped") << uint(REG_BINARY) << longData
                                              << QByteArray("\"v\"=hex:00,01,02,03,");
        QTest::newRow("none") << uint(REG_NONE) << QByteArray() << QByteArray("\"v\"=hex(0):\n");
        QTest::newRow("expandable text") << uint(REG_EXPAND_SZ) << QByteArray("%HOME%\0", 7)
                                         << QByteArray("\"v\"=hex(2):25,48,4f,4d,45,25,00\n");
        QTest::newRow("text list") << uint(REG_MULTI_SZ) << QByteArray("a\0b\0\0", 5)
                                   << QByteArray("\"v\"=hex(7):61,00,62,00,00\n");
        QTest::newRow("qword") << uint(REG_QWORD) << QByteArray::fromHex("0100000000000080")
                               << QByteArray("\"v\"=hex(b):01,00,00,00,00,00,00,80\n");
        QTest::newRow("unknown type") << 0x12345678u << QByteArray::fromHex("ff")
                                      << QByteArray("\"v\"=hex(12345678):ff\n");
    }

    void everyTypeAndSizeComesBackExactly()
    {
        QFETCH(uint, type);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, line);

        {
            const auto key = CreateKey(TestKey);
            QVERIFY(key->Open());
            QCOMPARE(Set(key->Handle, "v", type, data), ERROR_SUCCESS);
        }
        QVERIFY2(ReadFile(StoreFile()).contains(line), ReadFile(StoreFile()).constData());

        const auto key = OpenKey(TestKey, KEY_READ);
        QVERIFY(key->Open());
        const auto value = Query(key->Handle, "v");
        QVERIFY(value);
        QCOMPARE(value->Type, DWORD(type));
        QCOMPARE(value->Data.toHex(), data.toHex());
    }

    void fileIsRegistryExportText()
    {
        {
            const auto key = CreateKey("Software\\Marrowby\\Tollivane");
            QVERIFY(key->Open());
            QCOMPARE(Set(key->Handle, "Left", REG_DWORD, QByteArray::fromHex("b5010000")),
                     ERROR_SUCCESS);
            QCOMPARE(Set(key->Handle, "SplitPct", REG_BINARY,
                         QByteArray::fromHex("9a9999999999a93f")),
                     ERROR_SUCCESS);
        }

        QCOMPARE(ReadFile(StoreFile()),
                 QByteArray("REGEDIT4\n"
                            "\n"
                            "[HKEY_CURRENT_USER\\Software\\Marrowby\\Tollivane]\n"
                            "\"Left\"=dword:000001b5\n"
                            "\"SplitPct\"=hex:9a,99,99,99,99,99,a9,3f\n"
                            "\n"));
        QCOMPARE(ModeOf(StoreFile()), mode_t(0600));
        QCOMPARE(ModeOf(Folder()), mode_t(0700));
        QCOMPARE(FolderEntries(), QStringList({"user.reg", "user.reg.lock"}));
    }

    void handEditedFileIsRead()
    {
        WriteStore("REGEDIT4\r\n"
                   "\r\n"
                   "; written by hand\r\n"
                   "[hkey_current_user\\Software\\Test]\r\n"
                   "@=\"default\"\r\n"
                   "\"Path\" = \"C:\\dir\"\r\n"
                   "\"Short\"=dword:1B5\r\n"
                   "\"List\"=hex(7):61,00,\\\r\n"
                   "    62,00,00\r\n");
        TStderrCapture errors;
        const auto key = OpenKey(TestKey, KEY_READ);
        QVERIFY(key->Open());

        QCOMPARE(Query(key->Handle, "")->Data, QByteArray("default\0", 8));
        QCOMPARE(Query(key->Handle, "Path")->Data, QByteArray("C:\\dir\0", 7));
        QCOMPARE(Query(key->Handle, "Short")->Data.toHex(), QByteArray("b5010000"));
        QCOMPARE(Query(key->Handle, "List")->Type, REG_MULTI_SZ);
        QCOMPARE(Query(key->Handle, "List")->Data, QByteArray("a\0b\0\0", 5));
        QCOMPARE(errors.Text(), QByteArray());
    }

    void namesIgnoreCaseAndKeepTheirSpelling()
    {
        {
            const auto key = CreateKey(TestKey);
            QCOMPARE(Set(key->Handle, "Left", REG_DWORD, QByteArray::fromHex("01000000")),
                     ERROR_SUCCESS);
        }
        {
            const auto key = OpenKey("SOFTWARE\\test", KEY_ALL_ACCESS);
            QVERIFY(key->Open());
            QCOMPARE(Query(key->Handle, "LEFT")->Data.toHex(), QByteArray("01000000"));
            QCOMPARE(Set(key->Handle, "lEfT", REG_DWORD, QByteArray::fromHex("02000000")),
                     ERROR_SUCCESS);
        }

        const QByteArray text = ReadFile(StoreFile());
        QVERIFY(text.contains("[HKEY_CURRENT_USER\\Software\\Test]\n\"Left\"=dword:00000002\n"));
        QCOMPARE(text.count("\"Left\""), 1);
        QCOMPARE(text.count("["), 1);
    }

    void queryAnswersForAnySizeAndRefusesASmallBuffer()
    {
        const auto key = CreateKey(TestKey);
        const QByteArray twelve = QByteArray::fromHex("0102030405060708090a0b0c");
        QCOMPARE(Set(key->Handle, "v", REG_BINARY, twelve), ERROR_SUCCESS);

        DWORD type = 0;
        DWORD size = 0;
        QCOMPARE(RegQueryValueExA(key->Handle, "v", nullptr, &type, nullptr, &size),
                 ERROR_SUCCESS);
        QCOMPARE(type, REG_BINARY);
        QCOMPARE(size, DWORD(12));

        BYTE buffer[16] = {};
        size = 8;
        QCOMPARE(RegQueryValueExA(key->Handle, "v", nullptr, &type, buffer, &size),
                 ERROR_MORE_DATA);
        QCOMPARE(size, DWORD(12));
        size = sizeof buffer;
        QCOMPARE(RegQueryValueExA(key->Handle, "v", nullptr, &type, buffer, &size),
                 ERROR_SUCCESS);
        QCOMPARE(size, DWORD(12));
        QCOMPARE(QByteArray(reinterpret_cast<char*>(buffer), 12), twelve);

        QCOMPARE(RegQueryValueExA(key->Handle, "missing", nullptr, nullptr, nullptr, &size),
                 ERROR_FILE_NOT_FOUND);
        QCOMPARE(Set(key->Handle, "v", REG_DWORD, QByteArray::fromHex("96000000")), ERROR_SUCCESS);
        QCOMPARE(Query(key->Handle, "v")->Type, REG_DWORD);
    }

    void openKeySeesAnotherWritersValues()
    {
        const auto reader = CreateKey(TestKey);
        QVERIFY(!Query(reader->Handle, "v"));
        {
            const auto writer = OpenKey(TestKey, KEY_ALL_ACCESS);
            QCOMPARE(Set(writer->Handle, "v", REG_DWORD, QByteArray::fromHex("05000000")),
                     ERROR_SUCCESS);
        }
        QCOMPARE(Query(reader->Handle, "v")->Data.toHex(), QByteArray("05000000"));
    }

    void createMakesEveryMissingLevel()
    {
        HKEY handle{};
        DWORD disposition = 0;
        QCOMPARE(RegCreateKeyExA(HKEY_CURRENT_USER, "A\\B\\C", 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &handle,
                                 &disposition),
                 ERROR_SUCCESS);
        QCOMPARE(disposition, REG_CREATED_NEW_KEY);
        RegCloseKey(handle);

        for (const char* path : {"A", "a\\b", "A\\B\\C"})
            QVERIFY2(OpenKey(path, KEY_READ)->Open(), path);
        QVERIFY(ReadFile(StoreFile()).contains("[HKEY_CURRENT_USER\\A\\B\\C]\n"));

        QCOMPARE(RegCreateKeyExA(HKEY_CURRENT_USER, "A\\B\\C", 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &handle,
                                 &disposition),
                 ERROR_SUCCESS);
        QCOMPARE(disposition, REG_OPENED_EXISTING_KEY);
        RegCloseKey(handle);
    }

    void registryClassFollowsAbsoluteAndRelativePaths()
    {
        TRegistry registry;
        QCOMPARE(registry.RootKey(), HKEY_CURRENT_USER);
        QCOMPARE(registry.Access(), KEY_ALL_ACCESS);
        QVERIFY(registry.LazyWrite());

        QVERIFY(registry.OpenKey("\\Software\\A", true));
        QCOMPARE(registry.CurrentPath(), QString("Software\\A"));
        QVERIFY(registry.OpenKey("B", true));
        QCOMPARE(registry.CurrentPath(), QString("Software\\A\\B"));
        QVERIFY(OpenKey("Software\\A\\B", KEY_READ)->Open());
        QVERIFY(!OpenKey("B", KEY_READ)->Open());

        QVERIFY(registry.OpenKeyReadOnly("\\Software"));
        QCOMPARE(registry.CurrentPath(), QString("Software"));
        const HKEY current = registry.CurrentKey();
        QVERIFY(!registry.OpenKey("Missing", false));
        QVERIFY(!registry.OpenKeyReadOnly("\\Missing"));
        QCOMPARE(registry.CurrentKey(), current);
        QCOMPARE(registry.CurrentPath(), QString("Software"));

        registry.CloseKey();
        QCOMPARE(registry.CurrentKey(), HKEY{});
        QVERIFY(!registry.OpenKeyReadOnly("A"));
        QVERIFY(registry.OpenKeyReadOnly("Software"));
        QCOMPARE(registry.CurrentPath(), QString("Software"));
    }

    // Permission bits stop every user but the superuser, whom the store holds to them too: the
    // rows test the same thing whoever runs them.
    void readOnlyStoreOpensOnlyForReading_data()
    {
        QTest::addColumn<bool>("folderReadOnly");
        QTest::newRow("file read-only") << false;
        QTest::newRow("folder read-only") << true;
    }

    void readOnlyStoreOpensOnlyForReading()
    {
        QFETCH(bool, folderReadOnly);
        {
            const auto key = CreateKey(TestKey);
            QCOMPARE(Set(key->Handle, "v", REG_DWORD, QByteArray::fromHex("07000000")),
                     ERROR_SUCCESS);
        }
        const QByteArray before = ReadFile(StoreFile());
        const QString readOnly = folderReadOnly ? Folder() : StoreFile();
        QCOMPARE(chmod(QFile::encodeName(readOnly).constData(), folderReadOnly ? 0500 : 0400), 0);

        TRegistry registry;
        QVERIFY(!registry.OpenKey("\\Software\\Test", false));
        QVERIFY(!registry.OpenKey("\\Software\\Test", true));
        QVERIFY(!registry.OpenKey("\\Software\\Other", true));
        QVERIFY(registry.OpenKeyReadOnly("\\Software\\Test"));
        QCOMPARE(Query(registry.CurrentKey(), "v")->Data.toHex(), QByteArray("07000000"));
        QCOMPARE(Set(registry.CurrentKey(), "v", REG_DWORD, QByteArray::fromHex("08000000")),
                 ERROR_ACCESS_DENIED);
        QCOMPARE(Set(HKEY_CURRENT_USER, "v", REG_DWORD, QByteArray::fromHex("08000000")),
                 ERROR_ACCESS_DENIED);
        QCOMPARE(ReadFile(StoreFile()), before);
    }

    void corruptFileIsReadAndKept_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("badLine");
        QTest::addColumn<bool>("lateValueRead");

        const QByteArray head =
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Test]\n\"Early\"=dword:1\n";
        const QByteArray late = "\"Late\"=dword:2\n";
        QTest::newRow("garbage line") << head + QByteArray("\x01\xff\x00junk\n", 8) + late << 5
                                      << true;
        QTest::newRow("no header")
            << QByteArray("[HKEY_CURRENT_USER\\Software\\Test]\n\"Early\"=dword:1\n") + late << 1
            << true;
        QTest::newRow("value cut short") << head + late + "\"Cut\"=hex:01,\\" << 6 << true;
        QTest::newRow("unknown root key")
            << head + "[HKEY_LOCAL_MACHINE\\X]\n\"Other\"=dword:3\n" + late << 5 << false;
        QTest::newRow("larger than 256 MiB")
            << head + "\n" + QByteArray(257 * 1024 * 1024, ';') + "\n" + late << 6 << false;
    }

    void corruptFileIsReadAndKept()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, badLine);
        QFETCH(bool, lateValueRead);
        WriteStore(text);

        TStderrCapture errors;
        {
            const auto key = OpenKey(TestKey, KEY_ALL_ACCESS);
            QVERIFY(key->Open());
            QCOMPARE(Query(key->Handle, "Early")->Data.toHex(), QByteArray("01000000"));
            QCOMPARE(bool(Query(key->Handle, "Late")), lateValueRead);
            QCOMPARE(ReadFile(StoreFile()), text);
            QCOMPARE(Set(key->Handle, "New", REG_DWORD, QByteArray::fromHex("09000000")),
                     ERROR_SUCCESS);
            QCOMPARE(Set(key->Handle, "Newer", REG_DWORD, QByteArray::fromHex("0a000000")),
                     ERROR_SUCCESS);
        }
        const QByteArray message = errors.Text();
        const QByteArray file = QFile::encodeName(StoreFile());
        QVERIFY2(message.contains(file + ": line " + QByteArray::number(badLine) + " could not"),
                 message.constData());
        QCOMPARE(message.count("could not be read"), 1);

        QCOMPARE(ReadFile(StoreFile() + ".bad"), text);
        QVERIFY(!QFile::exists(StoreFile() + ".bad.1"));
        const QByteArray rewritten = ReadFile(StoreFile());
        QVERIFY(RegParseText(rewritten.toStdString()).Complete());
        QVERIFY(rewritten.contains("\"Early\"=dword:00000001\n"));
        QCOMPARE(rewritten.contains("\"Late\"=dword:00000002\n"), lateValueRead);
        QVERIFY(rewritten.contains("\"New\"=dword:00000009\n\"Newer\"=dword:0000000a\n"));
    }

    // Opening a pipe for reading waits for a writer unless told not to; the store must not.
    void pipeInPlaceOfTheFileIsLeftAlone()
    {
        QDir().mkpath(Folder());
        QCOMPARE(mkfifo(QFile::encodeName(StoreFile()).constData(), 0600), 0);
        TStderrCapture errors;
        TRegistry registry;
        QVERIFY(!registry.OpenKeyReadOnly("\\Software\\Test"));
        QVERIFY(!registry.OpenKey("\\Software\\Test", true));
        QVERIFY(errors.Text().contains("not a regular file"));
        struct stat st {};
        QCOMPARE(stat(QFile::encodeName(StoreFile()).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }

    void interruptedWriteLeavesTheOldFile()
    {
        {
            const auto key = CreateKey(TestKey);
            QCOMPARE(Set(key->Handle, "v", REG_DWORD, QByteArray::fromHex("01000000")),
                     ERROR_SUCCESS);
        }
        const QByteArray before = ReadFile(StoreFile());

        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Killed with its new content flushed to a temporary file, just before the rename.
            KillBeforeReplace = true;
            const auto key = OpenKey(TestKey, KEY_ALL_ACCESS);
            Set(key->Handle, "v", REG_DWORD, QByteArray::fromHex("02000000"));
            RegCloseKey(key->Handle);
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        QCOMPARE(ReadFile(StoreFile()), before);
        QCOMPARE(FolderEntries().size(), 3);  // the file, the lock and the dead writer's file

        {
            const auto key = OpenKey(TestKey, KEY_ALL_ACCESS);
            QCOMPARE(Query(key->Handle, "v")->Data.toHex(), QByteArray("01000000"));
            QCOMPARE(Set(key->Handle, "v", REG_DWORD, QByteArray::fromHex("03000000")),
                     ERROR_SUCCESS);
        }
        QCOMPARE(FolderEntries(), QStringList({"user.reg", "user.reg.lock"}));
        QCOMPARE(Query(OpenKey(TestKey, KEY_READ)->Handle, "v")->Data.toHex(),
                 QByteArray("03000000"));
    }

    void concurrentWritersLoseNothing()
    {
        constexpr int Writers = 3;
        constexpr int ValuesEach = 30;
        QVERIFY(CreateKey(TestKey)->Open());

        // The writers wait on a pipe, so that they all start when it is closed.
        int start[2];
        QCOMPARE(pipe(start), 0);
        pid_t children[Writers];
        for (int w = 0; w < Writers; ++w) {
            children[w] = fork();
            QVERIFY(children[w] >= 0);
            if (children[w] == 0) {
                close(start[1]);
                char byte;
                while (read(start[0], &byte, 1) > 0) {
                }
                const auto key = OpenKey(TestKey, KEY_ALL_ACCESS);
                bool ok = key->Open();
                for (int i = 0; i < ValuesEach; ++i) {
                    const QByteArray name =
                        "w" + QByteArray::number(w) + "_" + QByteArray::number(i);
                    const char data[4] = {char(w), char(i), 0, 0};
                    ok = ok
                        && Set(key->Handle, name.constData(), REG_DWORD, QByteArray(data, 4))
                            == ERROR_SUCCESS;
                }
                ok = ok && RegCloseKey(key->Handle) == ERROR_SUCCESS;
                key->Handle = HKEY{};
                _exit(ok ? 0 : 1);
            }
        }
        close(start[0]);
        close(start[1]);
        for (pid_t child : children) {
            int status = 0;
            QCOMPARE(waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }

        const auto key = OpenKey(TestKey, KEY_READ);
        for (int w = 0; w < Writers; ++w) {
            for (int i = 0; i < ValuesEach; ++i) {
                const QByteArray name = "w" + QByteArray::number(w) + "_" + QByteArray::number(i);
                const auto value = Query(key->Handle, name.constData());
                QVERIFY2(value, name.constData());
                const char data[4] = {char(w), char(i), 0, 0};
                QCOMPARE(value->Data, QByteArray(data, 4));
            }
        }
    }

    void storeLivesInTheConfigFolder_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<bool>("inHome");
        QTest::newRow("absolute") << true << QByteArray("CONFIG") << false;
        QTest::newRow("unset") << false << QByteArray() << true;
        QTest::newRow("empty") << true << QByteArray() << true;
        QTest::newRow("relative") << true << QByteArray("relative/config") << true;
    }

    void storeLivesInTheConfigFolder()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, config);
        QFETCH(bool, inHome);
        const QByteArray home = QFile::encodeName(FConfig->path() + "/home");
        const QByteArray absolute = QFile::encodeName(FConfig->path() + "/config");
        qputenv("HOME", home);
        if (!set)
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", config == "CONFIG" ? absolute : config);

        QVERIFY(CreateKey(TestKey)->Open());
        const QString expected = QFile::decodeName(inHome ? home + "/.config" : absolute)
            + "/plouzavel/user.reg";
        QCOMPARE(QString::fromStdString(RegStorePath()), expected);
        QVERIFY(QFile::exists(expected));
        QCOMPARE(ModeOf(QFile::decodeName(home + "/.config")), inHome ? mode_t(0700) : 0);
    }

    void namesAndSizesTheFileCannotHoldAreRefused_data()
    {
        QTest::addColumn<QByteArray>("keyPath");
        QTest::addColumn<QByteArray>("valueName");
        QTest::addColumn<int>("size");
        QTest::addColumn<LONG>("result");
        QTest::newRow("empty key name") << QByteArray("A\\\\B") << QByteArray("v") << 4
                                        << ERROR_INVALID_PARAMETER;
        QTest::newRow("key name of 256 bytes") << QByteArray(256, 'k') << QByteArray("v") << 4
                                               << ERROR_INVALID_PARAMETER;
        QTest::newRow("line break in a key name") << QByteArray("A\nB") << QByteArray("v") << 4
                                                  << ERROR_INVALID_PARAMETER;
        QTest::newRow("line break in a value name") << QByteArray("A") << QByteArray("v\nw") << 4
                                                    << ERROR_INVALID_PARAMETER;
        QTest::newRow("data over 1 MiB") << QByteArray("A") << QByteArray("v") << 1024 * 1024 + 1
                                         << ERROR_INVALID_PARAMETER;
        QTest::newRow("data of 1 MiB") << QByteArray("A") << QByteArray("v") << 1024 * 1024
                                       << ERROR_SUCCESS;
    }

    void namesAndSizesTheFileCannotHoldAreRefused()
    {
        QFETCH(QByteArray, keyPath);
        QFETCH(QByteArray, valueName);
        QFETCH(int, size);
        QFETCH(LONG, result);

        HKEY handle{};
        const LONG created = RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.constData(), 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                             &handle, nullptr);
        LONG outcome = created;
        if (created == ERROR_SUCCESS) {
            outcome = Set(handle, valueName.constData(), REG_BINARY, QByteArray(size, '\x5a'));
            RegCloseKey(handle);
        }
        QCOMPARE(outcome, result);
        if (result == ERROR_SUCCESS) {
            QCOMPARE(Query(OpenKey(keyPath.constData(), KEY_READ)->Handle, valueName.constData())
                         ->Data.size(),
                     size);
        }
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
