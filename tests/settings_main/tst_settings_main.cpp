// The main window's stored settings on the offscreen platform, with the real store under a
// temporary $XDG_CONFIG_HOME: what a start loads, where loading stops on a bad value, the stored
// numbers no window can use, and what the end of a run writes.

#include "Application.h"
#include "Eyes.h"
#include "LargeStore.h"
#include "Main.h"
#include "RegApi.h"
#include "RegStore.h"
#include "StderrCapture.h"
#include "StoredNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <bit>
#include <chrono>
#include <climits>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The main window's key, relative to HKEY_CURRENT_USER.
const QByteArray KeyPath = SettingsKey.mid(1).toLatin1();

QByteArray Dword(int32_t value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray Double(double value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian(std::bit_cast<quint64>(value), bytes.data());
    return bytes;
}

// A REG_SZ as the registry holds it, with its terminator.
QByteArray Sz(const char* text)
{
    return QByteArray(text, int(std::strlen(text) + 1));
}

struct TStored {
    QString Name;
    DWORD Type;
    QByteArray Data;
};

// A full set of values, each unlike what the window and the eyes start with: framed, at
// (100, 120), 320 x 180, red outlines, aqua whites, green pupils, fractions 0.2, 0.25, 0.15.
QVector<TStored> FullSet()
{
    return {{vnShowCaption, REG_DWORD, Dword(1)},   {vnLeft, REG_DWORD, Dword(100)},
            {vnTop, REG_DWORD, Dword(120)},         {vnWidth, REG_DWORD, Dword(320)},
            {vnHeight, REG_DWORD, Dword(180)},      {vnOutline, REG_DWORD, Dword(clRed)},
            {vnCenter, REG_DWORD, Dword(clAqua)},   {vnPupil, REG_DWORD, Dword(clGreen)},
            {vnSplitPct, REG_BINARY, Double(0.2)},  {vnThickPct, REG_BINARY, Double(0.25)},
            {vnPupilPct, REG_BINARY, Double(0.15)}};
}

void Store(const QVector<TStored>& values)
{
    HKEY key{};
    QCOMPARE(RegCreateKeyExA(HKEY_CURRENT_USER, KeyPath.constData(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
             ERROR_SUCCESS);
    for (const TStored& value : values)
        QCOMPARE(RegSetValueExA(key, value.Name.toLatin1().constData(), 0, value.Type,
                                reinterpret_cast<const BYTE*>(value.Data.constData()),
                                DWORD(value.Data.size())),
                 ERROR_SUCCESS);
    RegCloseKey(key);
}

// The full set with one value replaced.
void StoreFullSetWith(const QString& name, DWORD type, const QByteArray& data)
{
    QVector<TStored> values = FullSet();
    for (TStored& value : values)
        if (value.Name == name)
            value = {value.Name, type, data};
    Store(values);
}

// The key's values in the order the file holds them, as "Name type bytes".
QStringList Saved()
{
    QFile file(QString::fromStdString(RegStorePath()));
    if (!file.open(QIODevice::ReadOnly))
        return {"no file"};
    const TRegParseResult parsed = RegParseText(file.readAll().toStdString());
    const auto key = parsed.Hive.FindKey(KeyPath.toStdString());
    if (!key)
        return {"no key"};
    QStringList values;
    for (const TRegValue& value : parsed.Hive.Keys()[*key].Values)
        values << QStringLiteral("%1 %2 %3").arg(QString::fromStdString(value.Name)).arg(value.Type).arg(
                      QString::fromLatin1(QByteArray::fromStdString(value.Data).toHex(' ')));
    return values;
}

QStringList Listed(const QVector<TStored>& values)
{
    QStringList list;
    for (const TStored& value : values)
        list << QStringLiteral("%1 %2 %3").arg(value.Name).arg(value.Type).arg(
                    QString::fromLatin1(value.Data.toHex(' ')));
    return list;
}

// The main window as the program builds it: constructed, given its native window, created.
std::unique_ptr<TfmMain> Start()
{
    auto form = std::make_unique<TfmMain>(nullptr);
    form->AfterConstruction();
    return form;
}

TEyes& EyesOf(TfmMain& form)
{
    if (auto* eyes = form.findChild<TEyes*>())
        return *eyes;
    throw std::logic_error("the main form has no eyes");
}

QRect Outer(const TForm& form)
{
    return {form.Left(), form.Top(), form.Width(), form.Height()};
}

// Which settings show the value of FullSet(); one that shows neither that nor the value the
// window starts with is listed with what it shows.
QStringList Loaded(TfmMain& form)
{
    TEyes& eyes = EyesOf(form);
    const bool framed = form.miShowCaption->Checked();
    if (framed != (form.BorderStyle() == bsSizeable) || framed == eyes.Transparent())
        return {"frame state and its tick disagree"};
    struct TSetting {
        QString Name;
        double Now, FromStore, AtStart;
    };
    const TSetting settings[] = {
        {vnShowCaption, double(framed), 1, 0},
        {vnLeft, double(form.Left()), 100, 482},
        {vnTop, double(form.Top()), 120, 285},
        {vnWidth, double(form.Width()), 320, 150},
        {vnHeight, double(form.Height()), 180, 100},
        {vnOutline, double(eyes.Outline()), clRed, clBlack},
        {vnCenter, double(eyes.Center()), clAqua, clWhite},
        {vnPupil, double(eyes.Pupil()), clGreen, clBlack},
        {vnSplitPct, eyes.SplitPct(), 0.2, 0.05},
        {vnThickPct, eyes.ThickPct(), 0.25, 0.1},
        {vnPupilPct, eyes.PupilPct(), 0.15, 0.1},
    };
    QStringList loaded;
    for (const TSetting& s : settings) {
        if (s.Now == s.FromStore)
            loaded << s.Name;
        else if (s.Now != s.AtStart)
            loaded << QStringLiteral("%1 is %2").arg(s.Name).arg(s.Now, 0, 'g', 15);
    }
    return loaded;
}

const QStringList AllNames(StoredValueNames.begin(), StoredValueNames.end());

// All eleven loaded, but the one named shows what is given (nothing when it kept its value).
QStringList AllWith(const QString& name, const QString& shown)
{
    QStringList names = AllNames;
    const int at = names.indexOf(name);
    if (shown.isEmpty())
        names.removeAt(at);
    else
        names[at] = shown;
    return names;
}

// The eleven names up to the one given, that one excluded.
QStringList Before(const QString& name)
{
    return AllNames.mid(0, AllNames.indexOf(name));
}

QPoint CentreFor(QSize size)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return {screen.x() + std::max(0, (screen.width() - size.width()) / 2),
            screen.y() + std::max(0, (screen.height() - size.height()) / 2)};
}

} // namespace

class TSettingsMainTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStartCentresAndItsEndStoresTheElevenValues();
    void keyWithoutValuesKeepsTheDesignPosition();
    void storedSettingsComeBackAndAreSavedAgain_data();
    void storedSettingsComeBackAndAreSavedAgain();
    void badValueStopsLoadingThereWithOneError_data();
    void badValueStopsLoadingThereWithOneError();
    void numbersNoWindowCanUseKeepTheValueInUse_data();
    void numbersNoWindowCanUseKeepTheValueInUse();
    void windowOffEveryScreenComesBackCentred_data();
    void windowOffEveryScreenComesBackCentred();
    void readOnlyKeyLoadsAndIsNeverWritten();
    void largeStoreLoadsWhereStoredAndKeepsEveryOtherValue();
    void tenCopiesKeptAlreadyStillLetTheBadValueBeReplaced();
    void failedSaveShowsTheMessageAndSaysWhyOnStderr();

private:
    std::unique_ptr<QTemporaryDir> FConfig;
    QStringList FErrors;
};

