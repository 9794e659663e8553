/*
 * Writes stress journals into a temporary folder, cuts, damages or replaces their bytes, and
 * checks what can still be read and whether a test can be resumed from it. A JournalWriter is
 * given a plan, then Start with the state before the first run, then Sync with newer states, and
 * Finish at an orderly end; ReadJournal gives back the plan and the last whole sync, or nothing. A
 * living writer counts as still keeping its journal, so the tests of an abrupt end destroy it
 * first. The figures expected follow from the run count handed to SecondTurn.
 */
#include "record/stress_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "sys/framed_log.h"
#include "tests/support/temp_folder.h"

namespace record {
namespace {

using std::chrono::seconds;

// The start time is fixed, so two calls give the same plan: a test can hand one to the writer and
// compare what is read with another.
JournalPlan FourCpusInTurn() {
    return {.started = std::chrono::system_clock::time_point(seconds(1'800'000'000)),
            .planned = seconds(600),
            .cycle = seconds(30),
            .kernels = {"x87"},
            .cpus = {0, 1, 2, 3}};
}

// CPU 0 has passed its turn with `runs` runs, CPU 1 runs now.
measure::StressProgress SecondTurn(std::int64_t runs) {
    // With turns of 30 s, 31 s in means that CPU 0's turn is over and CPU 1 is one second into its
    // own.
    measure::StressProgress progress{.elapsed = seconds(31), .currentCpu = 1};
    for (int cpu = 0; cpu < 4; ++cpu) {
        const auto turn = cpu == 0   ? measure::CpuTurn::Passed
                          : cpu == 1 ? measure::CpuTurn::Running
                                     : measure::CpuTurn::Waiting;
        const std::int64_t verified = cpu == 0 ? runs : 0;
        // CPU 0 alone has runs, at 1000 us each: 5 runs give 5000 and 9 give 9000. The test of cut
        // files searches the journal's bytes for that 9000, so another factor here would break it.
        progress.cpus.push_back({.cpu = cpu,
                                 .kernel = "x87",
                                 .runsVerified = verified,
                                 .turn = turn,
                                 .verifiedUs = verified * 1000});
        // Pushed in step with progress.cpus, so an index means the same CPU in both. The kernel's
        // units equal the CPU's runs because BeyondItsPlan refuses counts where they differ.
        progress.counts.push_back(
            {.runsVerified = verified,
             .workloadRunsVerified = verified,
             .verifiedUs = verified * 1000,
             .workNs = verified * 1'000'500,
             .kernels = {{.name = "x87",
                          .unitsVerified = verified,
                          .operations = std::uint64_t{1} << 60U,
                          .workNs = verified * 1'000'400,
                          .parts = {{.name = "x87", .operations = 7, .workNs = 11}}}}});
    }
    return progress;
}

std::string Bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before a caller reads it back.
void Put(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The runs of CPU 0 in the last sync that the journal holds whole.
std::optional<std::int64_t> LastRuns(const std::filesystem::path& path) {
    const auto journal = ReadJournal(path);
    if (!journal) {
        return std::nullopt;
    }
    // Relies on CPU 0 being the first entry, as SecondTurn pushes it; a sync without CPUs would
    // throw here and fail the test.
    return journal->last.cpus.at(0).counts.runsVerified;
}

TEST(StressJournal, KeepsEveryWholeRecordWhereverTheFileIsCut) {
    const TempFolder folder("journal");
    const auto path = folder / "stress-journal";
    JournalWriter writer(path, FourCpusInTurn());
    ASSERT_EQ(writer.Start(JournalSync::Before(FourCpusInTurn())), 0);
    // The cuts begin at this size, so what Start wrote stays whole in each of them and a journal
    // can be read at every length tried.
    const auto started = std::filesystem::file_size(path);
    ASSERT_EQ(writer.Sync(SecondTurn(5)), 0);
    const auto firstSync = std::filesystem::file_size(path);
    ASSERT_EQ(writer.Sync(SecondTurn(9)), 0);
    const std::string whole = Bytes(path);
    const auto cut = folder / "cut";
    for (std::size_t length = started; length <= whole.size(); ++length) {
        SCOPED_TRACE(length);
        Put(cut, whole.substr(0, length));
        // A sync counts from its last byte on. One byte short of firstSync there are still 0 runs,
        // at firstSync there are 5, and 9 appear only at the full length.
        EXPECT_EQ(LastRuns(cut), length < firstSync ? 0 : length < whole.size() ? 5 : 9);
    }
    // The last three are framed as whole records, so the frame alone cannot rule them out: one is
    // not JSON, one is a sync without its fields, and one has the lowest 64-bit number as its
    // elapsed time. Whatever follows the good records, the 9 runs before it must survive.
    for (const std::string& garbage :
         {std::string("x"), std::string(12, '\0'), std::string("\xff\xff\xff\x7f", 4) + "junk",
          sys::FramedRecord("not json"), sys::FramedRecord(R"({"record":"sync"})"),
          sys::FramedRecord(
              R"({"record":"sync","at_ms":0,"elapsed_ms":-9223372036854775808,)"
              R"("in_turn":null,"cpus":[[0,"x87","passed",1,1]],"wrong_runs":[]})")}) {
        Put(cut, whole + garbage);
        EXPECT_EQ(LastRuns(cut), 9);
    }
    // A last record that still reads as one, but not as it was written.
    std::string damaged = whole;
    // The last 9000 is in the second sync, and as 8000 it is still valid JSON with a plausible
    // figure. Parsing cannot tell it from a good record, yet the reader has to fall back to the
    // sync with 5 runs.
    damaged[damaged.rfind("9000")] = '8';
    Put(cut, damaged);
    EXPECT_EQ(LastRuns(cut), 5);
}

TEST(StressJournal, ReadsNothingButAJournal) {
    const TempFolder folder("journal");
    const auto path = folder / "stress-journal";
    // A genuine opening, so that the cases built on it get past the check of the file's start and
    // have to be refused for their records.
    const std::string start(sys::FramedLogStart());
    // The sync here has no plan before it, and the two plans differ only in started_ms: one is
    // text where a number belongs, the other lies before the epoch.
    const std::vector<std::string> notJournals{
        "",
        "pellucor framed log 2\n",
        start + std::string(4096, '\xff'),
        start + sys::FramedRecord("[1, 2"),
        start + sys::FramedRecord(R"({"record":"sync","at_ms":0})"),
        start +
            sys::FramedRecord(R"({"record":"plan","started_ms":"soon","planned_s":60,)"
                              R"("cycle_s":null,"stop_on_error":false,"kernels":[],"cpus":[]})"),
        start +
            sys::FramedRecord(R"({"record":"plan","started_ms":-1,"planned_s":60,)"
                              R"("cycle_s":null,"stop_on_error":false,"kernels":[],"cpus":[]})"),
    };
    for (const std::string& bytes : notJournals) {
        SCOPED_TRACE(bytes.substr(0, 80));
        Put(path, bytes);
        EXPECT_FALSE(ReadJournal(path));
    }
    // A missing file and a folder in the file's place also give nothing, rather than an exception.
    EXPECT_FALSE(ReadJournal(folder / "none"));
    EXPECT_FALSE(ReadJournal(folder.path()));
}

TEST(StressJournal, StaysSmallOverALongTest) {
    const TempFolder folder("journal");
    const auto path = folder / "stress-journal";
    JournalWriter writer(path, FourCpusInTurn());
    ASSERT_EQ(writer.Start(JournalSync::Before(FourCpusInTurn())), 0);
    std::uintmax_t largest = 0;
    // About three times what it is started afresh at.
    for (std::int64_t second = 1; second <= 800; ++second) {
        // Measured after each sync, since the file shrinks whenever it is started afresh and its
        // final size would hide the peak.
        ASSERT_EQ(writer.Sync(SecondTurn(second)), 0);
        largest = std::max(largest, std::filesystem::file_size(path));
    }
    // The limit is 80 * 1024 = 81,920 bytes. That the 800th sync is still read shows that starting
    // afresh does not lose the newest figures.
    EXPECT_LT(largest, 80U << 10U);
    EXPECT_EQ(LastRuns(path), 800);
}

TEST(StressJournal, AnEndIsKept) {
    const TempFolder folder("journal");
    const auto path = folder / "stress-journal";
    JournalWriter writer(path, FourCpusInTurn());
    ASSERT_EQ(writer.Start(JournalSync::Before(FourCpusInTurn())), 0);
    ASSERT_EQ(writer.Sync(SecondTurn(5)), 0);
    auto journal = ReadJournal(path);
    ASSERT_TRUE(journal);
    // Kept by its writer, it has not ended at all.
    EXPECT_FALSE(EndedAbruptly(path, *journal));
    ASSERT_EQ(writer.Finish(), 0);
    // Read again because the earlier journal is a copy from before Finish. The end is added to the
    // last sync's figures and does not replace them.
    journal = ReadJournal(path);
    ASSERT_TRUE(journal);
    EXPECT_TRUE(journal->finished);
    EXPECT_EQ(journal->last.cpus.at(0).counts.runsVerified, 5);
}

TEST(StressJournal, ItsTellingIsKeptAfterATornRecord) {
    const TempFolder folder("journal");
    const auto path = folder / "stress-journal";
    {
        // The block destroys the writer without a Finish, as a crash would leave the journal. Were
        // it still alive, EndedAbruptly would say no, as the test above shows.
        JournalWriter writer(path, FourCpusInTurn());
        ASSERT_EQ(writer.Start(JournalSync::Before(FourCpusInTurn())), 0);
        ASSERT_EQ(writer.Sync(SecondTurn(5)), 0);
    }
    // Nine bytes of a framed record stand for a write that was interrupted. MarkTold has to leave
    // a mark that can be read even though the file ended in them.
    Put(path, Bytes(path) + sys::FramedRecord(R"({"record":"sync"})").substr(0, 9));
    auto journal = ReadJournal(path);
    ASSERT_TRUE(journal);
    EXPECT_TRUE(EndedAbruptly(path, *journal));
    ASSERT_EQ(MarkTold(path), 0);
    journal = ReadJournal(path);
    ASSERT_TRUE(journal);
    EXPECT_TRUE(journal->told);
    // Told and finished are kept apart: a journal whose abrupt end has been told still did not
    // finish.
    EXPECT_FALSE(journal->finished);
    EXPECT_EQ(journal->last.cpus.at(0).counts.runsVerified, 5);
}

TEST(StressJournal, ResumesOnlyTheSamePlanOnTheSameCpus) {
    const TempFolder folder("journal");
    const auto path = folder / "stress-journal";
    {
        JournalWriter writer(path, FourCpusInTurn());
        ASSERT_EQ(writer.Start(JournalSync::Before(FourCpusInTurn())), 0);
        ASSERT_EQ(writer.Sync(SecondTurn(5)), 0);
    }
    const auto journal = ReadJournal(path);
    ASSERT_TRUE(journal);
    // The change is a plain function pointer, so a case's lambda can capture nothing.
    struct Case {
        const char* name;
        void (*change)(JournalPlan&);
        bool resumable;
    };
    // The start time, saving and a first label may differ from the journal's plan; what decides
    // the work itself may not. The label is free here only because the journal has none:
    // KeepsWhatResumeTakesFromItsPlan shows one being refused where another was kept.
    const std::vector<Case> cases{
        {"the same, started later", [](JournalPlan& plan) { plan.started += seconds(99); }, true},
        {"another CPU set", [](JournalPlan& plan) { plan.cpus.pop_back(); }, false},
        {"all at once", [](JournalPlan& plan) { plan.cycle.reset(); }, false},
        {"longer", [](JournalPlan& plan) { plan.planned = seconds(900); }, false},
        {"stopping on an error", [](JournalPlan& plan) { plan.stopOnError = true; }, false},
        {"another kernel", [](JournalPlan& plan) { plan.kernels = {"avx2"}; }, false},
        {"other memory", [](JournalPlan& plan) { plan.memoryBytes = 1U << 30U; }, false},
        {"in bursts", [](JournalPlan& plan) { plan.bursts = true; }, false},
        {"saved, as it was not", [](JournalPlan& plan) { plan.save = true; }, true},
        {"labelled, as it was not", [](JournalPlan& plan) { plan.label = "night"; }, true},
    };
    for (const Case& tried : cases) {
        SCOPED_TRACE(tried.name);
        // A fresh plan for each case, so that the changes do not add up.
        JournalPlan asked = FourCpusInTurn();
        tried.change(asked);
        EXPECT_EQ(!WhyNotResumable(path, *journal, asked).has_value(), tried.resumable);
    }
    const measure::StressResume resume = ResumePoint(*journal);
    EXPECT_EQ(resume.inTurn, 1);
    EXPECT_EQ(resume.elapsed, seconds(31));
    ASSERT_EQ(resume.cpus.size(), 4U);
    EXPECT_TRUE(resume.cpus[0].passed);
    // Compares the counts whole, so the kernel's operations and its parts must come through the
    // file unchanged too. CPU 1 was still running and therefore has not passed: the resumed test
    // goes on with its turn.
    EXPECT_EQ(resume.cpus[0].counts, SecondTurn(5).counts[0]);
    EXPECT_FALSE(resume.cpus[1].passed);
}

TEST(StressJournal, KeepsWhatResumeTakesFromItsPlan) {
    const TempFolder folder("journal");
    const auto path = folder / "stress-journal";
    JournalPlan plan = FourCpusInTurn();
    // 3 GiB is 3,221,225,472 bytes, more than a signed 32-bit number holds, so a narrower field on
    // the way would show.
    plan.memoryBytes = 3U << 30U;
    plan.bursts = true;
    plan.save = true;
    plan.label = "after the crash";
    {
        JournalWriter writer(path, plan);
        ASSERT_EQ(writer.Start(JournalSync::Before(plan)), 0);
    }
    const auto journal = ReadJournal(path);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->plan, plan);
    // Compared by themselves, so that the check holds whether or not the plan's own comparison
    // looks at them.
    EXPECT_EQ(std::tie(journal->plan.save, journal->plan.label), std::tie(plan.save, plan.label));
    JournalPlan relabelled = plan;
    relabelled.label = "another";
    const auto why = WhyNotResumable(path, *journal, relabelled);
    ASSERT_TRUE(why);
    // The reason must name the label that was kept, not the one asked for.
    EXPECT_NE(why->find("after the crash"), std::string::npos) << *why;
}

TEST(StressJournal, ReplacesALinkPlantedForItOrItsLock) {
    for (const char* planted : {"stress-journal", "stress-journal.lock"}) {
        SCOPED_TRACE(planted);
        const TempFolder folder("journal");
        const auto path = folder / "stress-journal";
        const auto target = folder / "elsewhere";
        std::filesystem::create_symlink(target, folder / planted);
        JournalWriter writer(path, FourCpusInTurn());
        ASSERT_EQ(writer.Start(JournalSync::Before(FourCpusInTurn())), 0);
        // The link points at a file that does not exist, so opening the journal or its lock
        // through it would have created the target.
        EXPECT_FALSE(std::filesystem::exists(target));
        for (const auto& file : {path, folder / "stress-journal.lock"}) {
            // symlink_status looks at the entry itself, where status would follow a link and
            // report on its target.
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        }
        ASSERT_EQ(writer.Replaced().size(), 1U);
        EXPECT_EQ(writer.Replaced()[0], (folder / planted).string() + " (a symbolic link)");
        EXPECT_TRUE(ReadJournal(path));
    }
}

// A journal of a test 31 s into its 600 s, CPU 0 with five runs.
Journal Kept() {
    // Built in memory, so that a case can hold figures no writer would produce. Just CPU 0 of the
    // four has an entry, and the cases change that one at index 0.
    return {.plan = FourCpusInTurn(),
            .last = {.elapsed = seconds(31),
                     .inTurn = 1,
                     .cpus = {{.cpu = 0,
                               .kernel = "x87",
                               .turn = measure::CpuTurn::Passed,
                               .counts = SecondTurn(5).counts[0]}}}};
}

TEST(StressJournal, RefusesFiguresBeyondItsPlan) {
    struct Case {
        const char* name;
        void (*change)(Journal&);
        const char* said;
    };
    // Each case changes one thing in a journal that is accepted as written, so a refusal comes
    // from that change. For example, 92,000,000 us is 92 s of work on one CPU in a test 31 s old,
    // and 6 runs no longer match the kernel's 5 units.
    const std::vector<Case> cases{
        {"as written", [](Journal&) {}, nullptr},
        {"past its end",
         [](Journal& journal) {
             // That is 1,000,000,000 s, or 277,777 hours, 46 minutes and 40 seconds, which the
             // message sets against the planned 600 s, written 10:00.
             journal.last.elapsed = std::chrono::milliseconds(1'000'000'000'000);
         },
         "277777:46:40 into a test of 10:00"},
        {"no time planned", [](Journal& journal) { journal.plan.planned = seconds(0); }, "plan"},
        {"a turn longer than the test", [](Journal& journal) { journal.plan.cycle = seconds(601); },
         "plan"},
        {"an unknown kernel", [](Journal& journal) { journal.plan.kernels = {"warp"}; }, "warp"},
        {"a CPU twice",
         [](Journal& journal) {
             journal.plan.cpus = {0, 0};
         },
         "CPUs"},
        {"a CPU of no machine", [](Journal& journal) { journal.plan.cpus = {-1}; }, "CPUs"},
        {"a CPU outside the test", [](Journal& journal) { journal.last.cpus[0].cpu = 7; }, "CPU 7"},
        {"a turn outside the test", [](Journal& journal) { journal.last.inTurn = 9; }, "CPU 9"},
        {"a kernel outside the test",
         [](Journal& journal) { journal.last.cpus[0].counts.kernels[0].name = "avx2"; }, "kernel"},
        {"more work than time",
         [](Journal& journal) { journal.last.cpus[0].counts.verifiedUs = 92'000'000; }, "0:31"},
        {"units apart from runs",
         [](Journal& journal) { journal.last.cpus[0].counts.runsVerified = 6; }, "0:31"},
        {"a wrong run of no CPU",
         [](Journal& journal) { journal.last.wrongRuns = {{.cpu = 12, .run = 1}}; }, "wrong run"},
    };
    for (const Case& tried : cases) {
        SCOPED_TRACE(tried.name);
        Journal journal = Kept();
        tried.change(journal);
        const auto beyond = BeyondItsPlan(journal);
        // Stops the test when only one side is present, so the text searched for below is not
        // null.
        ASSERT_EQ(beyond.has_value(), tried.said != nullptr);
        if (beyond) {
            EXPECT_NE(beyond->find(tried.said), std::string::npos) << *beyond;
        }
    }
}

}  // namespace
}  // namespace record
