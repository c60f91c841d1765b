// The stand-in's statement splitter and interpreter, without the network.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/Lexer.h"
#include "EngineRecorder.h"
#include "TempFolder.h"

using namespace testserver;

namespace {

TEST(StatementSplitter, SplitsAtSemicolonsAndStatementKeywords) {
    struct Case {
        std::string batch;
        std::vector<std::string> statements;
    } cases[] = {
        {"use master; ", {"use master"}},
        {"use moks;select filename from sysfiles;", {"use moks", "select filename from sysfiles"}},
        {"use moks_1;exec sp_change_users_login 'Auto_Fix', 'moksuser';exec sp_changedbowner 'moksuser';",
         {"use moks_1", "exec sp_change_users_login 'Auto_Fix', 'moksuser'", "exec sp_changedbowner 'moksuser'"}},
        {"use moks_1;if exists (select * from sys.database_principals where name = 'moksuser') drop user [moksuser];"
         "exec sp_changedbowner 'moksuser';",
         {"use moks_1", "if exists (select * from sys.database_principals where name = 'moksuser') drop user [moksuser]",
          "exec sp_changedbowner 'moksuser'"}},
        {"use moks_1;SET XACT_ABORT ON;BEGIN TRANSACTION;ALTER AUTHORIZATION ON SCHEMA::[a]]b] TO dbo;if exists "
         "(select * from sys.database_principals where name = 'moksuser') drop user [moksuser];COMMIT "
         "TRANSACTION;exec sp_changedbowner 'moksuser';",
         {"use moks_1", "SET XACT_ABORT ON", "BEGIN TRANSACTION", "ALTER AUTHORIZATION ON SCHEMA::[a]]b] TO dbo",
          "if exists (select * from sys.database_principals where name = 'moksuser') drop user [moksuser]",
          "COMMIT TRANSACTION", "exec sp_changedbowner 'moksuser'"}},
        {"select 'a' as k union all select 'b' union select 'c' except select 'd' order by k select 2",
         {"select 'a' as k union all select 'b' union select 'c' except select 'd' order by k", "select 2"}},
        // A permission's name is no statement of its own.
        {"grant select, insert on schema::s to public as u; deny delete on t to public",
         {"grant select, insert on schema::s to public as u", "deny delete on t to public"}},
        {"if not exists (select 1 from t) insert into t select * from u select 2 drop table if exists x",
         {"if not exists (select 1 from t) insert into t select * from u", "select 2", "drop table if exists x"}},
        {"ALTER DATABASE  [moks_1]  SET ANSI_NULLS OFF;  ALTER DATABASE  [moks_1]  SET DISABLE_BROKER; ",
         {"ALTER DATABASE  [moks_1]  SET ANSI_NULLS OFF", "ALTER DATABASE  [moks_1]  SET DISABLE_BROKER"}},
        {"use moks select count(*) from t", {"use moks", "select count(*) from t"}},
        {"insert into t select * from u select 1", {"insert into t select * from u", "select 1"}},
        {"select ';' as [a;b] -- use x;\n; /* drop */ select 2", {"select ';' as [a;b] -- use x;", "select 2"}},
        {"update t set a = 1 where b in (select c from d)", {"update t set a = 1 where b in (select c from d)"}},
        {" ; ;", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& s : splitStatements(c.batch)) got.push_back(s.text);
        EXPECT_EQ(got, c.statements) << c.batch;
    }
}

TEST(StatementSplitter, RejectsUnclosedQuotes) {
    for (const char* batch : {"select 'abc", "select [abc", "select 1 /* open"}) {
        EXPECT_THROW(splitStatements(batch), SqlError) << batch;
    }
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineOptions o;
        o.dataDir = dir_;
        o.moksRows = 20;
        o.faults.fail("FAILME", 50001, "Simulated.");
        engine_ = std::make_unique<Engine>(o);
        session_.id = 1;
        engine_->openSession(session_);
    }
    void TearDown() override {
        engine_.reset();
    }
    std::vector<std::string> run(const std::string& batch) {
        Recorder r;
        engine_->execute(session_, batch, r);
        return r.events;
    }

    TempFolder temp_;
    const std::filesystem::path dir_ = temp_.Path;
    std::unique_ptr<Engine> engine_;
    Session session_;
};

