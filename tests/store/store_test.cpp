// What the store does with a SQLite file that no other database has: a
// file to find or not, and another program's file to leave alone; where
// the history lives; and why a PostgreSQL server cannot be reached, in the
// user's language. What both databases do is in contract_test.cpp.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "record/result_json.h"
#include "store/packed_text.h"
#include "store/result_store.h"
#include "sys/descriptor.h"
#include "sys/host.h"
#include "sys/translation.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Opening for writing is what creates the file: the same question is asked before and after it.
// The store that OpenStore returns is dropped at the end of its statement, so the second answer is
// about a file that nobody holds open any more.
TEST(SqliteStore, IsThereOnceWrittenAndNotBefore) {
    const TempFolder folder;
    const auto location = (folder / "results.db").string();
    EXPECT_FALSE(store::StoreExists(location));
    store::OpenStore(location, store::Access::Write);
    EXPECT_TRUE(store::StoreExists(location));
}

TEST(SqliteStore, LeavesAFileThatIsNotItsOwnAsItIs) {
    const TempFolder folder;
    const auto location = (folder / "notes.db").string();
    // The stream is a temporary that ends with this statement, so all 4096 bytes are on disk
    // before the store looks. The file must not be empty, since SQLite takes an empty file for a
    // new database.
    std::ofstream(location) << std::string(4096, 'x');
    try {
        store::OpenStore(location, store::Access::Write);
        // FAIL leaves the test at once, so the size below is compared only after a refusal.
        FAIL() << "opened a text file as a result store";
    } catch (const store::StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("it was left as it is"), std::string::npos);
    }
    EXPECT_EQ(fs::file_size(location), 4096u);
}

// What the file's header says its journal is: 2 a write-ahead log, 1 a
// rollback journal.
int JournalInHeader(const std::string& location) {
    // With a missing or shorter file, get() returns the end-of-file value, which is neither 1 nor
    // 2, so a caller's comparison fails instead of passing by chance.
    std::ifstream file(location, std::ios::binary);
    file.seekg(18);
    return file.get();
}

// A service keeps a write-ahead log while it runs and leaves none behind;
// a command that writes afterwards keeps a rollback journal again, whose
// readers need no files of their own.
TEST(SqliteStore, KeepsALogOnlyWhileAServiceHasIt) {
    // The inner braces matter: the service's store has to be closed before the log is looked for.
    // SQLite names the log after the database with "-wal" added, and removes it when the last
    // connection closes cleanly.
    const TempFolder folder;
    const auto location = (folder / "results.db").string();
    {
        const auto service = store::OpenStore(location, store::Access::Serve);
        EXPECT_EQ(JournalInHeader(location), 2);
    }
    EXPECT_FALSE(fs::exists(location + "-wal"));
    // Write-ahead mode is recorded in the file and outlasts the service, so it takes this later
    // opening for writing to bring the header from 2 back to 1.
    store::OpenStore(location, store::Access::Write);
    EXPECT_EQ(JournalInHeader(location), 1);
}

