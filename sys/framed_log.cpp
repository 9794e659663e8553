/*
 * Frames records as length, content and checksum, parses them back, and keeps a log of them on
 * disk for one process at a time. Start takes the lock through Keep, replaces the file through
 * WriteOutput and reopens it for Append, which gives EBADF until a Start has succeeded. A later
 * Start on the same object rewrites the log under the lock already held. Errors travel as errno
 * values, which WhyFramedLogNotKept puts into words.
 */
#include "sys/framed_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "sys/file_output.h"
#include "sys/translation.h"

namespace sys {
namespace {

constexpr std::string_view LogStart = "pellucor framed log 1\n";
// These two must equal the sizes of the integers that FramedRecord writes and ReadFramedRecords
// reads, uint32 and uint64.
constexpr std::size_t LengthBytes = 4;
constexpr std::size_t ChecksumBytes = 8;
// Far more than any record written; a length beyond it is damage.
constexpr std::uint32_t LongestRecord = 4U << 20U;

// Lowest byte first whatever the machine's own order: 300 as a uint32 becomes 2C 01 00 00.
template <typename Number>
void AppendLittleEndian(std::string& bytes, Number number) {
    for (std::size_t i = 0; i < sizeof(Number); ++i) {
        bytes += static_cast<char>((number >> (8 * i)) & 0xFFU);
    }
}

// The caller makes sure that sizeof(Number) bytes are there. The cast through unsigned char keeps
// a byte of 0x80 or more from spreading its sign into the higher bits.
template <typename Number>
Number LittleEndianAt(std::string_view bytes) {
    Number number = 0;
    for (std::size_t i = 0; i < sizeof(Number); ++i) {
        number |= static_cast<Number>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return number;
}

// Over the length too, so that a damaged length is caught by the checksum
// where it still points inside the file.
std::uint64_t Checksum(std::string_view lengthAndRecord) {
    return XXH3_64bits(lengthAndRecord.data(), lengthAndRecord.size());
}

// A file apart from the log, because Start renames a new file over the log, and a lock on the old
// one would go with it.
std::filesystem::path LockPath(const std::filesystem::path& path) {
    return path.string() + ".lock";
}

std::string UserName(uid_t user) {
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return fmt::format("{}", user);
}

// Why the file at `path` is not this user's own regular file; nothing
// where it is, or where there is none.
std::optional<std::string> NotOwn(const std::filesystem::path& path) {
    struct stat file {};
    // lstat, so that a link is judged itself and not the file it leads to.
    if (lstat(path.c_str(), &file) != 0) {
        return std::nullopt;
    }
    if (S_ISLNK(file.st_mode)) {
        return _("a symbolic link");
    }
    if (!S_ISREG(file.st_mode)) {
        return _("not a regular file");
    }
    if (file.st_uid != geteuid()) {
        return fmt::format(fmt::runtime(_("owned by {}")), UserName(file.st_uid));
    }
    return std::nullopt;
}

// The user of the folder where it is neither this one nor root: files left
// there would be that user's to replace, who could not.
std::optional<uid_t> ForeignFolder(const std::filesystem::path& path) {
    struct stat folder {};
    // A bare file name has an empty parent, which stat would not find; its folder is the current
    // one.
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
    if (stat(parent.c_str(), &folder) != 0 || folder.st_uid == geteuid() || folder.st_uid == 0) {
        return std::nullopt;
    }
    return folder.st_uid;
}

// The errno, or 0 once everything is written. A write may take only a part, so the rest is offered
// again; a write of nothing counts as EIO, so that the loop ends.
int WriteAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(descriptor, bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0 || errno != EINTR) {
            return written == 0 ? EIO : errno;
        }
    }
    return 0;
}

}  // namespace

std::string_view FramedLogStart() {
    return LogStart;
}

// The record "abc" becomes 03 00 00 00, its three bytes and eight of checksum, 15 in all. The
// checksum is computed before it is appended, so it covers the seven bytes before it.
std::string FramedRecord(std::string_view record) {
    std::string bytes;
    bytes.reserve(LengthBytes + record.size() + ChecksumBytes);
    AppendLittleEndian(bytes, static_cast<std::uint32_t>(record.size()));
    bytes += record;
    AppendLittleEndian(bytes, Checksum(bytes));
    return bytes;
}

std::vector<std::string> ReadFramedRecords(std::string_view bytes) {
    std::vector<std::string> records;
    if (!bytes.starts_with(LogStart)) {
        return records;
    }
    bytes.remove_prefix(LogStart.size());
    while (bytes.size() >= LengthBytes + ChecksumBytes) {
        const auto length = LittleEndianAt<std::uint32_t>(bytes);
        // The loop's condition keeps the subtraction from wrapping. For a length of 3, 15 bytes
        // left give 15 - 4 - 8 = 3 and pass; 14 give 2, a record cut short.
        if (length > LongestRecord || bytes.size() - LengthBytes - ChecksumBytes < length) {
            break;
        }
        const std::string_view framed = bytes.substr(0, LengthBytes + length);
        if (LittleEndianAt<std::uint64_t>(bytes.substr(framed.size())) != Checksum(framed)) {
            // Nothing after a mismatch is tried: the length may be what is damaged, so where the
            // next record starts is unknown.
            break;
        }
        records.emplace_back(framed.substr(LengthBytes));
        bytes.remove_prefix(framed.size() + ChecksumBytes);
    }
    return records;
}

