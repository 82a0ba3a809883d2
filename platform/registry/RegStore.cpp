#include "RegStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryFile>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

// Run after the new content is flushed and before it replaces the file, and after the file to
// read is open and its size known and before it is read. They do nothing; a test links strong
// definitions of its own to stop a writer, or to grow the file, at that moment.
extern "C" __attribute__((weak)) void RegStoreBeforeReplace() {}
extern "C" __attribute__((weak)) void RegStoreBeforeRead() {}

namespace {

constexpr const char* StoreFolderName = "plouzavel";
constexpr const char* StoreFileName = "user.reg";
constexpr int BadCopyNames = 10;
// Links followed before a chain counts as a loop, as the system counts them.
constexpr int MaxLinkHops = 40;
// Another copy holds the lock only while it writes the file (well under a second even for a
// file of 200,000 values); waiting longer than this means it hangs, and a write that fails is
// better than a program that hangs with it.
constexpr auto DefaultLockWait = std::chrono::milliseconds(5000);
constexpr auto LockRetryPause = std::chrono::milliseconds(10);
// A file kept as user.reg.bad by copying is copied in pieces of this size.
constexpr std::size_t ChunkBytes = 64 * 1024;

std::atomic<long long> LockWaitMs{DefaultLockWait.count()};
std::atomic<std::size_t> MaxFileBytes{RegMaxFileBytes};
thread_local TRegStoreError LastError;

// Records why a step failed; the system's reason is taken from errno unless one is given.
// Returns false, for the caller to return.
bool Fail(const std::string& file, const std::string& reason = {})
{
    LastError.File = file;
    LastError.Reason = reason.empty() ? std::string(std::strerror(errno)) : reason;
    return false;
}

// The same with the reason a file object holds (the system's text, as strerror gives it).
bool Fail(const std::string& file, const QFileDevice& device)
{
    return Fail(file, device.errorString().toStdString());
}

QString Decoded(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string Folder(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// The file that a write replaces: the end of a chain of symbolic links, so that a settings file
// kept elsewhere and linked into place stays linked, also when it does not exist yet. A loop
// gives a link, on which the write then fails. Not QFileInfo::symLinkTarget: it takes out ".."
// by text, which names another file when the link's folder is itself reached through a link.
std::string WriteTarget(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < MaxLinkHops && QFileInfo(Decoded(current)).isSymLink(); ++hop) {
        char link[PATH_MAX];
        const ssize_t size = readlink(current.c_str(), link, sizeof link);
        if (size <= 0 || std::size_t(size) == sizeof link)
            break;
        const std::string target(link, std::size_t(size));
        current = target.front() == '/' ? target : Folder(current) + "/" + target;
    }
    return current;
}

// Rights by the permission bits and by the system: see RegStore.h.
bool Permits(const std::string& path, int mode)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) != 0
        && faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

bool SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Some file systems cannot flush a folder; their entries are as durable as they get.
    const bool synced = fd >= 0 && (fsync(fd) == 0 || errno == EINVAL);
    if (!synced)
        Fail(folder);
    if (fd >= 0)
        close(fd);
    return synced;
}

// Creates the folder and its missing parents, 0700 each, as the XDG base directory rules ask,
// and flushes each parent. Not QDir::mkpath: it makes them 0777 less the umask.
bool MakeFolders(const std::string& folder)
{
    struct stat st;
    if (stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) || Fail(folder, "not a folder");
    if (errno != ENOENT)
        return Fail(folder);
    const std::string parent = Folder(folder);
    if (parent == folder || !MakeFolders(parent))
        return false;
    // Another copy may have made it meanwhile.
    if (mkdir(folder.c_str(), 0700) != 0)
        return errno == EEXIST || Fail(folder);
    return SyncFolder(parent);
}

// Each file's trouble is told once per run, however often the file is read.
void ReportOnce(const std::string& path, const std::string& message)
{
    static std::mutex mutex;
    static std::unordered_set<std::string> reported;
    const std::lock_guard<std::mutex> guard(mutex);
    if (reported.insert(path).second)
        std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, path.c_str(),
                     message.c_str());
}

void ReportUnreadable(const std::string& path, const TRegParseResult& parsed)
{
    std::string message = "line " + std::to_string(parsed.BadLine) + " could not be read ("
        + parsed.BadReason + ")";
    if (parsed.BadLines == 2)
        message += ", nor could 1 more line";
    else if (parsed.BadLines > 2)
        message += ", nor could " + std::to_string(parsed.BadLines - 1) + " more lines";
    message += "; the rest is used, and the file as it is will be kept beside it as "
        + BaseName(path) + ".bad before it is next written";
    ReportOnce(path, message);
}

