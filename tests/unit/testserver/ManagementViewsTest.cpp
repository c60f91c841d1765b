// The dynamic management views the check reads: who holds a table and how, since when, and the
// volume a database file lies on; and that a login without VIEW SERVER STATE reads none of them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "EngineSessions.h"

using namespace testserver;

namespace {

class ManagementViewsTest : public EngineSessionsTest {
protected:
    // A session as a client's LOGIN7 names it.
    Session& client(const std::string& host, const std::string& program) {
        auto s = std::make_unique<Session>();
        s->id = static_cast<int>(sessions_.size()) + 51;
        s->login = "sa";
        s->hostName = host;
        s->programName = program;
        engine_->openSession(*s);
        sessions_.push_back(std::move(s));
        return *sessions_.back();
    }
    static std::string locksOn(const std::string& table) {
        return "select l.request_session_id, l.request_mode, s.host_name, s.program_name from sys.dm_tran_locks l "
               "join sys.dm_exec_sessions s on s.session_id = l.request_session_id where l.resource_type = 'OBJECT' "
               "and l.request_status = 'GRANT' and l.resource_database_id = db_id('moks') and "
               "l.resource_associated_entity_id = object_id('" + table + "')";
    }
};

// The stand-in locks whole tables; the views name the object lock SQL Server takes for the same
// statement, intent locks included.
TEST_F(ManagementViewsTest, ATablesLocksAreNamedAsSqlServerNamesThemWithTheirSession) {
    startEngine();
    Session& application = client("KASSE-3", "Kasse");
    Session& observer = client("ADMIN", "rivezuruzid");
    const struct {
        const char* statement;
        const char* mode;
    } cases[] = {
        {"select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT with (holdlock)", "IS"},
        {"select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT with (tablock, holdlock)", "S"},
        {"update moks.dbo.TBLPROTOKOLLSUMMENWT set WERT = 1 where SUMMEID = 1", "IX"},
        {"select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT with (tablockx)", "X"},
        {"update moks.dbo.TBLPROTOKOLLSUMMENWT set WERT = 1 where SUMMEID = 1; select count(*) from "
         "moks.dbo.TBLPROTOKOLLSUMMENWT with (tablock, holdlock)",
         "SIX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        run(application, std::string("begin transaction; ") + c.statement);
        EXPECT_EQ(run(observer, locksOn(kTable)),
                  (Events{"cols request_session_id request_mode host_name program_name",
                          "row 51 '" + std::string(c.mode) + "' 'KASSE-3' 'Kasse'", "done 1"}));
        run(application, "rollback");
    }
    // A lock of a statement that has ended is gone: an autocommit reader leaves none behind.
    run(application, "select count(*) from " + kTable);
    EXPECT_EQ(run(observer, locksOn(kTable)), (Events{"cols request_session_id request_mode host_name program_name", "done 0"}));
}

// A transaction's begin and a running statement's start, in the server's time: what tells a lock
// held long from one of a moment.
TEST_F(ManagementViewsTest, TransactionsAndRunningStatementsSayWhenTheyBegan) {
    EngineOptions o;
    o.faults.slow("long_report", 2.0);
    startEngine(o);
    Session& application = client("KASSE-3", "Kasse");
    Session& reader = client("BUERO", "Auswertung");
    Session& observer = client("ADMIN", "rivezuruzid");
    run(application, "begin transaction; update " + kTable + " set WERT = 1 where SUMMEID = 1");
    auto reading = runBeside(reader, "select count(*) from " + kTable + " with (nolock) where 'long_report' <> ''");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(run(observer,
                  "select st.session_id, case when datediff(second, t.transaction_begin_time, getdate()) >= 1 then "
                  "'long' else 'brief' end from "
                  "sys.dm_tran_session_transactions st join sys.dm_tran_active_transactions t on t.transaction_id = "
                  "st.transaction_id"),
              (Events{"cols session_id -", "row 51 'long'", "done 1"}));
    EXPECT_EQ(run(observer,
                  "select r.session_id, r.command, case when datediff(second, r.start_time, getdate()) >= 1 then "
                  "'long' else 'brief' end, l.request_mode from "
                  "sys.dm_exec_requests r join sys.dm_tran_locks l on l.request_session_id = r.session_id where "
                  "r.session_id <> @@spid"),
              (Events{"cols session_id command - request_mode", "row 52 'SELECT' 'long' 'Sch-S'", "done 1"}));
    reading.get();
}

// SQL Server 2022 asks for VIEW SERVER PERFORMANCE STATE, which VIEW SERVER STATE implies; before
// it, VIEW SERVER STATE. Without it the lock and transaction views fail with 300 and 297, and
// the session views show the login's own session only.
TEST_F(ManagementViewsTest, WithoutViewServerStateTheLockViewsAreRefused) {
    const struct {
        const char* version;
        const char* permission;
    } servers[] = {{"16.0.1000.6", "VIEW SERVER PERFORMANCE STATE"}, {"15.0.2000.5", "VIEW SERVER STATE"}};
    for (const auto& server : servers) {
        SCOPED_TRACE(server.version);
        stopEngine();
        EngineOptions o;
        o.productVersion = server.version;
        o.deniedPermissions = {"VIEW SERVER STATE"};
        startEngine(o);
        Session& application = client("KASSE-3", "Kasse");
        Session& observer = client("ADMIN", "rivezuruzid");
        run(application, "begin transaction; update " + kTable + " set WERT = 1 where SUMMEID = 1");
        for (const char* view : {"sys.dm_tran_locks", "sys.dm_tran_active_transactions", "sys.dm_tran_session_transactions"})
            EXPECT_EQ(run(observer, std::string("select count(*) from ") + view),
                      (Events{"error 300 line 1: " + std::string(server.permission) +
                                  " permission was denied on object 'server', database 'master'.",
                              "error 297 line 1: The user does not have permission to perform this action."}))
                << view;
        EXPECT_EQ(run(observer, "select session_id from sys.dm_exec_sessions"), (Events{"cols session_id", "row 52", "done 1"}));
    }
}

// A file lies on the volume its path begins with; the figure of one file is not that of another.
// Without ORDER BY the first row is another file of moks: SQL Server promises no order either.
TEST_F(ManagementViewsTest, AFilesVolumeIsTheOneItsPathLiesOn) {
    EngineOptions o;
    o.moksFile = "D:\\SQL\\Data\\moks.mdf";
    o.moksDataFiles = {"E:\\Big\\moks_3.ndf"};
    o.volumes = {{"D:\\SQL\\", 300}, {"E:\\", 90000}};
    startEngine(o);
    Session& observer = client("ADMIN", "rivezuruzid");
    const std::string volumes =
        "select top 3 f.file_id, v.volume_mount_point, v.available_bytes from sys.master_files f cross apply "
        "sys.dm_os_volume_stats(f.database_id, f.file_id) v where f.database_id = db_id('moks')";
    EXPECT_EQ(run(observer, volumes + " order by f.file_id"),
              (Events{"cols file_id volume_mount_point available_bytes", "row 1 'D:\\SQL\\' 314572800",
                      "row 2 'D:\\SQL\\' 314572800", "row 3 'E:\\' 94371840000", "done 3"}));
    EXPECT_EQ(run(observer, volumes + " and f.type = 0"),
              (Events{"cols file_id volume_mount_point available_bytes", "row 3 'E:\\' 94371840000",
                      "row 1 'D:\\SQL\\' 314572800", "done 2"}));
}

}  // namespace