void TSettingsMainTest::init()
{
    // The store finds its file afresh at every open, so each test gets a store of its own.
    FConfig = std::make_unique<QTemporaryDir>();
    QVERIFY(FConfig->isValid());
    qputenv("XDG_CONFIG_HOME", FConfig->path().toLocal8Bit());
    FErrors.clear();
    Application->OnException = [this](const std::exception& E) { FErrors << TApplication::ErrorText(E); };
}

void TSettingsMainTest::cleanup()
{
    Application->OnException = nullptr;
    const QString folder = FConfig->filePath(QStringLiteral("plouzavel"));
    chmod(QFile::encodeName(folder).constData(), 0700);
    FConfig.reset();
}

void TSettingsMainTest::firstStartCentresAndItsEndStoresTheElevenValues()
{
    auto form = Start();
    QCOMPARE(form->Position(), poScreenCenter);
    QVERIFY(!QFile::exists(QString::fromStdString(RegStorePath())));
    QCOMPARE(RegOpenKeyCount(), std::size_t(0));
    QCOMPARE(Loaded(*form), QStringList());
    form->Show();
    const QPoint centre = CentreFor({150, 100});
    QCOMPARE(Outer(*form), QRect(centre, QSize(150, 100)));

    form->BeforeDestruction();
    QCOMPARE(Saved(), Listed({{vnShowCaption, REG_DWORD, Dword(0)},
                              {vnLeft, REG_DWORD, Dword(centre.x())},
                              {vnTop, REG_DWORD, Dword(centre.y())},
                              {vnWidth, REG_DWORD, Dword(150)},
                              {vnHeight, REG_DWORD, Dword(100)},
                              {vnOutline, REG_DWORD, Dword(0)},
                              {vnCenter, REG_DWORD, Dword(0xffffff)},
                              {vnPupil, REG_DWORD, Dword(0)},
                              {vnSplitPct, REG_BINARY, Double(0.05)},
                              {vnThickPct, REG_BINARY, Double(0.1)},
                              {vnPupilPct, REG_BINARY, Double(0.1)}}));
    QCOMPARE(FErrors, QStringList());
    QCOMPARE(RegOpenKeyCount(), std::size_t(0));
}