// Opens and reads the file; file stays open for a copy of the original.
TRegStoreResult ReadFile(const std::string& path, QFile& file, TRegParseResult& parsed)
{
    parsed = TRegParseResult();
    const auto failed = [&path](TRegStoreResult result, const std::string& reason = {}) {
        Fail(path, reason);
        ReportOnce(path, "cannot be read (" + LastError.Reason
                       + "); the stored settings are not used");
        return result;
    };
    // Not QFile::open by name: O_NONBLOCK, so that a pipe or a device put in the file's place
    // cannot hang the program.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A dangling link reads as a missing file: it is written through (see WriteTarget).
        if (errno == ENOENT)
            return TRegStoreResult::Missing;
        return failed(errno == EACCES || errno == EPERM ? TRegStoreResult::Denied
                                                        : TRegStoreResult::Failed);
    }
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return failed(TRegStoreResult::Failed);
    if (!S_ISREG(st.st_mode)) {
        Fail(path, "not a regular file");
        ReportOnce(path, "not a regular file; it is left alone and nothing is stored");
        return TRegStoreResult::Failed;
    }
    RegStoreBeforeRead();
    // To its end, which may lie beyond the size just learnt when the file grows meanwhile (read
    // short, its tail would be taken for a cut line), but no more than one byte beyond the
    // bound, for the parser to see that there is more.
    const std::size_t bound = MaxFileBytes;
    const std::size_t limit = bound + 1;
    QByteArray text;
    text.reserve(qsizetype(std::min(std::size_t(st.st_size), bound) + 1));
    while (std::size_t(text.size()) < limit) {
        // The room made for the size learnt, which takes the last read (the one that finds the
        // end) as well; more only when the file has grown.
        if (text.size() == text.capacity())
            text.reserve(qsizetype(std::min(limit, std::size_t(text.size()) * 2 + ChunkBytes)));
        const qsizetype had = text.size();
        const qint64 want = qint64(std::min(limit, std::size_t(text.capacity()))) - had;
        text.resize(had + qsizetype(want));
        const qint64 got = file.read(text.data() + had, want);
        if (got < 0)
            return failed(TRegStoreResult::Failed, file.errorString().toStdString());
        text.resize(had + qsizetype(got));
        if (got == 0)
            break;
    }
    parsed = RegParseText(std::string_view(text.constData(), std::size_t(text.size())), bound);
    if (!parsed.Complete())
        ReportUnreadable(path, parsed);
    return TRegStoreResult::Ok;
}

// Not QLockFile: it gives no system reason for a failure (only "failed", "permission",
// "unknown"), and takes a folder or a dangling link in the lock file's place for another
// process's lock, waiting out the whole wait.
class TStoreLock {
public:
    TStoreLock() = default;
    TStoreLock(const TStoreLock&) = delete;
    TStoreLock& operator=(const TStoreLock&) = delete;
    ~TStoreLock()
    {
        if (FFd >= 0)
            close(FFd);
    }

    // False when the lock could not be had; true also where the file system has no locks, since
    // the rename still keeps the file whole.
    bool Acquire(const std::string& path)
    {
        // flock needs no write access, so a lock file made by someone else still serves. A link
        // in its place is not followed: it would make a file wherever it points.
        FFd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW,
                   0600);
        if (FFd < 0)
            return Fail(path, errno == ELOOP ? "a symbolic link, which the lock file must not be"
                                             : std::string());
        const auto wait = std::chrono::milliseconds(LockWaitMs.load());
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (flock(FFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return Fail(path);
            if (std::chrono::steady_clock::now() >= deadline)
                return Fail(path, "another process holds this lock (waited "
                                + std::to_string(wait.count()) + " ms)");
            std::this_thread::sleep_for(LockRetryPause);
        }
        FHeld = true;
        return true;
    }
    bool Held() const { return FHeld; }

private:
    int FFd = -1;
    bool FHeld = false;
};

// The temporary files of a write are hidden and named after the file: .user.reg.XXXXXX.
std::string TempPrefix(const std::string& target)
{
    return "." + BaseName(target) + ".";
}

// Temporary files of writers that died before their rename. Only called under the lock, when
// no other writer can be between its temporary file and its rename.
void RemoveStaleTemps(const std::string& target)
{
    QDir folder(Decoded(Folder(target)));
    const QString prefix = Decoded(TempPrefix(target));
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.size() == prefix.size() + 6 && name.startsWith(prefix))
            folder.remove(name);
}

std::string BadCopyName(const std::string& target, int i)
{
    return target + ".bad" + (i == 0 ? "" : "." + std::to_string(i));
}

