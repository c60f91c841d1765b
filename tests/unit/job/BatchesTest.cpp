// The restructuring batches and the folder rule for the files of moks.
#include <gtest/gtest.h>

#include <string>

#include "job/RunLock.h"
#include "errors/Exception.h"
#include "job/uRiveZuruzid.h"

namespace {

struct FolderCase {
    const char* FileName;
    const char* Folder;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << '"' << c.FileName << '"'; }

class MoksFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(MoksFolderTest, CutsAtTheLastSeparatorAfterTrailingBlanks) {
    EXPECT_EQ(MoksFolder(GetParam().FileName), GetParam().Folder);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MoksFolderTest,
    ::testing::Values(FolderCase{"D:\\SQL\\Data\\moks.mdf", "D:\\SQL\\Data\\"},
                      FolderCase{"/var/opt/mssql/data/moks.mdf", "/var/opt/mssql/data/"},
                      FolderCase{"/var/opt/mssql/data/moks.mdf          ", "/var/opt/mssql/data/"},
                      FolderCase{"C:moks.mdf", "C:"},
                      FolderCase{"D:\\a/b\\moks.mdf", "D:\\a/b\\"},
                      FolderCase{"moks.mdf", ""},
                      FolderCase{"   ", ""},
                      FolderCase{"", ""}));

TEST(BatchesTest, FirstBatchPlacesBothFilesInTheFolderOfMoks) {
    EXPECT_EQ(RestructureBatches("D:\\SQL\\Data\\").at(0),
              "CREATE DATABASE moks_1  ON PRIMARY ( NAME = 'moks_data_1', FILENAME = "
              "'D:\\SQL\\Data\\moks_1.mdf', SIZE = 100MB, FILEGROWTH = 5% )  LOG ON ( NAME = "
              "'moks_log_1', FILENAME = 'D:\\SQL\\Data\\moks_1.ldf', SIZE = 10MB, FILEGROWTH = "
              "5% )  COLLATE SQL_Latin1_General_CP1_CI_AS; " + RunMarkStatement());
}

TEST(BatchesTest, QuoteInTheFolderIsDoubledInsideTheLiterals) {
    const std::string first = RestructureBatches("/data/o'brien/").at(0);
    EXPECT_NE(first.find("FILENAME = '/data/o''brien/moks_1.mdf'"), std::string::npos) << first;
    EXPECT_NE(first.find("FILENAME = '/data/o''brien/moks_1.ldf'"), std::string::npos) << first;
    EXPECT_EQ(first.find("o'b"), std::string::npos) << first;
}

TEST(BatchesTest, TheEightBatchesInOrder) {
    const auto batches = RestructureBatches("/d/");
    ASSERT_EQ(batches.size(), 8u);
    EXPECT_EQ(batches[1].size(), 1383u);
    EXPECT_TRUE(batches[1].starts_with(
        "ALTER DATABASE  [moks_1]  SET ANSI_NULL_DEFAULT OFF;  ALTER DATABASE  [moks_1]  SET "
        "ANSI_NULLS OFF;  ALTER DATABASE  [moks_1]  SET ANSI_PADDING OFF;  "))
        << batches[1];
    EXPECT_TRUE(batches[1].ends_with(
        "SET PAGE_VERIFY TORN_PAGE_DETECTION;  ALTER DATABASE  [moks_1]  SET DB_CHAINING OFF; "))
        << batches[1];
    EXPECT_EQ(batches[2],
              "use moks_1;SET XACT_ABORT ON;BEGIN TRANSACTION;if exists (select * from "
              "sys.database_principals where name = 'moksuser') drop user [moksuser];COMMIT "
              "TRANSACTION;exec sp_changedbowner 'moksuser';");
    EXPECT_EQ(batches[3],
              "CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT_1] (  [SUMMEID] integer NOT NULL, "
              "[NAEHRWERTCD] varchar(10) NOT NULL, [WERT] FLOAT NULL, CONSTRAINT "
              "[PK_TBLPROTOKOLLSUMMENWT] PRIMARY KEY NONCLUSTERED ([SUMMEID] ASC, [NAEHRWERTCD] "
              "ASC)  ON [PRIMARY]) ON [PRIMARY];");
    EXPECT_EQ(batches[4],
              "SET XACT_ABORT ON; BEGIN TRANSACTION; SET LOCK_TIMEOUT 30000; insert into "
              "tblprotokollsummenwt_1 select * from moks.dbo.TBLPROTOKOLLSUMMENWT WITH (TABLOCKX, "
              "HOLDLOCK); set lock_timeout 1800000;");
    // The copy's wait follows the switch; the session's own time-out comes back after it.
    EXPECT_NE(RestructureBatches("/d/", 5).at(4).find("SET LOCK_TIMEOUT 5000; insert into"),
              std::string::npos);
    EXPECT_EQ(batches[5],
              " CREATE NONCLUSTERED INDEX "
              "[_dta_index_TBLPROTOKOLLSUMMENWT_10_1133247092__K2_K1_3]  ON "
              "[TBLPROTOKOLLSUMMENWT_1] ([NAEHRWERTCD] , [SUMMEID]) INCLUDE ([WERT]) WITH ( "
              "FILLFACTOR = 100, IGNORE_DUP_KEY = OFF,STATISTICS_NORECOMPUTE = "
              "OFF,ALLOW_ROW_LOCKS = ON,ALLOW_PAGE_LOCKS = ON,MAXDOP = 0) ON [PRIMARY];");
    EXPECT_EQ(batches[6],
              "CREATE CLUSTERED INDEX [_dta_index_TBLPROTOKOLLSUMMENWT_c_11_1133247092__K1] ON "
              "[TBLPROTOKOLLSUMMENWT_1]  ([SUMMEID]) WITH ( FILLFACTOR = 100,IGNORE_DUP_KEY = "
              "OFF,STATISTICS_NORECOMPUTE = OFF, ALLOW_ROW_LOCKS = ON, ALLOW_PAGE_LOCKS = "
              "ON,MAXDOP = 0) ON [PRIMARY];");
    EXPECT_EQ(batches[7],
              "use moks; SET LOCK_TIMEOUT 30000; DROP TABLE TBLPROTOKOLLSUMMENWT; CREATE SYNONYM "
              "[dbo].[TBLPROTOKOLLSUMMENWT] FOR [moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]; "
              "COMMIT TRANSACTION;");
    // The switch-over's wait follows its own switch.
    EXPECT_NE(RestructureBatches("/d/", 5, {}, 7).at(7).find("use moks; SET LOCK_TIMEOUT 7000; DROP TABLE"),
              std::string::npos);
}

struct KeyCollationCase {
    const char* Name;
    const char* Collation;  // of NAEHRWERTCD in moks
    const char* Column;     // how batch 4 declares NAEHRWERTCD; empty: the run is refused
};

void PrintTo(const KeyCollationCase& c, std::ostream* out) { *out << c.Name; }

class KeyCollationTest : public ::testing::TestWithParam<KeyCollationCase> {};

// The new key compares as the old column did; moks_1's own collation is not named, so that the
// batch stays as it always was. A name that could carry SQL refuses the batches altogether.
TEST_P(KeyCollationTest, TheNewKeyKeepsTheOldColumnsCollation) {
    const KeyCollationCase& c = GetParam();
    if (*c.Column == '\0') {
        try {
            RestructureBatches("/d/", 30, {}, 30, c.Collation);
            FAIL() << "no refusal";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message, CollationRefusal(c.Collation));
        }
        return;
    }
    EXPECT_EQ(RestructureBatches("/d/", 30, {}, 30, c.Collation).at(3),
              std::string("CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT_1] (  [SUMMEID] integer NOT NULL, ") +
                  c.Column +
                  " NOT NULL, [WERT] FLOAT NULL, CONSTRAINT [PK_TBLPROTOKOLLSUMMENWT] PRIMARY KEY "
                  "NONCLUSTERED ([SUMMEID] ASC, [NAEHRWERTCD] ASC)  ON [PRIMARY]) ON [PRIMARY];");
}