std::vector<std::string> ReadFramedLog(const std::filesystem::path& path) {
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        return {};
    }
    std::string bytes;
    std::array<char, 65536> buffer{};
    while (bytes.size() < MaxFramedLogBytes) {
        const ssize_t got = read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A read error ends the loop like the end of the file, and the records that arrived whole
        // are still returned.
        if (got <= 0) {
            break;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return ReadFramedRecords(bytes);
}

bool FramedLogKept(const std::filesystem::path& path) {
    const Descriptor lock(
        open(LockPath(path).c_str(), O_RDONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    // Keep's exclusive lock makes this shared one fail at once. Shared, so that two processes
    // asking together do not take each other for a keeper. The keeping process itself also gets
    // true, since flock tells separate opens apart.
    return lock.valid() && flock(lock.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

std::vector<std::string> FramedLogFilesNotOwn(const std::filesystem::path& path) {
    std::vector<std::string> files;
    for (const std::filesystem::path& file : {LockPath(path), path}) {
        if (const auto why = NotOwn(file)) {
            files.push_back(fmt::format("{} ({})", file.string(), *why));
        }
    }
    return files;
}

std::string WhyFramedLogNotKept(const std::filesystem::path& path, int error) {
    // Only these two errors can come from ownership. The folder is looked at first, as in Keep.
    if (error == EPERM || error == EACCES) {
        if (const auto folder = ForeignFolder(path)) {
            return fmt::format(fmt::runtime(_("its folder is owned by {}")), UserName(*folder));
        }
        for (const std::filesystem::path& file : {LockPath(path), path}) {
            if (const auto why = NotOwn(file)) {
                return fmt::format("{}: {}", file.string(), *why);
            }
        }
    }
    return std::strerror(error);
}

int FramedLog::RemovedUnlessOwn(const std::filesystem::path& path) {
    const auto why = NotOwn(path);
    if (!why) {
        return 0;
    }
    // Removes a link itself, not its target. A folder cannot be unlinked, so its errno goes back
    // to the caller and nothing is recorded as replaced.
    if (unlink(path.c_str()) != 0) {
        return errno;
    }
    replaced_.push_back(fmt::format("{} ({})", path.string(), *why));

    return 0;
}

int FramedLog::Keep() {
    // A second open would conflict with the lock this object already holds and fail with
    // EWOULDBLOCK.
    if (kept_) {
        return 0;
    }
    if (ForeignFolder(path_)) {
        return EPERM;
    }
    // Another user's lock may be held by that user's test; a link or a
    // device cannot be.
    if (FramedLogKept(path_)) {
        return EWOULDBLOCK;
    }
    // Only after the look above: unlinking a lock still held would let a second process lock a new
    // file of the same name.
    if (const int error = RemovedUnlessOwn(LockPath(path_))) {
        return error;
    }
    // Not through a link: one planted between the look and the open would
    // have the lock created wherever it leads.
    Descriptor lock(
        open(LockPath(path_).c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!lock.valid()) {
        return errno;
    }
    struct stat opened {};
    if (fstat(lock.get(), &opened) != 0) {
        return errno;
    }
    // Asks the open descriptor, since another user may have put a file there after the removal.
    if (!S_ISREG(opened.st_mode) || opened.st_uid != geteuid()) {
        return EPERM;
    }
    // Another process may have taken the lock since the look above; this then fails with
    // EWOULDBLOCK instead of waiting.
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno;
    }
    kept_.emplace(std::move(lock));
    return 0;
}

int FramedLog::Start(const std::vector<std::string>& records) {
    if (const int error = Keep()) {
        return error;
    }
    // WriteOutput would give the new file the old one's owner and refuse a link, so a foreign file
    // has to go first.
    if (const int error = RemovedUnlessOwn(path_)) {
        return error;
    }
    std::string bytes(FramedLogStart());
    for (const std::string& record : records) {
        bytes += FramedRecord(record);
    }
    // The old descriptor would lead to the file that is about to be replaced, and records appended
    // there would be lost. If a step below fails, Append gives EBADF while the lock stays held.
    file_.reset();
    if (const auto failure = WriteOutput(path_, bytes)) {
        // Only Refused carries an errno; the other kinds become EINVAL.
        return failure->kind == OutputFailure::Kind::Refused ? failure->error : EINVAL;
    }
    // Not through a link, nor into a device: the log is a file of its own.
    Descriptor file(open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid()) {
        return errno;
    }
    file_.emplace(std::move(file));
    bytes_ = bytes.size();
    return 0;
}

int FramedLog::Append(std::string_view record) {
    if (!file_) {
        return EBADF;
    }
    const std::string bytes = FramedRecord(record);
    if (const int error = WriteAll(file_->get(), bytes)) {
        return error;
    }
    // Counted before the sync, since the bytes are in the file even where the sync then fails.
    bytes_ += bytes.size();
    return fdatasync(file_->get()) == 0 ? 0 : errno;
}

}  // namespace sys
