// The online run's statements, as the job sends them, on one engine while an application writes
// on another session: at the end the new table through the synonym holds exactly what the
// application's confirmed writes left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "EngineSessions.h"

using namespace testserver;

namespace {

class OnlineRunTest : public EngineSessionsTest {
protected:
    // The batch, sent again while it ends as a deadlock's victim (1205), as the job does.
    Events send(Session& s, const std::string& batch) {
        for (;;) {
            Events e = run(s, batch);
            if (e.empty() || e.back().rfind("error 1205 ", 0) != 0) return e;
            ++victims_;
        }
    }
    // The first row's values of the batch's last result.
    std::vector<std::string> values(Session& s, const std::string& batch) {
        const Events e = send(s, batch);
        std::vector<std::string> out;
        for (const std::string& line : e)
            if (line.rfind("row ", 0) == 0) {
                out.clear();
                std::istringstream words(line.substr(4));
                for (std::string w; words >> w;) out.push_back(w);
            }
        return out;
    }
    int victims_ = 0;
};

const std::string kT = "moks.dbo.TBLPROTOKOLLSUMMENWT";

// The application's writes, k = 0, 1, 2 ...: an insert, an update, a change of the key of the
// row inserted before, a delete; each on T and on the mirror M in one transaction, so that M is
// what the application has confirmed.
std::string applicationWrite(int k, const std::string& table) {
    switch (k % 4) {
        case 0:
            return "insert into " + table + " values (" + std::to_string(1000 + k) + ", 'W', " + std::to_string(k) + ")";
        case 1:
            return "update " + table + " set WERT = " + std::to_string(k) + " where SUMMEID = " + std::to_string(1000 + k - 1) +
                   " or SUMMEID = 2";
        case 2:
            return "update " + table + " set SUMMEID = " + std::to_string(3000 + k) + " where SUMMEID = " + std::to_string(1000 + k - 2);
        default:
            return "delete from " + table + " where SUMMEID = " + std::to_string(3000 + k - 5);
    }
}

TEST_F(OnlineRunTest, TheWholeSequenceEndsWithTheApplicationsRows) {
    startEngine();
    Session& sa = session("sa");
    ASSERT_EQ(run(sa, "use moks; create table M (SUMMEID int not null, NAEHRWERTCD varchar(10) not null, WERT float null); "
                      "insert into M select SUMMEID, NAEHRWERTCD, WERT from TBLPROTOKOLLSUMMENWT")
                  .back(),
              "done 20");

    std::atomic<bool> stop{false};
    std::atomic<int> confirmed{0};
    std::vector<std::string> unexpected;
    Session& app = session("sa");
    std::thread writer([&] {
        for (int k = 0; !stop; ++k) {
            for (;;) {
                const Events e = run(app, "SET XACT_ABORT ON; BEGIN TRANSACTION; " + applicationWrite(k, kT) + "; " +
                                              applicationWrite(k, "moks.dbo.M") + "; COMMIT TRANSACTION");
                if (!e.empty() && e.back() == "done") break;
                // A write that met the table as it was dropped for the synonym is not confirmed;
                // the application sends it again.
                if ((e.empty() || e.back().rfind("error 208 ", 0) != 0) && unexpected.size() < 5)
                    unexpected.push_back(e.empty() ? "nothing" : e.back());
                if (stop) return;
            }
            ++confirmed;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    auto expectDone = [](const Events& e) {
        for (const std::string& line : e) EXPECT_EQ(line.rfind("error", 0), std::string::npos) << line;
    };
    Session& job = session("sa");
    // 1. and 2.: moks_1, its table with the key, both indexes before any row.
    expectDone(send(job, "CREATE DATABASE moks_1"));
    expectDone(send(job, "use moks_1; CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT_1] ([SUMMEID] integer NOT NULL, [NAEHRWERTCD] "
                         "varchar(10) NOT NULL, [WERT] float NULL, CONSTRAINT [PK_TBLPROTOKOLLSUMMENWT_1] PRIMARY KEY CLUSTERED "
                         "([SUMMEID], [NAEHRWERTCD]))"));
    expectDone(send(job, "CREATE NONCLUSTERED INDEX [IX_1] ON [dbo].[TBLPROTOKOLLSUMMENWT_1] ([NAEHRWERTCD])"));
    expectDone(send(job, "CREATE NONCLUSTERED INDEX [IX_2] ON [dbo].[TBLPROTOKOLLSUMMENWT_1] ([WERT])"));
    // 3. and 4.: the change tables and the trigger. The trigger needs a name of its own: a table
    // and a trigger of one schema share their names ("sys.objects", 2714).
    expectDone(send(job, "use moks; SET LOCK_TIMEOUT 5000; CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT_BOOSTER] ([SUMMEID] integer NOT "
                         "NULL, [NAEHRWERTCD] varchar(10) NOT NULL); CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT_BOOSTER_APPLY] ([SUMMEID] "
                         "integer NOT NULL, [NAEHRWERTCD] varchar(10) NOT NULL);"));
    expectDone(send(job, "CREATE TRIGGER [dbo].[TBLPROTOKOLLSUMMENWT_BOOSTER_TR] ON [dbo].[TBLPROTOKOLLSUMMENWT] AFTER INSERT, UPDATE, "
                         "DELETE AS BEGIN SET NOCOUNT ON; INSERT INTO [dbo].[TBLPROTOKOLLSUMMENWT_BOOSTER] ([SUMMEID], [NAEHRWERTCD]) "
                         "SELECT [SUMMEID], [NAEHRWERTCD] FROM inserted; INSERT INTO [dbo].[TBLPROTOKOLLSUMMENWT_BOOSTER] ([SUMMEID], "
                         "[NAEHRWERTCD]) SELECT [SUMMEID], [NAEHRWERTCD] FROM deleted; END"));
    const int chunkRows = 5;
    const std::string capturedToApply =
        "DELETE FROM moks.dbo.TBLPROTOKOLLSUMMENWT_BOOSTER OUTPUT deleted.[SUMMEID], deleted.[NAEHRWERTCD] INTO "
        "moks.dbo.TBLPROTOKOLLSUMMENWT_BOOSTER_APPLY ([SUMMEID], [NAEHRWERTCD]); DELETE t FROM moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 t WHERE "
        "EXISTS (SELECT 1 FROM moks.dbo.TBLPROTOKOLLSUMMENWT_BOOSTER_APPLY a WHERE a.[SUMMEID] = t.[SUMMEID] AND a.[NAEHRWERTCD] = "
        "t.[NAEHRWERTCD]); INSERT INTO moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 ([SUMMEID], [NAEHRWERTCD], [WERT]) SELECT s.[SUMMEID], "
        "s.[NAEHRWERTCD], s.[WERT] FROM moks.dbo.TBLPROTOKOLLSUMMENWT s WHERE EXISTS (SELECT 1 FROM "
        "moks.dbo.TBLPROTOKOLLSUMMENWT_BOOSTER_APPLY a WHERE a.[SUMMEID] = s.[SUMMEID] AND a.[NAEHRWERTCD] = s.[NAEHRWERTCD]); DELETE "
        "FROM moks.dbo.TBLPROTOKOLLSUMMENWT_BOOSTER_APPLY;";
    const std::string topped = "DELETE TOP (" + std::to_string(chunkRows) + ") " + capturedToApply.substr(7);
    const std::string apply = "SET XACT_ABORT ON; SET LOCK_TIMEOUT 5000; BEGIN TRANSACTION; " + topped +
                              " COMMIT TRANSACTION; select count_big(*) as Left from moks.dbo.TBLPROTOKOLLSUMMENWT_BOOSTER WITH (NOLOCK);";
    // 5.: the key range, then chunk by chunk (6.), the captured keys applied between them (7.).
    const std::vector<std::string> range =
        values(job, "select min(SUMMEID) as Low, max(SUMMEID) as High, count_big(*) as N from " + kT + " WITH (NOLOCK)");
    ASSERT_EQ(range.size(), 3u);
    int chunks = 0;
    for (long long lo = std::stoll(range[0]); lo <= std::stoll(range[1]);) {
        const std::vector<std::string> bound =
            values(job, "select max(SUMMEID) as Bound from (select top " + std::to_string(chunkRows) + " SUMMEID from " + kT +
                            " WITH (NOLOCK) where SUMMEID >= " + std::to_string(lo) + " order by SUMMEID) x");
        ASSERT_EQ(bound.size(), 1u);
        if (bound[0] == "NULL") break;
        expectDone(send(job, "SET XACT_ABORT ON; SET DEADLOCK_PRIORITY LOW; SET LOCK_TIMEOUT 5000; BEGIN TRANSACTION; INSERT INTO "
                             "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 ([SUMMEID], [NAEHRWERTCD], [WERT]) SELECT s.[SUMMEID], s.[NAEHRWERTCD], "
                             "s.[WERT] FROM moks.dbo.TBLPROTOKOLLSUMMENWT s WITH (HOLDLOCK) WHERE s.[SUMMEID] BETWEEN " +
                             std::to_string(lo) + " AND " + bound[0] +
                             " AND NOT EXISTS (SELECT 1 FROM moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 t WHERE t.[SUMMEID] = s.[SUMMEID] AND "
                             "t.[NAEHRWERTCD] = s.[NAEHRWERTCD]); COMMIT TRANSACTION;"));
        ++chunks;
        expectDone(send(job, apply));
        lo = std::stoll(bound[0]) + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(chunks, 2);
    for (int round = 0; round < 100 && values(job, apply) != std::vector<std::string>{"0"}; ++round) {
    }
    const int beforeSwitch = confirmed;
    // 8.: the switch-over.
    expectDone(send(job, "use moks; SET XACT_ABORT ON; SET LOCK_TIMEOUT 5000; BEGIN TRANSACTION; SELECT TOP 0 [SUMMEID] FROM "
                         "[dbo].[TBLPROTOKOLLSUMMENWT] WITH (TABLOCKX, HOLDLOCK); " +
                         capturedToApply +
                         " DROP TABLE [dbo].[TBLPROTOKOLLSUMMENWT]; CREATE SYNONYM [dbo].[TBLPROTOKOLLSUMMENWT] FOR "
                         "[moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]; DROP TABLE [dbo].[TBLPROTOKOLLSUMMENWT_BOOSTER]; DROP TABLE "
                         "[dbo].[TBLPROTOKOLLSUMMENWT_BOOSTER_APPLY]; COMMIT TRANSACTION;"));
    // The application goes on through the synonym for a while.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (confirmed < beforeSwitch + 8 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    writer.join();
    EXPECT_EQ(unexpected, std::vector<std::string>{});
    EXPECT_GT(beforeSwitch, 8) << "the application wrote while the run went on";
    EXPECT_GE(confirmed, beforeSwitch + 8) << "and goes on through the synonym";

    const std::string rowsOf = "select SUMMEID, NAEHRWERTCD, WERT from ";
    const std::vector<std::string> compared =
        values(sa, "select (select count(*) from " + kT + ") - (select count(*) from moks.dbo.M), (select count(*) from (" + rowsOf + kT +
                       " except " + rowsOf + "moks.dbo.M) x), (select count(*) from (" + rowsOf + "moks.dbo.M except " + rowsOf + kT +
                       ") y)");
    EXPECT_EQ(compared, (std::vector<std::string>{"0", "0", "0"})) << "T1 holds what the application confirmed, no row twice";
    EXPECT_EQ(values(sa, "select (select count(*) from moks.sys.triggers), (select count(*) from moks.sys.synonyms), "
                         "object_id('moks.dbo.TBLPROTOKOLLSUMMENWT_BOOSTER'), object_id('moks.dbo.TBLPROTOKOLLSUMMENWT_BOOSTER_APPLY')"),
              (std::vector<std::string>{"0", "1", "NULL", "NULL"}));
}

}  // namespace
