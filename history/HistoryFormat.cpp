/*
 * Turns each history job into named fields and writes rows of those fields as CSV. text() and
 * number() build one field each. HistoryFormat_fields lists a job's fields in column order.
 * HistoryFormat_csv writes the header from those same names, then one line per job through
 * csvCell.
 */
#include "history/HistoryFormat.h"

#include "common_k27/ShownText.h"

namespace {

// An empty value marks the field unknown, so its CSV cell is empty. The stored text is the escaped
// value, so CSV and any other reader see only escaped text.
HistoryField text(const char *name, const std::string &value) {
    HistoryField field;
    field.name = name;
    field.null = value.empty();
    field.text = ShownText_escaped(value);
    return field;
}

// A negative value means unknown only when nullable; for example, a bootVersion of -1 gives an
// empty cell. id and resultCode pass false, so they keep their numbers even when negative.
HistoryField number(const char *name, int64_t value, bool nullable = true) {
    HistoryField field;
    field.name = name;
    field.number = true;
    field.null = nullable && value < 0;
    field.count = value;
    return field;
}

std::string csvCell(const HistoryField &field) {
    if (field.null) {
        return std::string();
    }
    if (field.number) {
        return std::to_string(field.count);
    }
    const std::string &value = field.text;
    // A cell is quoted when it holds a separator, a quote or a line end, or begins or ends with a
    // blank. For example, " a" becomes "\" a\"".
    const bool quoted = value.find_first_of(",\"\r\n") != std::string::npos || value.front() == ' ' ||
                        value.back() == ' ';
    if (!quoted) {
        return value;
    }
    std::string cell = "\"";
    for (const char c : value) {
        // Each quote inside is doubled, so a"b becomes "a""b" once wrapped in quotes.
        cell += c == '"' ? "\"\"" : std::string(1, c);
    }
    return cell + "\"";
}

}  // namespace

std::string HistoryFormat_outcome(const HistoryJob &job) {
    return job.outcome.empty() ? std::string(kHistoryInterrupted) : ShownText_escaped(job.outcome);
}

std::vector<HistoryField> HistoryFormat_fields(const HistoryJob &job) {
    std::vector<HistoryField> fields = {
        number("id", job.id, false),
        text("started", job.started),
        text("ended", job.ended),
        text("outcome", HistoryFormat_outcome(job)),
        text("kind", job.kind),
        text("unitSerial", job.unitSerial),
        text("unitPort", job.unitPort),
        text("unitPath", job.unitPath),
        text("board", job.board),
        number("bootVersion", job.bootVersion),
        number("programBefore", job.before.programVersion),
        text("gpsBefore", job.before.gpsDate),
        text("voiceBefore", job.before.voiceDate),
        text("radarMuteBefore", job.before.radarMuteDate),
        number("programAfter", job.after.programVersion),
        text("gpsAfter", job.after.gpsDate),
        text("voiceAfter", job.after.voiceDate),
        text("radarMuteAfter", job.after.radarMuteDate),
        text("packagePath", job.packagePath),
        number("packageSize", job.packageSize),
        text("packageSha256", job.packageSha256),
        text("packageClient", job.packageClient),
        number("packageFormat", job.packageFormat),
        text("packageDates", job.packageDates),
        text("provinces", job.provinces),
        number("resultCode", job.resultCode, false),
        text("message", job.message),
        text("advice", job.advice),
        text("verifyResult", job.verifyResult),
        number("bytesWritten", job.bytesWritten),
        number("durationMs", job.durationMs),
        text("host", job.host),
        text("frontEnd", job.frontEnd),
        text("toolVersion", job.toolVersion),
    };
    return fields;
}

std::string HistoryFormat_csv(const std::vector<HistoryJob> &jobs) {
    std::string csv;
    // A default job is built only to get the column names. Because the rows use the same function,
    // the header and cells line up.
    const std::vector<HistoryField> header = HistoryFormat_fields(HistoryJob());
    for (size_t i = 0; i < header.size(); ++i) {
        csv += (i == 0 ? "" : ",") + std::string(header[i].name);
    }
    csv += "\r\n";
    for (const HistoryJob &job : jobs) {
        const std::vector<HistoryField> fields = HistoryFormat_fields(job);
        for (size_t i = 0; i < fields.size(); ++i) {
            csv += (i == 0 ? "" : ",") + csvCell(fields[i]);
        }
        csv += "\r\n";
    }
    return csv;
}
