/*
 * Writes output to real files, links, pipes and devices in a temporary folder and checks what is
 * left on disk afterwards. A regular file must be replaced as a whole, keeping its mode and owner,
 * whereas devices and pipes are written into. Targets that may not be written are refused with a
 * kind of failure and left alone. The umask, the file size limit and a signal's action belong to
 * the whole process, so small guard objects change them for the length of a scope.
 */
#include "sys/file_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace sys {

// Stands in the namespace of OutputFailure because GoogleTest finds it by argument-dependent
// lookup.
void PrintTo(const OutputFailure& failure, std::ostream* out) {
    *out << "kind " << static_cast<int>(failure.kind) << ", " << std::strerror(failure.error);
}

}  // namespace sys

namespace {

namespace fs = std::filesystem;
using Kind = sys::OutputFailure::Kind;

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// without a separate check.
std::string Read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat, which describes a link itself and not what it points to; the tests need this to see
// that a link is still a link. If it fails, the test is marked as failed and the status returned
// is all zeros.
struct stat LinkStatus(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
}

mode_t Permissions(const fs::path& path) {
    // Keeps the permission bits together with set-user-ID, set-group-ID and sticky, and drops the
    // file type.
    return LinkStatus(path).st_mode & 07777;
}

// Sorted, because a directory is listed in no particular order. Comparing the full list also
// reveals a temporary file left behind.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

// The process's umask for as long as it lives.
class Umask {
public:
    // umask() can only be read by setting it, so the call that installs the new mask also yields
    // the one to restore.
    explicit Umask(mode_t mask) : earlier_(umask(mask)) {}
    ~Umask() { umask(earlier_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t earlier_;
};

TEST(FileOutput, NewFileHasTheModeTheUmaskGivesAndNothingBeside) {
    const TempFolder folder("output");
    // A new file asks for 0666, and 0666 without the bits of 027 is the 0640 expected below.
    const Umask mask(027);
    EXPECT_EQ(sys::WriteOutput(folder / "metrics.prom", "up 1\n"), std::nullopt);
    EXPECT_EQ(Read(folder / "metrics.prom"), "up 1\n");
    EXPECT_EQ(Permissions(folder / "metrics.prom"), 0640u);
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"metrics.prom"});
}

TEST(FileOutput, ReplacedFileKeepsItsModeAndAReaderKeepsTheWholeEarlierOne) {
    const TempFolder folder("output");
    const Umask mask(022);
    Write(folder / "page.html", "earlier page");
    // 0604 differs from the 0644 that a new file would get under this umask, so the check can tell
    // a kept mode from a fresh one.
    fs::permissions(folder / "page.html", fs::perms(0604));
    // Opened before the replacement but read only after it. It still sees the earlier text only if
    // a new file took over the name; writing into the old file would change what it reads.
    std::ifstream reader(folder / "page.html", std::ios::binary);

    EXPECT_EQ(sys::WriteOutput(folder / "page.html", "new page"), std::nullopt);
    EXPECT_EQ(Read(folder / "page.html"), "new page");
    EXPECT_EQ(Permissions(folder / "page.html"), 0604u);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "earlier page");
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"page.html"});
}

TEST(FileOutput, ReplacedFileKeepsItsOwnerAndGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file another user's owner";
    }
    const TempFolder folder("output");
    Write(folder / "report.csv", "earlier");
    ASSERT_EQ(chown((folder / "report.csv").c_str(), 65534, 65534), 0);
    fs::permissions(folder / "report.csv", fs::perms(0600));

    EXPECT_EQ(sys::WriteOutput(folder / "report.csv", "new"), std::nullopt);
    const struct stat status = LinkStatus(folder / "report.csv");
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// A target that must not be written: how to set it up and which kind of failure to expect.
struct Refusal {
    const char* name;
    // Puts what stands at `target` in `folder`.
    std::function<void(const fs::path& folder, const fs::path& target)> place;
    Kind kind;
};

// bind() creates the socket's file, and closing the descriptor leaves that file in place. The
// address starts zeroed and one byte less than its size is copied, so the path stays
// null-terminated.
void ListenAt(const fs::path& path) {
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    close(listener);
}

// The links name "elsewhere" relative to their own folder. The last case is a hard link: its name
// differs from the kept file's but it is the same file, so comparing paths alone would not
// recognize it.
const Refusal Refusals[] = {
    {"folder", [](const fs::path&, const fs::path& target) { fs::create_directory(target); },
     Kind::Folder},
    {"link_to_a_file",
     [](const fs::path& folder, const fs::path& target) {
         Write(folder / "elsewhere", "not to be written");
         fs::create_symlink("elsewhere", target);
     },
     Kind::Link},
    {"link_to_nothing",
     [](const fs::path&, const fs::path& target) { fs::create_symlink("elsewhere", target); },
     Kind::Link},
    {"socket", [](const fs::path&, const fs::path& target) { ListenAt(target); }, Kind::Unwritable},
    {"kept_file_by_another_name",
     [](const fs::path& folder, const fs::path& target) {
         Write(folder / "results.db", "the history");
         fs::create_hard_link(folder / "results.db", target);
     },
     Kind::Kept},
};

