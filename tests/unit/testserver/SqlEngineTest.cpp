// The stand-in's statement splitter and interpreter, without the network.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SqlEngine.h"
#include "SqlLexer.h"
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

// Writes what the engine produces as one line per event.
class Recorder : public ResultSink {
public:
    std::vector<std::string> events;
    void columns(const std::vector<Column>& cols) override {
        std::string line = "cols";
        for (const auto& c : cols) line += " " + (c.name.empty() ? std::string("-") : c.name);
        events.push_back(line);
    }
    void row(const std::vector<Value>& values) override {
        std::string line = "row";
        for (const auto& v : values) {
            if (std::holds_alternative<std::monostate>(v)) line += " NULL";
            if (std::holds_alternative<std::int64_t>(v)) line += " " + std::to_string(std::get<std::int64_t>(v));
            if (std::holds_alternative<double>(v)) line += " " + std::to_string(std::get<double>(v));
            if (std::holds_alternative<std::string>(v)) line += " '" + std::get<std::string>(v) + "'";
        }
        events.push_back(line);
    }
    void statementDone(std::uint16_t, bool hasCount, std::int64_t count) override {
        events.push_back(hasCount ? "done " + std::to_string(count) : "done");
    }
    void error(const SqlError& e, std::size_t line) override {
        events.push_back("error " + std::to_string(e.number) + " line " + std::to_string(line) + ": " + e.what());
    }
    void info(int number, const std::string& text) override { events.push_back("info " + std::to_string(number) + ": " + text); }
    void databaseChanged(const std::string& from, const std::string& to) override { events.push_back("db " + from + " -> " + to); }
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineOptions o;
        o.dataDir = dir_;
        o.moksRows = 20;
        o.failRules.push_back({"FAILME", 50001, "Simulated."});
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

}  // namespace
