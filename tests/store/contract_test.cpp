// What the result store does whichever database holds it. The same tests
// run on a SQLite file of each test's own and, where PELLUCOR_TEST_POSTGRES
// names a database on a PostgreSQL server (support/with_postgres.py starts
// one), on a database of each test's own beside that one.
#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <pqxx/pqxx>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "record/result_json.h"
#include "record/summary.h"
#include "report/text.h"
#include "store/packed_text.h"
#include "store/result_store.h"
#include "tests/support/temp_folder.h"

namespace {

// Where the tests keep a store, and what they do to it behind its back.
class Database {
public:
    // Tests hold a database through this base, so the destructor must be virtual for a
    // PostgresDatabase to drop what it created.
    virtual ~Database() = default;
    // Where there is no store until a test opens one for writing.
    virtual std::string Location() const = 0;
    // The two databases name the table differently, so a test that writes its own SQL for both has
    // to ask for the name here.
    virtual std::string ResultsTable() const = 0;
    // Runs on a connection of its own, apart from any store that a test has open.
    virtual void Execute(const std::string& sql) = 0;
    // Whether nothing at all was made where Location() points.
    virtual bool Untouched() = 0;
    // The store as Pellucor left it before summaries were kept.
    virtual void BackToSchema3() = 0;
    // Before each machine's scores were kept.
    virtual void BackToSchema4() = 0;
    // Before whether each machine is virtual, and its newest result, were
    // kept, and before results were packed where they ever are.
    virtual void BackToSchema5() = 0;
    // Read from the database itself rather than through a store, so that a test can tell whether
    // opening a store changed it.
    virtual int SchemaVersion() = 0;
    // The schema that a store brings this database to.
    virtual int WrittenSchema() const = 0;
    // What makes a row's result unreadable, each a SET clause of its own.
    virtual std::vector<std::string> Damages() const = 0;
    // Another connection in the middle of reading the results, until it goes.
    virtual std::shared_ptr<void> Reading() = 0;
};

// Each method opens the file anew and, except for Reading, closes it before returning. The steps
// back in schema build on one another: 3 first goes back to 4, and 4 to 5, each undoing its own
// change and then writing its own version number over the last.
class SqliteFile final : public Database {
public:
    // The store lies one folder down, in "sub", so that Untouched can tell whether opening a store
    // made even the folder.
    std::string Location() const override { return (folder_ / "sub/results.db").string(); }
    std::string ResultsTable() const override { return "results"; }
    void Execute(const std::string& sql) override {
        SQLite::Database(Location(), SQLite::OPEN_READWRITE).exec(sql);
    }
    bool Untouched() override { return !std::filesystem::exists(folder_ / "sub"); }
    void BackToSchema3() override {
        // Going through 4 and 5 first also turns packed results back into text, which a store of
        // schema 3 has to hold.
        BackToSchema4();
        Execute("ALTER TABLE results DROP COLUMN summary; PRAGMA user_version = 3");
    }
    void BackToSchema4() override {
        // Must come before the tables are dropped, since the step to 5 alters results_machines.
        BackToSchema5();
        Execute("DROP TABLE results_ranked; DROP TABLE results_machines; PRAGMA user_version = 4");
    }
    // Each packed result as the text an earlier Pellucor kept.
    void BackToSchema5() override {
        // Declared before the two statements so that it is destroyed after them: a statement must
        // not outlive its connection.
        SQLite::Database database(Location(), SQLite::OPEN_READWRITE);
        SQLite::Statement packed(database,
                                 "SELECT id, packed_result FROM results "
                                 "WHERE packed_result IS NOT NULL");
        // Prepared once and run for each packed row, with the text as the first parameter and the
        // id as the second.
        SQLite::Statement unpack(database, "UPDATE results SET result = ? WHERE id = ?");
        while (packed.executeStep()) {
            unpack.bind(1, store::Unpacked(packed.getColumn(1).getString()));
            unpack.bind(2, packed.getColumn(0).getInt64());
            unpack.exec();
            // SQLite refuses new values for a statement that has run until it is reset, so without
            // this the second packed row would fail.
            unpack.reset();
        }
        // Comes after the loop, which still reads packed_result. Once the column is gone, the text
        // in result is all that is left of those rows.
        database.exec(
            "ALTER TABLE results DROP COLUMN packed_result; "
            "ALTER TABLE results_machines DROP COLUMN virtual_machine; "
            "ALTER TABLE results_machines DROP COLUMN newest_id; PRAGMA user_version = 5");
    }
    int SchemaVersion() override {
        // SQLiteCpp opens a file read-only unless told otherwise, so asking for the version cannot
        // create or change the store.
        return SQLite::Database(Location()).execAndGet("PRAGMA user_version").getInt();
    }
    // Differs from PostgreSQL's number, so tests compare with this method rather than with a
    // number of their own.
    int WrittenSchema() const override { return 7; }
    std::vector<std::string> Damages() const override {
        // In turn: JSON text whose mode is a number, packed bytes that do not make a result, and
        // plain JSON in the column meant for packed bytes. Each clause sets both columns, so one
        // damage fully replaces the one before it.
        return {"result = '{\"mode\": 5}', packed_result = NULL",
                "result = '', packed_result = x'28b52ffd0058'",
                "result = '', packed_result = CAST('{\"mode\": \"series\"}' AS BLOB)"};
    }
    // A plain BEGIN takes no lock in SQLite; the SELECT after it starts the read. The transaction
    // then stays open until the last copy of the pointer goes and the connection closes with it. A
    // shared_ptr<void> still destroys the object as the type it was made with.
    std::shared_ptr<void> Reading() override {
        auto reader = std::make_shared<SQLite::Database>(Location());
        reader->exec("BEGIN");
        reader->execAndGet("SELECT count(*) FROM results");
        return reader;
    }

private:
    TempFolder folder_;
};

// Opens a connection for the one call. PostgreSQL refuses CREATE DATABASE and DROP DATABASE inside
// a transaction block, hence the nontransaction. The rows stay readable after the connection has
// closed, because a pqxx::result keeps its own data.
pqxx::result Run(const std::string& url, const std::string& sql) {
    pqxx::connection connection(url);
    pqxx::nontransaction work(connection);
    pqxx::result rows = work.exec(sql);
    work.commit();
    return rows;
}

// A database of its own on the server, created empty and dropped after.
class PostgresDatabase final : public Database {
public:
    explicit PostgresDatabase(std::string server)
        : server_(std::move(server)), name_(UniqueName()) {
        // Goes through the database that the server's URL names, as the new one cannot be
        // connected to before it exists.
        Run(server_, "CREATE DATABASE " + name_);
    }
    ~PostgresDatabase() override {
        // An exception leaving a destructor would end the whole test program, so a failed drop is
        // reported as a failure of the test instead.
        try {
            // Also goes through the server's own database, since PostgreSQL does not drop the one
            // a session is connected to. FORCE ends sessions that are still open on it, which
            // would otherwise make the drop fail.
            Run(server_, "DROP DATABASE " + name_ + " WITH (FORCE)");
        } catch (const std::exception& error) {
            ADD_FAILURE() << "could not drop " << name_ << ": " << error.what();
        }
    }

