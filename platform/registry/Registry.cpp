/*
 * Keeps one registry handle and its path in step while moving from key to key. Both open methods
 * flush the current key, resolve the path against it or the root, and open the new key before
 * ChangeKey releases the old one, so a failed open leaves the current key usable.
 */
#include "Registry.h"

namespace {

// Splits off the leading backslash of an absolute path; true when there was one.
bool TakeAbsolute(QString& path)
{
    if (!path.startsWith(u'\\'))
        return false;
    path.remove(0, 1);
    return true;
}

// "Software" and "Marrowby" give "Software\Marrowby"; an empty side adds no separator.
QString JoinPath(const QString& base, const QString& sub)
{
    if (base.isEmpty() || sub.isEmpty())
        return base.isEmpty() ? sub : base;
    return base + u'\\' + sub;
}

} // namespace

TRegistry::~TRegistry()
{
    CloseKey();
}

void TRegistry::SetRootKey(HKEY value)
{
    if (FRootKey == value)
        return;
    // The open key and its path belong to the old root, so they go first.
    CloseKey();
    FRootKey = value;
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    if (!WriteOut())
        return false;
    QString path = key;
    const bool relative = !TakeAbsolute(path);
    const HKEY base = relative && FCurrentKey != HKEY{} ? FCurrentKey : FRootKey;
    const QByteArray subKey = path.toUtf8();
    HKEY opened{};
    LONG result;
    // An empty path names the base key itself, which leaves nothing to create.
    if (canCreate && !path.isEmpty()) {
        DWORD disposition = 0;
        result = RegCreateKeyExA(base, subKey.constData(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 FAccess, nullptr, &opened, &disposition);
    } else {
        result = RegOpenKeyExA(base, subKey.constData(), 0, FAccess, &opened);
    }
    if (result != ERROR_SUCCESS)
        return false;
    // JoinPath returns its own string before ChangeKey runs, so CloseKey clearing FCurrentPath
    // cannot disturb it.
    ChangeKey(opened, relative ? JoinPath(FCurrentPath, path) : path);
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& key)
{
    if (!WriteOut())
        return false;
    QString path = key;
    const bool relative = !TakeAbsolute(path);
    const HKEY base = relative && FCurrentKey != HKEY{} ? FCurrentKey : FRootKey;
    HKEY opened{};
    // Asks for KEY_READ whatever FAccess holds.
    if (RegOpenKeyExA(base, path.toUtf8().constData(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    ChangeKey(opened, relative ? JoinPath(FCurrentPath, path) : path);
    return true;
}

bool TRegistry::WriteOut()
{
    return FCurrentKey == HKEY{} || RegWriteOutKey(FCurrentKey) == ERROR_SUCCESS;
}

bool TRegistry::CloseKey()
{
    if (FCurrentKey == HKEY{})
        return true;
    const LONG result = RegCloseKey(FCurrentKey);
    // Cleared even after a failure, so the destructor cannot close the handle twice.
    FCurrentKey = HKEY{};
    FCurrentPath.clear();
    return result == ERROR_SUCCESS;
}

void TRegistry::ChangeKey(HKEY key, const QString& path)
{
    CloseKey();
    FCurrentKey = key;
    FCurrentPath = path;
}
