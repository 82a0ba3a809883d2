#pragma once
// The file behind the per-user registry: where it lives, reading it, and changing it so that a
// change that returns is on the disk and two running copies never lose each other's values.
//
// A change takes an advisory lock (flock on user.reg.lock beside the file), reads the file
// afresh, applies only its own change, writes the result to a temporary file in the same
// folder, flushes it, renames it over the old file and flushes the folder. A crash at any moment
// leaves the old file or the new one. The file is created 0600 and its folders 0700.
//
// A file that cannot be read whole is read as far as possible, one message on standard error
// names it and its first unreadable line, and before it is first rewritten it is kept beside
// itself as user.reg.bad (or user.reg.bad.1 ... .9 when that name is taken; when all ten are,
// the write fails rather than lose what the user wrote).
//
// Rights: a file or folder without any write permission bit counts as read-only even for the
// superuser, whom the system would let write anyway, so that a read-only store is honoured
// everywhere; otherwise the system decides (access(2) with the effective ids).

#include "RegText.h"

#include <cstdint>
#include <functional>
#include <string>

// $XDG_CONFIG_HOME/plouzavel/user.reg; ~/.config takes the place of XDG_CONFIG_HOME when it is
// unset, empty or not an absolute path. Empty when there is no home folder either.
std::string RegStorePath();

enum class TRegStoreResult { Ok, Missing, Denied, Failed };

// What identifies one version of the file, to notice that another process replaced it.
struct TRegFileStamp {
    bool Exists = false;
    uint64_t Device = 0;
    uint64_t Inode = 0;
    uint64_t Size = 0;
    int64_t ModifiedNs = 0;

    bool operator==(const TRegFileStamp&) const = default;
};

TRegFileStamp RegStoreStamp(const std::string& path);

// Reads the file into hive. Missing when there is no file (hive then empty), Denied when it
// may not be read, Failed when it is not a regular file or reading fails.
TRegStoreResult RegReadStore(const std::string& path, TRegHive& hive, TRegFileStamp& stamp);

// Whether a change could be written: the file, or the folder that would hold it, is writable.
bool RegStoreWritable(const std::string& path);

enum class TRegChange { Write, Unchanged, Refused };

// Applies change to the file's current content under the lock and writes the result durably.
// On Ok, hive and stamp hold what the file now holds. Refused from change gives Failed.
TRegStoreResult RegUpdateStore(const std::string& path,
                               const std::function<TRegChange(TRegHive&)>& change,
                               TRegHive& hive, TRegFileStamp& stamp);
