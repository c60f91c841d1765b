// The undo's batches: one transaction from the lock on moks_1's table to the commit, the lock
// waits as the settings say, and what was granted on the synonym granted anew on the table,
// whatever the catalogue names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/UndoState.h"
#include "errors/Exception.h"

namespace {

std::string joined(const std::vector<std::string>& Batches) {
    std::string all;
    for (const std::string& batch : Batches) all += batch + "\n";
    return all;
}

TEST(UndoBatches, AreOneTransactionWithBoundedLockWaits) {
    const std::vector<std::string> batches = UndoBatches({}, 7, 9, "SQL_Latin1_General_CP1_CI_AS");
    ASSERT_GE(batches.size(), 2u);
    EXPECT_EQ(batches.front().find("SET XACT_ABORT ON; BEGIN TRANSACTION; SET LOCK_TIMEOUT 7000; "), 10u)
        << batches.front();
    EXPECT_NE(batches.front().find("WITH (TABLOCKX, HOLDLOCK)"), std::string::npos);
    EXPECT_EQ(batches.back(), "COMMIT TRANSACTION;");
    const std::string all = joined(batches);
    // The synonym goes before the table of its name is created, under the switch-over's wait.
    EXPECT_LT(all.find("SET LOCK_TIMEOUT 9000; DROP SYNONYM [dbo].[TBLPROTOKOLLSUMMENWT]"),
              all.find("CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT]"));
    // The count before the commit is the one the undo compares; moks_1's table goes last.
    EXPECT_LT(all.find(UndoCountBatch), all.find("DROP TABLE moks_1.dbo.TBLPROTOKOLLSUMMENWT_1;"));
    EXPECT_EQ(all.find("GRANT"), std::string::npos) << "nothing was granted on the synonym";
    EXPECT_EQ(all.find("COMMIT"), all.rfind("COMMIT")) << "one commit, at the end";
}

TEST(UndoBatches, GrantAnewWhatWasGrantedOnTheSynonym) {
    const struct {
        TObjectGrant Grant;
        std::string Statement;
    } cases[] = {
        {{"SELECT", "GRANT", "moksuser"}, "GRANT SELECT ON [dbo].[TBLPROTOKOLLSUMMENWT] TO [moksuser];"},
        {{"DELETE", "DENY", "Berichte"}, "DENY DELETE ON [dbo].[TBLPROTOKOLLSUMMENWT] TO [Berichte];"},
        {{"VIEW DEFINITION", "GRANT_WITH_GRANT_OPTION", "app"},
         "GRANT VIEW DEFINITION ON [dbo].[TBLPROTOKOLLSUMMENWT] TO [app] WITH GRANT OPTION;"},
        // A name from the catalogue is bracketed, a permission keeps only its words.
        {{"SELECT;--", "GRANT", "a]b"}, "GRANT SELECT ON [dbo].[TBLPROTOKOLLSUMMENWT] TO [a]]b];"},
    };
    for (const auto& c : cases) {
        const std::string all = joined(UndoBatches({c.Grant}, 30, 30, "SQL_Latin1_General_CP1_CI_AS"));
        EXPECT_NE(all.find(c.Statement + "\n"), std::string::npos) << c.Statement << "\n" << all;
        EXPECT_LT(all.find(c.Statement), all.find("COMMIT TRANSACTION;")) << c.Statement;
    }
}

// The key gets the collation read from moks_1, and only a name: it goes into the SQL as it is.
TEST(UndoBatches, NameTheKeysCollationOrRefuseIt) {
    EXPECT_NE(joined(UndoBatches({}, 30, 30, "Latin1_General_CI_AS"))
                  .find("[NAEHRWERTCD] varchar(10) COLLATE Latin1_General_CI_AS NOT NULL"),
              std::string::npos);
    EXPECT_THROW(UndoBatches({}, 30, 30, "Latin1_General_CI_AS; DROP TABLE x"), Exception);
    EXPECT_THROW(UndoBatches({}, 30, 30, ""), Exception);
}

}  // namespace
