// A file of records that a crash in the middle of a write cannot spoil:
// records are only ever appended, each synced before the call returns, and
// each carries its length and a checksum, so that a torn write can damage
// the last record alone and a reader keeps every one before it. The whole
// file is replaced at once (a new file renamed over it) when it is to be
// made small again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/descriptor.h"

namespace sys {

// The records of a log's bytes, in order, up to the first that is cut
// short or does not match its checksum; none where the bytes are not a log.
std::vector<std::string> ReadFramedRecords(std::string_view bytes);

// The records of the log at `path`, read as above; none where there is no
// readable log there. Only its first MaxFramedLogBytes are read.
std::vector<std::string> ReadFramedLog(const std::filesystem::path& path);
inline constexpr std::uintmax_t MaxFramedLogBytes = 8U << 20U;

// Whether a process keeps the log at `path` now: one that crashed or was
// killed keeps it no longer.
bool FramedLogKept(const std::filesystem::path& path);

// The log's files that are not this user's own, each "PATH (why)": the
// next log started at `path` replaces them.
std::vector<std::string> FramedLogFilesNotOwn(const std::filesystem::path& path);

// Why a log at `path` cannot be kept, for a person: whose its folder is, or
// what its file or its lock is, where that is why; else the errno's words.
std::string WhyFramedLogNotKept(const std::filesystem::path& path, int error);

// The bytes that stand for one record in a log.
std::string FramedRecord(std::string_view record);

// The bytes a log starts with, before its first record.
std::string_view FramedLogStart();

// A log is kept by one user, in a folder of that user's or root's: the log
// and its lock are that user's own files. A log or a lock that is not (left
// by a program run as root, a link planted there) and that no process
// keeps now is replaced by one of its own.
class FramedLog {
public:
    explicit FramedLog(std::filesystem::path path) : path_(std::move(path)) {}

    // A new log of these records in place of whatever was at the path:
    // the errno, or 0; EWOULDBLOCK where another process keeps the log, and
    // EPERM where its folder is another user's.
    // From then on it keeps the log until it goes.
    int Start(const std::vector<std::string>& records);
    // What it replaced that was not its own: "PATH (owned by root)".
    const std::vector<std::string>& Replaced() const { return replaced_; }
    // Appends the record and syncs it: the errno, or 0.
    int Append(std::string_view record);
    std::uintmax_t Bytes() const { return bytes_; }
    const std::filesystem::path& Path() const { return path_; }

private:
    int Keep();
    // The file at `path` gone where it is not this user's own: the errno, or 0.
    int RemovedUnlessOwn(const std::filesystem::path& path);

    std::filesystem::path path_;
    std::vector<std::string> replaced_;
    std::optional<Descriptor> kept_;  // a lock beside the log, which dies with its process
    std::optional<Descriptor> file_;
    std::uintmax_t bytes_ = 0;
};

}  // namespace sys
