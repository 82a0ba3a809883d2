#include "RegStore.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_set>

// Runs after the new content is flushed and before it replaces the file. It does nothing; a
// test links a strong definition of its own to stop a writer at that moment.
extern "C" __attribute__((weak)) void RegStoreBeforeReplace() {}

namespace {

constexpr const char* StoreFolderName = "plouzavel";
constexpr const char* StoreFileName = "user.reg";
constexpr const char* LockFileName = "user.reg.lock";
constexpr int BadCopyNames = 10;
// Another copy holds the lock only while it writes a small file; waiting longer than this means
// it hangs, and a write that fails is better than a program that hangs with it.
constexpr auto LockWaitLimit = std::chrono::seconds(5);
constexpr auto LockRetryPause = std::chrono::milliseconds(10);
// Files are read and copied in pieces of this size.
constexpr std::size_t ChunkBytes = 64 * 1024;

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

// The file that a write replaces: the target of a symbolic link, so that a settings file kept
// elsewhere and linked into place stays linked.
std::string WriteTarget(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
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
    return fd.Valid() && (fsync(fd.Get()) == 0 || errno == EINVAL);
}

// Creates the folder and its missing parents, 0700 each, as the XDG base directory rules ask.
bool MakeFolders(const std::string& folder)
{
    struct stat st;
    if (stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (errno != ENOENT)
        return false;
    const std::string parent = Folder(folder);
    if (parent == folder || !MakeFolders(parent))
        return false;
    if (mkdir(folder.c_str(), 0700) != 0)
        return errno == EEXIST;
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

// At most RegMaxFileBytes + 1 bytes, enough for the reader to see that there is more. The
// file's size is only a first guess: it may grow while it is read.
bool ReadBounded(int fd, std::size_t sizeGuess, std::string& text)
{
    const std::size_t limit = RegMaxFileBytes + 1;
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
    if (!fd.Valid()) {
        if (errno == ENOENT)
            return TRegStoreResult::Missing;
        return errno == EACCES || errno == EPERM ? TRegStoreResult::Denied
                                                 : TRegStoreResult::Failed;
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0)
        return TRegStoreResult::Failed;
    if (!S_ISREG(st.st_mode)) {
        ReportOnce(path, "not a regular file; it is left alone and nothing is stored");
        return TRegStoreResult::Failed;
    }
    std::string text;
    if (!ReadBounded(fd.Get(), std::size_t(st.st_size), text))
        return TRegStoreResult::Failed;
    parsed = RegParseText(text);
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
        // flock needs no write access, so a lock file made by someone else still serves.
        FFd.Reset(
            open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
        if (!FFd.Valid())
            return false;
        const auto deadline = std::chrono::steady_clock::now() + LockWaitLimit;
        for (;;) {
            if (flock(FFd.Get(), LOCK_EX | LOCK_NB) == 0) {
                FHeld = true;
                return true;
            }
            if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
                return true;
            if ((errno != EWOULDBLOCK && errno != EINTR)
                || std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(LockRetryPause);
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

// Keeps the file as it is under the first free name of user.reg.bad, user.reg.bad.1 ... .9:
// a second name for the same file where the file system allows it, otherwise a copy.
bool KeepOriginal(const std::string& target, int originalFd)
{
    for (int i = 0; i < BadCopyNames; ++i) {
        const std::string name = target + ".bad" + (i == 0 ? "" : "." + std::to_string(i));
        bool kept = link(target.c_str(), name.c_str()) == 0;
        if (!kept && errno != EEXIST) {
            TFd copy(open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!copy.Valid() && errno != EEXIST)
                return false;
            if (copy.Valid()) {
                if (!CopyFile(originalFd, copy.Get()) || !copy.Close()) {
                    unlink(name.c_str());
                    return false;
                }
                kept = true;
            }
        }
        if (kept) {
            std::fprintf(stderr, "%s: %s: kept as %s before writing it again\n",
                         program_invocation_short_name, target.c_str(), name.c_str());
            return SyncFolder(Folder(target));
        }
    }
    return false;
}

// Writes text to a new file beside target, flushes it and renames it over target.
bool ReplaceFile(const std::string& target, const std::string& text, TRegFileStamp& stamp)
{
    const std::string folder = Folder(target);
    std::string temp = folder + "/" + TempPrefix(target) + "XXXXXX";
    TFd fd(mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
    if (!fd.Valid())
        return false;
    struct stat st;
    const bool flushed = WriteAll(fd.Get(), text.data(), text.size()) && fsync(fd.Get()) == 0
        && fstat(fd.Get(), &st) == 0;
    if (!fd.Close() || !flushed) {
        unlink(temp.c_str());
        return false;
    }
    RegStoreBeforeReplace();
    if (rename(temp.c_str(), target.c_str()) != 0) {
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

TRegFileStamp RegStoreStamp(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? StampOf(st) : TRegFileStamp();
}

TRegStoreResult RegReadStore(const std::string& path, TRegHive& hive, TRegFileStamp& stamp)
{
    TFd fd;
    TRegParseResult parsed;
    const TRegStoreResult result = ReadFile(path, fd, parsed, stamp);
    hive = std::move(parsed.Hive);
    return result;
}

bool RegStoreWritable(const std::string& path)
{
    const std::string target = WriteTarget(path);
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) || !Permits(target, W_OK, 0222))
            return false;
    } else if (errno != ENOENT) {
        return false;
    }
    // The folders that must take new entries (temporary file, lock file), or, where they are
    // still missing, the nearest folder that exists, in which they would be made.
    for (std::string folder : {Folder(target), Folder(path)}) {
        while (stat(folder.c_str(), &st) != 0) {
            if (errno != ENOENT || folder == "/")
                return false;
            folder = Folder(folder);
        }
        if (!S_ISDIR(st.st_mode) || !Permits(folder, W_OK | X_OK, 0222))
            return false;
    }
    return true;
}

TRegStoreResult RegUpdateStore(const std::string& path,
                               const std::function<TRegChange(TRegHive&)>& change,
                               TRegHive& hive, TRegFileStamp& stamp)
{
    if (path.empty() || !RegStoreWritable(path))
        return TRegStoreResult::Denied;
    const std::string folder = Folder(path);
    if (!MakeFolders(folder))
        return TRegStoreResult::Failed;
    TStoreLock lock;
    if (!lock.Acquire(folder + "/" + LockFileName))
        return TRegStoreResult::Failed;

    const std::string target = WriteTarget(path);
    if (target != path && !MakeFolders(Folder(target)))
        return TRegStoreResult::Failed;
    TFd original;
    TRegParseResult current;
    TRegFileStamp written;
    const TRegStoreResult read = ReadFile(target, original, current, written);
    if (read != TRegStoreResult::Ok && read != TRegStoreResult::Missing)
        return read;

    switch (change(current.Hive)) {
    case TRegChange::Refused:
        return TRegStoreResult::Failed;
    case TRegChange::Unchanged:
        hive = std::move(current.Hive);
        stamp = written;
        return TRegStoreResult::Ok;
    case TRegChange::Write:
        break;
    }
    const auto text = RegFormatText(current.Hive);
    if (!text)
        return TRegStoreResult::Failed;
    if (read == TRegStoreResult::Ok && !current.Complete() && !KeepOriginal(target, original.Get()))
        return TRegStoreResult::Failed;
    if (lock.Held())
        RemoveStaleTemps(target);
    if (!ReplaceFile(target, *text, written))
        return TRegStoreResult::Failed;
    hive = std::move(current.Hive);
    stamp = written;
    return TRegStoreResult::Ok;
}
