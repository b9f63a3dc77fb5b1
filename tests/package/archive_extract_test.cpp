// Taking the database member out of a package archive: which member is chosen, what is copied, and
// how damaged or foreign archives end.
#include "base/Bytes.h"
#include "base/FileStream.h"
#include "package/ArchiveExtract.h"
#include "package/PackageDatabase.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One archive member to write: its name, its contents and the zip compression method, deflate
// unless a case gives 0, the stored method used by the "stored member" cases.
struct Member {
    std::string name;
    std::string data;
    int method = Z_DEFLATED;
};

// Deterministic filler: the seed is advanced once per byte and the byte is its top 8 bits, so the
// same size and seed always give the same string, while different seeds let the tests tell members
// apart.
std::string patternBytes(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 24);
    }
    return bytes;
}

// Each test works in its own scratch folder, and the extraction always writes to tmp.dkv inside
// it; TearDown removes the folder with every archive and output in it.
class ArchiveExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ScratchFolder_make("archive");
        // An assertion in SetUp ends the test before any file is written when the folder could not
        // be made.
        ASSERT_FALSE(folder_.empty());
        destinationPath_ = (folder_ / "tmp.dkv").string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Writes the members as a ZIP archive; with a stub, the archive follows those bytes (as in a
    // self-extracting archive).
    std::string writeZip(const std::vector<Member> &members, const std::string &stub = "") {
        // Every call writes the same package.zip, so each case replaces the previous case's
        // archive.
        const std::string path = (folder_ / "package.zip").string();
        // Truncates the file and writes the stub first; with an empty stub nothing is written and
        // minizip creates the archive itself, and otherwise APPEND_STATUS_CREATEAFTER puts the zip
        // after the stub bytes.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << stub;
        zipFile zip = zipOpen64(path.c_str(), stub.empty() ? APPEND_STATUS_CREATE : APPEND_STATUS_CREATEAFTER);
        // EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions
        // returning void, and this one returns the path.
        EXPECT_NE(zip, nullptr);
        for (const Member &member : members) {
            zip_fileinfo info{};
            // No extra fields and no comment, the member's own method at the default level; the
            // last argument 0 asks for no zip64 records.
            EXPECT_EQ(zipOpenNewFileInZip64(zip, member.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                            member.method, Z_DEFAULT_COMPRESSION, 0),
                      ZIP_OK);
            // A member with no data is still opened and closed, which gives the zero-length
            // members and folder entries that the cases need.
            if (!member.data.empty()) {
                EXPECT_EQ(zipWriteInFileInZip(zip, member.data.data(), unsigned(member.data.size())), ZIP_OK);
            }
            EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
        }
        // zipClose writes the central directory; the archive cannot be read without it.
        EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
        return path;
    }

    // Runs the extraction into a fresh destination and returns its result and the bytes written.
    std::pair<int, std::string> extract(const std::string &archive, const ExtractProgress *progress = nullptr) {
        FileStream *destination = FileStream_open(destinationPath_.c_str(), FILESTREAM_WRITE);
        EXPECT_NE(destination, nullptr);
        // The tests expect 1 for success, including an archive with no matching member, and 0 for
        // a failure.
        const int result = ExtractDatabaseMember(progress, archive.c_str(), destination);
        FileStream_close(destination);
        // The destination's bytes are read back from disk; an extraction that wrote nothing gives
        // an empty string.
        return {result, ProgramRun_readText(destinationPath_)};
    }

    fs::path folder_;
    std::string destinationPath_;
};