INSTANTIATE_TEST_SUITE_P(
    Collations, KeyCollationTest,
    ::testing::Values(
        KeyCollationCase{"SameAsMoks1", "SQL_Latin1_General_CP1_CI_AS", "[NAEHRWERTCD] varchar(10)"},
        KeyCollationCase{"SameAsMoks1InOtherCase", "sql_latin1_general_cp1_ci_as", "[NAEHRWERTCD] varchar(10)"},
        KeyCollationCase{"GermanServer", "Latin1_General_CI_AS",
                         "[NAEHRWERTCD] varchar(10) COLLATE Latin1_General_CI_AS"},
        KeyCollationCase{"Binary", "Latin1_General_100_BIN2", "[NAEHRWERTCD] varchar(10) COLLATE Latin1_General_100_BIN2"},
        KeyCollationCase{"CarriesSql", "Latin1_General_CI_AS NOT NULL); DROP TABLE x; --", ""},
        KeyCollationCase{"Bracketed", "[Latin1_General_CI_AS]", ""},
        KeyCollationCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

struct HandoverCase {
    const char* Name;
    TModelHandover Handover;
    const char* Statements;  // what batch 3 holds between BEGIN TRANSACTION and the drop
};

void PrintTo(const HandoverCase& c, std::ostream* out) { *out << c.Name; }

class OwnerBatchTest : public ::testing::TestWithParam<HandoverCase> {};

// What model's moksuser owns goes to dbo inside the transaction that drops the user, so that a
// refused DROP USER leaves the handover undone as well.
TEST_P(OwnerBatchTest, HandsWhatModelsMoksuserOwnsToDboBeforeTheDrop) {
    EXPECT_EQ(RestructureBatches("/d/", 30, GetParam().Handover).at(2),
              std::string("use moks_1;SET XACT_ABORT ON;BEGIN TRANSACTION;") +
                  GetParam().Statements +
                  "if exists (select * from sys.database_principals where name = 'moksuser') "
                  "drop user [moksuser];COMMIT TRANSACTION;exec sp_changedbowner 'moksuser';");
}

INSTANTIATE_TEST_SUITE_P(
    Sites, OwnerBatchTest,
    ::testing::Values(
        HandoverCase{"NothingOwned", {}, ""},
        HandoverCase{"ASchemaOfItsName", {{"moksuser"}, {}},
                     "ALTER AUTHORIZATION ON SCHEMA::[moksuser] TO dbo;"},
        HandoverCase{"SchemasAndRoles", {{"a", "b"}, {"leser"}},
                     "ALTER AUTHORIZATION ON SCHEMA::[a] TO dbo;ALTER AUTHORIZATION ON "
                     "SCHEMA::[b] TO dbo;ALTER AUTHORIZATION ON ROLE::[leser] TO dbo;"},
        // Bracketed as QUOTENAME does: a name cannot end the bracket early.
        HandoverCase{"NamesWithBrackets", {{"x]; drop table t; --"}, {"r[1]"}},
                     "ALTER AUTHORIZATION ON SCHEMA::[x]]; drop table t; --] TO "
                     "dbo;ALTER AUTHORIZATION ON ROLE::[r[1]]] TO dbo;"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
