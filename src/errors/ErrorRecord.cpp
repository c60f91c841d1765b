// The saved record of an error.
#include "errors/ErrorRecord.h"

#include "errors/uError.h"

std::string ErrorRecord(const EError& Error, const std::string& Stamp) {
    // Every line of the file ends with CR LF; each "---" stands on a line of its own.
    std::string record = "\r\n" + Stamp + ":\r\n";
    for (const TErrorLine& line : Error.Lines) {
        record += "---\r\n" + line.Text + "\r\n";
        if (line.Details) {
            record += std::string("  ") + ErrorDetailsHeading + "\r\n";
            for (const std::string& entry : *line.Details) record += "  " + entry + "\r\n";
        }
    }
    record += "---\r\n" + Error.Message + "\r\n";
    return record;
}