void PrintTo(const Refusal& refusal, std::ostream* out) {
    *out << refusal.name;
}

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, LeavesEverythingAsItWas) {
    const TempFolder folder("output");
    const fs::path target = folder / "out";
    GetParam().place(folder.path(), target);
    const std::vector<std::string> before = Entries(folder.path());
    // Taken before the attempt, since the inode number is what shows a replacement: a new file
    // under the same name would have another one.
    const struct stat status = LinkStatus(target);

    // The kept file is passed in every case but exists only in the hard link's, so the others also
    // cover a kept path with nothing there.
    const auto failure = sys::WriteOutput(target, "new", {folder / "results.db"});
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, GetParam().kind);
    EXPECT_EQ(Entries(folder.path()), before);
    EXPECT_EQ(LinkStatus(target).st_ino, status.st_ino);
    for (const char* other : {"elsewhere", "results.db"}) {
        if (fs::exists(folder / other)) {
            EXPECT_NE(Read(folder / other), "new") << other;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FileOutput, Refused, testing::ValuesIn(Refusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileOutput, DeviceIsWrittenIntoNotReplaced) {
    EXPECT_EQ(sys::WriteOutput("/dev/null", "anything"), std::nullopt);
    EXPECT_TRUE(S_ISCHR(LinkStatus("/dev/null").st_mode));
    // On Linux every write to /dev/full fails with ENOSPC, which gives the error of a full disk
    // without filling one.
    const auto full = sys::WriteOutput("/dev/full", "anything");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->kind, Kind::Refused);
    EXPECT_EQ(full->error, ENOSPC);
}

TEST(FileOutput, NamedPipeIsWrittenIntoAlsoThroughALink) {
    const TempFolder folder("output");
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", folder / "link");
    for (const char* name : {"pipe", "link"}) {
        // With O_NONBLOCK the open returns although no writer is there yet. The reader must be
        // open before the write, and the text then waits in the pipe's buffer until it is read
        // below.
        const int reader = open((folder / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0) << std::strerror(errno);
        EXPECT_EQ(sys::WriteOutput(folder / name, "up 1\n"), std::nullopt) << name;
        std::string received(16, '\0');
        // read() returns -1 on failure; raised to 0, it gives an empty string instead of an
        // enormous size.
        received.resize(static_cast<std::size_t>(
            std::max<ssize_t>(read(reader, received.data(), received.size()), 0)));
        close(reader);
        EXPECT_EQ(received, "up 1\n") << name;
        EXPECT_TRUE(S_ISFIFO(LinkStatus(folder / "pipe").st_mode));
    }
    EXPECT_TRUE(S_ISLNK(LinkStatus(folder / "link").st_mode));
}

// Opening a pipe for writing normally blocks until a reader comes, so a plain open would hang this
// test.
TEST(FileOutput, PipeThatNothingReadsIsRefusedAtOnce) {
    const TempFolder folder("output");
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    const auto failure = sys::WriteOutput(folder / "pipe", "up 1\n");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, Kind::NoReader);
}

// A write past RLIMIT_FSIZE fails as one on a full disk does, part way.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Must come before the limit: by default SIGXFSZ ends the process, and only when it is
        // ignored does the write fail with EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &earlier_);
        // Only the soft limit is lowered. A process without privileges could not raise the hard
        // limit again.
        const rlimit limited{.rlim_cur = bytes, .rlim_max = earlier_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &earlier_);
        signal(SIGXFSZ, SIG_DFL);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit earlier_{};
};

TEST(FileOutput, FailedWriteLeavesTheEarlierFileWholeAndNoTemporary) {
    const TempFolder folder("output");
    Write(folder / "export.jsonl", "{\"earlier\": true}\n");
    std::optional<sys::OutputFailure> failure;
    {
        // Of the 100 bytes only the first 8 fit. The scope ends before the checks, so the limit
        // covers nothing but the write.
        const FileSizeLimit limit(8);
        failure = sys::WriteOutput(folder / "export.jsonl", std::string(100, 'x'));
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, Kind::Refused);
    EXPECT_EQ(failure->error, EFBIG);
    EXPECT_EQ(Read(folder / "export.jsonl"), "{\"earlier\": true}\n");
    EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"export.jsonl"});
}

}  // namespace
