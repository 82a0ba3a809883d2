#include "RegStore.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

// Runs after the new content is flushed and before it replaces the file. It does nothing; a
// test links a strong definition of its own to stop a writer at that moment.
extern "C" __attribute__((weak)) void RegStoreBeforeReplace() {}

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
// Files are read and copied in pieces of this size.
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

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() { Close(); }
    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    void Reset(int fd)
    {
        Close();
        FFd = fd;
    }
    bool Close()
    {
        const int fd = FFd;
        FFd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int FFd;
};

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
// gives a link, on which the write then fails.
std::string WriteTarget(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char link[PATH_MAX];
        const ssize_t size = readlink(current.c_str(), link, sizeof link);
        if (size <= 0 || std::size_t(size) == sizeof link)
            return current;
        const std::string target(link, std::size_t(size));
        current = target.front() == '/' ? target : Folder(current) + "/" + target;
    }
    return current;
}

bool IsLink(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TRegFileStamp StampOf(const struct stat& st)
{
    TRegFileStamp stamp;
    stamp.Exists = true;
    stamp.Device = st.st_dev;
    stamp.Inode = st.st_ino;
    stamp.Size = uint64_t(st.st_size);
    stamp.ModifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

bool Permits(const std::string& path, int mode, mode_t anyOfBits)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & anyOfBits) != 0
        && faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

bool SyncFolder(const std::string& folder)
{
    TFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Some file systems cannot flush a folder; their entries are as durable as they get.
    return (fd.Valid() && (fsync(fd.Get()) == 0 || errno == EINVAL)) || Fail(folder);
}

// Creates the folder and its missing parents, 0700 each, as the XDG base directory rules ask.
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

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

// At most the bound + 1 bytes, enough for the reader to see that there is more. The file's
// size is only a first guess: it may grow while it is read.
bool ReadBounded(int fd, std::size_t sizeGuess, std::string& text)
{
    const std::size_t limit = MaxFileBytes + 1;
    text.resize(std::min(std::max(sizeGuess + 1, ChunkBytes), limit));
    std::size_t filled = 0;
    for (;;) {
        if (filled == text.size()) {
            if (filled == limit)
                break;
            text.resize(std::min(2 * filled, limit));
        }
        const ssize_t got = read(fd, text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        filled += std::size_t(got);
    }
    text.resize(filled);
    return true;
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

// Opens and reads the file; fd stays open for a copy of the original.
TRegStoreResult ReadFile(const std::string& path, TFd& fd, TRegParseResult& parsed,
                         TRegFileStamp& stamp)
{
    parsed = TRegParseResult();
    stamp = TRegFileStamp();
    // O_NONBLOCK: a pipe or a device put in the file's place must not hang the program.
    fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    const auto failed = [&path](TRegStoreResult result, const std::string& reason = {}) {
        Fail(path, reason);
        ReportOnce(path, "cannot be read (" + LastError.Reason
                       + "); the stored settings are not used");
        return result;
    };
    if (!fd.Valid()) {
        // A dangling link reads as a missing file: it is written through (see WriteTarget).
        if (errno == ENOENT)
            return TRegStoreResult::Missing;
        return failed(errno == EACCES || errno == EPERM ? TRegStoreResult::Denied
                                                        : TRegStoreResult::Failed);
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0)
        return failed(TRegStoreResult::Failed);
    if (!S_ISREG(st.st_mode)) {
        Fail(path, "not a regular file");
        ReportOnce(path, "not a regular file; it is left alone and nothing is stored");
        return TRegStoreResult::Failed;
    }
    std::string text;
    if (!ReadBounded(fd.Get(), std::size_t(st.st_size), text))
        return failed(TRegStoreResult::Failed);
    parsed = RegParseText(text, MaxFileBytes);
    stamp = StampOf(st);
    if (!parsed.Complete())
        ReportUnreadable(path, parsed);
    return TRegStoreResult::Ok;
}

class TStoreLock {
public:
    // False when the lock could not be had; true also where the file system has no locks, since
    // the rename still keeps the file whole.
    bool Acquire(const std::string& path)
    {
        // flock needs no write access, so a lock file made by someone else still serves. A link
        // in its place is not followed: it would make a file wherever it points.
        FFd.Reset(open(path.c_str(),
                       O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0600));
        if (!FFd.Valid())
            return Fail(path, errno == ELOOP ? "a symbolic link, which the lock file must not be"
                                             : std::string());
        const auto wait = RegLockWait();
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (flock(FFd.Get(), LOCK_EX | LOCK_NB) == 0) {
                FHeld = true;
                return true;
            }
            if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR)
                return Fail(path);
            if (std::chrono::steady_clock::now() >= deadline)
                return Fail(path, "another process holds this lock (waited "
                                + std::to_string(wait.count()) + " ms)");
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(LockRetryPause,
                                                              deadline - std::chrono::steady_clock::now()));
        }
    }
    bool Held() const { return FHeld; }

private:
    TFd FFd;
    bool FHeld = false;
};

std::string TempPrefix(const std::string& target)
{
    return "." + BaseName(target) + ".";
}

// Temporary files of writers that died before their rename. Only called under the lock, when
// no other writer can be between its temporary file and its rename.
void RemoveStaleTemps(const std::string& target)
{
    const std::string folder = Folder(target);
    const std::string prefix = TempPrefix(target);
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
            unlinkat(dirfd(dir), name.c_str(), 0);
    }
    closedir(dir);
}

bool CopyFile(int from, int to)
{
    std::string buffer(ChunkBytes, '\0');
    for (off_t offset = 0;;) {
        const ssize_t got = pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return fsync(to) == 0;
        if (!WriteAll(to, buffer.data(), std::size_t(got)))
            return false;
        offset += got;
    }
}

