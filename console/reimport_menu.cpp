#include "reimport_menu.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FileStream.h"
#include "RdbFile.h"
#include "Utils.h"
#include "archive_lock.h"
#include "console_input.h"
#include "debug.h"
#include "extract_menu.h"

namespace {

constexpr size_t kNotFound = static_cast<size_t>(-1);
constexpr size_t kPathBufferSize = 260; // 259 characters and the zero byte
constexpr const char *kChangedSinceLoaded = "The archive was changed by another program since it was loaded, so it "
                                            "was not changed now. Start the tool again to reimport into it.\n";

BatchHeldHook batch_held_hook = nullptr;

// Another user's link that the lock does not follow, said as what it is and
// what to do, rather than as a lock that failed. False when path is none.
bool ReportLinkNotFollowed(const std::string &path)
{
    std::string owner;
    if (!Utils::FileLock::IsLinkNotFollowed(path, &owner))
        return false;
    DebugPrintf("\"%s\" is a link of user %s to a file that is not theirs, so it was not followed and the archive "
                "was not changed. Open the archive by the path of its own files, or run the tool as %s.\n",
                path.c_str(), owner.c_str(), owner.c_str());
    return true;
}

// Creates the write container when missing and makes it the write target.
bool PrepareWriteBin(RdbFile &rdb, const std::string &rdb_path)
{
    const std::string path = get_write_bin_path(rdb_path);
    if (ReportLinkNotFollowed(path))
        return false;
    // Never a new file renamed over the name: another run may be making the
    // container at the same moment, and appending to it already.
    if (!make_write_bin(rdb_path, true)) {
        DebugPrintf("Failed to create file \"%s\" You may not have write permissions on this directory.\n",
                    path.c_str());
        return false;
    }
    if (!rdb.SetWriteBin(path, -1, 9)) {
        DebugPrintf("Failed to set the .bin for write.\n");
        return false;
    }
    return true;
}

// Position of the entry that a file name names, or kNotFound after the skip message.
size_t MatchEntry(const RdbFile &rdb, const std::string &file_name)
{
    uint32_t file_id;
    if (get_hex_name(file_name, &file_id)) {
        size_t idx = rdb.FindFileByID(file_id);
        if (idx == kNotFound)
            DebugPrintf("(Skipping this file) Failed to find a file with filename hash of 0x%08x\n", file_id);
        return idx;
    }
    size_t idx = rdb.FindFileByName(file_name);
    if (idx == kNotFound)
        DebugPrintf("(Skipping this file) Failed to find a file with filename of \"%s\"\n", file_name.c_str());
    return idx;
}

// Only regular files are input: opening a FIFO waits for a writer, and a
// device reads as an endless or an empty file. A path that cannot be examined
// at all is left to the open, which reports it.
bool IsOtherThanARegularFile(const std::string &path)
{
    return !Utils::FileExists(path) && Utils::GetFileDate(path);
}

// Holds the archive for one batch, from before its first write until the
// object goes, after the index rewrite: no other run writes in between.
class BatchHold
{
public:
    BatchHold(RdbFile &rdb, const std::string &rdb_path) : rdb_(rdb), rdb_path_(rdb_path) {}

    // Called before each write; the first call takes the archive. False, with
    // the reason printed once, when the batch must write nothing at all.
    bool BeforeWrite()
    {
        if (state_ == State::waiting)
            state_ = Take() ? State::held : State::refused;
        return state_ == State::held;
    }

    // Rewrites the index, only where its name leads to the file locked and
    // checked at the moment of the write, not to one put there since (a link
    // to another file, a copy by hand). False after the reason is printed.
    bool Rewrite()
    {
        bool elsewhere = false;
        if (rdb_.SaveToLockedFile(rdb_path_, lock_.index, &elsewhere))
            return true;
        if (elsewhere)
            DebugPrintf("%s", kChangedSinceLoaded);
        return false;
    }

private:
    enum class State
    {
        waiting,
        held,
        refused,
    };