    // The server's URL names a database after its last '/', and nothing after it.
    std::string Location() const override {
        // Keeps the URL up to and including its last slash and puts the new name after it: one
        // ending in "/tests" comes to end in "/contract_4711_1".
        return server_.substr(0, server_.rfind('/') + 1) + name_;
    }
    std::string ResultsTable() const override { return "pellucor_results"; }
    void Execute(const std::string& sql) override { Run(Location(), sql); }
    bool Untouched() override {
        // The constructor has already created the database, so its existence says nothing. What
        // counts is whether it holds a table.
        return Scalar(
                   "SELECT count(*) FROM pg_catalog.pg_tables"
                   " WHERE schemaname = current_schema()") == 0;
    }
    void BackToSchema3() override {
        BackToSchema4();
        Execute(
            "ALTER TABLE pellucor_results DROP COLUMN summary; "
            "UPDATE pellucor_schema SET version = 3");
    }
    void BackToSchema4() override {
        // Unlike the SQLite file, this needs no step to 5 first: there are no packed results to
        // turn back here, and the two columns of schema 6 go with the table they are in.
        Execute(
            "DROP TABLE pellucor_results_ranked; DROP TABLE pellucor_results_machines; "
            "UPDATE pellucor_schema SET version = 4");
    }
    void BackToSchema5() override {
        Execute(
            "ALTER TABLE pellucor_results_machines DROP COLUMN virtual_machine, "
            "DROP COLUMN newest_id; UPDATE pellucor_schema SET version = 5");
    }
    // PostgreSQL has no counterpart to SQLite's user_version, so the version is a row in a table.
    int SchemaVersion() override { return Scalar("SELECT version FROM pellucor_schema"); }
    int WrittenSchema() const override { return 6; }
    std::vector<std::string> Damages() const override { return {"result = '{\"mode\": 5}'"}; }
    std::shared_ptr<void> Reading() override {
        // The order of the members matters: work is begun on connection, so connection must be
        // made first, and members are destroyed in reverse, which ends the transaction before its
        // connection closes.
        struct Reader {
            explicit Reader(const std::string& url) : connection(url) {}
            pqxx::connection connection;
            pqxx::work work{connection};
        };
        auto reader = std::make_shared<Reader>(Location());
        // The transaction keeps its lock on the table after the query is done, until the reader
        // goes. A write that needed the table to itself would wait for it.
        reader->work.exec("SELECT count(*) FROM pellucor_results");
        return reader;
    }

private:
    // The process id keeps apart test programs that share a server at the same time, and the
    // counter keeps apart the databases of one program: process 4711 makes contract_4711_1, then
    // contract_4711_2. Such a name needs no quotes in SQL.
    static std::string UniqueName() {
        static int made = 0;
        return "contract_" + std::to_string(getpid()) + "_" + std::to_string(++made);
    }

