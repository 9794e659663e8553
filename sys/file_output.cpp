#include "sys/file_output.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "sys/descriptor.h"
#include "sys/numbers.h"

namespace sys {
namespace {

using Kind = OutputFailure::Kind;
using Outcome = std::optional<OutputFailure>;

OutputFailure Refused(int error) {
    return {.kind = Kind::Refused, .error = error};
}

// All of `content`, however the kernel splits it: the errno, or 0.
int WriteAll(int descriptor, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = write(descriptor, content.data(), content.size());
        if (written > 0) {
            content.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0 || errno != EINTR) {
            // A device that takes nothing, without saying why, would
            // otherwise be asked forever.
            return written == 0 ? EIO : errno;
        }
    }
    return 0;
}

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

bool IsKept(const struct stat& file, const std::vector<std::filesystem::path>& kept) {
    return std::ranges::any_of(kept, [&file](const std::filesystem::path& path) {
        struct stat other {};
        return stat(path.c_str(), &other) == 0 && SameFile(file, other);
    });
}

bool IsDeviceOrPipe(const struct stat& file) {
    return S_ISCHR(file.st_mode) || S_ISFIFO(file.st_mode);
}

// A device or a pipe is written into where it is: it cannot be replaced,
// and whatever reads it is waiting on its other end.
Outcome WriteInto(int folder, const std::string& name, bool isPipe, std::string_view content) {
    // Without O_NONBLOCK a named pipe that nothing reads would hold the
    // program forever; with it, such a pipe fails to open at once.
    Descriptor file(openat(folder, name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        return isPipe && errno == ENXIO ? OutputFailure{.kind = Kind::NoReader} : Refused(errno);
    }
    struct stat opened {};
    if (fstat(file.get(), &opened) != 0) {
        return Refused(errno);
    }
    // Put in its place since it was looked at; opened without O_TRUNC, a
    // file there is untouched.
    if (!IsDeviceOrPipe(opened)) {
        return Refused(EAGAIN);
    }
    const int flags = fcntl(file.get(), F_GETFL);
    if (flags < 0 || fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return Refused(errno);
    }
    if (const int error = WriteAll(file.get(), content)) {
        return Refused(error);
    }
    if (const int error = file.Close()) {
        return Refused(error);
    }
    return std::nullopt;
}

// Hidden, so that a collector reading *.prom or a person listing the
// folder passes it by, and random, so that no one can plant a link where
// it will be; short enough for NAME_MAX whatever the name it stands beside.
std::variant<std::string, int> TemporaryName(const std::string& name) {
    constexpr std::string_view Letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::array<unsigned char, 12> random{};
    if (getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
        return errno;
    }
    std::string temporary = "." + name.substr(0, 200) + ".";
    for (const unsigned char byte : random) {
        temporary += Letters[byte % Letters.size()];
    }
    return temporary + ".tmp";
}

struct Temporary {
    Descriptor file;
    std::string name;
};

// Created exclusively and without following a link, so that whatever was
// planted at its name is neither written through nor taken over.
std::variant<Temporary, int> CreateTemporary(int folder, const std::string& name, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto temporary = TemporaryName(name);
        if (const int* error = std::get_if<int>(&temporary)) {
            return *error;
        }
        const std::string& chosen = std::get<std::string>(temporary);
        Descriptor file(openat(folder, chosen.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.valid()) {
            return Temporary{std::move(file), chosen};
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return EEXIST;
}

// The earlier file's owner, group and permissions; set-user-ID and
// set-group-ID are dropped, as the kernel drops them from a file that is
// written to.
Outcome LikeEarlier(int file, const struct stat& earlier) {
    if ((earlier.st_uid != geteuid() || earlier.st_gid != getegid()) &&
        fchown(file, earlier.st_uid, earlier.st_gid) != 0) {
        return errno == EPERM ? OutputFailure{.kind = Kind::ForeignOwner} : Refused(errno);
    }
    if (fchmod(file, earlier.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0) {
        return Refused(errno);
    }
    return std::nullopt;
}

Outcome Fill(Descriptor& file, const struct stat* earlier, std::string_view content) {
    if (earlier != nullptr) {
        if (auto failure = LikeEarlier(file.get(), *earlier)) {
            return failure;
        }
    }
    if (const int error = WriteAll(file.get(), content)) {
        return Refused(error);
    }
    if (fsync(file.get()) != 0) {
        return Refused(errno);
    }
    if (const int error = file.Close()) {
        return Refused(error);
    }
    return std::nullopt;
}

// In place of the earlier file; where there was none, only while there is
// still none: one that appeared meanwhile is someone else's.
int Rename(int folder, const std::string& from, const std::string& to, bool replacing) {
    if (!replacing) {
        if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
            return 0;
        }
        // A filesystem that cannot promise it (some network ones) gets
        // the plain rename.
        if (errno != EINVAL) {
            return errno;
        }
    }
    return renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
}

// So that a crash right after the rename loses neither file; the new one
// is in place already, whatever this says.
void SyncFolder(const std::filesystem::path& folder) {
    const Descriptor opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.valid()) {
        fsync(opened.get());
    }
}

// `earlier` is the file there, if any. A new file is created as any
// program creates one, for the umask (or the folder's default ACL) to say
// who may read it; one that is to take an earlier file's place stays its
// owner's alone until it has that file's mode.
Outcome Replace(int folder, const std::filesystem::path& folderPath, const std::string& name,
                const struct stat* earlier, std::string_view content) {
    auto created = CreateTemporary(folder, name, earlier != nullptr ? S_IRUSR | S_IWUSR : 0666);
    if (const int* error = std::get_if<int>(&created)) {
        return Refused(*error);
    }
    auto& temporary = std::get<Temporary>(created);
    Outcome failure = Fill(temporary.file, earlier, content);
    if (!failure) {
        if (const int error = Rename(folder, temporary.name, name, earlier != nullptr)) {
            failure = Refused(error);
        }
    }
    if (failure) {
        unlinkat(folder, temporary.name.c_str(), 0);
        return failure;
    }
    SyncFolder(folderPath);
    return std::nullopt;
}

// A link is followed only to a device or a pipe (the program's own
// descriptors are written into before any link is looked at). A link to
// anything else is refused rather than followed or replaced. Following it would have the
// program resolve the link and rename onto the file it names, past the
// kernel's protected_symlinks, which guards only the links that open()
// follows: a link that another user planted in a shared folder would steer
// root's run onto any file it liked. Replacing it would quietly undo a link
// made on purpose. Refused, the person who asked names the file itself.
Outcome ThroughLink(int folder, const std::string& name, std::string_view content) {
    struct stat target {};
    if (fstatat(folder, name.c_str(), &target, 0) != 0 || !IsDeviceOrPipe(target)) {
        return OutputFailure{.kind = Kind::Link};
    }
    return WriteInto(folder, name, S_ISFIFO(target.st_mode), content);
}

// The names by which a process reaches what it has open: /dev/stdout is a
// link to /proc/self/fd/1, which leads to wherever `> file` or `| collector`
// sent the output, a regular file too. Written into that descriptor, at its
// own offset, as any program's output would be; reopening the file would
// start again at its beginning, and renaming over it would leave the shell's
// file behind.
std::optional<int> OwnDescriptorNamed(const std::filesystem::path& path) {
    if (path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (const std::string_view name = path.native(); name.starts_with(folder)) {
            return WholeNumber<int>(name.substr(folder.size()));
        }
    }
    return std::nullopt;
}

Outcome WriteIntoOwn(int descriptor, std::string_view content,
                     const std::vector<std::filesystem::path>& kept) {
    struct stat opened {};
    if (fstat(descriptor, &opened) != 0) {
        return Refused(errno);
    }
    if (S_ISREG(opened.st_mode) && IsKept(opened, kept)) {
        return OutputFailure{.kind = Kind::Kept};
    }
    if (const int error = WriteAll(descriptor, content)) {
        return Refused(error);
    }
    return std::nullopt;
}

}  // namespace

std::optional<OutputFailure> WriteOutput(const std::filesystem::path& path,
                                         std::string_view content,
                                         const std::vector<std::filesystem::path>& kept) {
    if (const auto own = OwnDescriptorNamed(path)) {
        return WriteIntoOwn(*own, content, kept);
    }
    if (!path.has_filename()) {
        return OutputFailure{.kind = Kind::Folder};
    }
    // Every step from here is taken in this folder, whatever is done to the
    // names that lead to it meanwhile; the rename stays on its filesystem.
    const std::filesystem::path folderPath = path.has_parent_path() ? path.parent_path() : ".";
    const Descriptor folder(open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return Refused(errno);
    }
    const std::string name = path.filename().string();
    struct stat found {};
    if (fstatat(folder.get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Replace(folder.get(), folderPath, name, nullptr, content)
                               : Refused(errno);
    }
    switch (found.st_mode & S_IFMT) {
    case S_IFREG:
        if (IsKept(found, kept)) {
            return OutputFailure{.kind = Kind::Kept};
        }
        return Replace(folder.get(), folderPath, name, &found, content);
    case S_IFCHR:
    case S_IFIFO: return WriteInto(folder.get(), name, S_ISFIFO(found.st_mode), content);
    case S_IFLNK: return ThroughLink(folder.get(), name, content);
    case S_IFDIR: return OutputFailure{.kind = Kind::Folder};
    default: return OutputFailure{.kind = Kind::Unwritable};
    }
}

}  // namespace sys
