// The per-user registry: its functions, the registry class over them, and the file behind them
// in a real temporary $XDG_CONFIG_HOME: exact values, the file's text, bad files, read-only
// stores, interrupted and concurrent writers.

#include "LargeStore.h"
#include "RegApi.h"
#include "RegStore.h"
#include "Registry.h"
#include "StderrCapture.h"

#include <QDir>
#include <QScopeGuard>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
bool KillBeforeReplace = false;
// Appended to GrowFile at the next read of the store, once.
QByteArray GrowBeforeRead;
QString GrowFile;
}

// The store calls this after it has flushed a new file and before the rename.
extern "C" void RegStoreBeforeReplace()
{
    if (KillBeforeReplace)
        raise(SIGKILL);
}

// And this with the file to read open and its size known, before it reads the text.
extern "C" void RegStoreBeforeRead()
{
    if (GrowBeforeRead.isEmpty())
        return;
    QFile file(GrowFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(GrowBeforeRead);
    GrowBeforeRead.clear();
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

void WriteAt(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// "Key\Path|name|type|bytes" for every value of the text, keys depth first.
void AppendListing(const TRegHive& hive, uint32_t key, QStringList& out)
{
    for (const TRegValue& value : hive.Keys()[key].Values)
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(QString::fromStdString(hive.KeyPath(key)),
                        QString::fromStdString(value.Name))
                   .arg(value.Type)
                   .arg(QString::fromLatin1(QByteArray::fromStdString(value.Data).toHex(' ')));
    for (uint32_t child : hive.Keys()[key].Children)
        AppendListing(hive, child, out);
}

QStringList Listing(const QByteArray& text)
{
    QStringList out;
    AppendListing(RegParseText(text.toStdString()).Hive, TRegHive::Root, out);
    return out;
}

// The text as UTF-16LE with a byte order mark, as a registry editor writes a version 5 export.
QByteArray Utf16(const QString& text)
{
    QByteArray bytes("\xff\xfe", 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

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

    // A handle answers from the file as it was at its open and from its own writes; the next
    // open sees another writer's values, and the first handle's close keeps them.
    void openKeyReadsAtItsOpenAndItsCloseKeepsOthersValues()
    {
        const auto early = CreateKey(TestKey);
        QCOMPARE(Set(early->Handle, "mine", REG_DWORD, QByteArray::fromHex("01000000")),
                 ERROR_SUCCESS);
        {
            const auto writer = CreateKey(TestKey);
            QVERIFY(!Query(writer->Handle, "mine"));
            QCOMPARE(Set(writer->Handle, "v", REG_DWORD, QByteArray::fromHex("05000000")),
                     ERROR_SUCCESS);
        }
        QVERIFY(!Query(early->Handle, "v"));
        QCOMPARE(Query(early->Handle, "mine")->Data.toHex(), QByteArray("01000000"));
        QCOMPARE(Query(OpenKey(TestKey, KEY_READ)->Handle, "v")->Data.toHex(),
                 QByteArray("05000000"));
        QCOMPARE(RegCloseKey(early->Handle), ERROR_SUCCESS);
        early->Handle = HKEY{};
        QCOMPARE(Listing(ReadFile(StoreFile())),
                 (QStringList{"Software\\Test|v|4|05 00 00 00", "Software\\Test|mine|4|01 00 00 00"}));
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

        // The key is made as the next open writes it out.
        QVERIFY(registry.OpenKeyReadOnly("\\Software"));
        QCOMPARE(registry.CurrentPath(), QString("Software"));
        QVERIFY(OpenKey("Software\\A\\B", KEY_READ)->Open());
        QVERIFY(!OpenKey("B", KEY_READ)->Open());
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

    // The writes through the held key reach the file before the next key is opened, as in a
    // registry that stores each write at once: the key opened next reads them, and the held
    // key's release writes nothing again. When that write fails nothing is opened, the held key
    // keeps its writes and says why, and its close writes them.
    void registryClassWritesOutTheHeldKeyBeforeItOpens()
    {
        TRegistry registry;
        QVERIFY(registry.OpenKey("\\Software\\Test", true));
        QCOMPARE(Set(registry.CurrentKey(), "v", REG_DWORD, QByteArray::fromHex("01000000")),
                 ERROR_SUCCESS);
        QVERIFY(registry.OpenKeyReadOnly("\\Software\\Test"));
        QCOMPARE(Query(registry.CurrentKey(), "v")->Data.toHex(), QByteArray("01000000"));

        QVERIFY(registry.OpenKey("\\Software\\Test", false));
        QCOMPARE(Set(registry.CurrentKey(), "v", REG_DWORD, QByteArray::fromHex("02000000")),
                 ERROR_SUCCESS);
        QVERIFY(registry.WriteOut());
        QCOMPARE(Query(registry.CurrentKey(), "v")->Data.toHex(), QByteArray("02000000"));
        QCOMPARE(Set(CreateKey(TestKey)->Handle, "v", REG_DWORD, QByteArray::fromHex("03000000")),
                 ERROR_SUCCESS);
        QVERIFY(registry.CloseKey());
        QCOMPARE(Query(OpenKey(TestKey, KEY_READ)->Handle, "v")->Data.toHex(),
                 QByteArray("03000000"));

        QVERIFY(registry.OpenKey("\\Software\\Test", false));
        QCOMPARE(Set(registry.CurrentKey(), "w", REG_DWORD, QByteArray::fromHex("04000000")),
                 ERROR_SUCCESS);
        {
            const int lockFd =
                open(QFile::encodeName(StoreFile() + ".lock").constData(), O_RDONLY);
            QVERIFY(lockFd >= 0);
            const auto release = qScopeGuard([lockFd] {
                close(lockFd);
                RegSetWriteLockWait(std::chrono::seconds(5));
            });
            QCOMPARE(flock(lockFd, LOCK_EX), 0);
            RegSetWriteLockWait(std::chrono::milliseconds(100));
            const HKEY held = registry.CurrentKey();
            QVERIFY(!registry.OpenKey("\\Software\\Other", true));
            QCOMPARE(QString::fromStdString(RegLastFailure().ValueName), QString("w"));
            QVERIFY(!registry.OpenKeyReadOnly("\\Software\\Test"));
            QCOMPARE(registry.CurrentKey(), held);
            QCOMPARE(registry.CurrentPath(), QString("Software\\Test"));
            QCOMPARE(Query(held, "w")->Data.toHex(), QByteArray("04000000"));
            QVERIFY(!Query(OpenKey(TestKey, KEY_READ)->Handle, "w"));
        }
        QVERIFY(registry.CloseKey());
        QCOMPARE(Listing(ReadFile(StoreFile())),
                 (QStringList{"Software\\Test|v|4|03 00 00 00", "Software\\Test|w|4|04 00 00 00"}));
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
        QTest::addColumn<int>("maxFileBytes");  // the store's bound; 0 leaves it at 256 MiB
        QTest::addColumn<int>("copiesPresent");  // user.reg.bad, .bad.1 ... already there

        const QByteArray head =
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Test]\n\"Early\"=dword:1\n";
        const QByteArray late = "\"Late\"=dword:2\n";
        QTest::newRow("garbage line") << head + QByteArray("\x01\xff\x00junk\n", 8) + late << 5
                                      << true << 0 << 0;
        QTest::newRow("no header")
            << QByteArray("[HKEY_CURRENT_USER\\Software\\Test]\n\"Early\"=dword:1\n") + late << 1
            << true << 0 << 0;
        QTest::newRow("value cut short") << head + late + "\"Cut\"=hex:01,\\" << 6 << true << 0 << 0;
        QTest::newRow("deletion line of an import file")
            << head + "\"Gone\"=-\n" + late << 5 << true << 0 << 0;
        QTest::newRow("unknown root key")
            << head + "[HKEY_LOCAL_MACHINE\\X]\n\"Other\"=dword:3\n" + late << 5 << false << 0 << 0;
        // The bound is the store's, passed in: a few hundred bytes stand for 256 MiB.
        QTest::newRow("larger than the bound")
            << head + "\n" + QByteArray(300, ';') + "\n" + late << 6 << false << 200 << 0;
        QTest::newRow("some copies kept already")
            << head + QByteArray("junk\n") + late << 5 << true << 0 << 3;
        // The oldest copy goes and the others move down one name: the save goes on.
        QTest::newRow("ten copies kept already")
            << head + QByteArray("junk\n") + late << 5 << true << 0 << 10;
    }

    void corruptFileIsReadAndKept()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, badLine);
        QFETCH(bool, lateValueRead);
        QFETCH(int, maxFileBytes);
        QFETCH(int, copiesPresent);
        WriteStore(text);
        const auto copyName = [this](int i) {
            return StoreFile() + ".bad" + (i == 0 ? QString() : "." + QString::number(i));
        };
        for (int i = 0; i < copiesPresent; ++i)
            WriteAt(copyName(i), "copy " + QByteArray::number(i));
        const auto restore = qScopeGuard([] { RegSetMaxFileBytes(RegMaxFileBytes); });
        if (maxFileBytes > 0)
            RegSetMaxFileBytes(std::size_t(maxFileBytes));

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
        if (maxFileBytes > 0)
            QVERIFY2(message.contains("larger than " + QByteArray::number(maxFileBytes) + " bytes"),
                     message.constData());

        // The new copy takes the first free name; with all ten taken, .bad.9 after the others
        // moved down one, the oldest gone.
        const int kept = std::min(copiesPresent, 9);
        QVERIFY2(message.contains(": kept as " + QFile::encodeName(copyName(kept))),
                 message.constData());
        QCOMPARE(ReadFile(copyName(kept)), text);
        for (int i = 0; i < kept; ++i)
            QCOMPARE(ReadFile(copyName(i)),
                     "copy " + QByteArray::number(copiesPresent == 10 ? i + 1 : i));
        QVERIFY(!QFile::exists(copyName(kept + 1)));
        const QByteArray rewritten = ReadFile(StoreFile());
        QVERIFY(RegParseText(rewritten.toStdString()).Complete());
        QVERIFY(rewritten.contains("\"Early\"=dword:00000001\n"));
        QCOMPARE(rewritten.contains("\"Late\"=dword:00000002\n"), lateValueRead);
        QVERIFY(rewritten.contains("\"New\"=dword:00000009\n\"Newer\"=dword:0000000a\n"));
    }

    // The kept copies' names run from the oldest to the newest. Each row lists the names taken
    // before (0 for user.reg.bad, n for user.reg.bad.n) and what the ten names hold after: the
    // copy that was under name n, N for the new copy, - for none.
    void keptCopiesStayInAgeOrder_data()
    {
        QTest::addColumn<QList<int>>("present");
        QTest::addColumn<QString>("after");
        QTest::newRow("none") << QList<int>{} << "N - - - - - - - - -";
        QTest::newRow("three") << QList<int>{0, 1, 2} << "0 1 2 N - - - - - -";
        QTest::newRow("nine") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8} << "0 1 2 3 4 5 6 7 8 N";
        // A gap stays below the newest: the new copy never goes before a newer one.
        QTest::newRow("one removed below the newest")
            << QList<int>{0, 2, 3} << "0 - 2 3 N - - - - -";
        QTest::newRow("the oldest removed") << QList<int>{1, 2} << "- 1 2 N - - - - - -";
        // The names run out: the copies move down, closing the lowest gap, or else the oldest goes.
        QTest::newRow("ten: the oldest goes")
            << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << "1 2 3 4 5 6 7 8 9 N";
        QTest::newRow("ten names but one gap: none goes")
            << QList<int>{0, 1, 2, 3, 5, 6, 7, 8, 9} << "0 1 2 3 5 6 7 8 9 N";
        QTest::newRow("gaps everywhere: only the copies above the lowest move")
            << QList<int>{0, 3, 9} << "0 - 3 - - - - - 9 N";
        QTest::newRow("the last name only") << QList<int>{9} << "- - - - - - - - 9 N";
    }

    void keptCopiesStayInAgeOrder()
    {
        QFETCH(QList<int>, present);
        QFETCH(QString, after);
        const QByteArray text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Test]\njunk\n";
        WriteStore(text);
        const auto copyName = [this](int i) {
            return StoreFile() + ".bad" + (i == 0 ? QString() : "." + QString::number(i));
        };
        for (int i : present)
            WriteAt(copyName(i), "copy " + QByteArray::number(i));

        TStderrCapture errors;
        {
            const auto key = OpenKey(TestKey, KEY_ALL_ACCESS);
            QVERIFY(key->Open());
            QCOMPARE(Set(key->Handle, "New", REG_DWORD, QByteArray::fromHex("09000000")),
                     ERROR_SUCCESS);
            QCOMPARE(RegCloseKey(key->Handle), ERROR_SUCCESS);
            key->Handle = HKEY{};
        }
        QStringList held;
        for (int i = 0; i < 10; ++i) {
            if (!QFile::exists(copyName(i)))
                held << "-";
            else if (const QByteArray copy = ReadFile(copyName(i)); copy == text)
                held << "N";
            else
                held << QString::fromLatin1(copy.mid(5));
        }
        QCOMPARE(held.join(' '), after);
        const QByteArray message = errors.Text();
        QVERIFY2(message.contains(": kept as " + QFile::encodeName(copyName(held.indexOf("N")))
                                  + " before"),
                 message.constData());
        // Nothing of the copy's making is left.
        for (const QString& entry : FolderEntries())
            QVERIFY2(!entry.startsWith('.'), qPrintable(entry));
    }

    // A new copy that cannot be made, on a file system with no room for another name, leaves
    // the ten kept copies as they were: the oldest goes only for a new copy that exists.
    void keptCopiesStayWhenTheNewOneCannotBeMade()
    {
        QVERIFY(QDir().mkpath(Folder()));
        // The folder, the file, its lock and ten copies: every inode the file system has.
        if (mount("tmpfs", QFile::encodeName(Folder()).constData(), "tmpfs", 0,
                  "size=64k,nr_inodes=13,mode=0700")
            != 0)
            QSKIP("a tmpfs cannot be mounted here");
        const auto unmount = qScopeGuard(
            [this] { umount2(QFile::encodeName(Folder()).constData(), MNT_DETACH); });
        const QByteArray text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Test]\njunk\n";
        WriteStore(text);
        WriteAt(StoreFile() + ".lock", {});
        const auto copyName = [this](int i) {
            return StoreFile() + ".bad" + (i == 0 ? QString() : "." + QString::number(i));
        };
        for (int i = 0; i < 10; ++i)
            WriteAt(copyName(i), "copy " + QByteArray::number(i));
        const QByteArray probe = QFile::encodeName(Folder() + "/probe");
        if (link(QFile::encodeName(StoreFile()).constData(), probe.constData()) == 0)
            QSKIP("this kernel's tmpfs makes a second name without an inode");

        TStderrCapture errors;
        const auto key = OpenKey(TestKey, KEY_ALL_ACCESS);
        QVERIFY(key->Open());
        QCOMPARE(Set(key->Handle, "New", REG_DWORD, QByteArray::fromHex("09000000")),
                 ERROR_SUCCESS);
        QCOMPARE(RegCloseKey(key->Handle), ERROR_CANTWRITE);
        key->Handle = HKEY{};
        const TRegFailure failure = RegLastFailure();
        QVERIFY2(QString::fromStdString(failure.Reason).contains("No space left on device"),
                 failure.Reason.c_str());
        for (int i = 0; i < 10; ++i)
            QCOMPARE(ReadFile(copyName(i)), "copy " + QByteArray::number(i));
        QCOMPARE(ReadFile(StoreFile()), text);
    }

    // A file that grows between the moment its size is known and its reading is read to its
    // end, bounded as ever: its tail is not taken for a cut line.
    void fileThatGrowsWhileReadIsReadToItsEnd_data()
    {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("maxFileBytes");  // the store's bound; 0 leaves it at 256 MiB
        QTest::addColumn<bool>("lateValueRead");
        QTest::addColumn<QByteArray>("complaint");  // on standard error; empty for none

        const QByteArray late = "\"Late\"=dword:2\n";
        QTest::newRow("by a line") << late << 0 << true << QByteArray();
        // More than the room made for the size first learnt, several times over.
        QByteArray many;
        for (int i = 0; i < 20000; ++i)
            many += "\"v" + QByteArray::number(i) + "\"=dword:" + QByteArray::number(i, 16) + "\n";
        QTest::newRow("by many times its size") << many + late << 0 << true << QByteArray();
        QTest::newRow("beyond the bound")
            << QByteArray(300, ';') + "\n" + late << 200 << false << QByteArray("larger than 200 bytes");
    }

    void fileThatGrowsWhileReadIsReadToItsEnd()
    {
        QFETCH(QByteArray, tail);
        QFETCH(int, maxFileBytes);
        QFETCH(bool, lateValueRead);
        QFETCH(QByteArray, complaint);
        WriteStore("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Test]\n\"Early\"=dword:1\n");
        const auto restore = qScopeGuard([] {
            RegSetMaxFileBytes(RegMaxFileBytes);
            GrowBeforeRead.clear();
        });
        if (maxFileBytes > 0)
            RegSetMaxFileBytes(std::size_t(maxFileBytes));
        GrowFile = StoreFile();
        GrowBeforeRead = tail;

        TStderrCapture errors;
        const auto key = OpenKey(TestKey, KEY_READ);
        QVERIFY(key->Open());
        QVERIFY2(GrowBeforeRead.isEmpty(), "the file did not grow while it was read");
        QCOMPARE(Query(key->Handle, "Early")->Data.toHex(), QByteArray("01000000"));
        QCOMPARE(bool(Query(key->Handle, "Late")), lateValueRead);
        const QByteArray message = errors.Text();
        if (complaint.isEmpty())
            QCOMPARE(message, QByteArray());
        else
            QVERIFY2(message.contains(complaint), message.constData());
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
        // Beside the file and the lock, the dead writer's temporary file where the file system
        // cannot make an unnamed one; and, for the test, one such file made by hand and a
        // user's file of a name like it, which must stay.
        QStringList left = FolderEntries();
        left.removeAll("user.reg");
        left.removeAll("user.reg.lock");
        QVERIFY2(left.size() <= 1 && (left.isEmpty() || left[0].startsWith(".user.reg.")),
                 qPrintable(left.join(' ')));
        WriteAt(Folder() + "/.user.reg.Xy12Zw", "REGEDIT4\n");
        WriteAt(Folder() + "/user.reg.backup", "REGEDIT4\n");

        {
            const auto key = OpenKey(TestKey, KEY_ALL_ACCESS);
            QCOMPARE(Query(key->Handle, "v")->Data.toHex(), QByteArray("01000000"));
            QCOMPARE(Set(key->Handle, "v", REG_DWORD, QByteArray::fromHex("03000000")),
                     ERROR_SUCCESS);
        }
        QCOMPARE(FolderEntries(), QStringList({"user.reg", "user.reg.backup", "user.reg.lock"}));
        QCOMPARE(Query(OpenKey(TestKey, KEY_READ)->Handle, "v")->Data.toHex(),
                 QByteArray("03000000"));
    }

    // Each writer commits each of its values on its own, so that the commits interleave. Through
    // links, each writer has a settings folder of its own whose user.reg links to one file, as
    // a dotfile manager sets it up: the writers must still share one lock.
    void concurrentWritersLoseNothing_data()
    {
        QTest::addColumn<bool>("throughLinks");
        QTest::newRow("one folder") << false;
        QTest::newRow("folders linking one file") << true;
    }

    void concurrentWritersLoseNothing()
    {
        QFETCH(bool, throughLinks);
        constexpr int Writers = 3;
        constexpr int ValuesEach = 30;
        const QString shared = FConfig->path() + "/dotfiles/plouzavel.reg";
        const auto configOf = [&](int w) {
            return throughLinks ? FConfig->path() + "/writer" + QString::number(w) : FConfig->path();
        };
        if (throughLinks) {
            QVERIFY(QDir().mkpath(FConfig->path() + "/dotfiles"));
            for (int w = 0; w < Writers; ++w) {
                QVERIFY(QDir().mkpath(configOf(w) + "/plouzavel"));
                QVERIFY(QFile::link(shared, configOf(w) + "/plouzavel/user.reg"));
            }
        }
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configOf(0)));
        QVERIFY(CreateKey(TestKey)->Open());

        // The writers wait on a pipe, so that they all start when it is closed.
        int start[2];
        QCOMPARE(pipe(start), 0);
        pid_t children[Writers];
        for (int w = 0; w < Writers; ++w) {
            children[w] = fork();
            QVERIFY(children[w] >= 0);
            if (children[w] == 0) {
                qputenv("XDG_CONFIG_HOME", QFile::encodeName(configOf(w)));
                close(start[1]);
                char byte;
                while (read(start[0], &byte, 1) > 0) {
                }
                bool ok = true;
                for (int i = 0; i < ValuesEach; ++i) {
                    const auto key = OpenKey(TestKey, KEY_ALL_ACCESS);
                    const QByteArray name =
                        "w" + QByteArray::number(w) + "_" + QByteArray::number(i);
                    const char data[4] = {char(w), char(i), 0, 0};
                    ok = ok && key->Open()
                        && Set(key->Handle, name.constData(), REG_DWORD, QByteArray(data, 4))
                            == ERROR_SUCCESS
                        && RegCloseKey(key->Handle) == ERROR_SUCCESS;
                    key->Handle = HKEY{};
                }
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
        if (throughLinks) {
            for (int w = 0; w < Writers; ++w)
                QVERIFY(QFileInfo(configOf(w) + "/plouzavel/user.reg").isSymLink());
            QCOMPARE(QDir(FConfig->path() + "/dotfiles")
                         .entryList(QDir::Files | QDir::Hidden | QDir::System),
                     QStringList({"plouzavel.reg", "plouzavel.reg.lock"}));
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
    // Nothing reaches the file before the key is closed, and then everything at once: a kill
    // between two writes can no longer leave some of them beside old values.
    void writesReachTheFileTogetherWhenTheKeyIsClosed()
    {
        {
            const auto key = CreateKey(TestKey);
            for (const char* name : {"a", "b", "c"})
                QCOMPARE(Set(key->Handle, name, REG_DWORD, QByteArray::fromHex("01000000")),
                         ERROR_SUCCESS);
        }
        const QByteArray before = ReadFile(StoreFile());
        const auto identity = [this] {
            struct stat st {};
            stat(QFile::encodeName(StoreFile()).constData(), &st);
            return std::pair(st.st_ino, st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec);
        };
        const auto identityBefore = identity();

        const auto writer = OpenKey(TestKey, KEY_ALL_ACCESS);
        for (const char* name : {"a", "b", "c", "d"}) {
            QCOMPARE(Set(writer->Handle, name, REG_DWORD, QByteArray::fromHex("02000000")),
                     ERROR_SUCCESS);
            QCOMPARE(ReadFile(StoreFile()), before);
            // The handle itself sees its write at once.
            QCOMPARE(Query(writer->Handle, name)->Data.toHex(), QByteArray("02000000"));
        }
        QVERIFY(identity() == identityBefore);

        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Killed at the close, with the new file flushed and not yet in place.
            KillBeforeReplace = true;
            RegCloseKey(writer->Handle);
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        QCOMPARE(ReadFile(StoreFile()), before);

        QCOMPARE(RegCloseKey(writer->Handle), ERROR_SUCCESS);
        writer->Handle = HKEY{};
        QCOMPARE(Listing(ReadFile(StoreFile())),
                 (QStringList{"Software\\Test|a|4|02 00 00 00", "Software\\Test|b|4|02 00 00 00",
                              "Software\\Test|c|4|02 00 00 00", "Software\\Test|d|4|02 00 00 00"}));
    }

    // A new key is made by the close too, with its values, in the same replacement.
    void newKeyIsMadeWithItsValuesAtTheClose()
    {
        HKEY handle{};
        DWORD disposition = 0;
        QCOMPARE(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\New", 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &handle,
                                 &disposition),
                 ERROR_SUCCESS);
        QCOMPARE(disposition, REG_CREATED_NEW_KEY);
        QVERIFY(!QFile::exists(StoreFile()));
        // Not there for another handle before the close.
        QVERIFY(!OpenKey("Software\\New", KEY_READ)->Open());
        QCOMPARE(Set(handle, "v", REG_DWORD, QByteArray::fromHex("05000000")), ERROR_SUCCESS);
        QVERIFY(!QFile::exists(StoreFile()));
        QCOMPARE(RegCloseKey(handle), ERROR_SUCCESS);
        QCOMPARE(Listing(ReadFile(StoreFile())), QStringList{"Software\\New|v|4|05 00 00 00"});
    }

    // A write that cannot reach the file: the file keeps what it held, the handle is released,
    // and the failure names the first value written, the file and the system's reason.
    void failedCloseKeepsTheFileAndSaysWhy_data()
    {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("lock held by another process")
            << "lock held" << "user.reg.lock" << "another process holds this lock";
        QTest::newRow("lock file a dangling link")
            << "lock link" << "user.reg.lock" << "a symbolic link, which the lock file must not be";
        QTest::newRow("lock file a folder") << "lock folder" << "user.reg.lock" << "Is a directory";
        QTest::newRow("full file system") << "full" << "user.reg" << "No space left on device";
    }

    void failedCloseKeepsTheFileAndSaysWhy()
    {
        QFETCH(QString, trouble);
        QFETCH(QString, file);
        QFETCH(QString, reason);

        QString mountPoint;
        const auto unmount = qScopeGuard([&] {
            if (!mountPoint.isEmpty())
                umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
        });
        if (trouble == "full") {
            mountPoint = FConfig->path() + "/full";
            QVERIFY(QDir().mkpath(mountPoint));
            if (mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0,
                      "size=64k")
                != 0) {
                mountPoint.clear();
                QSKIP("a tmpfs cannot be mounted here");
            }
            qputenv("XDG_CONFIG_HOME", QFile::encodeName(mountPoint));
        }
        const QString storeFile = QString::fromStdString(RegStorePath());
        const QString folder = QFileInfo(storeFile).path();
        {
            const auto key = CreateKey(TestKey);
            QCOMPARE(Set(key->Handle, "Early", REG_DWORD, QByteArray::fromHex("01000000")),
                     ERROR_SUCCESS);
        }
        const QByteArray before = ReadFile(storeFile);
        QVERIFY(!before.isEmpty());
        const QString lockFile = folder + "/user.reg.lock";
        int lockFd = -1;
        const auto release = qScopeGuard([&] {
            if (lockFd >= 0)
                close(lockFd);
            RegSetWriteLockWait(std::chrono::seconds(5));
        });
        if (trouble == "lock held") {
            // flock locks belong to an open file: a second open of it is another holder.
            lockFd = open(QFile::encodeName(lockFile).constData(), O_RDONLY);
            QVERIFY(lockFd >= 0);
            QCOMPARE(flock(lockFd, LOCK_EX), 0);
            RegSetWriteLockWait(std::chrono::milliseconds(100));
        } else if (trouble == "lock link") {
            QVERIFY(QFile::remove(lockFile));
            QVERIFY(QFile::link(FConfig->path() + "/elsewhere", lockFile));
        } else if (trouble == "lock folder") {
            QVERIFY(QFile::remove(lockFile));
            QVERIFY(QDir().mkdir(lockFile));
        } else {
            QFile filler(mountPoint + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            while (filler.write(QByteArray(4096, 'x')) > 0 && filler.flush()) {
            }
        }

        const auto key = OpenKey(TestKey, KEY_ALL_ACCESS);
        QVERIFY(key->Open());
        QCOMPARE(Set(key->Handle, "First", REG_DWORD, QByteArray::fromHex("02000000")),
                 ERROR_SUCCESS);
        QCOMPARE(Set(key->Handle, "Second", REG_DWORD, QByteArray::fromHex("03000000")),
                 ERROR_SUCCESS);
        const std::size_t open = RegOpenKeyCount();
        QCOMPARE(RegCloseKey(key->Handle), ERROR_CANTWRITE);
        key->Handle = HKEY{};
        QCOMPARE(RegOpenKeyCount(), open - 1);

        const TRegFailure failure = RegLastFailure();
        QCOMPARE(QString::fromStdString(failure.ValueName), QString("First"));
        QCOMPARE(QString::fromStdString(failure.File), folder + "/" + file);
        QVERIFY2(QString::fromStdString(failure.Reason).contains(reason), failure.Reason.c_str());
        QCOMPARE(ReadFile(storeFile), before);
        QVERIFY(!QFile::exists(FConfig->path() + "/elsewhere"));
    }

    // The file written keeps its mode; a link stays a link, and its target (also one that does
    // not exist yet, in a folder that does) is what is written, with the lock beside it.
    void replacedFileKeepsItsModeAndItsLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("mode");
        QTest::newRow("plain file 0644") << QString() << 0644;
        QTest::newRow("relative link to a file 0640") << "../dotfiles/plouzavel.reg" << 0640;
        QTest::newRow("dangling link, folder there") << "../dotfiles/plouzavel.reg" << 0;
    }

    void replacedFileKeepsItsModeAndItsLink()
    {
        QFETCH(QString, link);
        QFETCH(int, mode);
        QVERIFY(QDir().mkpath(Folder()));
        const QString target =
            link.isEmpty() ? StoreFile() : QDir::cleanPath(Folder() + "/" + link);
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        if (!link.isEmpty())
            QVERIFY(QFile::link(link, StoreFile()));
        if (mode != 0) {
            WriteAt(target, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Test]\n\"a\"=dword:1\n");
            QCOMPARE(chmod(QFile::encodeName(target).constData(), mode_t(mode)), 0);
        }

        {
            const auto key = CreateKey(TestKey);
            QVERIFY(key->Open());
            QCOMPARE(Set(key->Handle, "b", REG_DWORD, QByteArray::fromHex("02000000")),
                     ERROR_SUCCESS);
        }
        QCOMPARE(ModeOf(target), mode_t(mode != 0 ? mode : 0600));
        QVERIFY(ReadFile(target).contains("\"b\"=dword:00000002\n"));
        QCOMPARE(QFileInfo(StoreFile()).isSymLink(), !link.isEmpty());
        const QString targetFolder = QFileInfo(target).path();
        const QString targetName = QFileInfo(target).fileName();
        QCOMPARE(QDir(targetFolder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList({targetName, targetName + ".lock"}));
        if (!link.isEmpty())
            QVERIFY(!QFile::exists(Folder() + "/user.reg.lock"));
    }

    // A relative link in a settings folder that is itself a link leads from the folder's real
    // place, as the system follows it: "..", taken out by text, would name another file.
    void relativeLinkLeadsFromTheFoldersRealPlace()
    {
        const QString real = FConfig->path() + "/dotfiles/plouzavel";
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QFile::link(real, Folder()));
        QVERIFY(QFile::link("../settings.reg", real + "/user.reg"));
        {
            const auto key = CreateKey(TestKey);
            QVERIFY(key->Open());
            QCOMPARE(Set(key->Handle, "b", REG_DWORD, QByteArray::fromHex("02000000")),
                     ERROR_SUCCESS);
        }
        QVERIFY(ReadFile(FConfig->path() + "/dotfiles/settings.reg").contains("\"b\"=dword:00000002\n"));
        QVERIFY(QFileInfo(real + "/user.reg").isSymLink());
        QVERIFY(!QFile::exists(FConfig->path() + "/settings.reg"));
    }

    // A store that cannot be read, or cannot be written, is told once on standard error; the
    // registry then acts as for a missing file or a read-only key, and nothing is made at the
    // end of a dangling link.
    void storeThatCannotBeUsedIsToldOnce_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("file a link to itself")
            << "loop" << "cannot be read (Too many levels of symbolic links)";
        QTest::newRow("settings folder a dangling link")
            << "folder" << "a symbolic link to a folder that does not exist); changes are not stored";
        QTest::newRow("file a link into a missing folder")
            << "file" << "the folder of the link's target does not exist); changes are not stored";
    }

    void storeThatCannotBeUsedIsToldOnce()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        const QString missing = FConfig->path() + "/missing";
        if (setup == "folder") {
            QVERIFY(QFile::link(missing, Folder()));
        } else {
            QVERIFY(QDir().mkpath(Folder()));
            QVERIFY(QFile::link(setup == "loop" ? StoreFile() : missing + "/user.reg",
                                StoreFile()));
        }

        TStderrCapture errors;
        for (int round = 0; round < 2; ++round) {
            QVERIFY(!OpenKey(TestKey, KEY_READ)->Open());
            QVERIFY(!CreateKey(TestKey)->Open());
        }
        const QByteArray text = errors.Text();
        QCOMPARE(text.count('\n'), 1);
        QVERIFY2(text.contains(QFile::encodeName(StoreFile()) + ": "), text.constData());
        QVERIFY2(text.contains(message.toUtf8()), text.constData());
        QVERIFY(!QFile::exists(missing));
    }

    // A whole user's registry export is no trouble: 200,000 values under another key before
    // the program's, read, and all kept when the program's values are written.
    void largeFileIsReadAndKeptWhole()
    {
        constexpr int Count = 200000;
        const QByteArray text = LargeStoreText(Count);
        QDir().mkpath(Folder());
        WriteAt(StoreFile(), text);

        TStderrCapture errors;
        {
            const auto key = OpenKey("Software\\Marrowby\\Tollivane", KEY_ALL_ACCESS);
            QVERIFY(key->Open());
            QCOMPARE(Query(key->Handle, "Left")->Data.toHex(), QByteArray("2c010000"));
            QCOMPARE(Query(key->Handle, "Top")->Data.toHex(), QByteArray("c8000000"));
            for (const char* name : {"ShowCaption", "Left", "Top", "Width", "Height", "Outline",
                                     "Center", "Pupil"})
                QCOMPARE(Set(key->Handle, name, REG_DWORD, QByteArray::fromHex("07000000")),
                         ERROR_SUCCESS);
            for (const char* name : {"SplitPct", "ThickPct", "PupilPct"})
                QCOMPARE(Set(key->Handle, name, REG_BINARY, QByteArray(8, '\7')), ERROR_SUCCESS);
        }
        QCOMPARE(errors.Text(), QByteArray());

        const TRegParseResult saved = RegParseText(ReadFile(StoreFile()).toStdString());
        QVERIFY(saved.Complete());
        const auto other = saved.Hive.FindKey("Software\\Other");
        QVERIFY(other);
        const auto& values = saved.Hive.Keys()[*other].Values;
        QCOMPARE(values.size(), std::size_t(Count));
        for (int i = 0; i < Count; ++i) {
            const TRegValue& value = values[std::size_t(i)];
            QCOMPARE(value.Name, "v" + std::to_string(i));
            QCOMPARE(value.Type, REG_DWORD);
            QCOMPARE(value.Data, std::string(reinterpret_cast<const char*>(&i), 4));
        }
        const auto own = saved.Hive.FindKey("Software\\Marrowby\\Tollivane");
        QVERIFY(own);
        QCOMPARE(saved.Hive.Keys()[*own].Values.size(), std::size_t(11));
        QVERIFY(!QFile::exists(StoreFile() + ".bad"));
    }

    // A registry editor's default export used as the file: every value is read with its
    // meaning, and the next write (REGEDIT4) keeps each of them, value by value.
    void registryEditorExportKeepsEveryValueThroughASave()
    {
        const auto hex16 = [](const QString& text) {
            return QString::fromLatin1(Utf16(text).mid(2).toHex(','));
        };
        const QString nul(QChar(0));
        QDir().mkpath(Folder());
        WriteAt(StoreFile(),
                Utf16("Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\Marrowby\\Tollivane]\r\n"
                      "\"ShowCaption\"=dword:00000001\r\n"
                      "\"SplitPct\"=hex:9a,99,99,99,99,99,a9,3f\r\n\r\n"
                      "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
                      "@=\"Brezhoneg: ñ\"\r\n"
                      "\"Lines\"=\"a\\nb\"\r\n"
                      "\"Path\"=hex(2):" + hex16("%HOME%\\€" + nul) + "\r\n"
                      "\"List\"=hex(7):" + hex16("a" + nul + "ñ" + nul + nul) + "\r\n"
                      "\"Raw\"=hex(1):" + hex16("x" + nul) + "\r\n"
                      "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n\r\n"));
        const QStringList expected{
            "Software\\Marrowby\\Tollivane|ShowCaption|4|01 00 00 00",
            "Software\\Marrowby\\Tollivane|SplitPct|3|9a 99 99 99 99 99 a9 3f",
            "Software\\Other||1|" + QString::fromLatin1(QByteArray("Brezhoneg: \xc3\xb1\0", 14).toHex(' ')),
            "Software\\Other|Lines|1|61 0a 62 00",
            "Software\\Other|Path|2|" + QString::fromLatin1(QByteArray("%HOME%\\\xe2\x82\xac\0", 11).toHex(' ')),
            "Software\\Other|List|7|61 00 c3 b1 00 00",
            "Software\\Other|Raw|1|78 00",
            "Software\\Other|Q|11|01 00 00 00 00 00 00 00"};

        TStderrCapture errors;
        {
            const auto other = OpenKey("Software\\Other", KEY_READ);
            QCOMPARE(Query(other->Handle, "Path")->Data,
                     QByteArray("%HOME%\\\xe2\x82\xac\0", 11));
            const auto key = OpenKey("Software\\Marrowby\\Tollivane", KEY_ALL_ACCESS);
            QCOMPARE(Query(key->Handle, "ShowCaption")->Data.toHex(), QByteArray("01000000"));
            QCOMPARE(Set(key->Handle, "Left", REG_DWORD, QByteArray::fromHex("64000000")),
                     ERROR_SUCCESS);
        }
        QCOMPARE(errors.Text(), QByteArray());
        const QByteArray saved = ReadFile(StoreFile());
        QVERIFY(saved.startsWith("REGEDIT4\n"));
        QStringList withLeft = expected;
        withLeft.insert(2, "Software\\Marrowby\\Tollivane|Left|4|64 00 00 00");
        QCOMPARE(Listing(saved), withLeft);
        QVERIFY(!QFile::exists(StoreFile() + ".bad"));
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