    // The first column of the first row, as a number. With no row, at() throws rather than giving
    // a value that could pass for an answer.
    int Scalar(const std::string& sql) const { return Run(Location(), sql).at(0).at(0).as<int>(); }

    std::string server_;
    std::string name_;
};

// A variable that is set but empty counts as unset, so the tests then run on SQLite.
std::unique_ptr<Database> DatabaseOfThisRun() {
    const char* server = std::getenv("PELLUCOR_TEST_POSTGRES");
    if (server != nullptr && *server != '\0') {
        return std::make_unique<PostgresDatabase>(server);
    }
    return std::make_unique<SqliteFile>();
}

// The two ids differ in their first character, and "a" sorts before "f": the expected lists that
// are compared after sorting rely on this machine coming first.
const std::string ThisMachine(64, 'a');
const std::string OtherMachine(64, 'f');

// Ten equal runs, so the mean is exact: 56 ms gives 56,000 µs. Nothing here depends on the clock,
// so two calls with the same arguments give the same content, which the import tests need. All
// carry one time and a virtual machine warning unless a test changes them. Without a host, the
// result names no machine.
measure::Measurement SeriesOf(std::int32_t meanMs, std::optional<sys::Host> host = {}) {
    measure::Measurement m;
    measure::Series series{.runsMs = std::vector<std::int32_t>(10, meanMs),
                           .runsUs = std::vector<std::int64_t>(10, meanMs * 1000),
                           .meanMs = meanMs,
                           .meanUs = meanMs * 1000};
    m.result = measure::SeriesResult{.series = series};
    m.build = measure::ThisBuild();
    m.measuredAt = "2026-12-01T10:00:00Z";
    m.realtime = true;
    m.conditions = measure::Conditions{};
    m.warnings = {{measure::WarningCode::VirtualMachine, "running in a virtual machine"}};
    m.host = std::move(host);
    return m;
}

// CPU 3 computed wrongly once.
measure::Measurement PerCoreOf(std::int32_t meanMs, std::optional<sys::Host> host = {}) {
    // Starts from a series for everything but the result. The loop copies that series to each CPU,
    // so the result may be replaced only after it.
    measure::Measurement perCore = SeriesOf(meanMs, std::move(host));
    measure::PerCoreResult cpus;
    for (const int cpu : {0, 3}) {
        cpus.cpus.push_back({{.cpu = cpu, .kind = cpu == 0 ? "performance" : "efficiency"},
                             std::get<measure::SeriesResult>(perCore.result).series});
    }
    // By position, not CPU number: the second entry is CPU 3.
    cpus.cpus[1].series.wrongRuns = {2};
    perCore.result = cpus;
    // The spaces at the end are there to be trimmed: the summary is expected to name "Fixture
    // CPU".
    perCore.system.processor = "Fixture CPU  ";
    return perCore;
}

// Measurements are compared by the report printed from them, so a test sees the differences that a
// reader of the report would.
std::string Text(const measure::Measurement& measurement) {
    std::ostringstream out;
    report::PrintText(measurement, out);
    return out.str();
}

// Takes listings of whole results and of summaries alike, and keeps their order, which many tests
// check.
template <typename Result>
std::vector<std::int64_t> IdsOf(const store::Listing<Result>& listing) {
    std::vector<std::int64_t> ids;
    for (const Result& result : listing.results) {
        ids.push_back(result.id);
    }
    return ids;
}

using Ids = std::vector<std::int64_t>;

// Compares what the store read with a summary made afresh from the measurement that was saved.
// Both go through JSON, so a failure shows the fields that differ.
void ExpectSummaryOf(const record::ResultSummary& read, std::int64_t id,
                     const measure::Measurement& measurement) {
    EXPECT_EQ(read.id, id);
    EXPECT_EQ(record::SummaryJson(read), record::SummaryJson(record::Summarize(id, measurement)));
}

// GoogleTest makes a new fixture for each test, and with it a new database, which is why tests can
// expect their ids to start at 1.
class ResultStore : public testing::Test {
protected:
    // Gives a new store on the same database each time. In Open()->Save(...) it closes at the end
    // of the statement, so what a later store reads must have come from the database.
    std::unique_ptr<store::ResultStore> Open(store::Access access = store::Access::Write) const {
        return store::OpenStore(database->Location(), access);
    }

