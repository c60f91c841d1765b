// The error dialog's levels and the error it shows.
#include "errors/ErrorView.h"

#include "errors/uError.h"
#include "errors/ErrorRecord.h"

namespace {
// A memo takes a text with line breaks (CR LF, CR or LF) as several lines.
void addMemoLines(std::vector<std::string>& Memo, const std::string& Text) {
    size_t start = 0;
    while (true) {
        const size_t end = Text.find_first_of("\r\n", start);
        Memo.push_back(Text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return;
        start = end + (Text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}
}  // namespace

const EError& ShownError(const std::exception& Failure, std::unique_ptr<EError>& Made) {
    if (const auto* error = dynamic_cast<const EError*>(&Failure)) return *error;
    Made = std::make_unique<EError>(ErrorTypeName(Failure) + ":\r\n" + Failure.what());
    return *Made;
}

TErrorLevelView ErrorLevelView(const EError* Error, int Level, bool DetailsTicked) {
    TErrorLevelView view;
    const int lineCount = Error ? static_cast<int>(Error->Lines.size()) : 0;
    view.HasPrevious = Level != 0;
    view.HasNext = Level < lineCount;
    if (!Error) return view;
    if (Level < 0 || Level >= lineCount) {
        addMemoLines(view.Memo, Error->Message);
        return view;
    }
    const TErrorLine& line = Error->Lines[static_cast<size_t>(Level)];
    addMemoLines(view.Memo, line.Text);
    view.DetailsAvailable = line.Details.has_value();
    if (view.DetailsAvailable && DetailsTicked) {
        view.Memo.emplace_back(ErrorDetailsHeading);
        for (const std::string& entry : *line.Details) addMemoLines(view.Memo, entry);
    }
    return view;
}
