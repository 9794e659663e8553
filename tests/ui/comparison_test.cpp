// The window's comparison with other machines: the dialog opens at once,
// and fills in from the results service, or, without one, from the history
// beside the 2003 table, this machine marked in either.
#include <QtTest>

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QTcpServer>
#include <QTemporaryDir>

#include "bench/time_units.h"
#include "measure/machine.h"
#include "measure/measurement.h"
#include "measure/series_mode.h"
#include "store/result_store.h"
#include "sys/host.h"
#include "tests/support/known_good_state.h"
#include "ui/comparison.h"
#include "ui/words.h"

namespace {

const sys::Host Here{.name = "here", .machineId = "here-id"};

// A series whose every run takes `ms` and computes the known-good result.
measure::Measurement Measured(std::int64_t ms = 61) {
    measure::Machine machine;
    machine.readClockNs = [reading = 0, ms]() mutable {
        return std::int64_t{1'000'000'000'000 + (reading++ % 2) * ms} * bench::NsPerMs;
    };
    machine.workload = [](bench::TBenchMatrix& matrix, int) { matrix = KnownGoodFinalState(); };
    machine.root = "/no/such/root";
    machine.host = [](bool) { return Here; };
    return measure::Measure(measure::SeriesMode::Info, {}, machine);
}

// A port of the loopback that nothing listens on.
int ClosedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// The environment as the window reads it: the history and the settings in
// `folder`, and whatever the real environment says besides.
store::VariableReader In(const QTemporaryDir& folder) {
    return [history = folder.filePath("results.db").toStdString(),
            config = folder.path().toStdString()](const char* name) -> std::optional<std::string> {
        const std::string named(name);
        if (named == "PELLUCOR_DATABASE") {
            return history;
        }
        if (named == "XDG_CONFIG_HOME") {
            return config;
        }
        return store::EnvironmentVariables()(name);
    };
}

void Configure(const QTemporaryDir& folder, const QString& server) {
    QDir(folder.path()).mkpath("pellucor");
    QFile settings(folder.filePath("pellucor/pellucor.conf"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(("server = " + server + "\n").toUtf8());
}

QStringList Column(const QTableWidget& table, int column) {
    QStringList cells;
    for (int row = 0; row < table.rowCount(); ++row) {
        cells << table.item(row, column)->text();
    }
    return cells;
}

}  // namespace

class ComparisonTest : public QObject {
    Q_OBJECT

private slots:
    void withoutAServiceTheHistoryStandsBesideThe2003Table_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("said");
        QTest::newRow("none configured") << QString() << QStringLiteral("pellucor/pellucor.conf");
        const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort());
        QTest::newRow("down") << closed << closed;
    }

