// Writing a file that others may read at any moment, in a folder that
// others may write to, at a path that may not name a plain file at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace sys {

// Why nothing was written at a path.
struct OutputFailure {
    enum class Kind {
        Folder,        // the path names a folder
        Unwritable,    // nor a file, a character device or a named pipe: a socket, a disk
        Link,          // a symbolic link that leads to no device or pipe
        Kept,          // one of the files that must not be replaced, by whatever name
        ForeignOwner,  // a file whose owner or group this process cannot give a new one
        NoReader,      // a named pipe that nothing reads from
        Refused,       // the system refused a step; `error` says why
    };
    Kind kind;
    int error = 0;  // the errno, for Refused
};

// Writes `content` to `path`:
// - where nothing is there, or a file is, to a new file of a random name
//   beside it, created exclusively, synced and renamed over the path, so
//   that a reader sees the whole earlier file or the whole new one, never
//   a part; a file that was there keeps its mode, owner and group, a new one
//   gets the mode that the umask gives;
// - into a character device or a named pipe (/dev/null, a FIFO), also
//   through a symbolic link, since those cannot be replaced, only written to;
// - into the program's own descriptor where the path names one (/dev/stdout,
//   /dev/stderr, /dev/fd/N, /proc/self/fd/N), whatever it leads to.
// Anything else is refused, and so are the files of `kept` (compared as
// files, not names). On failure the earlier file is as it was, and the
// temporary one is gone.
std::optional<OutputFailure> WriteOutput(const std::filesystem::path& path,
                                         std::string_view content,
                                         const std::vector<std::filesystem::path>& kept = {});

}  // namespace sys
