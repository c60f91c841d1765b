// What hangs on a table when the switch-over drops it, and what the application meets behind the
// synonym afterwards: triggers and permissions go with DROP TABLE, a referencing foreign key keeps
// the table (3726), a login without a user in the synonym's database is refused (916), and the
// collations of databases and columns as the catalogue reports them.
#include <gtest/gtest.h>

#include <string>

#include "EngineSessions.h"

using namespace testserver;

namespace {

class SwitchOverRulesTest : public EngineSessionsTest {
protected:
    // Beside sa, the login clerk without a server role.
    void start(EngineOptions o = {}) {
        o.logins = {"clerk"};
        o.serverRoles = {{"clerk", ""}};
        startEngine(o);
    }
    // The rows of a query, each as the recorder writes it.
    Events rows(Session& s, const std::string& sql) {
        Events out;
        for (const std::string& e : run(s, sql))
            if (e.rfind("row", 0) == 0 || e.rfind("error", 0) == 0) out.push_back(e);
        return out;
    }
    std::string last(Session& s, const std::string& batch) {
        const Events e = run(s, batch);
        return e.empty() ? std::string() : e.back();
    }
};

const std::string kHangers =
    "select (select count(*) from moks.sys.triggers where parent_id = object_id('moks.dbo.TBLPROTOKOLLSUMMENWT')), "
    "(select count(*) from moks.sys.database_permissions where class = 1 and major_id = "
    "object_id('moks.dbo.TBLPROTOKOLLSUMMENWT'))";

TEST_F(SwitchOverRulesTest, TriggersAndPermissionsGoWithDropTableAndComeBackWithRollback) {
    start();
    Session& sa = session("sa");
    ASSERT_EQ(last(sa, "use moks; create user clerk for login clerk; grant select, update on TBLPROTOKOLLSUMMENWT to clerk"), "done");
    // The body runs to the end of the batch, semicolons included, and is never run itself.
    ASSERT_EQ(last(sa, "create trigger TR_P on TBLPROTOKOLLSUMMENWT after insert, delete as set nocount on; delete from x"), "done");
    EXPECT_EQ(rows(sa, "select name, type, is_instead_of_trigger from moks.sys.triggers"), (Events{"row 'TR_P' 'TR' 0"}));
    EXPECT_EQ(rows(sa, kHangers), (Events{"row 1 2"}));
    EXPECT_EQ(last(sa, "create trigger TR_P on TBLPROTOKOLLSUMMENWT for update as print 1"),
              "error 2714 line 1: There is already an object named 'TR_P' in the database.");

    EXPECT_EQ(last(sa, "begin tran; drop table TBLPROTOKOLLSUMMENWT"), "done");
    EXPECT_EQ(rows(sa, kHangers), (Events{"row 0 0"}));
    EXPECT_EQ(last(sa, "rollback"), "done");
    EXPECT_EQ(rows(sa, kHangers), (Events{"row 1 2"}));

    ASSERT_EQ(last(sa, "drop table TBLPROTOKOLLSUMMENWT; create table TBLPROTOKOLLSUMMENWT (a int)"), "done");
    EXPECT_EQ(rows(sa, kHangers), (Events{"row 0 0"}));
}

TEST_F(SwitchOverRulesTest, AReferencingForeignKeyKeepsItsTableUntilItGoes) {
    start();
    Session& sa = session("sa");
    ASSERT_EQ(last(sa, "use moks; create table NOTIZ (SUMMEID int not null, NAEHRWERTCD varchar(10) not null, "
                       "constraint FK_NOTIZ foreign key (SUMMEID, NAEHRWERTCD) references TBLPROTOKOLLSUMMENWT (SUMMEID, NAEHRWERTCD))"),
              "done");
    EXPECT_EQ(rows(sa, "select f.name, t.name from sys.foreign_keys f join sys.objects t on t.object_id = f.parent_object_id "
                       "where f.referenced_object_id = object_id('TBLPROTOKOLLSUMMENWT')"),
              (Events{"row 'FK_NOTIZ' 'NOTIZ'"}));
    struct Case {
        const char* name;
        std::string batch;
        std::string outcome;
    } cases[] = {
        {"unknown table", "create table N2 (a int, constraint FK_N2 foreign key (a) references NIRGENDS (a))",
         "error 1767 line 1: Foreign key 'FK_N2' references invalid table 'NIRGENDS'."},
        {"unknown column", "create table N3 (a int, constraint FK_N3 foreign key (b) references NOTIZ (SUMMEID))",
         "error 1769 line 1: Foreign key 'FK_N3' references invalid column 'b' in referencing table 'N3'."},
        // As the switch-over sends it: the whole transaction goes, the table stays.
        {"the switch-over", "set xact_abort on; begin tran; drop table TBLPROTOKOLLSUMMENWT; create synonym TBLPROTOKOLLSUMMENWT for x; commit",
         "error 3726 line 1: Could not drop object 'TBLPROTOKOLLSUMMENWT' because it is referenced by a FOREIGN KEY constraint."},
        {"the referencing table first", "set xact_abort off; drop table NOTIZ; drop table TBLPROTOKOLLSUMMENWT", "done"},
        // A table's reference to itself keeps nothing: it goes with the table.
        {"a table referencing itself", "create table BAUM (ID int not null primary key, OBEN int, constraint FK_BAUM foreign key (OBEN) "
                                       "references BAUM (ID)); drop table BAUM", "done"},
    };
    for (const Case& c : cases) EXPECT_EQ(last(sa, c.batch), c.outcome) << c.name;
    EXPECT_EQ(rows(sa, "select count(*) from sys.foreign_keys"), (Events{"row 0"}));
}

TEST_F(SwitchOverRulesTest, ALoginWithoutAUserInTheSynonymsDatabaseMeets916) {
    start();
    Session& sa = session("sa");
    Session& clerk = session("clerk");
    ASSERT_EQ(last(sa, "create database moks_1; use moks_1; create table T1 (a int); insert into T1 values (7)"), "done 1");
    ASSERT_EQ(last(sa, "use moks; create user clerk for login clerk; grant select on TBLPROTOKOLLSUMMENWT to clerk; "
                       "create synonym S for [moks_1].[dbo].[T1]"),
              "done");
    const std::string refused =
        "error 916 line 1: The server principal \"clerk\" is not able to access the database \"moks_1\" under the current security context.";
    EXPECT_EQ(last(clerk, "use moks; select a from S"), refused);
    EXPECT_EQ(last(clerk, "select a from moks_1.dbo.T1"), refused);
    EXPECT_EQ(rows(clerk, "select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"), (Events{"row 20"}));
    EXPECT_EQ(rows(sa, "select a from moks.dbo.S"), (Events{"row 7"}));
    ASSERT_EQ(last(sa, "use moks_1; create user clerk; grant select on T1 to clerk"), "done");
    EXPECT_EQ(rows(clerk, "select a from S"), (Events{"row 7"}));
    // Logins and users meet by sid; IS_SRVROLEMEMBER names another login's role.
    EXPECT_EQ(rows(sa, "select l.name, is_srvrolemember('sysadmin', l.name) from moks.sys.database_principals u join "
                       "sys.server_principals l on l.sid = u.sid where u.principal_id > 4 order by l.name"),
              (Events{"row 'clerk' 0", "row 'moksuser' 0"}));
    EXPECT_EQ(rows(sa, "select is_srvrolemember('sysadmin', 'sa')"), (Events{"row 1"}));
}

TEST_F(SwitchOverRulesTest, CollationsOfDatabasesAndColumnsAsTheCatalogueTellsThem) {
    EngineOptions o;
    o.moksCollation = "Latin1_General_CI_AS";
    start(o);
    Session& sa = session("sa");
    EXPECT_EQ(rows(sa, "select cast(databasepropertyex('moks', 'Collation') as nvarchar(128)), databasepropertyex('master', "
                       "'Collation'), databasepropertyex('nirgends', 'Collation')"),
              (Events{"row 'Latin1_General_CI_AS' 'SQL_Latin1_General_CP1_CI_AS' NULL"}));
    EXPECT_EQ(rows(sa, "select name, collation_name from moks.sys.columns where object_id = "
                       "object_id('moks.dbo.TBLPROTOKOLLSUMMENWT') order by column_id"),
              (Events{"row 'SUMMEID' NULL", "row 'NAEHRWERTCD' 'Latin1_General_CI_AS'", "row 'WERT' NULL"}));
    ASSERT_EQ(last(sa, "create database moks_1 collate SQL_Latin1_General_CP1_CI_AS; use moks_1; create table T1 (a varchar(10) "
                       "collate Latin1_General_CI_AS not null, b varchar(5), c int)"),
              "done");
    EXPECT_EQ(rows(sa, "select name, collation_name from sys.columns where object_id = object_id('T1') order by column_id"),
              (Events{"row 'a' 'Latin1_General_CI_AS'", "row 'b' 'SQL_Latin1_General_CP1_CI_AS'", "row 'c' NULL"}));
    EXPECT_EQ(last(sa, "create table T2 (a int collate Latin1_General_CI_AS)"),
              "error 447 line 1: Expression type int is invalid for COLLATE clause.");

    // Two columns of different collations meet only through COLLATE ("Collation Precedence").
    ASSERT_EQ(last(sa, "insert into T1 values ('ENERC', 'ENERC', 1)"), "done 1");
    struct Case {
        const char* name;
        std::string query;
        std::string outcome;
    } cases[] = {
        {"different", "select count(*) from T1 x join T1 y on x.a = y.b",
         "error 468 line 1: Cannot resolve the collation conflict between \"Latin1_General_CI_AS\" and "
         "\"SQL_Latin1_General_CP1_CI_AS\" in the equal to operation."},
        {"across databases", "select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT p join T1 on T1.b <> p.NAEHRWERTCD",
         "error 468 line 1: Cannot resolve the collation conflict between \"SQL_Latin1_General_CP1_CI_AS\" and "
         "\"Latin1_General_CI_AS\" in the not equal to operation."},
        {"made comparable", "select count(*) from T1 x join T1 y on x.a = y.b collate Latin1_General_CI_AS", "row 1"},
        {"the same", "select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT p join T1 on T1.a = p.NAEHRWERTCD", "row 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(sa, c.query), (Events{c.outcome})) << c.name;
}

}  // namespace