    void withoutAServiceTheHistoryStandsBesideThe2003Table() {
        QFETCH(QString, server);
        QFETCH(QString, said);
        QTemporaryDir folder;
        store::OpenStore(folder.filePath("results.db").toStdString(), store::Access::Write)
            ->Save(Measured(), std::nullopt);
        if (!server.isEmpty()) {
            Configure(folder, server);
        }
        QWidget window;
        QDialog* dialog = comparison::Show(window, In(folder), Here, std::nullopt);
        auto* table = dialog->findChild<QTableWidget*>(comparison::TableName);
        auto* status = dialog->findChild<QLabel*>(comparison::StatusName);
        QCOMPARE(table->rowCount(), 0);  // open before the answer: the window waits for nothing
        QTRY_VERIFY(table->rowCount() > 0);
        QVERIFY2(status->text().contains(said), qPrintable(status->text()));
        QCOMPARE(Column(*table, 1).count(QStringLiteral("2003")), 8);
        const QStringList processors = Column(*table, 0);
        const auto marked = processors.filter(QStringLiteral("★"));
        QCOMPARE(marked.size(), 1);
        // 61 ms, between the 2003 table's 594 ms and nothing faster.
        QCOMPARE(processors.indexOf(marked.front()), 0);
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("61.0"));
    }

    // The ★ is the window's own test, not the history's newest: a test of
    // 58 ms on screen, this machine's saved 61 ms beside it unmarked; a
    // machine whose only result was disturbed is shown as such.
    void theStarMarksTheTestOnScreen_data() {
        QTest::addColumn<bool>("disturbed");
        QTest::newRow("quiet") << false;
        QTest::newRow("disturbed") << true;
    }

    void theStarMarksTheTestOnScreen() {
        QFETCH(bool, disturbed);
        QTemporaryDir folder;
        measure::Measurement busyThere = Measured(70);
        busyThere.host = sys::Host{.name = "there", .machineId = "there-id"};
        busyThere.warnings.push_back({measure::WarningCode::Busy, "others took 40 %"});
        {
            const auto history =
                store::OpenStore(folder.filePath("results.db").toStdString(), store::Access::Write);
            history->Save(Measured(), std::nullopt);
            history->Save(busyThere, std::nullopt);
        }
        measure::Measurement onScreen = Measured(58);
        if (disturbed) {
            onScreen.warnings.push_back({measure::WarningCode::Busy, "others took 40 %"});
        }
        QWidget window;
        QDialog* dialog = comparison::Show(window, In(folder), Here, onScreen);
        auto* table = dialog->findChild<QTableWidget*>(comparison::TableName);
        auto* status = dialog->findChild<QLabel*>(comparison::StatusName);
        QTRY_VERIFY(table->rowCount() > 0);
        QVERIFY2(status->text().contains(words::Tr(_("★ the test on screen."))),
                 qPrintable(status->text()));
        const QStringList processors = Column(*table, 0);
        const auto marked = processors.filter(QStringLiteral("★"));
        QCOMPARE(marked.size(), 1);
        QCOMPARE(processors.indexOf(marked.front()), 0);
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("58.0"));
        QCOMPARE(marked.front().contains(words::Tr(_("%1 (disturbed)")).arg(QString())), disturbed);
        QCOMPARE(table->item(1, 2)->text(), QStringLiteral("61.0"));
        QCOMPARE(table->item(1, 1)->text(), words::Tr(_("this machine")));
        QVERIFY(!table->item(1, 0)->text().contains(QStringLiteral("★")));
        QCOMPARE(table->item(2, 1)->text(), QStringLiteral("there"));
        QCOMPARE(table->item(2, 2)->text(), QStringLiteral("70.0"));
        QVERIFY2(table->item(2, 0)->text().endsWith(words::Tr(_("%1 (disturbed)")).arg(QString())),
                 qPrintable(table->item(2, 0)->text()));
    }

    // Run by tests/cli/service_test.py with a real service that holds this
    // machine's latest result, and the history that holds it too.
    void aServiceRanksTheModelsWithThisMachineAmongThem() {
        const auto server = qEnvironmentVariable("PELLUCOR_TEST_SERVER");
        if (server.isEmpty()) {
            QSKIP("no results service given");
        }
        QWidget window;
        const sys::Host here = sys::ReadHost(sys::SystemRoot(), sys::RunningHostName(), false);
        QDialog* dialog =
            comparison::Show(window, store::EnvironmentVariables(), here, std::nullopt);
        auto* table = dialog->findChild<QTableWidget*>(comparison::TableName);
        auto* status = dialog->findChild<QLabel*>(comparison::StatusName);
        QTRY_VERIFY_WITH_TIMEOUT(table->rowCount() > 0, 30000);
        QVERIFY2(status->text().contains(server), qPrintable(status->text()));
        QCOMPARE(Column(*table, 1).count(QStringLiteral("2003")), 0);
        QCOMPARE(Column(*table, 0).filter(QStringLiteral("★")).size(), 1);
    }
};

QTEST_MAIN(ComparisonTest)
#include "comparison_test.moc"
