// The copy's progress and the texts that show it.
#include "job/CopyProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

TCopyProgress::TCopyProgress(std::optional<long long> TotalRows, TClock::time_point Started)
    : FTotal(TotalRows && *TotalRows > 0 ? TotalRows : std::nullopt), FStarted(Started), FNow(Started) {}

void TCopyProgress::Update(std::optional<long long> RowsDone, TClock::time_point Now) {
    FDone = RowsDone ? std::optional<long long>(std::max(0LL, *RowsDone)) : std::nullopt;
    FNow = std::max(Now, FStarted);
}

double TCopyProgress::SecondsElapsed() const {
    return std::chrono::duration<double>(FNow - FStarted).count();
}

std::optional<double> TCopyProgress::Share() const {
    if (!FDone || !FTotal) return std::nullopt;
    return std::min(1.0, static_cast<double>(*FDone) / static_cast<double>(*FTotal));
}

std::optional<double> TCopyProgress::RowsPerSecond() const {
    const double elapsed = SecondsElapsed();
    if (!FDone || *FDone == 0 || elapsed <= 0) return std::nullopt;
    return static_cast<double>(*FDone) / elapsed;
}

std::optional<double> TCopyProgress::SecondsLeft() const {
    const std::optional<double> rate = RowsPerSecond();
    if (!rate || !FTotal) return std::nullopt;
    // The catalogue's count is an estimate: it may pass the total before the copy ends.
    return std::max(0.0, static_cast<double>(*FTotal - *FDone) / *rate);
}

std::string TCopyProgress::Line() const {
    if (!FDone) return "Kopie läuft seit " + DurationText(SecondsElapsed());
    std::string line = "Kopie: " + GroupedNumber(*FDone);
    if (FTotal) {
        line += " von " + GroupedNumber(*FTotal) + " Zeilen (" +
                std::to_string(static_cast<int>(std::floor(*Share() * 100))) + " %)";
    } else {
        line += " Zeilen";
    }
    if (const std::optional<double> rate = RowsPerSecond())
        line += ", " + GroupedNumber(std::llround(*rate)) + " Zeilen/s";
    if (const std::optional<double> left = SecondsLeft()) line += ", noch etwa " + DurationText(*left);
    return line;
}

std::string GroupedNumber(long long Number) {
    const std::string digits = std::to_string(Number < 0 ? -Number : Number);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += '.';
        grouped += digits[i];
    }
    return Number < 0 ? "-" + grouped : grouped;
}

std::string DurationText(double Seconds, bool Tenths) {
    Seconds = std::max(0.0, Seconds);
    char text[48];
    if (Tenths && Seconds < 59.95) {
        std::snprintf(text, sizeof text, "%.1f s", Seconds);
        std::string shown = text;
        std::replace(shown.begin(), shown.end(), '.', ',');
        return shown;
    }
    const long long whole = std::llround(Seconds);
    if (whole < 60) return std::to_string(whole) + " s";
    if (whole < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
        return text;
    }
    std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 3600, whole % 3600 / 60);
    return text;
}

std::string OnlineRunHeldLine(double SwitchOverSeconds, double LongestChunkSeconds) {
    return "Die Tabelle TBLPROTOKOLLSUMMENWT war für die Anwendung nur bei der Umschaltung gesperrt (" +
           DurationText(SwitchOverSeconds, true) + "); der längste Block hielt seine Zeilen " +
           DurationText(LongestChunkSeconds, true) + ".";
}

std::string NormalRunHeldLine(double Seconds) {
    return "Die Tabelle TBLPROTOKOLLSUMMENWT war " + DurationText(Seconds, true) +
           " für die Anwendung gesperrt (von der Kopie bis zur Umschaltung).";
}