TEST_F(ArchiveExtractTest, ChoosesTheFirstNonEmptyMemberWithTheDatabaseExtension) {
    const std::string wanted = patternBytes(3000, 1);
    const std::string other = patternBytes(500, 2);
    // 251 characters plus ".dkv" make exactly 255, so in the match case the extension ends on
    // character 255 and "-and-more" lies past it; in the no-match case the first 255 characters
    // end in ".bin" and ".dkv" only comes after them.
    const std::string longStem(251, 'n');
    struct Case {
        const char *label;
        std::vector<Member> members;
        std::string expected;
    };
    // Taken together the cases show that the test is on the last path component, ignores case,
    // accepts a bare "dkv" name, rejects a further extension, skips folder entries and zero-length
    // members, and takes the first match in archive order.
    const Case cases[] = {
        {"folder first, capital extension inside a folder", {{"maps/", ""}, {"maps/X.DKV", wanted}}, wanted},
        {"two dots before the extension", {{"a..dkv", wanted}}, wanted},
        {"a further extension after dkv", {{"a.dkv.bak", other}}, ""},
        {"base name is the bare word", {{"data/dkv", wanted}}, wanted},
        {"extension only in the folder name", {{"x.dkv/readme", other}}, ""},
        {"two matches: archive order wins",
         {{"readme.txt", other}, {"first.dkv", wanted}, {"second.dkv", other}},
         wanted},
        {"empty member skipped", {{"empty.dkv", ""}, {"real.dkv", wanted}}, wanted},
        {"stored member", {{"stored.dkv", wanted, 0}}, wanted},
        {"judged by the first 255 characters (match)", {{longStem + ".dkv" + "-and-more", wanted}}, wanted},
        {"judged by the first 255 characters (no match)", {{longStem + ".bin" + "-and.dkv", other}}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh archive and a fresh destination per case, so one case's output cannot carry into
        // the next.
        const auto [result, written] = extract(writeZip(c.members));
        // The result is 1 even in the cases where nothing qualifies; those expect an empty
        // destination.
        EXPECT_EQ(result, 1);
        EXPECT_EQ(written, c.expected);
    }
}

TEST_F(ArchiveExtractTest, ArchiveWithoutEntriesSucceedsAndWritesNothing) {
    // minizip cannot find the directory of a bare 22-byte empty archive at all, so the empty archive
    // here sits behind a stub.
    const auto [result, written] = extract(writeZip({}, "stub"));
    // An archive with no members is a success with nothing chosen, not an error.
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(written.empty());
}

TEST_F(ArchiveExtractTest, ForeignOrMissingArchiveFails) {
    const std::string rar = (folder_ / "package.rar").string();
    // A file that is not a zip; its first bytes are the signature of another archive format.
    std::ofstream(rar, std::ios::binary) << "Rar!\x1a\x07\x00 this is not a zip archive";
    EXPECT_EQ(extract(rar).first, 0);
    // A path that does not exist fails the same way, while the destination stream is still opened
    // and closed.
    EXPECT_EQ(extract((folder_ / "absent.zip").string()).first, 0);
}

TEST_F(ArchiveExtractTest, DamagedMemberStopsTheCopyAndFails) {
    // 20000 pattern bytes hardly compress, so the member holds many deflate bytes after the one
    // that gets damaged.
    const std::string path = writeZip({{"db.dkv", patternBytes(20000, 3)}});
    std::string bytes = ProgramRun_readText(path);
    // The member's deflate data starts after the local header, its name and its extra field;
    // a first block of the reserved type 3 can never inflate.
    const auto *raw = reinterpret_cast<const uint8_t *>(bytes.data());
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    // In a zip local file header the name length is the 16-bit word at offset 26 and the
    // extra-field length the one at 28, and the fixed part is 30 bytes; with no stub the first
    // header starts at byte 0.
    ASSERT_TRUE(Bytes_readU16(raw, bytes.size(), 26, &nameLength));
    ASSERT_TRUE(Bytes_readU16(raw, bytes.size(), 28, &extraLength));
    // For "db.dkv" (6 characters) and an empty extra field, the data starts at 30 + 6 + 0 = 36.
    const size_t dataStart = 30u + nameLength + extraLength;
    ASSERT_LT(dataStart, bytes.size());
    // 0x07 sets the deflate final-block bit and gives the two block-type bits the value 3, which
    // inflate rejects at once.
    bytes[dataStart] = char(0x07);
    // Only one data byte changes; the sizes and the CRC in the headers stay as written, so the
    // failure comes from inflating.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));

    // The damaged stream makes the whole extraction return 0.
    EXPECT_EQ(extract(path).first, 0);
}

TEST_F(ArchiveExtractTest, ReportsRangeAndRunningTotal) {
    struct Seen {
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        std::vector<uint32_t> positions;
    } seen;
    // The fields are the user pointer handed back to each callback, a callback for the range and
    // one for each position.
    ExtractProgress progress{
        &seen,
        [](void *user, uint32_t lower, uint32_t upper) {
            static_cast<Seen *>(user)->ranges.emplace_back(lower, upper);
        },
        [](void *user, uint32_t position) { static_cast<Seen *>(user)->positions.push_back(position); },
    };
    // 2148 bytes, two full 1024-byte steps and 100 over, so the copy reports a final partial step.
    const std::string data = patternBytes(2 * 1024 + 100, 4);
    const auto [result, written] = extract(writeZip({{"db.dkv", data}}), &progress);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(written, data);
    ASSERT_EQ(seen.ranges.size(), 1u);
    // The range is reported once, from 0 to the member's uncompressed size.
    EXPECT_EQ(seen.ranges[0], std::make_pair(0u, uint32_t(data.size())));
    // Positions come at 0, after each further 1024 bytes, and last at the full 2148.
    EXPECT_EQ(seen.positions, (std::vector<uint32_t>{0, 1024, 2048, uint32_t(data.size())}));
}

// A member larger than the largest package the tool takes is not copied on: the copy stops at that
// limit (counted in 64 bits) and the extraction fails, so the job reports the archive and deletes what
// was written.
TEST_F(ArchiveExtractTest, MemberLargerThanTheLargestPackageIsCutAndFails) {
    // A 1 MiB block of zeros is the write source; zeros deflate to very little, so even the
    // largest member keeps the archive file small.
    const std::string zeros(1u << 20, '\0');
    // Exactly the limit must extract, and one byte more must fail.
    for (const uint64_t size : {kPackageMaxFileSize, kPackageMaxFileSize + 1}) {
        SCOPED_TRACE(size);
        const std::string path = (folder_ / "large.zip").string();
        zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
        ASSERT_NE(zip, nullptr);
        zip_fileinfo info{};
        ASSERT_EQ(
            zipOpenNewFileInZip64(zip, "db.dkv", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_BEST_SPEED, 1),
            ZIP_OK);
        // Writes the member in pieces of at most 1 MiB; a size of 3 MiB + 1 would be three full
        // pieces and then a 1-byte piece.
        for (uint64_t left = size; left > 0;) {
            const unsigned piece = unsigned(std::min<uint64_t>(left, zeros.size()));
            ASSERT_EQ(zipWriteInFileInZip(zip, zeros.data(), piece), ZIP_OK);
            left -= piece;
        }
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
        ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);

        uint64_t copied = 0;
        // No range callback; the position callback keeps the last position reported, which stands
        // for how far the copy got.
        ExtractProgress progress{&copied, nullptr,
                                 [](void *user, uint32_t position) { *static_cast<uint64_t *>(user) = position; }};
        // /dev/null takes every written byte and keeps none, so the large copy uses no disk space.
        FileStream *destination = FileStream_open("/dev/null", FILESTREAM_WRITE);
        ASSERT_NE(destination, nullptr);
        const int result = ExtractDatabaseMember(&progress, path.c_str(), destination);
        FileStream_close(destination);
        // The copy of the oversized member stops with result 0, and the other one returns 1.
        EXPECT_EQ(result, size <= kPackageMaxFileSize ? 1 : 0);
        // Whether the copy succeeded or stopped, no reported position goes past the limit.
        EXPECT_LE(copied, kPackageMaxFileSize);
    }
}