    std::unique_ptr<Database> database = DatabaseOfThisRun();
};

TEST_F(ResultStore, SavesAndListsNewestFirst) {
    // Pasted into a statement as it is, this label would end the string and drop a table. It must
    // be stored as plain text.
    const std::string injection = "x'); DROP TABLE results; --";
    {
        const auto store = Open();
        EXPECT_EQ(store->Save(SeriesOf(56), "stock"), 1);
        EXPECT_EQ(store->Save(SeriesOf(61), std::nullopt), 2);
        EXPECT_EQ(store->Save(SeriesOf(58), injection), 3);
    }
    const auto store = Open(store::Access::Read);
    const auto newest = store->Newest(5, std::nullopt, {});
    // All three carry the same time, so the higher id counts as newer.
    EXPECT_EQ(IdsOf(newest), (Ids{3, 2, 1}));
    EXPECT_TRUE(newest.unreadable.empty());
    EXPECT_EQ(newest.results[0].label, injection);
    EXPECT_EQ(newest.results[1].label, std::nullopt);
    EXPECT_EQ(newest.results[2].label, "stock");
    EXPECT_EQ(Text(newest.results[2].measurement), Text(SeriesOf(56)));
    EXPECT_EQ(newest.results[2].measurement.warnings.front().text, "running in a virtual machine");
    EXPECT_EQ(IdsOf(store->Newest(2, std::nullopt, {})), (Ids{3, 2}));
    // Everything lists from the oldest id up, the other way round from Newest.
    EXPECT_EQ(IdsOf(store->Everything()), (Ids{1, 2, 3}));
}

TEST_F(ResultStore, NarrowsAListingToOneMode) {
    const auto store = Open();
    store->Save(SeriesOf(56), std::nullopt);
    store->Save(PerCoreOf(57), std::nullopt);
    store->Save(SeriesOf(58), std::nullopt);
    // The last mode would match every row if it were pasted into the SQL. As a value it matches
    // none.
    const std::vector<std::pair<std::string, Ids>> cases{
        {"series", {3, 1}}, {"per-core", {2}}, {"stress", {}}, {"series' OR ''='", {}}};
    for (const auto& [mode, ids] : cases) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(IdsOf(store->Newest(10, mode, {})), ids);
    }
    EXPECT_EQ(IdsOf(store->Newest(1, "series", {})), (Ids{3}));
}