// A result is kept packed, and known by the digest of its JSON as printed:
// the same content is the same whichever way it was kept.
TEST(SqliteStore, KeepsAResultPackedUnderTheDigestOfItsJson) {
    const TempFolder folder;
    const auto location = (folder / "results.db").string();
    measure::Measurement measurement;
    // Ten equal runs, 56 ms being 56'000 µs, make a very repetitive JSON, which leaves ample room
    // for the size check further down.
    measurement.result =
        measure::SeriesResult{.series = {.runsMs = std::vector<std::int32_t>(10, 56),
                                         .runsUs = std::vector<std::int64_t>(10, 56'000),
                                         .meanMs = 56,
                                         .meanUs = 56'000}};
    measurement.measuredAt = "2026-12-01T10:00:00Z";
    measurement.host = sys::Host{.name = "node7", .machineId = std::string(64, 'a')};
    const std::string json = record::JsonLine(record::ToJson(measurement));
    const auto store = store::OpenStore(location, store::Access::Write);
    store->Save(measurement, std::nullopt);
    // The measurement just saved comes in again under another name. Its content has the same
    // digest, so it must be counted as already stored.
    EXPECT_EQ(store->Import({{measurement, "again"}}).alreadyStored, 1);

    // A connection of the test's own reads the raw columns, past the store that would unpack them.
    SQLite::Database database(location);
    SQLite::Statement row(database,
                          "SELECT result, typeof(packed_result), length(packed_result), digest "
                          "FROM results");
    // An assertion that ends the test, because the columns below can be read only while the
    // statement stands on a row.
    ASSERT_TRUE(row.executeStep());
    EXPECT_EQ(row.getColumn(0).getString(), "");
    EXPECT_EQ(row.getColumn(1).getString(), "blob");
    EXPECT_LT(row.getColumn(2).getInt64(), static_cast<std::int64_t>(json.size() / 2));
    EXPECT_EQ(row.getColumn(3).getString(), sys::Sha256Hex(json));
    EXPECT_EQ(row.getColumn(3).getString(), store::ContentDigest(measurement));
    // There is no second row: the import left the table with the one result that Save wrote.
    EXPECT_FALSE(row.executeStep());
}

TEST(PackedText, ReadsBackExactlyWhatWasPacked) {
    std::string bytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop. The string it builds holds every byte value, the zero byte included, so packing may
    // not treat its input as a C string or as valid UTF-8.
    for (int byte = 0; byte < 256; ++byte) {
        bytes += static_cast<char>(byte);
    }
    for (const std::string& text :
         {std::string(), std::string("{}"), std::string("Ünïcode ™ \"quoted\"\n"), bytes,
          std::string(1 << 20, 'x')}) {
        EXPECT_EQ(store::Unpacked(store::Packed(text)), text) << text.size() << " bytes";
    }
}

TEST(PackedText, RefusesDamagedBytes) {
    const std::string packed = store::Packed(R"({"mode": "series", "runs_ms": [56, 57, 58]})");
    std::string flipped = packed;
    // Exclusive or with 1 turns the lowest bit over, so the middle byte is sure to change whatever
    // it was, while the length stays the same.
    flipped[flipped.size() / 2] ^= 0x01;
    // Empty input counts as damage, although empty text can be packed: the round trip above brings
    // it back, so its packed form is not empty. The last case keeps the whole packed text intact
    // and must still be refused for the one byte that follows.
    const std::vector<std::pair<const char*, std::string>> cases{
        {"nothing", ""},
        {"text", R"({"mode": "series"})"},
        {"cut short", packed.substr(0, packed.size() - 5)},
        {"a byte changed", flipped},
        {"more after it", packed + "x"}};
    // A case that unpacks adds a failure without leaving the loop, so the remaining cases still
    // run, and the trace says which one failed.
    for (const auto& [name, damaged] : cases) {
        SCOPED_TRACE(name);
        try {
            store::Unpacked(damaged);
            ADD_FAILURE() << "unpacked damaged bytes";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("damaged"), std::string::npos) << error.what();
        }
    }
}

struct LocationCase {
    // Becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* name;
    std::map<std::string, std::string> variables;
    // What the user's option named, or nothing where it was not given.
    std::optional<std::string> chosen;
    std::string expected;
};

class Location : public testing::TestWithParam<LocationCase> {};

TEST_P(Location, FollowsTheOptionThenTheEnvironment) {
    const auto variables = GetParam().variables;
    // Stands in for getenv: a name missing from the map reads as unset, so a case needs no change
    // to the process's environment. It refers to the local map, which outlives the call below.
    const store::VariableReader read = [&variables](const char* name) {
        const auto found = variables.find(name);
        return found != variables.end() ? std::optional(found->second) : std::nullopt;
    };
    EXPECT_EQ(store::StoreLocation(GetParam().chosen, read), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Location,
    testing::Values(
        LocationCase{"option", {{"PELLUCOR_DATABASE", "/env.db"}}, "/own.db", "/own.db"},
        LocationCase{"pellucor_database", {{"PELLUCOR_DATABASE", "/env.db"}}, {}, "/env.db"},
        LocationCase{"xdg_data_home",
                     {{"XDG_DATA_HOME", "/data"}, {"HOME", "/h"}},
                     {},
                     "/data/pellucor/results.db"},
        LocationCase{"relative_xdg_is_ignored",
                     {{"XDG_DATA_HOME", "data"}, {"HOME", "/h"}},
                     {},
                     "/h/.local/share/pellucor/results.db"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no option and every variable unset there is no folder to start a path from, so the answer
// is a StoreError and not a path.
TEST(LocationWithoutHome, SaysHowToNameOne) {
    const store::VariableReader none = [](const char*) { return std::nullopt; };
    EXPECT_THROW(store::StoreLocation(std::nullopt, none), store::StoreError);
}

// A loopback port of the test's own: bound alone, it refuses connections;
// listening, the kernel takes them and no server ever answers.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening)
        : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{
            .sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t size = sizeof address;
        // The order is needed: bind to port 0 lets the kernel choose a free port, and only then
        // can getsockname tell which. The first call that fails stops the chain, so errno is still
        // its own when thrown.
        if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            (listening && listen(socket_.get(), 8) != 0)) {
            throw std::system_error(errno, std::generic_category(), "a loopback port");
        }
        port_ = ntohs(address.sin_port);
    }
    int number() const { return port_; }

private:
    // Kept for the object's whole life, so that the port stays taken and no other program can
    // start answering on it during the test.
    sys::Descriptor socket_;
    int port_ = 0;
};

struct UnreachableCase {
    const char* name;
    bool listening;
    const char* english;
    const char* russian;
};

// libpq and the C library say what failed in the user's language too; the
// store still tells what it was and says it in that language.
class UnreachableServer : public testing::TestWithParam<UnreachableCase> {
protected:
    // The language and the locale belong to the whole process. They are put back even after a
    // failed check, so that the next case begins in English again.
    void TearDown() override {
        unsetenv("LANGUAGE");
        std::setlocale(LC_ALL, "C");
    }

    // Returns the store's message, or "(connected)" if nothing was thrown, which contains none of
    // the expected texts and so fails the check. The timeout of one second bounds the wait for the
    // silent port, and the expected texts quote that number: change them together.
    static std::string Refusal(int port) {
        try {
            store::OpenStore("postgresql://pellucor@127.0.0.1:" + std::to_string(port) +
                                 "/pellucor?connect_timeout=1",
                             store::Access::Read);
        } catch (const store::StoreError& error) {
            return error.what();
        }
        return "(connected)";
    }
};

TEST_P(UnreachableServer, IsSaidWhyInTheUsersLanguage) {
    // One port serves both attempts. The English one has to come first, as the switch to Russian
    // holds until TearDown.
    const LoopbackPort port(GetParam().listening);
    EXPECT_NE(Refusal(port.number()).find(GetParam().english), std::string::npos);
    translation::SpeakRussian();
    const std::string said = Refusal(port.number());
    EXPECT_NE(said.find(GetParam().russian), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreachableServer,
    testing::Values(UnreachableCase{"refused", false,
                                    "the server refused the connection: is it running",
                                    "сервер отказал в соединении: запущен ли он"},
                    UnreachableCase{"silent", true, "the server did not answer within 1 seconds",
                                    "сервер не ответил за 1 с (connect_timeout)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
