/*
 * Builds history rows from what a job knows about its unit and package, and writes them through a
 * shared JobRecorder. JobRecord_begin fills the start fields, opens the history at first use
 * through ready, and inserts the row. JobRecord_end fills the end fields and updates that row, and
 * it skips the update when begin left id 0. The recorder's lock guards its history handle and its
 * tried, usable and warned flags. JobRecord_lastJobProblem reads back a unit's newest row, and
 * JobRecord_lastProblem turns it into a line saying the job was interrupted, read back different
 * or failed.
 */
#include "job/JobRecord.h"

#include "TorvaneConfig.h"
#include "base/FileStream.h"
#include "common_k27/KV_Machine.h"
#include "common_k27/ShownText.h"
#include "common_k27/UnitDate.h"
#include "common_k27/UnitDevice.h"
#include "job/UpdateAdvice.h"
#include "package/PackageDatabase.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

std::string dateText(const CalendarRecord &date) {
    char text[16];
    UnitDate_text(date, text, sizeof text);
    return text;
}

// A null device gives the all-unknown state: version -1 and empty dates, all stored as NULL.
HistoryUnitState unitState(const UnitDevice *device) {
    HistoryUnitState state;
    if (device == nullptr) {
        return state;
    }
    state.programVersion = MainSettingBlock_word(&device->mainSetting, MAIN_SETTING_PROGRAM_VERSION);
    state.gpsDate = dateText(device->gpsDate);
    state.voiceDate = dateText(device->voiceDate);
    state.radarMuteDate = dateText(device->radarMuteDate);
    return state;
}

std::string hostName() {
    char name[256] = {};
    // The buffer starts zeroed and one byte is held back, so the name stays terminated even when
    // gethostname cuts it.
    if (gethostname(name, sizeof name - 1) != 0) {
        return std::string();
    }
    return ShownText_escaped(name);
}

// A selection with entries 3 and 12 set gives "3,12". National and ask choices have fixed texts,
// and a null choice stores NULL.
std::string provincesText(const ProvinceChoice *choice) {
    if (choice == nullptr) {
        return std::string();
    }
    if (choice->kind == PROVINCES_NATIONAL) {
        return "national";
    }
    if (choice->kind == PROVINCES_ASK) {
        return "asked";
    }
    std::string text;
    for (int32_t i = 0; i < kProvinceCount; ++i) {
        if (choice->selection[i] != 0) {
            text += (text.empty() ? "" : ",") + std::to_string(i);
        }
    }
    return text;
}

// Gives the one warning, escaped, and stops recording for the life of the recorder. Called under its lock.
void fault(JobRecorder *recorder, const std::string &warning) {
    // usable is cleared, so no later call writes. warned limits the callback to one call, however
    // many faults follow.
    recorder->usable = false;
    if (!recorder->warned && recorder->warn != nullptr) {
        recorder->warn(recorder->warnContext, ShownText_escaped(warning));
    }
    recorder->warned = true;
}

// Opens the history at the first job. Called under the recorder's lock.
bool ready(JobRecorder *recorder) {
    // tried makes the open happen at most once per init, so a failed open is not retried for every
    // job. An empty path gives false without any warning.
    if (!recorder->tried) {
        recorder->tried = true;
        if (recorder->path.empty()) {
            return false;
        }
        std::string warning;
        recorder->usable = JobHistory_open(recorder->path, &recorder->history, &warning);
        // A damaged file set aside still leaves a usable history, and is told once.
        if (!warning.empty()) {
            const bool usable = recorder->usable;
            fault(recorder, warning);
            // fault has just cleared usable, so the result of the open is put back.
            recorder->usable = usable;
        }
    }
    return recorder->usable;
}

void sectionDate(std::string *dates, const char *name, const PackageSection &section) {
    // An empty section, or a date that gives no text, adds nothing. A gps section followed by a
    // voice section gives "gps=yyyymmdd voice=yyyymmdd".
    if (section.size == 0) {
        return;
    }
    const std::string date = dateText(section.date);
    if (!date.empty()) {
        *dates += (dates->empty() ? "" : " ") + std::string(name) + "=" + date;
    }
}

}  // namespace

void JobRecorder_init(JobRecorder *recorder, const std::string &path, const char *frontEnd, JobRecordWarning warn,
                      void *warnContext) {
    // Closes any open history and resets the flags, so the next job opens path afresh and can warn
    // again.
    std::lock_guard<std::mutex> guard(recorder->lock);
    JobHistory_close(&recorder->history);
    recorder->path = path;
    recorder->frontEnd = frontEnd;
    recorder->warn = warn;
    recorder->warnContext = warnContext;
    recorder->tried = false;
    recorder->usable = false;
    recorder->warned = false;
}