// An archive held in memory is walked as the same archive read from its file.
TEST_F(ArchiveExtractTest, ArchiveInMemoryGivesWhatItsFileGives) {
    // A folder entry before an upper-case match inside a folder, an archive with no match, and a
    // stored match before a deflated one.
    const std::vector<std::vector<Member>> archives = {
        {{"docs/", ""}, {"data/PACK.DKV", patternBytes(5000, 1)}},
        {{"notes.txt", patternBytes(300, 2)}},
        {{"a.dkv", patternBytes(1500, 3), 0}, {"b.dkv", patternBytes(10, 4)}},
    };
    for (size_t i = 0; i < archives.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string path = writeZip(archives[i]);
        const std::string bytes = ProgramRun_readText(path);
        // The file-based run is the reference that the in-memory run must equal in both result and
        // bytes.
        const std::pair<int, std::string> fromFile = extract(path);
        // Reopening the same destination starts it again before the buffer run.
        FileStream *destination = FileStream_open(destinationPath_.c_str(), FILESTREAM_WRITE);
        ASSERT_NE(destination, nullptr);
        const int result = ExtractDatabaseMemberFromBuffer(nullptr, reinterpret_cast<const uint8_t *>(bytes.data()),
                                                           bytes.size(), destination);
        FileStream_close(destination);
        // Compares the result and the written bytes together as one pair.
        EXPECT_EQ(std::make_pair(result, ProgramRun_readText(destinationPath_)), fromFile);
    }
    // Cut archives fail in memory as they do on disk.
    const std::string path = writeZip(archives[0]);
    const std::string bytes = ProgramRun_readText(path);
    FileStream *destination = FileStream_open(destinationPath_.c_str(), FILESTREAM_WRITE);
    ASSERT_NE(destination, nullptr);
    // Dropping the last 30 bytes removes the whole end-of-central-directory record, which is 22
    // bytes with no archive comment, and the last 8 bytes of the central directory.
    EXPECT_EQ(ExtractDatabaseMemberFromBuffer(nullptr, reinterpret_cast<const uint8_t *>(bytes.data()),
                                              bytes.size() - 30, destination),
              0);
    // A null buffer fails with 0 even though a nonzero size is given.
    EXPECT_EQ(ExtractDatabaseMemberFromBuffer(nullptr, nullptr, 10, destination), 0);
    FileStream_close(destination);
}

}  // namespace