    bool Take()
    {
        std::string where;
        switch (lock_archive(lock_, rdb_path_, &where)) {
        case Utils::FileLock::Result::taken:
            break;
        case Utils::FileLock::Result::busy:
            DebugPrintf("The archive is being changed by another program; try again when it has finished.\n");
            return false;
        case Utils::FileLock::Result::failed: {
            const int error = errno;
            if (ReportLinkNotFollowed(where))
                return false;
            DebugPrintf("Cannot lock \"%s\" against other programs, so the archive was not changed.\n"
                        "Error given by the system: %s\n",
                        where.c_str(), strerror(error));
            return false;
        }
        }
        // Content, not times: a rewrite within the same second keeps the time.
        int read_error = 0;
        if (!rdb_.IsIndexUnchangedOnDisk(&read_error)) {
            if (read_error != 0)
                DebugPrintf("Cannot read \"%s\" to check it against what was loaded, so the archive was not "
                            "changed. Start the tool again once the cause below is gone.\n"
                            "Error given by the system: %s\n",
                            rdb_path_.c_str(), strerror(read_error));
            else
                DebugPrintf("%s", kChangedSinceLoaded);
            return false;
        }
        if (batch_held_hook)
            batch_held_hook(rdb_path_);
        // Opened again, so that its end is the file's real end and not the
        // one seen before another run appended; by name, so it must be shown
        // to be the file locked, not one put at the name since.
        if (!rdb_.SetWriteBin(get_write_bin_path(rdb_path_), -1, 9)) {
            DebugPrintf("Failed to set the .bin for write.\n");
            return false;
        }
        if (!rdb_.IsWriteBinHeldBy(lock_.write_bin)) {
            DebugPrintf("%s", kChangedSinceLoaded);
            return false;
        }
        return true;
    }

    RdbFile &rdb_;
    const std::string &rdb_path_;
    ArchiveLock lock_;
    State state_ = State::waiting;
};

enum class Outcome
{
    reimported,
    skipped,
    refused, // the batch may not write: it ends here
};

Outcome ReimportOne(RdbFile &rdb, BatchHold &hold, const std::string &path)
{
    UserPrintf("Reimporting %s...\n", path.c_str());
    size_t idx = MatchEntry(rdb, Utils::GetFileNameString(path));
    if (idx == kNotFound)
        return Outcome::skipped;

    if (IsOtherThanARegularFile(path)) {
        DebugPrintf("(Skipping this file) Not a regular file: \"%s\"\n", path.c_str());
        return Outcome::skipped;
    }
    FileStream input("rb");
    if (!input.LoadFromFile(path, true)) {
        DebugPrintf("(Skipping this file) Failed to open this file: \"%s\"", path.c_str());
        return Outcome::skipped;
    }
    if (!hold.BeforeWrite())
        return Outcome::refused;
    if (!rdb.ReimportFile(idx, &input)) {
        DebugPrintf("Failed to reimport this file\n");
        return Outcome::skipped;
    }
    return Outcome::reimported;
}

} // namespace

void set_batch_held_hook_for_testing(BatchHeldHook hook)
{
    batch_held_hook = hook;
}

bool reimport_visitor(const std::string &path, bool, void *param)
{
    static_cast<std::vector<std::string> *>(param)->push_back(path);
    return true;
}

int reimport_menu(RdbFile &rdb, const std::string &rdb_path)
{
    static bool write_bin_done = false;
    static char str[kPathBufferSize];

    if (!write_bin_done) {
        if (!PrepareWriteBin(rdb, rdb_path))
            return -1;
        write_bin_done = true;
    }

    UserPrintf("Drag here the file to reimport and press enter. You can also drag a directory if you want to "
               "reimport multiple files.\n");
    std::string line;
    if (!ReadLine(&line, kPathBufferSize - 1)) {
        DebugPrintf("The typed path is too long (more than %zu characters) and was ignored.\n", kPathBufferSize - 1);
        return -1;
    }
    memcpy(str, line.data(), line.size());
    str[line.size()] = 0;

    std::string s = str;
    Utils::TrimString(s, true, true);

    std::vector<std::string> paths;
    if (Utils::DirExists(s)) {
        (void)Utils::VisitDirectory(s, true, false, false, reimport_visitor, &paths, false);
    } else if (Utils::FileExists(s)) {
        paths.push_back(s);
    } else {
        DebugPrintf("Specified file doesn't exist or some error happened.\n");
        return -1;
    }

    if (paths.empty()) {
        DebugPrintf("That directory is empty. No files to reimport.\n");
        return -1;
    }

    BatchHold hold(rdb, rdb_path);
    size_t reimported = 0;
    for (const std::string &path : paths) {
        const Outcome outcome = ReimportOne(rdb, hold, path);
        if (outcome == Outcome::refused)
            return -1;
        if (outcome == Outcome::reimported)
            reimported++;
    }

    if (reimported > 0) {
        // The new index must never be on disk before the records it points at.
        if (!rdb.FlushWriteBin()) {
            DebugPrintf("Failed to write the .bin to disk, so the .rdb was not rewritten.\n");
            DebugPrintf("Failed to resave .rdb\n");
            return -1;
        }
        if (!hold.Rewrite()) {
            DebugPrintf("Failed to resave .rdb\n");
            return -1;
        }
        if (paths.size() == 1)
            UserPrintf("File succesfully reimported.\n");
        else
            UserPrintf("%zu files were reimported.\n", reimported);
        return 0;
    }

    if (paths.size() == 1)
        UserPrintf("File wasn't reimported.\n");
    else
        UserPrintf("%zu files were reimported.\n", reimported);
    return 0;
}