void TSettingsMainTest::keyWithoutValuesKeepsTheDesignPosition()
{
    Store({});
    auto form = Start();
    QCOMPARE(form->Position(), poDesigned);
    form->Show();
    QCOMPARE(Outer(*form), QRect(482, 285, 150, 100));
    QCOMPARE(Loaded(*form), QStringList());
    QVERIFY(EyesOf(*form).Transparent());
    QCOMPARE(FErrors, QStringList());
}

void TSettingsMainTest::storedSettingsComeBackAndAreSavedAgain_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("savedAgain");

    QTest::newRow("as the last run left them") << vnLeft << Dword(100) << vnLeft << Dword(100);
    QTest::newRow("frame flag 5 is a tick") << vnShowCaption << Dword(5) << vnShowCaption << Dword(1);
    QTest::newRow("frame off") << vnShowCaption << Dword(0) << "" << Dword(0);
    QTest::newRow("8 pixels beyond the left edge") << vnLeft << Dword(-8) << "Left is -8" << Dword(-8);
    QTest::newRow("system colour") << vnCenter << Dword(int32_t(0x8000000F)) << "Center is -2147483633"
                                   << Dword(int32_t(0x8000000F));
    QTest::newRow("thickness at its limit") << vnThickPct << Double(0.3) << "ThickPct is 0.3" << Double(0.3);
}

void TSettingsMainTest::storedSettingsComeBackAndAreSavedAgain()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    QFETCH(QByteArray, savedAgain);
    StoreFullSetWith(name, stored.size() == 8 ? REG_BINARY : REG_DWORD, stored);

    auto form = Start();
    QCOMPARE(form->Position(), poDesigned);
    form->Show();
    QCOMPARE(Loaded(*form), AllWith(name, shown));
    QCOMPARE(RegOpenKeyCount(), std::size_t(0));

    form->BeforeDestruction();
    QVector<TStored> expected = FullSet();
    expected[AllNames.indexOf(name)].Data = savedAgain;
    QCOMPARE(Saved(), Listed(expected));
    QCOMPARE(FErrors, QStringList());
    // Everything was loaded, so nothing the save replaced needs a copy.
    QVERIFY(!QFile::exists(QString::fromStdString(RegStorePath()) + ".bad"));
}

