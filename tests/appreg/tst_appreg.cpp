// The settings store: the byte forms of the three kinds, what a read accepts and the errors it
// raises, defaults, and opening and releasing keys, on a real temporary $XDG_CONFIG_HOME.

#include "AppReg.h"

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

// Names the same key as KeyPath, which lacks the leading backslash. The store under test is opened
// with this form, while the registry functions take the other relative to HKEY_CURRENT_USER, so a
// value written through one side can be checked through the other.
const QString Key = "\\Software\\Marrowby\\Tollivane";
const char* const KeyPath = "Software\\Marrowby\\Tollivane";

struct TValue {
    DWORD Type = 0;
    QByteArray Data;
};

// The value as stored, read with the registry functions themselves.
std::optional<TValue> Raw(const char* name)
{
    HKEY key{};
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    TValue value;
    // The buffer's 64 bytes go in as the capacity, and the call puts the real length in size. A
    // longer value makes the query fail and so looks the same as a missing one; the values read
    // here are at most 8 bytes.
    value.Data.resize(64);
    auto size = DWORD(value.Data.size());
    const LONG result = RegQueryValueExA(key, name, nullptr, &value.Type,
                                         reinterpret_cast<BYTE*>(value.Data.data()), &size);
    // Closed before the result is looked at, so that a missing value does not leave a handle open
    // and upset the tests that compare RegOpenKeyCount().
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return std::nullopt;
    value.Data.resize(size);
    return value;
}

