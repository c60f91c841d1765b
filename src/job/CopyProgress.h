// The copy's progress as the operator sees it: rows copied of the table's rows since the copy
// began, the rate, the time left, and how long the application's table was held.
#pragma once

#include <chrono>
#include <optional>
#include <string>

// What is known of one copy. Whatever counts its rows feeds it: a reader of the catalogue's
// estimate beside the one INSERT ... SELECT, or a copy in chunks that knows each chunk's rows.
// No clock of its own: every time comes from the caller, so that tests give it theirs.
// One thread.
class TCopyProgress {
public:
    using TClock = std::chrono::steady_clock;

    // TotalRows: the table's rows before the copy, nullopt (or not above 0) when unknown.
    TCopyProgress(std::optional<long long> TotalRows, TClock::time_point Started);

    // RowsDone nullopt: the rows copied cannot be read (any more); from then on only the time
    // elapsed is shown.
    void Update(std::optional<long long> RowsDone, TClock::time_point Now);

    std::optional<long long> TotalRows() const { return FTotal; }
    std::optional<long long> RowsDone() const { return FDone; }
    double SecondsElapsed() const;
    // Of 1; nullopt without the rows copied or the total. An estimate above the total is 1.
    std::optional<double> Share() const;
    // Rows per second since the start; nullopt before any row or time.
    std::optional<double> RowsPerSecond() const;
    // At the rate so far; nullopt without the total or a rate.
    std::optional<double> SecondsLeft() const;

    // The pane's line: "Kopie: 250.000 von 1.000.000 Zeilen (25 %), 50.000 Zeilen/s, noch
    // etwa 15 s", parts left out that are unknown; without the rows copied "Kopie läuft seit
    // 12 s".
    std::string Line() const;

private:
    std::optional<long long> FTotal;
    std::optional<long long> FDone;
    TClock::time_point FStarted;
    TClock::time_point FNow;
};

// A whole number with a dot between thousands: 1.234.567.
std::string GroupedNumber(long long Number);
// A duration for a line of the pane: "0,4 s", "12 s", "3 min 05 s", "2 h 07 min".
std::string DurationText(double Seconds, bool Tenths = false);
// The line that ends a normal run: how long the copy's lock, taken with the copy and kept to the
// switch-over's commit, held the application's table.
std::string NormalRunHeldLine(double Seconds);
// The line that ends an online run: the table was held only by its switch-over and, row by row,
// by the chunk that held it longest.
std::string OnlineRunHeldLine(double SwitchOverSeconds, double LongestChunkSeconds);