void TSettingsMainTest::badValueStopsLoadingThereWithOneError_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("error");

    // A REG_SZ of 4 bytes with its terminator has the right size but not the right type;
    // longer data does not fit the buffer of its kind at all.
    const QByteArray eight = Double(1);
    QTest::newRow("ShowCaption as text") << vnShowCaption << uint(REG_SZ) << Sz("yes") << "Invalid data type for 'ShowCaption'";
    QTest::newRow("Left as 8 bytes") << vnLeft << uint(REG_BINARY) << eight << "Failed to get data for 'Left'";
    QTest::newRow("Top as 2 bytes") << vnTop << uint(REG_DWORD) << QByteArray(2, '\1') << "Invalid data type for 'Top'";
    QTest::newRow("Width as \"150\"") << vnWidth << uint(REG_SZ) << Sz("150") << "Invalid data type for 'Width'";
    QTest::newRow("Height as a long text") << vnHeight << uint(REG_SZ) << Sz("180 pixels") << "Failed to get data for 'Height'";
    QTest::newRow("Outline as 4 binary bytes") << vnOutline << uint(REG_BINARY) << Dword(clRed) << "Invalid data type for 'Outline'";
    QTest::newRow("Center as a 64-bit number") << vnCenter << uint(REG_QWORD) << eight << "Failed to get data for 'Center'";
    QTest::newRow("Pupil as nothing") << vnPupil << uint(REG_NONE) << QByteArray() << "Invalid data type for 'Pupil'";
    QTest::newRow("SplitPct as a number") << vnSplitPct << uint(REG_DWORD) << Dword(5) << "Invalid data type for 'SplitPct'";
    QTest::newRow("ThickPct as 12 bytes") << vnThickPct << uint(REG_BINARY) << QByteArray(12, '\0') << "Failed to get data for 'ThickPct'";
    QTest::newRow("ThickPct above its limit") << vnThickPct << uint(REG_BINARY) << Double(0.5) << "Thick % must be 0.3 or less.";
    QTest::newRow("PupilPct as 4 bytes") << vnPupilPct << uint(REG_BINARY) << Dword(0) << "Invalid data type for 'PupilPct'";
}

void TSettingsMainTest::badValueStopsLoadingThereWithOneError()
{
    QFETCH(QString, name);
    QFETCH(uint, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, error);
    StoreFullSetWith(name, type, data);

    QFile stored(QString::fromStdString(RegStorePath()));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray asStored = stored.readAll();
    stored.close();

    auto form = Start();
    QCOMPARE(FErrors, QStringList{error});
    QCOMPARE(RegOpenKeyCount(), std::size_t(0));
    form->Show();
    // The four bounds are applied together, after all four are read.
    QStringList expected = Before(name);
    if (QStringList{vnLeft, vnTop, vnWidth, vnHeight}.contains(name))
        expected = QStringList{vnShowCaption};
    QCOMPARE(Loaded(*form), expected);

    // The end of the run replaces the bad value and those never read with the ones in use, and
    // the start after it loads them without a word. The file as it was is kept beside it first.
    form->BeforeDestruction();
    QFile kept(stored.fileName() + ".bad");
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), asStored);
    const QStringList saved = Saved();
    QCOMPARE(saved.size(), 11);
    for (int i = 0; i < 11; ++i) {
        const QString shape = i < 8 ? QStringLiteral(" 4 ([0-9a-f]{2} ){3}") : QStringLiteral(" 3 ([0-9a-f]{2} ){7}");
        QVERIFY2(QRegularExpression('^' + AllNames[i] + shape + "[0-9a-f]{2}$").match(saved[i]).hasMatch(),
                 qPrintable(saved[i]));
    }
    const QStringList inUse = Loaded(*form);
    form.reset();
    FErrors.clear();
    auto again = Start();
    QCOMPARE(FErrors, QStringList());
    again->Show();
    QCOMPARE(Loaded(*again), inUse);
}