void JobRecorder_close(JobRecorder *recorder) {
    std::lock_guard<std::mutex> guard(recorder->lock);
    JobHistory_close(&recorder->history);
    // tried stays set, so ready then returns false and nothing more is recorded until
    // JobRecorder_init runs.
    recorder->usable = false;
}

JobPackage JobRecord_package(const std::string &path) {
    JobPackage package;
    std::error_code error;
    // The recorded path is absolute and normalized when that works; otherwise it is the text
    // given.
    const std::filesystem::path whole = std::filesystem::absolute(path, error).lexically_normal();
    package.path = ShownText_escaped(error ? path : whole.string());
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        return package;
    }
    // Only a regular file no larger than a package can be is read, by its real size.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kPackageMaxFileSize) {
        close(fd);
        return package;
    }
    std::vector<uint8_t> bytes(size_t(st.st_size));
    const size_t got = FileStream_readUpTo(fd, bytes.data(), bytes.size());
    close(fd);
    // After a short read, only the bytes read are kept, and the size, digest and parse below
    // describe those bytes.
    bytes.resize(got);
    package.size = int64_t(got);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    // Each digest byte becomes two lower-case hex digits, high nibble first.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &digestSize, EVP_sha256(), nullptr) == 1) {
        static const char kHex[] = "0123456789abcdef";
        for (unsigned int i = 0; i < digestSize; ++i) {
            package.sha256 += kHex[digest[i] >> 4];
            package.sha256 += kHex[digest[i] & 15];
        }
    }
    // The parsed package is freed by PackageDatabase_free when db leaves scope. A buffer that does
    // not parse leaves client, format and dates empty.
    const std::unique_ptr<PackageDatabase, void (*)(PackageDatabase *)> db(
        PackageDatabase_loadBuffer(bytes.data(), bytes.size()), PackageDatabase_free);
    if (db != nullptr) {
        package.client = ShownText_fromGbk(reinterpret_cast<const char *>(db->client), kPackageClientSize);
        package.format = db->formatVersion;
        sectionDate(&package.dates, "gps", db->gpsMain);
        sectionDate(&package.dates, "voice", db->voiceStd0);
        sectionDate(&package.dates, "radarMute", db->radarMute);
        if (db->province.size != 0) {
            const std::string date = dateText(db->province.date);
            package.dates += date.empty() ? "" : (package.dates.empty() ? "" : " ") + std::string("province=") + date;
        }
    }
    return package;
}

void JobRecord_begin(JobRecorder *recorder, const char *kind, const JobUnit &unit, const UnitDevice *device,
                     const JobPackage *package, const ProvinceChoice *provinces, JobRecordRun *run) {
    // The tick count and the bytes written are taken here, so the duration and bytesWritten at the
    // end are differences from this point.
    run->startTick = Progress_tickCount();
    run->writtenAtStart = device != nullptr ? device->bytesWritten : 0;
    HistoryJob &job = run->job;
    // The job is reset so that no field of a previous run, its id included, carries over.
    job = HistoryJob();
    job.started = JobHistory_now();
    job.host = hostName();
    job.toolVersion = TorvaneConfig::kToolVersion;
    job.kind = kind;
    job.unitSerial = ShownText_escaped(unit.serial);
    job.unitPort = ShownText_escaped(unit.port);
    job.unitPath = ShownText_escaped(unit.path);
    if (device != nullptr) {
        char board[8];
        KV_Machine_boardNameText(device, board, sizeof board);
        job.board = ShownText_fromGbk(board);
        job.bootVersion = device->bootVersion;
    }
    job.before = unitState(device);
    if (package != nullptr) {
        job.packagePath = package->path;
        job.packageSize = package->size;
        job.packageSha256 = package->sha256;
        job.packageClient = package->client;
        job.packageFormat = package->format;
        job.packageDates = package->dates;
    }
    job.provinces = provincesText(provinces);
    // The fields that need no history are filled before the lock is taken. Only frontEnd and the
    // write need it.
    std::lock_guard<std::mutex> guard(recorder->lock);
    job.frontEnd = recorder->frontEnd;
    if (!ready(recorder)) {
        return;
    }
    std::string warning;
    if (!JobHistory_begin(&recorder->history, &job, &warning)) {
        // id 0 tells JobRecord_end to skip the update for this run.
        job.id = 0;
        fault(recorder, warning);
    }
}