TEST_F(ResultStore, ListsTheResultsOfTheHostsAskedFor) {
    const auto store = Open();
    store->Save(SeriesOf(51), std::nullopt);  // names no machine
    store->Save(SeriesOf(52, sys::Host{.name = "here", .machineId = ThisMachine}), std::nullopt);
    store->Save(SeriesOf(53, sys::Host{.name = "node17", .machineId = OtherMachine}), std::nullopt);
    store->Save(SeriesOf(54, sys::Host{.name = "here"}), std::nullopt);
    store->Save(SeriesOf(55, sys::Host{.name = "elsewhere"}), std::nullopt);
    struct Case {
        const char* name;
        store::HostFilter hosts;
        Ids ids;
    };
    // Where this machine's id is known, results without an id count as its own: 5 is listed
    // although its host name is another, and only 3, with a different id, is left out. Without an
    // id the host name decides: 2 has an id and is left out despite its name, while 1 names no
    // machine and stays. Names match whatever their case, and allHosts overrides the rest.
    const std::vector<Case> cases{
        {"this machine by its machine id",
         {.machineId = ThisMachine, .thisHostName = "here"},
         {5, 4, 2, 1}},
        {"this machine, which has no machine id, by its host name",
         {.thisHostName = "here"},
         {4, 1}},
        {"another host by name", {.machineId = ThisMachine, .hostName = "node17"}, {3}},
        {"another host by name in capitals", {.hostName = "NODE17"}, {3}},
        {"this machine by its host name in capitals", {.thisHostName = "Here"}, {4, 1}},
        {"every host", {.machineId = ThisMachine, .allHosts = true}, {5, 4, 3, 2, 1}},
        {"no host named", {}, {5, 4, 3, 2, 1}},
        {"a name that reads as SQL", {.hostName = "' OR ''='"}, {}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(IdsOf(store->Newest(10, std::nullopt, each.hosts)), each.ids);
        // Count has to agree with the listing. The limit of 10 is above the five results saved, so
        // it cuts nothing off.
        EXPECT_EQ(store->Count(each.hosts), static_cast<std::int64_t>(each.ids.size()));
    }
    // Mode and host filters apply together.
    const auto theirs = store->Newest(10, "series", {.hostName = "node17"}).results;
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(theirs[0].measurement.host->machineId, OtherMachine);
}

// An older result imported after a newer one is listed after it.
TEST_F(ResultStore, ListsNewestByTheTimeMeasured) {
    const auto store = Open();
    const auto measuredAt = [](std::string when) {
        measure::Measurement measurement = SeriesOf(52);
        measurement.measuredAt = std::move(when);
        return measurement;
    };
    store->Save(measuredAt("2026-12-02T10:00:00Z"), std::nullopt);
    store->Save(measuredAt("2026-11-30T10:00:00Z"), std::nullopt);
    store->Save(measuredAt("2026-12-02T10:00:00Z"), std::nullopt);
    // 1 and 3 were taken at the same moment, so the later stored goes first; 2 was taken two days
    // before and goes last, although it was stored after 1.
    EXPECT_EQ(IdsOf(store->Newest(10, std::nullopt, {})), (Ids{3, 1, 2}));
    // The limit must apply after the ordering by time.
    EXPECT_EQ(IdsOf(store->Newest(1, std::nullopt, {})), (Ids{3}));
}

TEST_F(ResultStore, FindsAResultByIdWithItsJsonAsPrinted) {
    measure::Measurement measurement = PerCoreOf(56, sys::Host{.name = "nöde-7"});
    // Quotes, a backslash and characters beyond ASCII all have to come through the JSON unchanged.
    // The label below adds an escape character and a line break.
    measurement.system.processor = "Fixture™ CPU \"quoted\" \\ 3.5 GHz";
    const std::string label = "Ünïcode \x1b[31m red\nsecond line";
    const std::int64_t id = Open()->Save(measurement, label);

    const auto store = Open(store::Access::Read);
    const auto found = store->Find(id);
    ASSERT_TRUE(found.has_value());
    // The JSON given back must match, character for character, what printing the measurement
    // itself gives.
    EXPECT_EQ(found->printedJson, record::JsonLine(record::ToJson(measurement)));
    EXPECT_EQ(found->saved.id, id);
    EXPECT_EQ(found->saved.label, label);
    EXPECT_EQ(Text(found->saved.measurement), Text(measurement));
    // An id that was never stored gives an empty answer, not an error; a stored row that cannot be
    // read throws instead.
    for (const std::int64_t unknown : {id + 1, std::int64_t{0}, std::int64_t{-1}}) {
        EXPECT_FALSE(store->Find(unknown).has_value()) << unknown;
    }
}

// What the rankings read back must be what they would find in the result.
TEST_F(ResultStore, KeepsTheSummaryTheRankingsRead) {
    const measure::Measurement series = SeriesOf(61);
    const measure::Measurement perCore =
        PerCoreOf(56, sys::Host{.name = "node7", .machineId = ThisMachine});
    const auto store = Open();
    store->Save(series, std::nullopt);
    store->Save(perCore, std::nullopt);

    const auto page = store->Summaries();
    ASSERT_EQ(page.results.size(), 2u);
    ExpectSummaryOf(page.results[0], 1, series);
    ExpectSummaryOf(page.results[1], 2, perCore);
    const record::ResultSummary& read = page.results[1];
    EXPECT_EQ(read.machineName, "node7");
    EXPECT_EQ(read.processor, "Fixture CPU");
    EXPECT_EQ(read.mode, "per-core");
    // One wrong run on one CPU is enough for the whole result to count as not verified.
    EXPECT_FALSE(read.verified);
    EXPECT_EQ(read.disturbedBy, std::vector{measure::WarningCode::VirtualMachine});
    EXPECT_EQ(read.wrongRunCpus, std::vector<std::optional<int>>{3});
    ASSERT_EQ(read.cpusTimedAlone.size(), 2u);
    EXPECT_EQ(read.cpusTimedAlone[1].cpu, 3);
    EXPECT_EQ(read.cpusTimedAlone[1].kind, "efficiency");
    // Each CPU's mean is the 56 ms given to PerCoreOf, in microseconds.
    EXPECT_EQ(read.cpusTimedAlone[1].meanUs, 56'000.0);
    EXPECT_EQ(page.results[0].headlineUs, 61'000.0);
    // A series does not time CPUs one by one, so the list stays empty.
    EXPECT_TRUE(page.results[0].cpusTimedAlone.empty());
}

// Reading does not bring a store forward: only a run that saves does.
TEST_F(ResultStore, ReadsAnEarlierSchemaAsItIs) {
    const measure::Measurement anonymous = SeriesOf(61);
    const measure::Measurement theirs =
        PerCoreOf(56, sys::Host{.name = "node17", .machineId = OtherMachine});
    {
        const auto store = Open();
        store->Save(anonymous, std::nullopt);
        store->Save(theirs, "theirs");
    }
    // The store above is closed by now, so the schema changes under no open connection of its own.
    database->BackToSchema3();

    const auto store = Open(store::Access::Read);
    const auto page = store->Summaries();
    ASSERT_EQ(page.results.size(), 2u);
    // The summary column is gone, so these summaries have to be worked out from the results
    // themselves.
    ExpectSummaryOf(page.results[0], 1, anonymous);
    ExpectSummaryOf(page.results[1], 2, theirs);
    // The anonymous result names no machine, so it counts as this machine's.
    EXPECT_EQ(IdsOf(store->Newest(10, std::nullopt, {.machineId = ThisMachine})), (Ids{1}));
    EXPECT_EQ(IdsOf(store->Newest(10, std::nullopt, {.hostName = "node17"})), (Ids{2}));
    EXPECT_EQ(database->SchemaVersion(), 3);
}

// A store brought forward reads the rows saved before as they were, beside
// those saved since, and tells the same content apart as it did.
TEST_F(ResultStore, ReadsRowsOfTheSchemaBeforeBesideNewOnes) {
    const measure::Measurement before = PerCoreOf(56, sys::Host{.name = "node7"});
    const measure::Measurement after = SeriesOf(61, sys::Host{.name = "node7"});
    Open()->Save(before, "before");
    database->BackToSchema5();

    // Opening for writing brings the schema forward before the next result is saved.
    const auto store = Open();
    EXPECT_EQ(store->Save(after, "after"), 2);
    // Both come back as duplicates despite their new labels: one was saved before the schema
    // changed and one after, so both must still be recognised by content.
    EXPECT_EQ(store->Import({{before, "again"}, {after, "again"}}).alreadyStored, 2);
    EXPECT_EQ(database->SchemaVersion(), database->WrittenSchema());
    const auto reader = Open(store::Access::Read);
    for (const auto& [id, measurement] : {std::pair{1, before}, std::pair{2, after}}) {
        SCOPED_TRACE(id);
        const auto found = reader->Find(id);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->printedJson, record::JsonLine(record::ToJson(measurement)));
        EXPECT_EQ(Text(found->saved.measurement), Text(measurement));
    }
    EXPECT_EQ(IdsOf(reader->Everything()), (Ids{1, 2}));
    const auto summaries = reader->Summaries();
    ASSERT_EQ(summaries.results.size(), 2u);
    ExpectSummaryOf(summaries.results[0], 1, before);
    ExpectSummaryOf(summaries.results[1], 2, after);
}

using Scores =
    std::vector<std::tuple<std::optional<std::string>, std::string, double, std::int64_t>>;

// Sorted, because the order in which MachineScores lists machines is not what these tests check.
// An empty machine id sorts before any other.
Scores ScoresOf(std::vector<store::MachineScore> scores) {
    Scores shown;
    for (const store::MachineScore& score : scores) {
        shown.emplace_back(score.machineId, score.processor, score.scoreUs, score.results);
    }
    std::sort(shown.begin(), shown.end());
    return shown;
}

// Three results of this machine, one of another machine of another model,
// one that names no machine, and a wrong run that is never ranked.
void SaveScoredResults(store::ResultStore& store) {
    const sys::Host thisHost{.name = "node7", .machineId = ThisMachine};
    const sys::Host otherHost{.machineId = OtherMachine};
    for (const std::int32_t meanMs : {60, 56, 58}) {
        store.Save(SeriesOf(meanMs, thisHost), std::nullopt);
    }
    measure::Measurement other = SeriesOf(70, otherHost);
    other.system.processor = "Other CPU";
    store.Save(other, std::nullopt);
    // Goes in through Import where the others use Save, so that scores are seen to be kept on both
    // ways in.
    store.Import({{SeriesOf(50), std::nullopt}});
    // Its 40 ms would be the best of all, were the wrong run on CPU 3 not to keep it out of the
    // scores.
    store.Save(PerCoreOf(40, otherHost), std::nullopt);
}

// In ScoresOf's order.
const Scores SavedScores{{std::nullopt, "unknown processor", 50'000.0, 1},
                         {ThisMachine, "unknown processor", 58'000.0, 3},
                         {OtherMachine, "Other CPU", 70'000.0, 1}};

TEST_F(ResultStore, KeepsEachMachinesMedianOfItsRankedResults) {
    const auto store = Open();
    SaveScoredResults(*store);
    // This machine's 60, 56 and 58 ms have the median 58, hence 58,000 µs from 3 results. SeriesOf
    // names no processor, which shows as "unknown processor".
    EXPECT_EQ(ScoresOf(store->MachineScores("series", std::nullopt)), SavedScores);
    EXPECT_EQ(ScoresOf(store->MachineScores("series", "Other CPU")), (Scores{SavedScores[2]}));
    // The one per-core result has a wrong run, so that mode has no machine to score.
    EXPECT_EQ(ScoresOf(store->MachineScores("per-core", std::nullopt)), Scores{});
}

TEST_F(ResultStore, ScoresTheResultsSavedBeforeScoresWereKept) {
    // The store closes at the end of this statement, before the tables of scores are dropped.
    SaveScoredResults(*Open());
    database->BackToSchema4();
    // Opening for writing must build the scores again from the stored results, with the same
    // medians as when they were kept on saving.
    EXPECT_EQ(ScoresOf(Open()->MachineScores("series", std::nullopt)), SavedScores);
    EXPECT_EQ(database->SchemaVersion(), database->WrittenSchema());
}

using Newest = std::vector<std::tuple<std::optional<std::string>, bool, std::optional<std::int64_t>,
                                      std::optional<std::string>, std::optional<std::string>>>;

// Sorted like ScoresOf, but showing what is kept about each machine besides its score.
Newest NewestOf(std::vector<store::MachineScore> scores) {
    Newest shown;
    for (const store::MachineScore& score : scores) {
        shown.emplace_back(score.machineId, score.virtualMachine, score.newestId,
                           score.newestTakenAt, score.newestLabel);
    }
    std::sort(shown.begin(), shown.end());
    return shown;
}

// A physical machine's two results, the newer one stored first, and a
// virtual machine's one.
TEST_F(ResultStore, KeepsWhetherEachMachineIsVirtualAndItsNewestResult) {
    {
        const auto store = Open();
        const sys::Host physicalHost{.machineId = ThisMachine};
        for (const auto& [measuredAt, label] :
             {std::pair{"2026-12-03T10:00:00Z", "newer"}, {"2026-12-02T10:00:00Z", "older"}}) {
            measure::Measurement physical = SeriesOf(60, physicalHost);
            // SeriesOf's one warning says that it ran in a virtual machine. Without it, this
            // machine counts as physical.
            physical.warnings.clear();
            physical.measuredAt = measuredAt;
            store->Save(physical, label);
        }
        // Keeps the warning, so this machine counts as virtual.
        store->Save(SeriesOf(70, sys::Host{.machineId = OtherMachine}), std::nullopt);
    }
    // The newest is the last stored; its time and label are read for one
    // model's machines only.
    const Newest ofTheModel{
        {ThisMachine, false, 2, "2026-12-02T10:00:00Z", "older"},
        {OtherMachine, true, 3, "2026-12-01T10:00:00Z", std::nullopt},
    };
    const Newest ofAll{{ThisMachine, false, 2, std::nullopt, std::nullopt},
                       {OtherMachine, true, 3, std::nullopt, std::nullopt}};
    EXPECT_EQ(NewestOf(Open()->MachineScores("series", "unknown processor")), ofTheModel);
    EXPECT_EQ(NewestOf(Open()->MachineScores("series", std::nullopt)), ofAll);
    // Drops both columns, so the next store opened for writing has to fill them again from the
    // stored results.
    database->BackToSchema5();
    EXPECT_EQ(NewestOf(Open()->MachineScores("series", "unknown processor")), ofTheModel);
    EXPECT_EQ(database->SchemaVersion(), database->WrittenSchema());
}

TEST_F(ResultStore, ImportsAllOrNothing) {
    const auto store = Open();
    store->Save(SeriesOf(56), std::nullopt);
    // Two results of one label: the second cannot be stored.
    database->Execute("CREATE UNIQUE INDEX contract_one_label ON " + database->ResultsTable() +
                      " (label)");
    // The first twin fits and the second breaks the index, so the import fails when one of its two
    // results could already have been written.
    EXPECT_THROW(store->Import({{SeriesOf(57), "twin"}, {SeriesOf(58), "twin"}}),
                 store::StoreError);
    // The first twin must be gone too: just the result saved before the import is left.
    EXPECT_EQ(IdsOf(store->Everything()), (Ids{1}));
}

// A service reads its rankings while it writes uploads, and a command may
// import into its database while it runs: none of them waits for another.
TEST_F(ResultStore, WritesWhileAServiceReads) {
    // Two seconds rather than the usual ten before a wait fails the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Both stores share this one deadline, counted from the start of the test, so all their
    // waiting together has to fit into it.
    const auto impatient = [deadline] { return std::chrono::steady_clock::now() > deadline; };
    const auto service = store::OpenStore(database->Location(), store::Access::Serve, impatient);
    // Held until the end of the test, so the read stays open across both writes below.
    const auto reading = database->Reading();
    EXPECT_EQ(service->Save(SeriesOf(56), "upload"), 1);
    // Opened while the service's store is still open, as a command beside a running service would
    // be.
    const auto command = store::OpenStore(database->Location(), store::Access::Write, impatient);
    EXPECT_EQ(command->Import({{SeriesOf(57), "import"}}).ids, (Ids{2}));
    // The service's store, opened before the import, must see what the other one wrote.
    EXPECT_EQ(IdsOf(service->Everything()), (Ids{1, 2}));
}

// What tells results apart is their content, not their labels.
TEST_F(ResultStore, ImportSkipsWhatIsStoredAlready) {
    const auto store = Open();
    store->Save(SeriesOf(56), "kept");
    const std::vector<record::ExportedResult> results{
        {SeriesOf(56), "relabelled"}, {SeriesOf(57), "new"}, {SeriesOf(57), "new again"}};
    const store::ImportOutcome first = store->Import(results);
    EXPECT_EQ(first.imported, 1);
    EXPECT_EQ(first.alreadyStored, 2);
    // The first matches the stored result 1. The second is new and becomes 2. The third repeats
    // the second within the same import, so it gets id 2 as well and is not added.
    EXPECT_EQ(first.ids, (Ids{1, 2, 2}));
    EXPECT_EQ(first.added, (std::vector<bool>{false, true, false}));
    // The same import again adds nothing, but still tells the caller the id of each result.
    const store::ImportOutcome again = store->Import(results);
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(again.alreadyStored, 3);
    EXPECT_EQ(again.ids, (Ids{1, 2, 2}));
    EXPECT_EQ(again.added, std::vector<bool>(3, false));

    const auto everything = store->Everything().results;
    ASSERT_EQ(everything.size(), 2u);
    // Being skipped changes nothing in the stored row, so its first label stays.
    EXPECT_EQ(everything[0].label, "kept");
    EXPECT_EQ(everything[1].label, "new");
    EXPECT_EQ(Text(everything[1].measurement), Text(SeriesOf(57)));
}

// PostgreSQL's text ends at a NUL where SQLite's goes on: neither store
// keeps one, so that a result reads back the same from both.
TEST_F(ResultStore, RefusesTextWithANulBeforeSavingAnything) {
    // The length must be given: built from the literal alone, the string would stop at the NUL and
    // be "lab". The six characters are l, a, b, NUL, e and l.
    const std::string nul("lab\0el", 6);
    measure::Measurement takenAtNul = SeriesOf(57);
    takenAtNul.measuredAt = nul;
    // Each result has a NUL in one place, beside the words by which the error must name that
    // place.
    const std::vector<std::pair<record::ExportedResult, std::string>> cases{
        {{SeriesOf(57), nul}, "label"},
        {{SeriesOf(57, sys::Host{.name = nul}), std::nullopt}, "host name"},
        {{SeriesOf(57, sys::Host{.machineId = nul}), std::nullopt}, "machine id"},
        {{takenAtNul, std::nullopt}, "time it was taken"}};
    const auto store = Open();
    for (const auto& [result, field] : cases) {
        SCOPED_TRACE(field);
        // Runs save and expects a StoreError that names the field. Returning normally is a failure
        // of the test.
        const auto expectRefused = [&field](const std::function<void()>& save) {
            try {
                save();
                ADD_FAILURE() << "saved a " << field << " with a NUL";
            } catch (const store::StoreError& error) {
                const std::string why = error.what();
                EXPECT_NE(why.find("the " + field + " holds a NUL"), std::string::npos) << why;
            }
        };
        expectRefused([&] { store->Save(result.measurement, result.label); });
        // The result without a NUL comes first, so an import that checked each one just before
        // writing it could leave that one behind.
        expectRefused([&] { store->Import({{SeriesOf(58), "fine"}, result}); });
        // Checked after each case, so the next one starts from an empty store too.
        EXPECT_TRUE(store->Everything().results.empty());
    }
}

// Result 2 is named, with where it is and why it cannot be read.
void ExpectNamed(const std::string& why, const store::ResultStore& store) {
    // The reason between start and end differs with the damage and the database, so just its being
    // there is checked: a text no longer than the two together gives none.
    const std::string start = "result 2 in " + store.Where() + " cannot be read (";
    const std::string end = "); the others can";
    EXPECT_TRUE(why.starts_with(start)) << why;
    EXPECT_TRUE(why.ends_with(end)) << why;
    EXPECT_GT(why.size(), start.size() + end.size()) << "no reason given: " << why;
}

void ExpectOnlyTheDamagedRowNamed(store::ResultStore& store) {
    const auto newest = store.Newest(10, std::nullopt, {});
    const auto everything = store.Everything();
    const auto summaries = store.Summaries();
    // Result 2 is missing from all three listings, which otherwise keep their own order.
    EXPECT_EQ(IdsOf(newest), (Ids{3, 1}));
    EXPECT_EQ(IdsOf(everything), (Ids{1, 3}));
    EXPECT_EQ(IdsOf(summaries), (Ids{1, 3}));
    for (const auto* unreadable :
         {&newest.unreadable, &everything.unreadable, &summaries.unreadable}) {
        // The size is asserted because front() on an empty list is undefined.
        ASSERT_EQ(unreadable->size(), 1u);
        EXPECT_EQ(unreadable->front().id, 2);
        ExpectNamed(unreadable->front().why, store);
    }
    // Find must throw here: an empty answer would say that there is no result 2.
    try {
        store.Find(2);
        ADD_FAILURE() << "found a result that cannot be read";
    } catch (const store::StoreError& error) {
        ExpectNamed(error.what(), store);
    }
    // The damage to 2 must not keep its neighbour from being found.
    EXPECT_TRUE(store.Find(3).has_value());
}

TEST_F(ResultStore, NamesADamagedRowAndListsTheOthers) {
    {
        const auto store = Open();
        for (const int meanMs : {56, 57, 58}) {
            store->Save(SeriesOf(meanMs), std::nullopt);
        }
    }
    // Each damage is done to the same row in turn and read back through a store opened afresh.
    for (const std::string& damage : database->Damages()) {
        SCOPED_TRACE(damage);
        // The kept summary is cleared too, so that Summaries has to turn to the damaged result.
        database->Execute("UPDATE " + database->ResultsTable() + " SET " + damage +
                          ", summary = NULL WHERE id = 2");
        ExpectOnlyTheDamagedRowNamed(*Open(store::Access::Read));
    }
}

TEST_F(ResultStore, ReadingNeverCreatesAStore) {
    // There is no store yet, and opening one to read must fail rather than make an empty one.
    EXPECT_THROW(Open(store::Access::Read), store::StoreError);
    EXPECT_TRUE(database->Untouched());
}

}  // namespace