void TSettingsMainTest::numbersNoWindowCanUseKeepTheValueInUse_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("shown");

    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("no width") << vnWidth << Dword(0) << "";
    QTest::newRow("negative height") << vnHeight << Dword(-100) << "";
    QTest::newRow("wider than any screen") << vnWidth << Dword(16385) << "";
    QTest::newRow("largest height") << vnHeight << Dword(INT_MAX) << "";
    QTest::newRow("smallest width") << vnWidth << Dword(INT_MIN) << "";
    QTest::newRow("as wide as can be") << vnWidth << Dword(16384) << "Width is 16384";
    QTest::newRow("one pixel high") << vnHeight << Dword(1) << "Height is 1";
    QTest::newRow("gap not a number") << vnSplitPct << Double(std::nan("")) << "";
    QTest::newRow("infinite thickness") << vnThickPct << Double(inf) << "";
    QTest::newRow("thickness minus infinity") << vnThickPct << Double(-inf) << "";
    QTest::newRow("infinite pupil") << vnPupilPct << Double(inf) << "";
    QTest::newRow("negative gap") << vnSplitPct << Double(-0.5) << "SplitPct is -0.5";
}

// Such a number is passed over like a missing value: the one in use stays, loading goes on,
// and no error is shown.
void TSettingsMainTest::numbersNoWindowCanUseKeepTheValueInUse()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    StoreFullSetWith(name, stored.size() == 8 ? REG_BINARY : REG_DWORD, stored);

    auto form = Start();
    QCOMPARE(FErrors, QStringList());
    QCOMPARE(Loaded(*form), AllWith(name, shown));
}

void TSettingsMainTest::windowOffEveryScreenComesBackCentred_data()
{
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<bool>("centred");

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QTest::newRow("beyond the right edge") << screen.right() + 1 << 100 << true;
    QTest::newRow("below the bottom") << 100 << screen.bottom() + 1 << true;
    QTest::newRow("left of the screen by its width") << screen.left() - 320 << 100 << true;
    QTest::newRow("above the screen by its height") << 100 << screen.top() - 180 << true;
    QTest::newRow("ends of the range") << INT_MAX << INT_MIN << true;
    QTest::newRow("one column still on the screen") << screen.left() - 319 << 100 << false;
    QTest::newRow("one row still on the screen") << 100 << screen.bottom() << false;
    QTest::newRow("8 pixels beyond the left edge") << screen.left() - 8 << 100 << false;
}

void TSettingsMainTest::windowOffEveryScreenComesBackCentred()
{
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(bool, centred);
    QVector<TStored> values = FullSet();
    values[1].Data = Dword(left);
    values[2].Data = Dword(top);
    Store(values);

    auto form = Start();
    form->Show();
    const QPoint expected = centred ? CentreFor({320, 180}) : QPoint(left, top);
    QCOMPARE(Outer(*form), QRect(expected, QSize(320, 180)));
    QCOMPARE(FErrors, QStringList());
}