// Puts a value of any type and length into the store without going through TBaseRegistry, so that
// tests can set up data its own writers would not produce. It creates the key if needed; a test
// that calls it first can then open the key without asking for creation.
bool SetRaw(const char* name, DWORD type, const QByteArray& data)
{
    HKEY key{};
    if (RegCreateKeyExA(HKEY_CURRENT_USER, KeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    const LONG result = RegSetValueExA(key, name, 0, type,
                                       reinterpret_cast<const BYTE*>(data.constData()),
                                       DWORD(data.size()));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

enum class TKind { Bool, Integer, Float };

// Reads a value of the given kind; the result's bits, so that one column holds all three.
quint64 ReadBits(TBaseRegistry& store, TKind kind, const QString& name)
{
    switch (kind) {
    case TKind::Bool:
        return store.ReadBool(name, false);
    case TKind::Integer:
        // Goes through quint32 so that widening to 64 bits does not extend the sign: -8 gives
        // 0xfffffff8, not 0xfffffffffffffff8.
        return quint32(store.ReadInteger(name, 0));
    case TKind::Float:
        // The bits are kept rather than the number, since a NaN is unequal to itself and could not
        // be compared as a double.
        return std::bit_cast<quint64>(store.ReadFloat(name, 0));
    }
    return 0;
}

// Gives the message of the registry error that the read raises, or an empty string if it raises
// none, so a read that wrongly succeeds fails the comparison. Other exception types pass through.
QString ReadError(TBaseRegistry& store, TKind kind, const QString& name)
{
    try {
        ReadBits(store, kind, name);
    } catch (const ERegistryException& e) {
        return e.Message;
    }
    return {};
}

} // namespace

// Lets the test tables carry a TKind in a column. The macro specialises a Qt template, so it
// stands at global scope, after the unnamed namespace has closed.
Q_DECLARE_METATYPE(TKind)

class TestAppReg : public QObject {
    Q_OBJECT

private:
    // The directory that holds the current test's store. It is set from init() to cleanup(), and
    // StoreFile() may be called only between them.
    std::unique_ptr<QTemporaryDir> FConfig;

    QString StoreFile() const { return FConfig->path() + "/plouzavel/user.reg"; }

private slots:
    // Qt Test runs this before each test function and again for each data row, so every row starts
    // with an empty configuration directory. The variable has to be set before the row's first
    // registry call.
    void init()
    {
        FConfig = std::make_unique<QTemporaryDir>();
        QVERIFY(FConfig->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig->path()));
    }

    void cleanup()
    {
        // Undoes the 0444 that readOnlyKeyReadsButNeverWrites() sets, even if that test stopped
        // early. Where a test made no store file the call fails, and the result is ignored.
        chmod(QFile::encodeName(StoreFile()).constData(), 0600);
        FConfig.reset();
    }

    // One double column serves all three kinds, because a double holds every 32-bit integer
    // exactly. The expected bytes are in hex, lowest byte first: 437 is 0x000001b5 and is stored
    // as b5 01 00 00.
    void writesStoreTheirByteForms_data()
    {
        QTest::addColumn<TKind>("kind");
        QTest::addColumn<double>("value");
        QTest::addColumn<uint>("type");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("true") << TKind::Bool << 1.0 << uint(REG_DWORD) << QByteArray("01000000");
        QTest::newRow("false") << TKind::Bool << 0.0 << uint(REG_DWORD) << QByteArray("00000000");
        QTest::newRow("-8") << TKind::Integer << -8.0 << uint(REG_DWORD) << QByteArray("f8ffffff");
        QTest::newRow("437") << TKind::Integer << 437.0 << uint(REG_DWORD)
                             << QByteArray("b5010000");
        // The top bit makes this a negative int32_t, so the row shows that a colour with that bit
        // set keeps all 32 bits on its way through the signed WriteInteger.
        QTest::newRow("system colour") << TKind::Integer << double(int32_t(0x8000000F))
                                       << uint(REG_DWORD) << QByteArray("0f000080");
        // The double 0.1 has the bits 0x3fb999999999999a, stored lowest byte first. Half of it, in
        // the next row, differs only in the exponent: 0x3fa999999999999a.
        QTest::newRow("0.1") << TKind::Float << 0.1 << uint(REG_BINARY)
                             << QByteArray("9a9999999999b93f");
        QTest::newRow("0.05") << TKind::Float << 0.05 << uint(REG_BINARY)
                              << QByteArray("9a9999999999a93f");
    }

    void writesStoreTheirByteForms()
    {
        QFETCH(TKind, kind);
        QFETCH(double, value);
        QFETCH(uint, type);
        QFETCH(QByteArray, bytes);

        {
            TUserRegistry store;
            QVERIFY(store.OpenKey(Key, true));
            if (kind == TKind::Bool)
                store.WriteBool("Value", value != 0);
            else if (kind == TKind::Integer)
                store.WriteInteger("Value", int32_t(value));
            else
                store.WriteFloat("Value", value);
            // Writes reach the file when the key is released, so the close has to come before
            // Raw() looks at the value.
            store.CloseKey();
        }
        const auto stored = Raw("Value");
        QVERIFY(stored);
        QCOMPARE(stored->Type, DWORD(type));
        QCOMPARE(stored->Data.toHex(), bytes);

        TUserRegistry store;
        QVERIFY(store.OpenKeyReadOnly(Key));
        // The default passed for a boolean is the opposite of the expected value, so a read that
        // fell back to it would fail. For the numbers the default 0 does the same, as no numeric
        // row expects 0.
        if (kind == TKind::Bool)
            QCOMPARE(store.ReadBool("Value", value == 0), value != 0);
        else if (kind == TKind::Integer)
            QCOMPARE(store.ReadInteger("Value", 0), int32_t(value));
        else
            QCOMPARE(store.ReadFloat("Value", 0), value);
    }

    void readsTakeWhatTheirKindStores_data()
    {
        QTest::addColumn<TKind>("kind");
        QTest::addColumn<uint>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint64>("result");

        // Any number other than 0 reads as true, not just the 1 that WriteBool stores.
        QTest::newRow("boolean 2") << TKind::Bool << uint(REG_DWORD) << QByteArray("02000000")
                                   << quint64(1);
        QTest::newRow("boolean 0") << TKind::Bool << uint(REG_DWORD) << QByteArray("00000000")
                                   << quint64(0);
        // These bytes are 0x80000000, with only the highest bit set; a read that looked at the
        // lowest byte alone would give false.
        QTest::newRow("boolean top bit") << TKind::Bool << uint(REG_DWORD)
                                         << QByteArray("00000080") << quint64(1);
        QTest::newRow("integer -8") << TKind::Integer << uint(REG_DWORD)
                                    << QByteArray("f8ffffff") << quint64(0xfffffff8);
        // Read lowest byte first this is 0x7ff8000000000001, a NaN with an extra low bit. The row
        // checks that the read hands back the bits unchanged.
        QTest::newRow("float, any bits") << TKind::Float << uint(REG_BINARY)
                                         << QByteArray("010000000000f87f")
                                         << quint64(0x7ff8000000000001);
    }

    void readsTakeWhatTheirKindStores()
    {
        QFETCH(TKind, kind);
        QFETCH(uint, type);
        QFETCH(QByteArray, bytes);
        QFETCH(quint64, result);

        QVERIFY(SetRaw("Value", type, QByteArray::fromHex(bytes)));
        TUserRegistry store;
        QVERIFY(store.OpenKeyReadOnly(Key));
        QCOMPARE(ReadBits(store, kind, "Value"), result);
    }

    // Size decides the message before type does. Data longer than the kind's own size, 8 bytes for
    // a float and 4 for an integer or boolean, gives "Failed to get data"; data that fits but has
    // the wrong type or is too short gives "Invalid data type".
    void dataThatDoesNotFitRaises_data()
    {
        QTest::addColumn<TKind>("kind");
        QTest::addColumn<uint>("type");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("message");

        const QString invalid = "Invalid data type for 'Width'";
        const QString failed = "Failed to get data for 'Width'";
        QTest::newRow("float from a REG_DWORD") << TKind::Float << uint(REG_DWORD)
                                                << QByteArray(4, '\1') << invalid;
        QTest::newRow("float from 4 binary bytes") << TKind::Float << uint(REG_BINARY)
                                                   << QByteArray(4, '\1') << invalid;
        QTest::newRow("float from 12 binary bytes") << TKind::Float << uint(REG_BINARY)
                                                    << QByteArray(12, '\1') << failed;
        // The length is right for a float, so only the type is at fault.
        QTest::newRow("float from a REG_QWORD") << TKind::Float << uint(REG_QWORD)
                                                << QByteArray(8, '\1') << invalid;
        QTest::newRow("integer from 8 binary bytes") << TKind::Integer << uint(REG_BINARY)
                                                     << QByteArray(8, '\1') << failed;
        QTest::newRow("integer from 4 binary bytes") << TKind::Integer << uint(REG_BINARY)
                                                     << QByteArray(4, '\1') << invalid;
        // The explicit length keeps the closing zero byte: "150" with it takes 4 bytes and fits an
        // integer, while "1500" in the next row takes 5 and does not, which changes the message.
        QTest::newRow("integer from a short REG_SZ") << TKind::Integer << uint(REG_SZ)
                                                     << QByteArray("150\0", 4) << invalid;
        QTest::newRow("integer from a long REG_SZ") << TKind::Integer << uint(REG_SZ)
                                                    << QByteArray("1500\0", 5) << failed;
        QTest::newRow("integer from a 2-byte REG_DWORD") << TKind::Integer << uint(REG_DWORD)
                                                         << QByteArray(2, '\1') << invalid;
        QTest::newRow("integer from an empty REG_NONE") << TKind::Integer << uint(REG_NONE)
                                                        << QByteArray() << invalid;
        // All eight bytes are zero, yet the read must raise rather than answer false.
        QTest::newRow("boolean from a REG_QWORD") << TKind::Bool << uint(REG_QWORD)
                                                  << QByteArray(8, '\0') << failed;
        QTest::newRow("boolean from a 3-byte REG_DWORD") << TKind::Bool << uint(REG_DWORD)
                                                         << QByteArray(3, '\0') << invalid;
        QTest::newRow("boolean from a REG_EXPAND_SZ") << TKind::Bool << uint(REG_EXPAND_SZ)
                                                      << QByteArray("1\0", 2) << invalid;
    }

    void dataThatDoesNotFitRaises()
    {
        QFETCH(TKind, kind);
        QFETCH(uint, type);
        QFETCH(QByteArray, data);
        QFETCH(QString, message);

        QVERIFY(SetRaw("Width", type, data));
        // A good value beside the bad one, 0x64 or 100, to be read after the error.
        QVERIFY(SetRaw("Height", REG_DWORD, QByteArray::fromHex("64000000")));
        TUserRegistry store;
        QVERIFY(store.OpenKeyReadOnly(Key));
        QCOMPARE(ReadError(store, kind, "Width"), message);
        // The key stays open after the error.
        QCOMPARE(store.ReadInteger("Height", 0), 100);
    }

    void missingValueGivesTheDefault()
    {
        // Creates the key with an unrelated value, so that the open succeeds and the defaults come
        // from the missing values and not from a missing key.
        QVERIFY(SetRaw("Other", REG_DWORD, QByteArray(4, '\0')));
        TUserRegistry store;
        QVERIFY(store.OpenKeyReadOnly(Key));
        QCOMPARE(store.ReadBool("ShowCaption", true), true);
        QCOMPARE(store.ReadInteger("Left", 482), 482);
        QCOMPARE(store.ReadFloat("SplitPct", 0.05), 0.05);
    }

    void withoutAKeyReadsGiveDefaultsAndWritesRaise()
    {
        // A real Left of 0 in the usual key shows any slip: a read that reached it would give 0
        // instead of -8, and a write would change the bytes compared at the end.
        QVERIFY(SetRaw("Left", REG_DWORD, QByteArray(4, '\0')));
        TUserRegistry store;
        QVERIFY(!store.OpenKeyReadOnly("\\Software\\Missing"));
        QCOMPARE(store.ReadBool("ShowCaption", true), true);
        QCOMPARE(store.ReadInteger("Left", -8), -8);
        QCOMPARE(store.ReadFloat("ThickPct", 0.1), 0.1);

        // Tries a write of the given kind and returns the error's message, or an empty string if
        // nothing was raised, which then fails the comparison.
        const auto writeError = [&store](TKind kind) -> QString {
            try {
                if (kind == TKind::Bool)
                    store.WriteBool("ShowCaption", true);
                else if (kind == TKind::Integer)
                    store.WriteInteger("Left", 1);
                else
                    store.WriteFloat("ThickPct", 0.2);
            } catch (const ERegistryException& e) {
                return e.Message;
            }
            return {};
        };
        QCOMPARE(writeError(TKind::Bool), QString("Failed to set data for 'ShowCaption'"));
        QCOMPARE(writeError(TKind::Integer), QString("Failed to set data for 'Left'"));
        QCOMPARE(writeError(TKind::Float), QString("Failed to set data for 'ThickPct'"));
        QCOMPARE(Raw("Left")->Data, QByteArray(4, '\0'));
    }

    void writeReplacesAValueOfAnotherType()
    {
        QVERIFY(SetRaw("Width", REG_SZ, QByteArray("150\0", 4)));
        TUserRegistry store;
        QVERIFY(store.OpenKey(Key, false));
        store.WriteInteger("Width", 150);
        store.CloseKey();
        // The type is replaced along with the data; if REG_SZ stayed, ReadInteger would refuse the
        // value. 150 is 0x96.
        QCOMPARE(Raw("Width")->Type, REG_DWORD);
        QCOMPARE(Raw("Width")->Data.toHex(), QByteArray("96000000"));
    }

    void openKeyCreatesEveryMissingLevel()
    {
        TUserRegistry store;
        QVERIFY(store.OpenKey(Key, true));
        // Made in the file as the key is released, with the values written to it.
        store.CloseKey();
        // Each level is opened by itself, from the top down, so a missing parent is reported at
        // its own path.
        for (const char* path : {"Software", "Software\\Marrowby", KeyPath}) {
            HKEY key{};
            QCOMPARE(RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key), ERROR_SUCCESS);
            RegCloseKey(key);
        }
    }

    void readOnlyOpenOfAMissingKeyCreatesNothing()
    {
        TUserRegistry store;
        QVERIFY(!store.OpenKeyReadOnly(Key));
        QVERIFY(!store.OpenKey(Key, false));
        // Neither open may leave anything behind, not even the plouzavel folder that would hold
        // the store.
        QVERIFY(QDir(FConfig->path()).isEmpty());
    }

    // The superuser is held to the permission bits too, so this runs the same for every user.
    void readOnlyKeyReadsButNeverWrites()
    {
        QVERIFY(SetRaw("Left", REG_DWORD, QByteArray::fromHex("b5010000")));
        QCOMPARE(chmod(QFile::encodeName(StoreFile()).constData(), 0444), 0);
        QFile file(StoreFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();

        TUserRegistry store;
        // With the file read-only, an open for writing is refused whether or not it may create the
        // key, although the key exists. Only the read-only open succeeds.
        QVERIFY(!store.OpenKey(Key, true));
        QVERIFY(!store.OpenKey(Key, false));
        QVERIFY(store.OpenKeyReadOnly(Key));
        QCOMPARE(store.ReadInteger("Left", 0), 437);
        QVERIFY_THROWS_EXCEPTION(ERegistryException, store.WriteInteger("Left", 1));
        file.seek(0);
        QCOMPARE(file.readAll(), before);
    }

    void failedOpenKeepsTheCurrentKey()
    {
        QVERIFY(SetRaw("Left", REG_DWORD, QByteArray::fromHex("b5010000")));
        TUserRegistry store;
        QVERIFY(store.OpenKeyReadOnly(Key));
        QVERIFY(!store.OpenKeyReadOnly("\\Software\\Missing"));
        // The same rule for the writable open and for a name without the leading backslash: after
        // a failed open, reads still go to the key opened before.
        QVERIFY(!store.OpenKey("Missing", false));
        QCOMPARE(store.ReadInteger("Left", 0), 437);
    }

    void destroyingTheStoreReleasesItsKey()
    {
        // Stored as text on purpose, so that the ReadInteger further down raises while the store
        // holds its key.
        QVERIFY(SetRaw("Width", REG_SZ, QByteArray("150\0", 4)));
        const std::size_t before = RegOpenKeyCount();
        {
            TUserRegistry store;
            QVERIFY(store.OpenKey(Key, false));
            QVERIFY(store.OpenKeyReadOnly(Key));
            // The second open releases the first key, so the count is one above the start and not
            // two.
            QCOMPARE(RegOpenKeyCount(), before + 1);
        }
        QCOMPARE(RegOpenKeyCount(), before);
        // Here the exception leaves the block, and the store is destroyed as the stack unwinds;
        // its key must be released on that path too.
        try {
            TUserRegistry store;
            QVERIFY(store.OpenKeyReadOnly(Key));
            store.ReadInteger("Width", 0);
        } catch (const ERegistryException&) {
        }
        QCOMPARE(RegOpenKeyCount(), before);
    }
    // A write the store refuses raises at once; the writes before it still reach the store when
    // the store is destroyed, and the key is released.
    void refusedWriteKeepsTheEarlierOnes()
    {
        const std::size_t before = RegOpenKeyCount();
        QString message;
        try {
            TUserRegistry store;
            QVERIFY(store.OpenKey(Key, true));
            store.WriteInteger("Left", 300);
            // The line break in the name makes the store refuse this write at once. Control jumps
            // to the handler, so Top is never written and CloseKey() never runs; the destructor is
            // what stores Left.
            store.WriteInteger("Bad\nName", 1);
            store.WriteInteger("Top", 200);
            store.CloseKey();
        } catch (const ERegistryException& e) {
            message = e.Message;
            QCOMPARE(e.ValueName, QString("Bad\nName"));
        }
        QCOMPARE(message, QString("Failed to set data for 'Bad\nName'"));
        // 300 is 0x12c, stored as 2c 01 00 00.
        QCOMPARE(Raw("Left")->Data.toHex(), QByteArray("2c010000"));
        QVERIFY(!Raw("Top"));
        QCOMPARE(RegOpenKeyCount(), before);
    }

    // Writes that cannot reach the store at the close: none is stored, and the first is the
    // one reported, with the file and the system's reason beside the message.
    void failedCloseReportsTheFirstWrite()
    {
        // Must come first: writing a value leaves the lock file in place, and the open below does
        // not create it.
        QVERIFY(SetRaw("Left", REG_DWORD, QByteArray::fromHex("64000000")));
        const QByteArray lockFile = QFile::encodeName(StoreFile() + ".lock");
        const int lockFd = open(lockFile.constData(), O_RDONLY);
        QVERIFY(lockFd >= 0);
        // Runs on every way out, including the return inside a failed check. Closing the
        // descriptor drops the lock, and the 5 second wait is put back so that later tests do not
        // run with the short one.
        const auto release = qScopeGuard([lockFd] {
            close(lockFd);
            RegSetWriteLockWait(std::chrono::seconds(5));
        });
        // A flock lock belongs to the open file description, not to the process, so holding it
        // here keeps the store out as another program would. The short wait set next makes the
        // close give up after 100 milliseconds.
        QCOMPARE(flock(lockFd, LOCK_EX), 0);
        RegSetWriteLockWait(std::chrono::milliseconds(100));

        const std::size_t before = RegOpenKeyCount();
        TUserRegistry store;
        QVERIFY(store.OpenKey(Key, true));
        // Written before Left, so this is the name the error has to carry.
        store.WriteBool("ShowCaption", true);
        store.WriteInteger("Left", 300);
        try {
            store.CloseKey();
            QFAIL("the close did not raise");
        } catch (const ERegistryException& e) {
            QCOMPARE(e.Message, QString("Failed to set data for 'ShowCaption'"));
            QCOMPARE(e.ValueName, QString("ShowCaption"));
            QCOMPARE(e.FileName, QFile::decodeName(lockFile));
            QVERIFY2(e.Reason.contains("another process holds this lock"), qPrintable(e.Reason));
        }
        // The key is released even though the close raised, and Left still holds the earlier 100,
        // or 0x64.
        QCOMPARE(RegOpenKeyCount(), before);
        QCOMPARE(Raw("Left")->Data.toHex(), QByteArray("64000000"));
        QVERIFY(!Raw("ShowCaption"));
    }

    // Opening a key while one is open writes out the open one first: a read of the same key
    // opened next sees its writes. When they cannot be stored the open raises as the close
    // would, nothing else is opened, and the writes stay for the close.
    void openingAnotherKeyWritesOutTheOpenOneFirst()
    {
        TUserRegistry store;
        QVERIFY(store.OpenKey(Key, true));
        store.WriteInteger("Left", 300);
        QVERIFY(store.OpenKeyReadOnly(Key));
        QCOMPARE(store.ReadInteger("Left", 0), 300);
        store.CloseKey();

        // Opened again for writing, because the key was last opened read-only and then closed.
        QVERIFY(store.OpenKey(Key, false));
        store.WriteInteger("Top", 7);
        {
            const QByteArray lockFile = QFile::encodeName(StoreFile() + ".lock");
            const int lockFd = open(lockFile.constData(), O_RDONLY);
            QVERIFY(lockFd >= 0);
            const auto release = qScopeGuard([lockFd] {
                close(lockFd);
                RegSetWriteLockWait(std::chrono::seconds(5));
            });
            QCOMPARE(flock(lockFd, LOCK_EX), 0);
            RegSetWriteLockWait(std::chrono::milliseconds(100));
            try {
                // Top is still waiting to be written, so this open has to write it out first and
                // fails on the lock before it gets to the other key.
                store.OpenKey("\\Software\\Other", true);
                QFAIL("the open did not raise");
            } catch (const ERegistryException& e) {
                QCOMPARE(e.Message, QString("Failed to set data for 'Top'"));
                QCOMPARE(e.FileName, QFile::decodeName(lockFile));
                QVERIFY2(e.Reason.contains("another process holds this lock"),
                         qPrintable(e.Reason));
            }
            // The store still has its first key open and reads its own waiting write, while Raw()
            // finds nothing stored yet.
            QCOMPARE(store.ReadInteger("Top", 0), 7);
            QVERIFY(!Raw("Top"));
        }
        store.CloseKey();
        QCOMPARE(Raw("Top")->Data.toHex(), QByteArray("07000000"));
        // The failed open was allowed to create its key, so this checks that it stopped before
        // doing so.
        HKEY other{};
        QCOMPARE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Other", 0, KEY_READ, &other),
                 ERROR_FILE_NOT_FOUND);
    }
};

// Runs with a QCoreApplication and no GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestAppReg)
#include "tst_appreg.moc"
