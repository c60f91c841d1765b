// The application error: wrapping chains, levels, detail lists and the dialog hooks.
#include "errors/uError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using ::testing::ElementsAre;

namespace {

// A failure of another type that carries engine messages.
class TEngineFailure : public Exception, public IEngineErrors {
public:
    TEngineFailure(std::string message, std::vector<std::string> engine)
        : Exception(std::move(message)), Engine(std::move(engine)) {}
    std::string ClassName() const override { return "TEngineFailure"; }
    std::vector<std::string> EngineMessages() const override { return Engine; }
    std::vector<std::string> Engine;
};

template <class Error = EError>
Error wrapped(const std::exception* cause, const std::string& message)
{
    try {
        RaiseWrapped<Error>(cause, message);
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "RaiseWrapped did not raise the asked type";
    return Error("");
}

} // namespace

TEST(ApplicationError, WithoutCauseHasOneLevel)
{
    try {
        RaiseApplicationError(nullptr, "Transaction in Progress");
        FAIL() << "no error raised";
    } catch (const EApplicationError& error) {
        EXPECT_EQ(error.Message, "Transaction in Progress");
        EXPECT_EQ(error.ClassName(), "EApplicationError");
        EXPECT_TRUE(error.Lines.empty());
        EXPECT_EQ(error.LevelCount(), 1);
        EXPECT_EQ(error.LevelText(1), "Transaction in Progress");
        EXPECT_EQ(error.LevelDetails(1), nullptr);
    }
}

TEST(ApplicationError, ForeignCauseBecomesOneTypedLine)
{
    struct TCase {
        std::unique_ptr<std::exception> cause;
        std::string line;
    };
    std::vector<TCase> cases;
    cases.push_back({std::make_unique<Exception>("Zugriff verweigert"), "Exception: Zugriff verweigert"});
    cases.push_back({std::make_unique<EAbort>(), "EAbort: Operation aborted"});
    cases.push_back({std::make_unique<std::runtime_error>("disk full"), "std::runtime_error: disk full"});
    for (const auto& c : cases) {
        const EError error = wrapped(c.cause.get(), "Fehler beim Lesen");
        ASSERT_EQ(error.LevelCount(), 2) << c.line;
        EXPECT_EQ(error.Lines[0], (TErrorLine{c.line, std::nullopt}));
        EXPECT_EQ(error.LevelText(2), "Fehler beim Lesen");
    }
}

TEST(ApplicationError, WrappingAnErrorGrowsTheChainInward)
{
    EError inner("innen");
    inner.AddLine("ganz innen");
    inner.AddLine("mitte");
    const EError once = wrapped(&inner, "aussen");
    EXPECT_THAT(once.Lines, ElementsAre(TErrorLine{"ganz innen", std::nullopt},
                                        TErrorLine{"mitte", std::nullopt},
                                        TErrorLine{"innen", std::nullopt}));
    const auto twice = wrapped<EApplicationError>(&once, "oben");
    EXPECT_EQ(twice.ClassName(), "EApplicationError");
    ASSERT_EQ(twice.Lines.size(), 4u);
    EXPECT_EQ(twice.LevelText(1), "ganz innen");
    EXPECT_EQ(twice.LevelText(4), "aussen");
    EXPECT_EQ(twice.LevelText(5), "oben");
    EXPECT_THROW((void)twice.LevelText(6), std::out_of_range);
    EXPECT_THROW((void)twice.LevelText(0), std::out_of_range);
}

TEST(ApplicationError, EngineMessagesBecomeTheLinesDetailList)
{
    const std::vector<std::vector<std::string>> engines = {
        {"erste", "zweite", "dritte"},
        {},
    };
    for (const auto& engine : engines) {
        const TEngineFailure cause("erste", engine);
        const EError error = wrapped(&cause, "Verbindung fehlgeschlagen");
        ASSERT_EQ(error.Lines.size(), 1u);
        EXPECT_EQ(error.Lines[0].Text, "TEngineFailure: erste");
        ASSERT_TRUE(error.Lines[0].Details.has_value()) << "detail list must be attached";
        EXPECT_EQ(*error.Lines[0].Details, engine);
        ASSERT_NE(error.LevelDetails(1), nullptr);
        EXPECT_EQ(*error.LevelDetails(1), engine);
    }
}

TEST(ApplicationError, DetailListsAreCopiesThatOutliveTheCause)
{
    auto engineCause = std::make_unique<TEngineFailure>("db", std::vector<std::string>{"a", "b"});
    auto cause = std::make_unique<EError>(wrapped(engineCause.get(), "mitte"));
    engineCause.reset();
    auto outer = std::make_unique<EError>(wrapped(cause.get(), "oben"));
    cause->Lines[0].Details->push_back("changed after wrapping");
    cause.reset();
    ASSERT_EQ(outer->Lines.size(), 2u);
    EXPECT_THAT(*outer->Lines[0].Details, ElementsAre("a", "b"));
    EXPECT_FALSE(outer->Lines[1].Details.has_value());
}

TEST(ApplicationError, MessageMayRepeatTheCausesMessage)
{
    const EError cause("Login failed");
    const EError error = wrapped(&cause, cause.Message);
    EXPECT_EQ(error.LevelText(1), "Login failed");
    EXPECT_EQ(error.LevelText(2), "Login failed");
}

TEST(ErrorDialogHooks, EnsureDialogCreatesOnlyWhenMissing)
{
    EError::SetDialogHooks({});
    EXPECT_FALSE(EError::DialogExists());
    EXPECT_NO_THROW(EError::EnsureDialog());

    bool exists = false;
    int created = 0;
    EError::SetDialogHooks({[&] { return exists; }, [&] { ++created; exists = true; }});
    EError::EnsureDialog();
    EError::EnsureDialog();
    EXPECT_EQ(created, 1);
    EXPECT_TRUE(EError::DialogExists());
    EError::SetDialogHooks({});
}