// A copy of the open original under name, flushed; made 0600, never over an existing file.
bool CopyOriginal(QFile& original, const std::string& name)
{
    QFile copy(Decoded(name));
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return Fail(name, copy);
    bool copied = original.seek(0);
    while (copied && !original.atEnd()) {
        const QByteArray chunk = original.read(qint64(ChunkBytes));
        copied = original.error() == QFileDevice::NoError && copy.write(chunk) == chunk.size();
    }
    copied = copied && copy.flush() && fsync(copy.handle()) == 0;
    if (!copied) {
        if (copy.error() != QFileDevice::NoError)
            Fail(name, copy);
        else if (original.error() != QFileDevice::NoError)
            Fail(name, original);
        else
            Fail(name);
        copy.remove();
    }
    return copied;
}

// A name for a kept copy while it is being made: hidden, and made as a write's temporary files
// are, so that one left by a writer killed meanwhile is removed as theirs are.
std::string CopyTempName(const std::string& target)
{
    static constexpr char Letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = Folder(target) + "/" + TempPrefix(target);
    for (int i = 0; i < 6; ++i)
        name += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters - 1))];
    return name;
}

// The file as it is under a new temporary name: a second name for it where the file system
// allows it, otherwise a copy.
bool MakeKeptCopy(const std::string& target, QFile& original, std::string& made)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = CopyTempName(target);
        if (link(target.c_str(), made.c_str()) == 0)
            return true;
        if (errno != EEXIST)
            return CopyOriginal(original, made);
    }
    return Fail(Folder(target), "no free name for a temporary file");
}

// Keeps the file as it is beside itself. The kept copies are in age order by name:
// user.reg.bad the oldest, then user.reg.bad.1 ... .9. A new copy takes the name after the
// newest, never a free name below it, so that a gap (a copy the user removed) leaves the order
// as it was. Once .bad.9 is taken, the copies above the lowest gap move down one name to close
// it, or with no gap the oldest goes and all the others move down; the new copy is then .bad.9.
// The new copy is made first, so that a failure to make it changes no kept copy; the copies
// never refuse the save room. why, when given, ends the message that says so.
bool KeepOriginal(const std::string& target, QFile& original, const std::string& why)
{
    std::string made;
    if (!MakeKeptCopy(target, original, made))
        return false;
    const auto failed = [&made](const std::string& file) {
        Fail(file);
        unlink(made.c_str());
        return false;
    };
    int newest = -1;
    int gap = -1;
    struct stat st;
    for (int i = 0; i < BadCopyNames; ++i) {
        if (lstat(BadCopyName(target, i).c_str(), &st) == 0)
            newest = i;
        else if (gap < 0)
            gap = i;
    }
    int next = newest + 1;
    if (next == BadCopyNames) {
        // With no gap, the first rename takes the oldest copy's name, and so drops it.
        for (int i = std::max(gap, 0) + 1; i < BadCopyNames; ++i)
            if (rename(BadCopyName(target, i).c_str(), BadCopyName(target, i - 1).c_str()) != 0
                && errno != ENOENT)
                return failed(BadCopyName(target, i));
        next = BadCopyNames - 1;
    }
    const std::string name = BadCopyName(target, next);
    if (rename(made.c_str(), name.c_str()) != 0)
        return failed(name);
    std::fprintf(stderr, "%s: %s: kept as %s before writing it again%s%s\n",
                 program_invocation_short_name, target.c_str(), name.c_str(),
                 why.empty() ? "" : ": ", why.c_str());
    return SyncFolder(Folder(target));
}

// Writes text to a new file beside target, flushes it and renames it over target, then flushes
// the folder. The new file has the old one's mode, or 0600 when there was none (mode 0).
// QTemporaryFile makes the new file unnamed where the file system can (a killed writer then
// leaves nothing), else as .user.reg.XXXXXX. Not QSaveFile: its fallback name user.reg.XXXXXX
// could not be told from a user's user.reg.backup when a killed writer's file is removed.
bool ReplaceFile(const std::string& target, const std::string& text, mode_t mode)
{
    QTemporaryFile temp(Decoded(Folder(target) + "/" + TempPrefix(target) + "XXXXXX"));  // 0600
    if (!temp.open())
        return Fail(Folder(target), temp);
    const bool flushed = (mode == 0 || fchmod(temp.handle(), mode) == 0)
        && temp.write(text.data(), qint64(text.size())) == qint64(text.size()) && temp.flush()
        && fsync(temp.handle()) == 0;
    if (!flushed)
        return temp.error() != QFileDevice::NoError ? Fail(target, temp) : Fail(target);
    RegStoreBeforeReplace();
    if (rename(QFile::encodeName(temp.fileName()).constData(), target.c_str()) != 0)
        return Fail(target);
    temp.setAutoRemove(false);
    return SyncFolder(Folder(target));
}

} // namespace

