#pragma once
// The file behind the per-user registry: where it lives, reading it, and changing it so that a
// change that returns is on the disk and two running copies never lose each other's values.
//
// A change takes an advisory lock (flock on user.reg.lock beside the file), reads the file
// afresh, applies only its own change, writes the result to a temporary file in the same
// folder, flushes it, renames it over the old file and flushes the folder. A crash at any moment
// leaves the old file or the new one. The file is created 0600 and its folders 0700; a file
// that is replaced keeps its mode.
//
// A user.reg that is a symbolic link (a dotfile manager's) stays one: the file written is the
// end of the chain of links, and its lock and temporary files lie beside it, named after it, so
// that two settings folders linking one file share one lock. A dangling link's target is written
// when its folder exists. The lock file is never opened through a link.
//
// A file that cannot be read whole is read as far as possible, one message on standard error
// names it and its first unreadable line, and before it is first rewritten it is kept beside
// itself as user.reg.bad, or under the name after the newest copy kept already (user.reg.bad.1
// ... .9), so that the names run from the oldest copy to the newest. Once .bad.9 is taken the
// copies move down one name, closing a gap or else dropping the oldest, and the new copy is
// .bad.9; it is made before any copy moves.
//
// A file that cannot be read, and a store that cannot be written, is told once on standard
// error; the registry functions then act as for a missing file or a read-only key.
//
// Rights: a file or folder without any write permission bit counts as read-only even for the
// superuser, whom the system would let write anyway, so that a read-only store is honoured
// everywhere; otherwise the system decides (access(2) with the effective ids).

#include "RegText.h"

#include <chrono>
#include <functional>
#include <string>

// $XDG_CONFIG_HOME/plouzavel/user.reg; ~/.config takes the place of XDG_CONFIG_HOME when it is
// unset, empty or not an absolute path. Empty when there is no home folder either.
std::string RegStorePath();

enum class TRegStoreResult { Ok, Missing, Denied, Failed };

// Why the last call of this thread that gave Denied or Failed did so: the file concerned and the
// system's reason (strerror's text) or the store's own ("... is held by another process").
struct TRegStoreError {
    std::string File;
    std::string Reason;
};
TRegStoreError RegStoreLastError();

// How long a change waits for the lock that another writer holds before it fails; 5 s unless
// set. A program that must end promptly sets a shorter wait first.
void RegSetLockWait(std::chrono::milliseconds wait);

// The largest file read or written, RegMaxFileBytes unless set: a test sets a few bytes.
void RegSetMaxFileBytes(std::size_t bytes);

// Reads the file into hive. Missing when there is no file (hive then empty), Denied when it
// may not be read, Failed when it is not a regular file or reading fails. complete, when given,
// tells whether every line could be read.
TRegStoreResult RegReadStore(const std::string& path, TRegHive& hive, bool* complete = nullptr);

// Whether a change could be written: the file, or the folder that would hold it, is writable.
// When not, the reason goes to RegStoreLastError().
bool RegStoreWritable(const std::string& path);

// Says once per run and file, on standard error, that the store cannot be written and why.
void RegReportNotWritable(const std::string& path);

enum class TRegChange { Write, Unchanged, Refused };

// Under the lock, reads the file as it is now, applies change to it and writes the result
// durably in one replacement. Refused from change gives Failed, with refusal as the reason.
// When keepWhy is not empty and the change replaces an existing file, the file is first kept
// beside itself as user.reg.bad (as an unreadable one is), and keepWhy is told on standard
// error.
TRegStoreResult RegUpdateStore(const std::string& path,
                               const std::function<TRegChange(TRegHive&, std::string& refusal)>& change,
                               const std::string& keepWhy = {});