TEST_F(EngineTest, RunsStatementsAndReportsEachOutcome) {
    using V = std::vector<std::string>;
    struct Case {
        std::string batch;
        V events;
    } cases[] = {
        {"use moks", {"db master -> moks", "done"}},
        {"select count(*), max(SUMMEID) from TBLPROTOKOLLSUMMENWT", {"cols - -", "row 20 2", "done 1"}},
        {"select top 2 SUMMEID, NAEHRWERTCD as code from [dbo].[tblprotokollsummenwt] where NAEHRWERTCD = N'FAT' order by 1",
         {"cols SUMMEID code", "row 1 'FAT'", "row 2 'FAT'", "done 2"}},
        {"create table x (id int primary key, name nvarchar(20) null)", {"done"}},
        {"insert x values (1, 'a'), (2, NULL)", {"done 2"}},
        {"insert into x (id) values (1)",
         {"error 2627 line 1: Violation of PRIMARY KEY constraint 'PK__x__" + std::string() }},
        {"create synonym s for x; select name from s where id = 2; drop synonym s; select * from s",
         {"done", "cols name", "row NULL", "done 1", "done", "error 208 line 1: Invalid object name 's'."}},
        {"update x set name = 'b' where id = 1; delete from x where id = 2; delete x where id = 3; select * from x",
         {"done 1", "done 1", "done 0", "cols id name", "row 1 'b'", "done 1"}},
        {"select 1 as a\nselect * from nope\nselect 2", {"cols a", "row 1", "done 1", "error 208 line 2: Invalid object name 'nope'."}},
        {"select 1; selec 2", {"error 102 line 1: Incorrect syntax near 'selec'."}},
        {"select 1 as one; insert into x values (9, 'FAILME'); select 2 as two",
         {"cols one", "row 1", "done 1", "error 50001 line 1: Simulated.", "cols two", "row 2", "done 1"}},
        {"alter database moks set recovery bulk_logged; select recovery_model_desc from sys.databases where name = 'moks'",
         {"done", "cols recovery_model_desc", "row 'BULK_LOGGED'", "done 1"}},
        {"alter database moks set nonsense on", {"error 102 line 1: Incorrect syntax near 'nonsense'."}},
        {"create index ix on x (id) with (fillfactor = 90, bogus = 1)",
         {"error 155 line 1: 'bogus' is not a recognized CREATE INDEX option."}},
        {"create clustered index c1 on x (name)",
         {"error 1902 line 1: Cannot create more than one clustered index on table 'x'. Drop the existing clustered index "
          "'PK__x__" + std::string()}},
        {"drop table x; drop table x", {"done", "error 3701 line 1: Cannot drop the table 'x', because it does not exist or you do not have permission."}},
        {"exec sp_nothing", {"error 2812 line 1: Could not find stored procedure 'sp_nothing'."}},
        {"select name from sys.server_principals order by name", {"cols name", "row 'moksuser'", "row 'sa'", "done 2"}},
        {"create database z; use z; exec sp_changedbowner 'nobody'; exec sp_changedbowner 'MOKSUSER'; "
         "select suser_sname(owner_sid) from sys.databases where name = 'z'",
         {"done", "db moks -> z", "done", "error 15007 line 1: 'nobody' is not a valid login or you do not have permission.",
          "done", "cols -", "row 'MOKSUSER'", "done 1"}},
    };
    for (const auto& c : cases) {
        const V got = run(c.batch);
        ASSERT_EQ(got.size(), c.events.size()) << c.batch << "\n" << ::testing::PrintToString(got);
        for (std::size_t i = 0; i < got.size(); ++i) {
            // An expected line ending in "PK__x__" names a generated key: compare its stable start.
            EXPECT_EQ(got[i].substr(0, c.events[i].size()), c.events[i]) << c.batch;
            if (c.events[i].find("PK__x__") == std::string::npos) {
                EXPECT_EQ(got[i], c.events[i]) << c.batch;
            }
        }
    }
}

TEST_F(EngineTest, SeedsTheSameRowsForTheSameCount) {
    const auto first = run("select SUMMEID, NAEHRWERTCD, WERT from moks.dbo.TBLPROTOKOLLSUMMENWT order by SUMMEID, NAEHRWERTCD");
    ASSERT_EQ(first.size(), 22u);
    std::string other = (std::filesystem::temp_directory_path() / "moks-engine2-XXXXXX").string();
    ASSERT_NE(mkdtemp(other.data()), nullptr);
    {
        EngineOptions o;
        o.dataDir = other;
        o.moksRows = 20;
        Engine e(o);
        Session s;
        Recorder r;
        e.execute(s, "select SUMMEID, NAEHRWERTCD, WERT from moks.dbo.TBLPROTOKOLLSUMMENWT order by SUMMEID, NAEHRWERTCD", r);
        EXPECT_EQ(r.events, first);
    }
    std::filesystem::remove_all(other);
    // Some values are NULL, as the column allows.
    EXPECT_EQ(run("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT where WERT is null"), (std::vector<std::string>{"cols -", "row 1", "done 1"}));
}