// A store that may be read but not written: the settings come in, the end of the run changes
// nothing, and nobody is told.
void TSettingsMainTest::readOnlyKeyLoadsAndIsNeverWritten()
{
    Store(FullSet());
    const QByteArray path = QByteArray::fromStdString(RegStorePath());
    QFile file(QString::fromLocal8Bit(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    QCOMPARE(chmod(path.constData(), 0400), 0);
    QCOMPARE(chmod(QFile::encodeName(FConfig->filePath("plouzavel")).constData(), 0500), 0);

    auto form = Start();
    QCOMPARE(Loaded(*form), AllNames);
    form->SetBounds(10, 20, 200, 120);
    EyesOf(*form).SetPupil(clBlue);
    form->BeforeDestruction();

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QCOMPARE(FErrors, QStringList());
    QCOMPARE(RegOpenKeyCount(), std::size_t(0));
}

// A store holding a whole user's registry export: 200,000 values under another key before the
// program's, which holds only the window's place. The window comes up there, and the end of
// the run adds the eleven values and keeps all the others.
void TSettingsMainTest::largeStoreLoadsWhereStoredAndKeepsEveryOtherValue()
{
    constexpr int Count = 200000;
    const QByteArray text = LargeStoreText(Count);
    const QString path = QString::fromStdString(RegStorePath());
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    auto form = Start();
    form->Show();
    QCOMPARE(Outer(*form).topLeft(), QPoint(300, 200));
    form->BeforeDestruction();
    QCOMPARE(FErrors, QStringList());
    QCOMPARE(Saved().size(), 11);

    QVERIFY(file.open(QIODevice::ReadOnly));
    const TRegParseResult saved = RegParseText(file.readAll().toStdString());
    QVERIFY(saved.Complete());
    const auto other = saved.Hive.FindKey("Software\\Other");
    QVERIFY(other);
    QCOMPARE(saved.Hive.Keys()[*other].Values.size(), std::size_t(Count));
    QVERIFY(!QFile::exists(path + ".bad"));
}

// A user who had a bad file ten times: the copies stay ten (the oldest goes), and the save that
// replaces the value that stopped loading goes through, so that the next start loads cleanly.
void TSettingsMainTest::tenCopiesKeptAlreadyStillLetTheBadValueBeReplaced()
{
    StoreFullSetWith(vnThickPct, REG_BINARY, QByteArray::fromHex("000000000000e03f"));
    const QString path = QString::fromStdString(RegStorePath());
    QFile stored(path);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray asStored = stored.readAll();
    stored.close();
    const auto copyName = [&path](int i) {
        return path + ".bad" + (i == 0 ? QString() : "." + QString::number(i));
    };
    for (int i = 0; i < 10; ++i) {
        QFile copy(copyName(i));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write("copy " + QByteArray::number(i));
    }

    auto form = Start();
    QCOMPARE(FErrors, QStringList{"Thick % must be 0.3 or less."});
    form->Show();
    form->BeforeDestruction();
    QCOMPARE(FErrors, QStringList{"Thick % must be 0.3 or less."});
    QCOMPARE(Saved().size(), 11);
    QFile newest(copyName(9));
    QVERIFY(newest.open(QIODevice::ReadOnly));
    QCOMPARE(newest.readAll(), asStored);
    QFile oldest(copyName(0));
    QVERIFY(oldest.open(QIODevice::ReadOnly));
    QCOMPARE(oldest.readAll(), QByteArray("copy 1"));
    QVERIFY(!QFile::exists(copyName(10)));

    const QStringList inUse = Loaded(*form);
    form.reset();
    FErrors.clear();
    auto again = Start();
    QCOMPARE(FErrors, QStringList());
    again->Show();
    QCOMPARE(Loaded(*again), inUse);
}

// A save the store refuses shows the store's message alone in the box (no full stop is added
// after its closing quote, which sorts before "."); the file and the system's reason go to
// standard error, in the line an end nobody watches gives.
void TSettingsMainTest::failedSaveShowsTheMessageAndSaysWhyOnStderr()
{
    Store(FullSet());
    const QString lockFile = QString::fromStdString(RegStorePath()) + ".lock";
    const int lockFd = open(QFile::encodeName(lockFile).constData(), O_RDONLY | O_CREAT, 0600);
    QVERIFY(lockFd >= 0);
    const auto release = qScopeGuard([lockFd] {
        close(lockFd);
        RegSetWriteLockWait(std::chrono::seconds(5));
    });
    QCOMPARE(flock(lockFd, LOCK_EX), 0);
    RegSetWriteLockWait(std::chrono::milliseconds(100));

    auto form = Start();
    TStderrCapture errors;
    form->BeforeDestruction();
    QCOMPARE(FErrors, QStringList{"Failed to set data for 'ShowCaption'"});
    QCOMPARE(QString::fromLocal8Bit(errors.Text()),
             "plouzavel: " + lockFile
                 + ": Failed to set data for 'ShowCaption': another process holds this lock "
                   "(waited 100 ms)\n");
    QCOMPARE(RegOpenKeyCount(), std::size_t(0));
}

QTEST_MAIN(TSettingsMainTest)
#include "tst_settings_main.moc"
