// moks-testserver through the real client stack (unixODBC + FreeTDS) and through raw sockets.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ServerProcess.h"

using booster::test::BatchResult;
using booster::test::OdbcSession;
using booster::test::TestServer;

namespace {

// Returns one value of a result as text, "<missing>" when set, row or column is out of range, and
// "<NULL>" for a SQL NULL, so a short result fails a comparison with a readable value instead of
// crashing.
std::string cell(const BatchResult& r, std::size_t set, std::size_t row, std::size_t col) {
    if (set >= r.sets.size() || row >= r.sets[set].rows.size() || col >= r.sets[set].rows[row].size()) return "<missing>";
    const auto& v = r.sets[set].rows[row][col];
    return v ? *v : "<NULL>";
}

// The nine batches the booster sends, the file path read from sysfiles in between.
std::vector<std::string> restructuringBatches(const std::string& folder) {
    // The ALTER DATABASE statements are joined with two spaces and followed by one space, all in
    // one batch.
    std::string alter;
    for (const char* opt : {"ANSI_NULL_DEFAULT OFF", "ANSI_NULLS OFF", "ANSI_PADDING OFF", "ANSI_WARNINGS OFF", "ARITHABORT OFF",
                            "AUTO_CLOSE OFF", "AUTO_CREATE_STATISTICS ON", "AUTO_SHRINK OFF", "AUTO_UPDATE_STATISTICS ON",
                            "CURSOR_CLOSE_ON_COMMIT OFF", "CURSOR_DEFAULT GLOBAL", "CONCAT_NULL_YIELDS_NULL OFF",
                            "NUMERIC_ROUNDABORT OFF", "QUOTED_IDENTIFIER OFF", "RECURSIVE_TRIGGERS OFF", "DISABLE_BROKER",
                            "AUTO_UPDATE_STATISTICS_ASYNC OFF", "DATE_CORRELATION_OPTIMIZATION OFF", "TRUSTWORTHY OFF",
                            "ALLOW_SNAPSHOT_ISOLATION OFF", "PARAMETERIZATION SIMPLE", "READ_WRITE", "RECOVERY SIMPLE",
                            "MULTI_USER", "PAGE_VERIFY TORN_PAGE_DETECTION", "DB_CHAINING OFF"}) {
        if (!alter.empty()) alter += "  ";
        alter += std::string("ALTER DATABASE  [moks_1]  SET ") + opt + ";";
    }
    alter += " ";
    // The batches depend on their order and on one session: the fifth opens a transaction with
    // XACT_ABORT that only the last commits, the third drops moksuser from moks_1 before making it
    // the owner, and folder, read from sysfiles, ends in its separator so the new files land
    // beside moks.mdf.
    return {
        "CREATE DATABASE moks_1  ON PRIMARY ( NAME = 'moks_data_1', FILENAME = '" + folder +
            "moks_1.mdf', SIZE = 100MB, FILEGROWTH = 5% )  LOG ON ( NAME = 'moks_log_1', FILENAME = '" + folder +
            "moks_1.ldf', SIZE = 10MB, FILEGROWTH = 5% )  COLLATE SQL_Latin1_General_CP1_CI_AS;",
        alter,
        "use moks_1;SET XACT_ABORT ON;BEGIN TRANSACTION;if exists (select * from sys.database_principals where name = "
        "'moksuser') drop user [moksuser];COMMIT TRANSACTION;exec sp_changedbowner 'moksuser';",
        "CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT_1] (  [SUMMEID] integer NOT NULL, [NAEHRWERTCD] varchar(10) NOT NULL, [WERT] FLOAT "
        "NULL, CONSTRAINT [PK_TBLPROTOKOLLSUMMENWT] PRIMARY KEY NONCLUSTERED ([SUMMEID] ASC, [NAEHRWERTCD] ASC)  ON [PRIMARY]) ON "
        "[PRIMARY];",
        "SET XACT_ABORT ON; BEGIN TRANSACTION; SET LOCK_TIMEOUT 30000; insert into tblprotokollsummenwt_1 select * from "
        "moks.dbo.TBLPROTOKOLLSUMMENWT WITH (TABLOCKX, HOLDLOCK); set lock_timeout 1800000;",
        " CREATE NONCLUSTERED INDEX [_dta_index_TBLPROTOKOLLSUMMENWT_10_1133247092__K2_K1_3]  ON [TBLPROTOKOLLSUMMENWT_1] "
        "([NAEHRWERTCD] , [SUMMEID]) INCLUDE ([WERT]) WITH ( FILLFACTOR = 100, IGNORE_DUP_KEY = OFF,STATISTICS_NORECOMPUTE = "
        "OFF,ALLOW_ROW_LOCKS = ON,ALLOW_PAGE_LOCKS = ON,MAXDOP = 0) ON [PRIMARY];",
        "CREATE CLUSTERED INDEX [_dta_index_TBLPROTOKOLLSUMMENWT_c_11_1133247092__K1] ON [TBLPROTOKOLLSUMMENWT_1]  ([SUMMEID]) WITH ( "
        "FILLFACTOR = 100,IGNORE_DUP_KEY = OFF,STATISTICS_NORECOMPUTE = OFF, ALLOW_ROW_LOCKS = ON, ALLOW_PAGE_LOCKS = ON,MAXDOP = 0) ON "
        "[PRIMARY];",
        "use moks; DROP TABLE TBLPROTOKOLLSUMMENWT; CREATE SYNONYM [dbo].[TBLPROTOKOLLSUMMENWT] FOR "
        "[moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]; COMMIT TRANSACTION;",
    };
}

}  // namespace