void JobRecord_end(JobRecorder *recorder, JobRecordRun *run, const UnitDevice *device, const char *outcome,
                   int32_t code, const std::string &message, const char *verify) {
    HistoryJob &job = run->job;
    job.ended = JobHistory_now();
    job.after = unitState(device);
    job.outcome = outcome;
    job.resultCode = code;
    job.message = ShownText_escaped(message);
    // Advice is looked up only for a failed outcome, and a message with no advice stores NULL.
    const char *advice = outcome == std::string(kHistoryFailed) ? UpdateAdvice_forMessage(message.c_str()) : nullptr;
    job.advice = advice != nullptr ? advice : "";
    job.verifyResult = verify != nullptr ? verify : "";
    job.durationMs = int64_t(Progress_tickCount() - run->startTick);
    if (device != nullptr) {
        job.bytesWritten = int64_t(device->bytesWritten - run->writtenAtStart);
    }
    std::lock_guard<std::mutex> guard(recorder->lock);
    // The update is skipped when begin wrote no row, or when a fault since then has stopped
    // recording.
    if (job.id == 0 || !recorder->usable) {
        return;
    }
    std::string warning;
    if (!JobHistory_end(&recorder->history, job, &warning)) {
        fault(recorder, warning);
    }
}

void JobRecord_endUpdate(JobRecorder *recorder, JobRecordRun *run, const UnitDevice *device,
                         const UpdateOutcome &outcome) {
    // Any result other than succeeded or stopped is recorded as failed.
    const char *result = outcome.result == UPDATE_SUCCEEDED ? kHistorySucceeded
                         : outcome.result == UPDATE_STOPPED ? kHistoryStopped
                                                            : kHistoryFailed;
    JobRecord_end(recorder, run, device, result, outcome.unitCode, ShownText_fromGbk(outcome.message.c_str()), nullptr);
}

JobProblem JobRecord_lastJobProblem(JobRecorder *recorder, const JobUnit &unit) {
    // When the history cannot be opened, a default-constructed problem is returned.
    std::lock_guard<std::mutex> guard(recorder->lock);
    JobProblem problem;
    HistoryJob last;
    bool unreadable = false;
    if (!ready(recorder)) {
        return problem;
    }
    // The serial and path are escaped the way JobRecord_begin stored them, so they compare equal
    // to the row's text.
    if (!JobHistory_lastJob(&recorder->history, ShownText_escaped(unit.serial), ShownText_escaped(unit.path), &last,
                            &unreadable)) {
        problem.kind = unreadable ? JOB_PROBLEM_UNKNOWN : JOB_PROBLEM_NONE;
        return problem;
    }
    problem.job = ShownText_escaped(last.kind);
    problem.started = ShownText_escaped(last.started);
    problem.message = ShownText_escaped(last.message);
    // No outcome is checked first, so an interrupted row counts as interrupted whatever else it
    // holds. Next, a read-back of "different" counts even on a succeeded outcome, and then failed.
    // Stopped and succeeded rows count as no problem.
    problem.kind = last.outcome.empty()               ? JOB_PROBLEM_INTERRUPTED
                   : last.verifyResult == "different" ? JOB_PROBLEM_DIFFERENT
                   : last.outcome == kHistoryFailed   ? JOB_PROBLEM_FAILED
                                                      : JOB_PROBLEM_NONE;
    return problem;
}

bool JobRecord_lastProblem(JobRecorder *recorder, const JobUnit &unit, std::string *line) {
    const JobProblem problem = JobRecord_lastJobProblem(recorder, unit);
    const std::string &what = problem.job;
    const std::string &when = problem.started;
    // Only an update job gets the "update it again" ending. Other kinds get "run it again" when
    // interrupted and no ending otherwise.
    switch (problem.kind) {
    case JOB_PROBLEM_INTERRUPTED:
        *line = "last " + what + " interrupted at " + when + ": " +
                (what == kJobUpdate ? "update it again" : "run it again");
        return true;
    case JOB_PROBLEM_DIFFERENT:
        *line = "last " + what + " at " + when + " did not read back the same" +
                (what == kJobUpdate ? ": update it again" : "");
        return true;
    case JOB_PROBLEM_FAILED:
        *line = "last " + what + " failed at " + when + " (" + problem.message + ")" +
                (what == kJobUpdate ? ": update it again" : "");
        return true;
    default:
        return false;
    }
}