std::string RegStorePath()
{
    std::string base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home && home[0] == '/') {
            base = home;
        } else if (const passwd* user = getpwuid(geteuid()); user && user->pw_dir
                   && user->pw_dir[0] == '/') {
            base = user->pw_dir;
        } else {
            return {};
        }
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        base += "/.config";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base != "/")
        base += '/';
    return base + StoreFolderName + "/" + StoreFileName;
}

TRegStoreError RegStoreLastError()
{
    return LastError;
}

void RegSetLockWait(std::chrono::milliseconds wait)
{
    LockWaitMs = std::max<long long>(0, wait.count());
}

void RegSetMaxFileBytes(std::size_t bytes)
{
    MaxFileBytes = bytes;
}

TRegStoreResult RegReadStore(const std::string& path, TRegHive& hive, bool* complete)
{
    QFile file;
    TRegParseResult parsed;
    const TRegStoreResult result = ReadFile(path, file, parsed);
    hive = std::move(parsed.Hive);
    if (complete)
        *complete = parsed.Complete();
    return result;
}

bool RegStoreWritable(const std::string& path)
{
    if (path.empty())
        return Fail({}, "there is no home folder to keep the settings in");
    const std::string target = WriteTarget(path);
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return Fail(target, "not a regular file");
        if (!Permits(target, W_OK))
            return Fail(target, "the file is read-only");
    } else if (errno != ENOENT) {
        return Fail(target);
    }
    // The folder that must take new entries (temporary file, lock file); for a file of our own,
    // where it is still missing, the nearest folder that exists, in which it would be made. A
    // link's target folder must exist: folders are not made at the end of someone's link.
    std::string folder = Folder(target);
    while (stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return Fail(folder);
        if (QFileInfo(Decoded(folder)).isSymLink())
            return Fail(folder, "a symbolic link to a folder that does not exist");
        if (target != path)
            return Fail(folder, "the folder of the link's target does not exist");
        if (folder == "/")
            return Fail(folder);
        folder = Folder(folder);
    }
    if (!S_ISDIR(st.st_mode))
        return Fail(folder, "not a folder");
    if (!Permits(folder, W_OK | X_OK))
        return Fail(folder, "the folder is read-only");
    return true;
}

void RegReportNotWritable(const std::string& path)
{
    const TRegStoreError error = LastError;
    ReportOnce(path, "cannot be written (" + (error.File.empty() || error.File == path
                                                  ? error.Reason
                                                  : error.File + ": " + error.Reason)
                         + "); changes are not stored");
}

TRegStoreResult RegUpdateStore(const std::string& path,
                               const std::function<TRegChange(TRegHive&, std::string&)>& change,
                               const std::string& keepWhy)
{
    if (!RegStoreWritable(path))
        return TRegStoreResult::Denied;
    const std::string target = WriteTarget(path);
    if (!MakeFolders(Folder(target)))
        return TRegStoreResult::Failed;
    // The lock belongs to the file written, so that every path that leads to it shares it.
    TStoreLock lock;
    if (!lock.Acquire(target + ".lock"))
        return TRegStoreResult::Failed;

    // The file as it is now, which another copy may have changed since it was opened.
    QFile original;
    TRegParseResult current;
    const TRegStoreResult read = ReadFile(target, original, current);
    if (read != TRegStoreResult::Ok && read != TRegStoreResult::Missing)
        return read;
    std::string refusal;
    switch (change(current.Hive, refusal)) {
    case TRegChange::Refused:
        Fail(target, refusal);
        return TRegStoreResult::Failed;
    case TRegChange::Unchanged:
        return TRegStoreResult::Ok;
    case TRegChange::Write:
        break;
    }
    const auto text = RegFormatText(current.Hive, MaxFileBytes);
    if (!text) {
        Fail(target, "the file would be larger than " + RegSizeText(MaxFileBytes));
        return TRegStoreResult::Failed;
    }
    mode_t mode = 0;
    if (read == TRegStoreResult::Ok) {
        struct stat st;
        if (fstat(original.handle(), &st) == 0)
            mode = st.st_mode & 07777;
        const bool complete = current.Complete();
        if ((!complete || !keepWhy.empty())
            && !KeepOriginal(target, original, complete ? keepWhy : ""))
            return TRegStoreResult::Failed;
    }
    if (lock.Held())
        RemoveStaleTemps(target);
    return ReplaceFile(target, *text, mode) ? TRegStoreResult::Ok : TRegStoreResult::Failed;
}