TEST(TestServerLogin, AcceptsOnlyTheGivenLogins) {
    // The second login's password contains colons, so only the first colon may split user from
    // password.
    TestServer server({"--login", "sa:pw", "--login", "moksuser:geheim:mit:doppelpunkt"});
    struct Case {
        std::string user, password, error;
    } cases[] = {
        {"sa", "pw", ""},
        {"SA", "pw", ""},
        {"moksuser", "geheim:mit:doppelpunkt", ""},
        {"sa", "PW", "Login failed for user 'sa'."},
        {"nobody", "pw", "Login failed for user 'nobody'."},
        {"sa", "", "Login failed for user 'sa'."},
    };
    // User names match regardless of case ("SA" gets in), passwords do not ("PW" fails), and an
    // empty password fails; every refusal must carry native error 18456 with the server's exact
    // text.
    for (const auto& c : cases) {
        const BatchResult r = server.query("select 1", c.user, c.password);
        EXPECT_EQ(r.connected, c.error.empty()) << c.user << "/" << c.password;
        if (c.error.empty()) {
            EXPECT_EQ(cell(r, 0, 0, 0), "1");
        } else {
            bool found = false;
            for (const auto& d : r.diagnostics) found = found || (d.serverText() == c.error && d.nativeError == 18456);
            EXPECT_TRUE(found) << c.user << ": " << r.errorText();
        }
    }
}

// On both kinds of site: a model database without the user moksuser, and one that gives every
// new database that user.
class TestServerScript : public ::testing::TestWithParam<bool> {};