// Each case runs its batches in order on one session of a fresh engine; every batch's events
// are checked.
TEST(EngineTransactions, FollowSqlServersRules) {
    using V = std::vector<std::string>;
    const std::string probe = "select count(*), @@trancount from moks.dbo.TBLPROTOKOLLSUMMENWT";
    struct Step {
        std::string batch;
        V events;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    } cases[] = {
        {"rollback undoes rows and tables",
         {{"use moks; begin tran; delete from TBLPROTOKOLLSUMMENWT where SUMMEID = 1; create table x (a int); drop table "
           "TBLPROTOKOLLSUMMENWT; select @@trancount",
           {"db master -> moks", "done", "done", "done 10", "done", "done", "cols -", "row 1", "done 1"}},
          {"rollback transaction", {"done"}},
          {probe + "; select * from x", {"cols - -", "row 20 0", "done 1", "error 208 line 1: Invalid object name 'x'."}}}},
        {"inner commits count down, the outermost one keeps the work",
         {{"begin transaction; begin tran t2; select @@trancount; commit; select @@trancount; "
           "delete from moks.dbo.TBLPROTOKOLLSUMMENWT where SUMMEID = 2; commit work",
           {"done", "done", "cols -", "row 2", "done 1", "done", "cols -", "row 1", "done 1", "done 10", "done"}},
          {probe, {"cols - -", "row 10 0", "done 1"}}}},
        {"a rollback after an inner commit undoes everything",
         {{"begin tran; begin tran; delete from moks.dbo.TBLPROTOKOLLSUMMENWT; commit; rollback; " + probe,
           {"done", "done", "done 20", "done", "done", "cols - -", "row 20 0", "done 1"}}}},
        {"commit and rollback without a transaction",
         {{"commit; rollback tran",
           {"error 3902 line 1: The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.",
            "error 3903 line 1: The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."}}}},
        {"XACT_ABORT ON: a run-time error undoes the transaction and ends the batch",
         {{"set xact_abort on; begin tran; drop table moks.dbo.TBLPROTOKOLLSUMMENWT; select 'FAILME'; select 1",
           {"done", "done", "done", "error 50001 line 1: Simulated."}},
          {probe, {"cols - -", "row 20 0", "done 1"}}}},
        {"XACT_ABORT OFF: only the statement fails, the transaction stays open",
         {{"set xact_abort on; set xact_abort off; begin tran; delete from moks.dbo.TBLPROTOKOLLSUMMENWT where SUMMEID = 1; "
           "select 'FAILME'; select @@trancount",
           {"done", "done", "done", "done 10", "error 50001 line 1: Simulated.", "cols -", "row 1", "done 1"}},
          {"commit", {"done"}},
          {probe, {"cols - -", "row 10 0", "done 1"}}}},
        {"a syntax error runs nothing and leaves the transaction open",
         {{"begin tran", {"done"}},
          {"set xact_abort on; selec 1", {"error 102 line 1: Incorrect syntax near 'selec'."}},
          {"delete from moks.dbo.TBLPROTOKOLLSUMMENWT where SUMMEID = 1; select 'FAILME'; select @@trancount",
           {"done 10", "error 50001 line 1: Simulated.", "cols -", "row 1", "done 1"}},
          {"rollback; " + probe, {"done", "cols - -", "row 20 0", "done 1"}}}},
        {"database files are not made or removed inside a transaction",
         {{"begin tran; create database y; drop database moks; alter database moks set recovery simple; select @@trancount",
           {"done", "error 226 line 1: CREATE DATABASE statement not allowed within multi-statement transaction.",
            "error 226 line 1: DROP DATABASE statement not allowed within multi-statement transaction.",
            "error 226 line 1: ALTER DATABASE statement not allowed within multi-statement transaction.", "cols -", "row 1",
            "done 1"}},
          {"rollback; select count(*) from sys.databases where name = 'y'", {"done", "cols -", "row 0", "done 1"}}}},
    };
    for (const auto& c : cases) {
        TempFolder temp;
        EngineOptions o;
        o.dataDir = temp.Path;
        o.moksRows = 20;
        o.faults.fail("FAILME", 50001, "Simulated.");
        Engine engine(o);
        Session session;
        session.id = 1;
        engine.openSession(session);
        for (const auto& step : c.steps) {
            Recorder r;
            engine.execute(session, step.batch, r);
            EXPECT_EQ(r.events, step.events) << c.name << ": " << step.batch;
        }
        engine.closeSession(session);
    }
}

}  // namespace