std::string BadCopyName(const std::string& target, int i)
{
    return target + ".bad" + (i == 0 ? "" : "." + std::to_string(i));
}

// Keeps the file as it is under the first free name of user.reg.bad, user.reg.bad.1 ... .9: a
// second name for the same file where the file system allows it, otherwise a copy. When all ten
// are taken, the oldest copy (user.reg.bad) goes and each other moves down one name, so that the
// new one takes user.reg.bad.9: the copies stay ten, and a save is never refused for them. why,
// when given, ends the message that says so.
bool KeepOriginal(const std::string& target, int originalFd, const std::string& why)
{
    int free = 0;
    struct stat st;
    while (free < BadCopyNames && lstat(BadCopyName(target, free).c_str(), &st) == 0)
        ++free;
    if (free == BadCopyNames) {
        for (int i = 1; i < BadCopyNames; ++i)
            if (rename(BadCopyName(target, i).c_str(), BadCopyName(target, i - 1).c_str()) != 0
                && errno != ENOENT)
                return Fail(BadCopyName(target, i));
        free = BadCopyNames - 1;
    }
    const std::string name = BadCopyName(target, free);
    if (link(target.c_str(), name.c_str()) != 0) {
        TFd copy(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!copy.Valid())
            return Fail(name);
        if (!CopyFile(originalFd, copy.Get()) || !copy.Close()) {
            Fail(name);
            unlink(name.c_str());
            return false;
        }
    }
    std::fprintf(stderr, "%s: %s: kept as %s before writing it again%s%s\n",
                 program_invocation_short_name, target.c_str(), name.c_str(),
                 why.empty() ? "" : ": ", why.c_str());
    return SyncFolder(Folder(target));
}

// Writes text to a new file beside target, flushes it and renames it over target. The new file
// has the old one's mode, or 0600 when there was none (mode 0).
bool ReplaceFile(const std::string& target, const std::string& text, mode_t mode,
                 TRegFileStamp& stamp)
{
    const std::string folder = Folder(target);
    std::string temp = folder + "/" + TempPrefix(target) + "XXXXXX";
    TFd fd(mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
    if (!fd.Valid())
        return Fail(folder);
    struct stat st;
    const bool flushed = (mode == 0 || fchmod(fd.Get(), mode) == 0)
        && WriteAll(fd.Get(), text.data(), text.size()) && fsync(fd.Get()) == 0
        && fstat(fd.Get(), &st) == 0;
    if (!flushed || !fd.Close()) {
        Fail(target);
        unlink(temp.c_str());
        return false;
    }
    RegStoreBeforeReplace();
    if (rename(temp.c_str(), target.c_str()) != 0) {
        Fail(target);
        unlink(temp.c_str());
        return false;
    }
    stamp = StampOf(st);
    return SyncFolder(folder);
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

std::chrono::milliseconds RegLockWait()
{
    return std::chrono::milliseconds(LockWaitMs.load());
}

TRegFileStamp RegStoreStamp(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? StampOf(st) : TRegFileStamp();
}

TRegStoreResult RegReadStore(const std::string& path, TRegHive& hive, TRegFileStamp& stamp,
                             bool* complete)
{
    TFd fd;
    TRegParseResult parsed;
    const TRegStoreResult result = ReadFile(path, fd, parsed, stamp);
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
        if (!Permits(target, W_OK, 0222))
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
        if (IsLink(folder))
            return Fail(folder, "a symbolic link to a folder that does not exist");
        if (target != path)
            return Fail(folder, "the folder of the link's target does not exist");
        if (folder == "/")
            return Fail(folder);
        folder = Folder(folder);
    }
    if (!S_ISDIR(st.st_mode))
        return Fail(folder, "not a folder");
    if (!Permits(folder, W_OK | X_OK, 0222))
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
                               TRegHive& hive, TRegFileStamp& stamp, bool complete,
                               const std::string& keepWhy)
{
    if (!RegStoreWritable(path))
        return TRegStoreResult::Denied;
    const std::string target = WriteTarget(path);
    const std::string folder = Folder(target);
    if (!MakeFolders(folder))
        return TRegStoreResult::Failed;
    // The lock belongs to the file written, so that every path that leads to it shares it.
    TStoreLock lock;
    if (!lock.Acquire(target + ".lock"))
        return TRegStoreResult::Failed;

    TFd original;
    TRegParseResult current;
    TRegFileStamp written;
    TRegStoreResult read = TRegStoreResult::Ok;
    struct stat st;
    if (stamp.Exists) {
        original.Reset(open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (original.Valid() && fstat(original.Get(), &st) == 0 && StampOf(st) == stamp) {
            current.Hive = std::move(hive);
            written = stamp;
        } else {
            original.Reset(-1);
        }
    }
    if (!original.Valid()) {
        read = ReadFile(target, original, current, written);
        if (read != TRegStoreResult::Ok && read != TRegStoreResult::Missing)
            return read;
        complete = current.Complete();
    }

    std::string refusal;
    switch (change(current.Hive, refusal)) {
    case TRegChange::Refused:
        Fail(target, refusal);
        return TRegStoreResult::Failed;
    case TRegChange::Unchanged:
        hive = std::move(current.Hive);
        stamp = written;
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
        if (fstat(original.Get(), &st) == 0)
            mode = st.st_mode & 07777;
        const bool keep = !complete || !keepWhy.empty();
        if (keep && !KeepOriginal(target, original.Get(), complete ? keepWhy : ""))
            return TRegStoreResult::Failed;
    }
    if (lock.Held())
        RemoveStaleTemps(target);
    if (!ReplaceFile(target, *text, mode, written))
        return TRegStoreResult::Failed;
    hive = std::move(current.Hive);
    stamp = written;
    return TRegStoreResult::Ok;
}