TEST_P(TestServerScript, RestructuringBatchesLeaveTheExpectedDatabase) {
    // 2500 rows and a path with a drive letter; the parameter adds --model-user moksuser for the
    // site whose model database holds that user.
    std::vector<std::string> args{"--login", "sa:pw", "--moks-rows", "2500", "--moks-file", "D:\\SQL\\Data\\moks.mdf"};
    if (GetParam()) args.insert(args.end(), {"--model-user", "moksuser"});
    TestServer server(args);
    OdbcSession s(server.connectionString());
    ASSERT_TRUE(s.connected());
    ASSERT_TRUE(s.run("use master; ").ok);
    const BatchResult files = s.run("use moks;select filename from sysfiles;");
    ASSERT_TRUE(files.ok) << files.errorText();
    const std::string first = cell(files, 0, 0, 0);
    // rfind with position 0 tests only for a prefix, so the reported name may carry anything after
    // the path.
    ASSERT_EQ(first.rfind("D:\\SQL\\Data\\moks.mdf", 0), 0u) << first;
    // Keeps everything up to and including the last backslash or colon: "D:\SQL\Data\moks.mdf"
    // gives "D:\SQL\Data\".
    const std::string folder = first.substr(0, first.find_last_of("\\:") + 1);

    // Sums and counts taken before the restructuring, compared column by column with the same
    // query through the synonym afterwards.
    const BatchResult before = s.run("select sum(SUMMEID), count(WERT), count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT");
    for (const std::string& batch : restructuringBatches(folder)) {
        const BatchResult r = s.run(batch);
        ASSERT_TRUE(r.ok) << batch << "\n" << r.errorText();
    }
    // The synonym resolves to the copy, in moks, whose rows equal the old table's.
    const BatchResult after = s.run("select sum(SUMMEID), count(WERT), count(*) from TBLPROTOKOLLSUMMENWT");
    EXPECT_EQ(cell(after, 0, 0, 2), "2500");
    for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(cell(after, 0, 0, c), cell(before, 0, 0, c));
    const BatchResult syn = s.run("select name, base_object_name from sys.synonyms");
    EXPECT_EQ(cell(syn, 0, 0, 0), "TBLPROTOKOLLSUMMENWT");
    EXPECT_EQ(cell(syn, 0, 0, 1), "[moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]");
    // The count query returns a row and its value is 0: the table of that name is gone from moks,
    // leaving only the synonym.
    EXPECT_FALSE(s.run("select count(*) from sys.tables where name = 'TBLPROTOKOLLSUMMENWT'").rows().empty());
    EXPECT_EQ(cell(s.run("select count(*) from sys.tables where name = 'TBLPROTOKOLLSUMMENWT'"), 0, 0, 0), "0");

    const BatchResult idx = s.run(
        "use moks_1; select name, type_desc from sys.indexes where object_id = object_id('TBLPROTOKOLLSUMMENWT_1') order by index_id");
    // In index_id order: the clustered index, then the primary key, created NONCLUSTERED, then the
    // remaining index.
    ASSERT_EQ(idx.rows().size(), 3u);
    EXPECT_EQ(cell(idx, 0, 0, 0), "_dta_index_TBLPROTOKOLLSUMMENWT_c_11_1133247092__K1");
    EXPECT_EQ(cell(idx, 0, 0, 1), "CLUSTERED");
    EXPECT_EQ(cell(idx, 0, 1, 0), "PK_TBLPROTOKOLLSUMMENWT");
    EXPECT_EQ(cell(idx, 0, 1, 1), "NONCLUSTERED");
    EXPECT_EQ(cell(idx, 0, 2, 0), "_dta_index_TBLPROTOKOLLSUMMENWT_10_1133247092__K2_K1_3");

    const BatchResult db = s.run(
        "select suser_sname(owner_sid), recovery_model_desc, page_verify_option_desc, is_broker_enabled, is_ansi_nulls_on "
        "from sys.databases where name = 'moks_1'");
    // moksuser owns moks_1 yet is no user inside it, on both sites, because the third batch drops
    // the user before sp_changedbowner.
    EXPECT_EQ(cell(db, 0, 0, 0), "moksuser");
    EXPECT_EQ(cell(s.run("select count(*) from moks_1.sys.database_principals where name = 'moksuser'"), 0, 0, 0), "0");
    EXPECT_EQ(cell(db, 0, 0, 1), "SIMPLE");
    EXPECT_EQ(cell(db, 0, 0, 2), "TORN_PAGE_DETECTION");
    // Broker is off after DISABLE_BROKER; the fifth selected column, is_ansi_nulls_on, is not
    // checked.
    EXPECT_EQ(cell(db, 0, 0, 3), "0");
    const BatchResult newFiles = s.run("select filename from moks_1.dbo.sysfiles");
    // Only the first 22 characters, exactly the path "D:\SQL\Data\moks_1.mdf", are compared, so
    // whatever follows it does not count; the data file is listed before the log.
    EXPECT_EQ(cell(newFiles, 0, 0, 0).substr(0, 22), "D:\\SQL\\Data\\moks_1.mdf");
    EXPECT_EQ(cell(newFiles, 0, 1, 0).substr(0, 22), "D:\\SQL\\Data\\moks_1.ldf");

    // A second run fails at its first batch, as the database exists now.
    EXPECT_EQ(s.run(restructuringBatches(folder).front()).errorText(),
              "Database 'moks_1' already exists. Choose a different database name.");

    // The state is kept in the data folder: a second start on it sees the copy and the synonym.
    EXPECT_EQ(server.stop(), 0);
    // The new process gets no --moks-rows, so the 2500 rows can only come from the data folder the
    // first one left.
    TestServer again({"--data", server.dataDir().string(), "--login", "sa:pw"});
    EXPECT_EQ(cell(again.query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"), 0, 0, 0), "2500");
}

// false runs as ModelWithoutMoksuser, true as ModelHoldsMoksuser.
INSTANTIATE_TEST_SUITE_P(Sites, TestServerScript, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ModelHoldsMoksuser" : "ModelWithoutMoksuser"; });

TEST(TestServerErrors, GivesSqlServerNumbersAndTexts) {
    TestServer server({"--login", "sa:pw", "--moks-rows", "10"});
    struct Case {
        std::string batch;
        long number;
        std::string text;
    } cases[] = {
        {"select * from nosuch", 208, "Invalid object name 'nosuch'."},
        {"select * from moks.dbo.nosuch", 208, "Invalid object name 'moks.dbo.nosuch'."},
        {"selec 1", 102, "Incorrect syntax near 'selec'."},
        {"use nodb", 911, "Database 'nodb' does not exist. Make sure that the name is entered correctly."},
        {"drop table nosuch", 3701, "Cannot drop the table 'nosuch', because it does not exist or you do not have permission."},
        {"create database moks", 1801, "Database 'moks' already exists. Choose a different database name."},
        {"use moks; exec sp_changedbowner 'moksuser'", 15110,
         "The proposed new database owner is already a user or aliased in the database."},
        {"use moks; create table T2 (a int not null); insert into T2 select * from TBLPROTOKOLLSUMMENWT", 213,
         "Column name or number of supplied values does not match table definition."},
        {"use moks; insert into TBLPROTOKOLLSUMMENWT select * from TBLPROTOKOLLSUMMENWT", 2627,
         "Violation of PRIMARY KEY constraint 'PK_TBLPROTOKOLLSUMMENWT'. Cannot insert duplicate key in object "
         "'dbo.TBLPROTOKOLLSUMMENWT'."},
        {"select nosuchcol from moks.dbo.TBLPROTOKOLLSUMMENWT", 207, "Invalid column name 'nosuchcol'."},
    };
    // Each batch must fail, its error text must equal the case's text exactly, and at least one
    // diagnostic must carry the case's native number.
    for (const auto& c : cases) {
        const BatchResult r = server.query(c.batch);
        EXPECT_FALSE(r.ok) << c.batch;
        EXPECT_EQ(r.errorText(), c.text) << c.batch;
        bool numbered = false;
        for (const auto& d : r.diagnostics) numbered = numbered || d.nativeError == c.number;
        EXPECT_TRUE(numbered) << c.batch;
    }
}

// --moks-extra app-user with a public login: an application's login that may touch its table only;
// a trigger owned like its table writes elsewhere in moks for it (the ownership chain).
TEST(TestServerErrors, AnApplicationLoginMeetsItsRights) {
    // appuser's login ends in ":public"; the trigger created next copies each inserted SUMMEID
    // into C, a table appuser may not read.
    TestServer server({"--login", "sa:pw", "--login", "appuser:App-Pw1:public", "--moks-rows", "10", "--moks-extra", "app-user"});
    ASSERT_TRUE(server.query("use moks; create table C (SUMMEID int not null); CREATE TRIGGER TR_C ON TBLPROTOKOLLSUMMENWT AFTER "
                             "INSERT AS BEGIN SET NOCOUNT ON; INSERT INTO C SELECT SUMMEID FROM inserted; END")
                    .ok);
    struct Case {
        std::string batch;
        long number;  // 0: it runs
    } cases[] = {
        {"select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT", 0},
        {"insert into moks.dbo.TBLPROTOKOLLSUMMENWT values (99, 'X', 1)", 0},
        {"select count(*) from moks.dbo.C", 229},
        {"delete from moks.dbo.C", 229},
    };
    // The cases run in order: the insert of 99 comes before the denied delete, so C ends with
    // exactly one row for 99, which the check after the loop reads without appuser's credentials.
    for (const auto& c : cases) {
        const BatchResult r = server.query(c.batch, "appuser", "App-Pw1");
        EXPECT_EQ(r.ok, c.number == 0) << c.batch << ": " << r.errorText();
        // For a case that must run, numbered starts true; otherwise some diagnostic must carry the
        // case's number.
        bool numbered = c.number == 0;
        for (const auto& d : r.diagnostics) numbered = numbered || d.nativeError == c.number;
        EXPECT_TRUE(numbered) << c.batch;
    }
    EXPECT_EQ(server.query("select count(*) from moks.dbo.C", "appuser", "App-Pw1").errorText(),
              "The SELECT permission was denied on the object 'C', database 'moks', schema 'dbo'.");
    EXPECT_EQ(cell(server.query("select count(*) from moks.dbo.C where SUMMEID = 99"), 0, 0, 0), "1");
}

TEST(TestServerErrors, ErrorInSecondStatementEndsTheBatch) {
    TestServer server;
    OdbcSession s(server.connectionString());
    // An invalid object name stops the batch at the second statement: only the first set arrives
    // and never_reached is not created.
    const BatchResult r = s.run("select 1 as a; select * from nosuch; create database never_reached; select 2");
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.sets.size(), 1u);
    EXPECT_EQ(cell(r, 0, 0, 0), "1");
    EXPECT_EQ(r.errorText(), "Invalid object name 'nosuch'.");
    EXPECT_TRUE(s.run("select name from sys.databases where name = 'never_reached'").rows().empty());
    // A runtime error does not end the batch: the statement after it still runs.
    const BatchResult runtime = s.run("create database dupe; create database dupe; create database after_dupe");
    EXPECT_EQ(runtime.errorText(), "Database 'dupe' already exists. Choose a different database name.");
    // after_dupe exists, so the statement after the failing second create still ran.
    EXPECT_EQ(s.run("select name from sys.databases where name = 'after_dupe'").rows().size(), 1u);
}

TEST(TestServerOptions, FailAndDropTakeEffect) {
    // --fail takes "pattern=number:text" and --drop a batch; the pattern is written in lower case
    // and the batch below in upper case, and it still matches.
    TestServer server({"--login", "sa:pw", "--fail", "insert into t=8152:String or binary data would be truncated.", "--drop",
                       "select 4711"});
    OdbcSession s(server.connectionString());
    ASSERT_TRUE(s.run("create table t (a int)").ok);
    const BatchResult failed = s.run("INSERT INTO T values (1)");
    EXPECT_EQ(failed.errorText(), "String or binary data would be truncated.");
    ASSERT_FALSE(failed.diagnostics.empty());
    EXPECT_EQ(failed.diagnostics.front().nativeError, 8152);
    // The failed insert leaves t empty.
    EXPECT_EQ(cell(s.run("select count(*) from t"), 0, 0, 0), "0");

    // On the dropped batch the client sees a failure and no result set.
    const BatchResult dropped = s.run("select 4711");
    EXPECT_FALSE(dropped.ok);
    EXPECT_TRUE(dropped.sets.empty());
    // The server goes on serving other connections.
    EXPECT_EQ(cell(server.query("select 5"), 0, 0, 0), "5");
}

TEST(TestServerConnections, TwoConnectionsKeepTheirOwnDatabase) {
    TestServer server({"--login", "sa:pw", "--moks-rows", "5"});
    OdbcSession a(server.connectionString());
    OdbcSession b(server.connectionString());
    ASSERT_TRUE(a.connected() && b.connected());
    ASSERT_TRUE(a.run("use moks").ok);
    EXPECT_EQ(cell(a.run("select db_name()"), 0, 0, 0), "moks");
    EXPECT_EQ(cell(b.run("select db_name()"), 0, 0, 0), "master");
    // Each thread opens its own connection through server.query and writes only its own slot of
    // counts, sized before any thread starts, so no two threads touch the same string.
    std::vector<std::thread> threads;
    std::vector<std::string> counts(4);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        threads.emplace_back([&, i] { counts[i] = cell(server.query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"), 0, 0, 0); });
    }
    for (auto& t : threads) t.join();
    for (const auto& c : counts) EXPECT_EQ(c, "5");
    // A database in use by another connection cannot be dropped.
    EXPECT_EQ(b.run("drop database moks").errorText(), "Cannot drop database \"moks\" because it is currently in use.");
}

// Over the wire: a transaction left open by a connection that ends is rolled back, and the
// other connections' batches, held back meanwhile, then run.
TEST(TestServerConnections, AnOpenTransactionEndsWithItsConnection) {
    TestServer server({"--login", "sa:pw", "--moks-rows", "5"});
    auto holder = std::make_unique<OdbcSession>(server.connectionString());
    ASSERT_TRUE(holder->connected());
    // The transaction stays open after the batch: @@trancount is 1 and the drop happened only
    // inside it.
    const BatchResult opened = holder->run("begin tran; drop table moks.dbo.TBLPROTOKOLLSUMMENWT; select @@trancount");
    ASSERT_TRUE(opened.ok) << opened.errorText();
    EXPECT_EQ(cell(opened, 0, 0, 0), "1");
    std::string count;
    // Started before the holder ends, so its query meets the open transaction; it finishes only
    // after reset() below.
    std::thread reader([&] { count = cell(server.query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"), 0, 0, 0); });
    // Destroying the session closes the connection; the server must roll back the drop, so the
    // reader counts all 5 rows.
    holder.reset();
    reader.join();
    EXPECT_EQ(count, "5");
}

TEST(TestServerProtocol, BadOrTruncatedPacketsEndOnlyThatConnection) {
    TestServer server;
    const std::string inputs[] = {
        std::string("\x12\x01\x00\x40\x00\x00\x00\x00\x00\x00", 10),   // header promises more than comes
        std::string("\x12\x01\x00\x03\x00\x00\x00\x00", 8),             // length below the header
        std::string("\x10\x01\x00\x10\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff", 16),  // login far too short
        std::string("\x01\x01\x00\x0c\x00\x00\x00\x00sel", 11),         // a batch before any login
    };
    // Each malformed input gets a fresh socket, which sends the bytes, shuts its write side so the
    // server sees end of input, and reads until the server closes; a normal query must then still
    // answer 7.
    for (const auto& bytes : inputs) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server.port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        shutdown(fd, SHUT_WR);
        char buf[64];
        while (recv(fd, buf, sizeof buf, 0) > 0) {
        }
        close(fd);
        EXPECT_EQ(cell(server.query("select 7"), 0, 0, 0), "7");
    }
    // After all the malformed connections, stopping the server must still return 0.
    EXPECT_EQ(server.stop(), 0);
}

namespace {

// One TDS message in a single packet (status: end of message).
std::string tdsPacket(std::uint8_t type, const std::string& body) {
    // The 8-byte header: type, status 0x01, total length big-endian in bytes 2 and 3 (body plus
    // header), two zero bytes, packet number 1 and a zero byte; the LOGIN7 for "sa"/"pw" has a
    // 102-byte body and thus length 110.
    const std::size_t length = body.size() + 8;
    std::string packet{static_cast<char>(type), 0x01, static_cast<char>(length >> 8), static_cast<char>(length & 0xFF),
                       0, 0, 1, 0};
    return packet + body;
}

// Widens each byte to two by appending a zero byte, which is UTF-16LE only for ASCII text.
std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A LOGIN7 message as FreeTDS sends it, with only the fields the stand-in reads filled in.
std::string login7(const std::string& user, const std::string& password, std::uint32_t tdsVersion = 0x74000004u) {
    // Size of the fixed part; all variable data is appended after it.
    constexpr std::size_t fixed = 94;
    std::string body(fixed, '\0');
    auto put16 = [&](std::size_t at, std::size_t v) {
        body[at] = static_cast<char>(v & 0xFF);
        body[at + 1] = static_cast<char>(v >> 8);
    };
    std::string pw = utf16le(password);
    // For each byte of the UTF-16 password: 'p' (0x70) becomes 0x07, then 0xA2; each zero high
    // byte becomes 0xA5.
    for (char& ch : pw) {  // the login's password scrambling: nibbles swapped, then XOR 0xA5
        const auto b = static_cast<unsigned char>(ch);
        ch = static_cast<char>((((b << 4) | (b >> 4)) & 0xFF) ^ 0xA5);
    }
    const std::string u = utf16le(user);
    for (int i = 0; i < 4; ++i) body[4 + i] = static_cast<char>(tdsVersion >> (8 * i));  // little-endian
    // Sets the offset word of every offset/length pair from byte 36 to 71 to 94 and leaves each
    // length 0, so every field reads as empty at the end of the fixed part; the user and password
    // pairs are filled in next.
    for (std::size_t field = 36; field < 72; field += 4) put16(field, fixed);
    put16(40, fixed);
    // Lengths count characters, not bytes: "sa" gives 2 while its UTF-16 form takes 4 bytes, so
    // the password starts at 94 + 4 = 98.
    put16(42, user.size());
    put16(44, fixed + u.size());
    put16(46, password.size());
    body += u + pw;
    // The whole body's length goes into its first two bytes, little-endian; bytes 2 and 3 stay
    // zero, which holds for any body under 65536 bytes.
    const std::size_t total = body.size();
    body[0] = static_cast<char>(total & 0xFF);
    body[1] = static_cast<char>(total >> 8);
    return tdsPacket(0x10, body);
}

// Returns a socket connected to the loopback port, or -1 when connect fails, after closing the
// socket; a failing socket() yields its own negative result.
int connectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it has sent a whole message (or closes).
std::string readReply(int fd) {
    std::string reply;
    char buf[4096];
    // Returns once the first 8 bytes show the end-of-message status bit and as many bytes as the
    // header's big-endian length have arrived, keeping any extra bytes. Only the first header is
    // read, so a reply split over packets returns after the first. On close or error it returns
    // what it has, so "" means the server closed without a word.
    for (;;) {
        if (reply.size() >= 8 && (reply[1] & 0x01) &&
            reply.size() >= (std::size_t{static_cast<unsigned char>(reply[2])} << 8 | static_cast<unsigned char>(reply[3])))
            return reply;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return reply;
        reply.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

TEST(TestServerProtocol, AnIntegerParameterOfAnOddLengthEndsTheConnection) {
    TestServer server;
    // Each length gets its own connection; 0x04 as the reply's type and an 0xAD byte somewhere in
    // it are taken as the login's answer and acknowledgement.
    for (const int length : {3, 9, 255}) {
        const int fd = connectTo(server.port());
        ASSERT_GE(fd, 0);
        const std::string login = login7("sa", "pw");
        ASSERT_EQ(send(fd, login.data(), login.size(), MSG_NOSIGNAL), static_cast<ssize_t>(login.size()));
        const std::string loginReply = readReply(fd);
        ASSERT_GE(loginReply.size(), 9u);
        ASSERT_EQ(loginReply[0], 0x04) << "a tabular result answers the login";
        ASSERT_NE(loginReply.find('\xAD'), std::string::npos) << "the login is acknowledged";

        // sp_executesql by number, one INTN parameter that claims Length bytes and carries them.
        std::string rpc("\x16\0\0\0\x12\0\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\0\0", 22);
        rpc += std::string("\xFF\xFF\x0A\0\0\0", 6);
        rpc += std::string("\0\0\x26\x08", 4);
        // A single length byte follows the fixed request bytes, then that many 0x7F bytes, so the
        // parameter carries exactly as much data as it claims.
        rpc += static_cast<char>(length);
        rpc += std::string(static_cast<std::size_t>(length), '\x7F');
        const std::string packet = tdsPacket(0x03, rpc);
        ASSERT_EQ(send(fd, packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
        // The empty reply shows the server closed the connection without answering; the query
        // after the loop shows the server itself carried on.
        EXPECT_EQ(readReply(fd), "") << "length " << length << ": the connection ends without an answer";
        close(fd);
    }
    EXPECT_EQ(cell(server.query("select 7"), 0, 0, 0), "7");
}

TEST(TestServerProtocol, PreparedStatementsTakeParameters) {
    TestServer server({"--login", "sa:pw", "--moks-rows", "100"});
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string cs = server.connectionString();
    // cs.data() is passed as SQLCHAR*, so cs must stay alive and unchanged across the call.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0, nullptr,
                                               SQL_DRIVER_NOPROMPT)));
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    char sql[] = "select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT where SUMMEID <= ? and NAEHRWERTCD = ?";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS)));
    SQLINTEGER id = 0;
    char code[11] = "FAT";
    SQLLEN idInd = 0, codeInd = SQL_NTS;
    // Bound parameters are read at each SQLExecute, so setting id before the call changes the
    // value sent; codeInd SQL_NTS makes the driver read code up to its terminating zero.
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, &idInd);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, code, 0, &codeInd);
    for (SQLINTEGER limit : {3, 7}) {
        id = limit;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st)));
        SQLINTEGER count = -1;
        SQLLEN ind = 0;
        SQLGetData(st, 1, SQL_C_LONG, &count, 0, &ind);
        // With 100 rows, exactly limit rows have NAEHRWERTCD 'FAT' and SUMMEID up to limit: 3,
        // then 7.
        EXPECT_EQ(count, limit);
        // Closing the cursor before the next SQLExecute is needed, as ODBC refuses to execute a
        // statement whose cursor is still open.
        SQLCloseCursor(st);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

namespace {

// A PRELOGIN message offering this ENCRYPTION value (0 off, 1 on, 2 not supported).
std::string preLogin(std::uint8_t encryption) {
    // The fixed part of the message; the offered encryption is appended as the last byte of the
    // body.
    std::string body("\x00\x00\x0B\x00\x06\x01\x00\x11\x00\x01\xFF", 11);
    body += std::string("\x0C\x00\x00\x00\x00\x00", 6);  // the client's version
    body += static_cast<char>(encryption);
    return tdsPacket(0x12, body);
}

// The ENCRYPTION value of a PRELOGIN reply; -1 when there is none.
int encryptionOf(const std::string& reply) {
    // A reply no longer than its header has no option table, giving -1.
    if (reply.size() < 9) return -1;
    const std::string body = reply.substr(8);
    // Option entries are 5 bytes each: an option byte, a big-endian offset into the body after the
    // header, and two more bytes; the walk stops at 0xFF or at an entry that would run past the
    // end, and option 0x01's byte is returned if its offset lies inside the body.
    for (std::size_t at = 0; at + 5 <= body.size() && body[at] != '\xFF'; at += 5) {
        const std::size_t offset = std::size_t{static_cast<unsigned char>(body[at + 1])} << 8 | static_cast<unsigned char>(body[at + 2]);
        if (body[at] == '\x01' && offset < body.size()) return static_cast<unsigned char>(body[offset]);
    }
    return -1;
}

// True only when one send takes every byte; a partial write counts as failure.
bool sendAll(int fd, const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

// PRELOGIN's encryption as SQL Server negotiates it: without a certificate nothing; with one the
// login at least and all on the client's wish; under "Force Encryption" all, and a client that
// offers none gets ENCRYPT_REQ and the end of its connection.
TEST(TestServerProtocol, PreLoginAgreesOnEncryptionAsSqlServerDoes) {
    struct Case {
        const char* mode;
        std::uint8_t offered;
        int answer;
        bool closed;
    };
    // answer is the ENCRYPTION byte expected back and closed whether the server then ends the
    // connection: under none every offer gets 2, under login the offer is echoed, under forced 0
    // and 1 get 1, and 2 gets 3 and a close.
    const Case cases[] = {
        {"none", 0, 2, false},  {"none", 1, 2, false},  {"login", 2, 2, false}, {"login", 0, 0, false},
        {"login", 1, 1, false}, {"forced", 0, 1, false}, {"forced", 1, 1, false}, {"forced", 2, 3, true},
    };
    // Each mode starts its own server and runs only the cases of that mode.
    for (const char* mode : {"none", "login", "forced"}) {
        TestServer server({"--login", "sa:pw", "--encryption", mode});
        for (const Case& c : cases) {
            if (std::string(c.mode) != mode) continue;
            SCOPED_TRACE(std::string(mode) + " offered " + std::to_string(c.offered));
            const int fd = connectTo(server.port());
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(sendAll(fd, preLogin(c.offered)));
            const std::string reply = readReply(fd);
            ASSERT_GE(reply.size(), 8u);
            EXPECT_EQ(reply[0], 0x04);
            EXPECT_EQ(encryptionOf(reply), c.answer);
            // A 5-second receive timeout bounds the wait: if the server keeps the connection open,
            // recv returns -1 instead of blocking, and the expectation of 0 fails.
            timeval wait{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char byte;
            if (c.closed) {
                EXPECT_EQ(recv(fd, &byte, 1, 0), 0) << "the server ends the connection";
            }
            close(fd);
        }
        // Under "Force Encryption" a login without PRELOGIN is a client that offers no encryption.
        const int fd = connectTo(server.port());
        ASSERT_TRUE(sendAll(fd, login7("sa", "pw")));
        const std::string reply = readReply(fd);
        // Only under forced is the reply empty: the server ends the connection instead of
        // answering the login.
        EXPECT_EQ(reply.empty(), std::string(mode) == "forced") << mode;
        close(fd);
    }
}

// A server of an older level acknowledges a newer client's login at its own level, and from then
// on writes that level's formats: the DONE of a 7.1 server counts rows in 32 bits, of a 7.2 one
// in 64.
TEST(TestServerProtocol, AnOlderServerAnswersANewerClientAtItsOwnLevel) {
    struct Case {
        const char* level;
        std::string ack;     // TDS version in LOGINACK, big-endian
        std::size_t done;    // bytes of a DONE token
    };
    // done is the size of a DONE token: token byte, 2-byte status, 2-byte current command and the
    // row count, 4 bytes at 7.1 (1 + 2 + 2 + 4 = 9) and 8 from 7.2 on (1 + 2 + 2 + 8 = 13).
    const Case cases[] = {{"7.1", std::string("\x71\x00\x00\x01", 4), 9},
                          {"7.2", std::string("\x72\x09\x00\x02", 4), 13},
                          {"7.3", std::string("\x73\x0B\x00\x03", 4), 13},
                          {"7.4", std::string("\x74\x00\x00\x04", 4), 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Every case logs in with login7's default version, so only the server's --tds-version
        // decides the answer.
        TestServer server({"--login", "sa:pw", "--tds-version", c.level, "--encryption", "none"});
        const int fd = connectTo(server.port());
        ASSERT_TRUE(sendAll(fd, login7("sa", "pw")));
        const std::string reply = readReply(fd);
        EXPECT_NE(reply.find(std::string("\xAD", 1)), std::string::npos);
        // The version is searched right after a 0x01 byte, the interface value LOGINACK carries.
        EXPECT_NE(reply.find(std::string("\x01", 1) + c.ack), std::string::npos) << "LOGINACK names the server's level";
        ASSERT_GE(reply.size(), c.done);
        // The reply must end with a DONE token whose status, command and count are all zero,
        // exactly c.done bytes long.
        EXPECT_EQ(reply.substr(reply.size() - c.done), std::string("\xFD", 1) + std::string(c.done - 1, '\0'))
            << "the login ends with a DONE of the level's width";
        close(fd);
    }
}
