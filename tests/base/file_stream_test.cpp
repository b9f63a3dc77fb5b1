/*
 * Checks FileStream, a buffered reader and writer opened for read, write or append, using files
 * made in a scratch folder that each test gets fresh. The tests pin down the error flag: once a
 * read overruns or a seek fails, seek, tell and every further read fail. They check line splitting
 * at CR, LF and CRLF, including across the 1024-byte buffer boundary, and writes that reach the
 * file one full 1024-byte buffer at a time. They also cover printf output and null or
 * wrong-direction arguments. ProgramRun_readText reads a file back to show what has reached it so
 * far.
 */
#include "base/FileStream.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

class FileStreamTest : public testing::Test {
protected:
    // An empty path means the folder could not be made, so the test stops before files are written
    // relative to nothing.
    void SetUp() override {
        folder_ = ScratchFolder_make("file-stream");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string pathOf(const char *name) const { return (folder_ / name).string(); }

    std::string fileWith(const char *name, const std::string &content) const {
        const std::string path = pathOf(name);
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Letters cycle A to Z, so position 27 holds 'B' and any offset error shows up as wrong
    // letters.
    static std::string pattern(size_t length) {
        std::string text(length, '\0');
        for (size_t i = 0; i < length; ++i) {
            text[i] = char('A' + i % 26);
        }
        return text;
    }

    std::filesystem::path folder_;
};

TEST_F(FileStreamTest, EmptyFileReadFailsAndSetsTheErrorFlag) {
    FileStream *stream = FileStream_open(fileWith("empty", "").c_str(), FILESTREAM_READ);
    ASSERT_NE(stream, nullptr);
    char buffer[4];
    EXPECT_EQ(FileStream_read(stream, buffer, 4), -1);
    EXPECT_EQ(stream->errorFlag, 1);
    // After a failed read, even a seek to the start fails, because the error flag blocks it.
    EXPECT_EQ(FileStream_seek(0, 0, stream), -1);
    FileStream_close(stream);
}

TEST_F(FileStreamTest, ReadingToTheEndKeepsSeekWorkingButOneByteMoreDoesNot) {
    const std::string content = pattern(2500);
    FileStream *stream = FileStream_open(fileWith("data", content).c_str(), FILESTREAM_READ);
    ASSERT_NE(stream, nullptr);
    std::string buffer(3000, '\0');
    ASSERT_EQ(FileStream_read(stream, buffer.data(), 10), 10);
    EXPECT_EQ(FileStream_tell(stream), 10);
    ASSERT_EQ(FileStream_read(stream, buffer.data() + 10, 2490), 2490);
    EXPECT_EQ(buffer.substr(0, 2500), content);
    EXPECT_EQ(stream->errorFlag, 0);
    EXPECT_EQ(FileStream_tell(stream), 2500);

    // Whence 2 counts from the end: 2500 - 3 = 2497.
    EXPECT_EQ(FileStream_seek(-3, 2, stream), 2497);
    ASSERT_EQ(FileStream_read(stream, buffer.data(), 3), 3);
    EXPECT_EQ(buffer.substr(0, 3), content.substr(2497));

    EXPECT_EQ(FileStream_seek(1000, 0, stream), 1000);
    // From offset 1000 only 1500 of the 1501 bytes asked for exist. The short count comes back,
    // but the overrun sets the error flag, unlike reading exactly to the end above.
    EXPECT_EQ(FileStream_read(stream, buffer.data(), 1501), 1500);  // short count at the end
    EXPECT_EQ(buffer.substr(0, 1500), content.substr(1000));
    EXPECT_EQ(stream->errorFlag, 1);
    EXPECT_EQ(FileStream_seek(0, 0, stream), -1);
    EXPECT_EQ(FileStream_tell(stream), -1);
    EXPECT_EQ(FileStream_read(stream, buffer.data(), 1), -1);
    FileStream_close(stream);
}

TEST_F(FileStreamTest, FailedSeekStopsReadsOfBufferedBytes) {
    FileStream *stream = FileStream_open(fileWith("data", pattern(100)).c_str(), FILESTREAM_READ);
    ASSERT_NE(stream, nullptr);
    char buffer[8];
    ASSERT_EQ(FileStream_read(stream, buffer, 4), 4);
    // Offset -10 from the start lies before the file, so the seek fails and sets the flag.
    EXPECT_EQ(FileStream_seek(-10, 0, stream), -1);
    EXPECT_EQ(stream->errorFlag, 1);
    // The 96 bytes still buffered belong to the old position; a reader must not get them.
    EXPECT_EQ(FileStream_read(stream, buffer, 4), -1);
    // The byte is preset to 0xEE to show that a failed readByte clears it to 0 as well as
    // returning 0.
    uint8_t byte = 0xEE;
    EXPECT_EQ(FileStream_readByte(stream, &byte), 0);
    EXPECT_EQ(byte, 0);
    char line[16];
    EXPECT_EQ(FileStream_readLine(stream, line, sizeof line), -1);
    FileStream_close(stream);
}

// The result is the text length plus one when a line end was taken, with CRLF counting as one:
// "ab\r\n" gives 3. With size 5 "abcd" fills the buffer, so its LF comes back alone as 1 and empty
// text. Size 1 leaves no room for text, so every call fails.
TEST_F(FileStreamTest, ReadLineSplitsAtEachKindOfLineEnd) {
    const struct {
        const char *content;
        int32_t size;
        std::vector<std::pair<int32_t, std::string>> lines;  // result and text of each call
    } cases[] = {
        {"ab\r\ncd", 64, {{3, "ab"}, {2, "cd"}, {-1, ""}}},
        {"a\rb\nc\n\nd", 64, {{2, "a"}, {2, "b"}, {2, "c"}, {1, ""}, {1, "d"}, {-1, ""}}},
        {"ab\r", 64, {{3, "ab"}, {-1, ""}}},
        {"\r\r\n", 64, {{1, ""}, {1, ""}, {-1, ""}}},
        {"abcd\nx", 5, {{4, "abcd"}, {1, ""}, {1, "x"}, {-1, ""}}},
        {"abc", 1, {{-1, ""}, {-1, ""}}},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(index);
        std::string name = "lines";
        name += std::to_string(index++);
        FileStream *stream = FileStream_open(fileWith(name.c_str(), c.content).c_str(), FILESTREAM_READ);
        ASSERT_NE(stream, nullptr);
        for (const auto &[result, text] : c.lines) {
            char line[64];
            // The 'Q' fill shows that each call, failed ones included, leaves a zero at byte size
            // - 1 and empty text on failure.
            memset(line, 'Q', sizeof line);
            EXPECT_EQ(FileStream_readLine(stream, line, c.size), result);
            EXPECT_EQ(std::string(line), text);
            EXPECT_EQ(line[c.size - 1], '\0');
        }
        FileStream_close(stream);
    }
}

TEST_F(FileStreamTest, ReadLineTakesALineFeedThatStartsTheNextBuffer) {
    // The carriage return is the last byte of the first 1024-byte buffer, its line feed the first of the next.
    const std::string first = pattern(1023);
    FileStream *stream = FileStream_open(fileWith("split", first + "\r\nnext").c_str(), FILESTREAM_READ);
    ASSERT_NE(stream, nullptr);
    std::string line(2048, '\0');
    // 1023 letters plus CRLF counted as one give 1024. The LF from the next buffer is consumed
    // here and not returned as an empty line.
    EXPECT_EQ(FileStream_readLine(stream, line.data(), 2048), 1024);
    EXPECT_EQ(std::string(line.c_str()), first);
    EXPECT_EQ(FileStream_readLine(stream, line.data(), 2048), 4);
    EXPECT_STREQ(line.c_str(), "next");
    FileStream_close(stream);
}

TEST_F(FileStreamTest, WritesReachTheFileInPiecesAndTellCountsPendingBytes) {
    const std::string path = pathOf("out");
    FileStream *stream = FileStream_open(path.c_str(), FILESTREAM_WRITE);
    ASSERT_NE(stream, nullptr);
    const std::string content = pattern(3000);
    EXPECT_EQ(FileStream_write(stream, content.data(), 3000), 3000);
    // Tell counts the 952 bytes still buffered, not only those handed to the file.
    EXPECT_EQ(FileStream_tell(stream), 3000);
    EXPECT_EQ(ProgramRun_readText(path).size(), 2048u);  // two full buffers handed over, 952 bytes pending
    // Flush returns 1 on success. A reader or null stream gets 0.
    EXPECT_EQ(FileStream_flush(stream), 1);
    EXPECT_EQ(ProgramRun_readText(path), content);
    // "boot:1046;" is 10 characters. It stays buffered until close.
    EXPECT_EQ(FileStream_printf(stream, "%s:%d;", "boot", 1046), 10);
    FileStream_close(stream);
    EXPECT_EQ(ProgramRun_readText(path), content + "boot:1046;");
}

TEST_F(FileStreamTest, AppendModeAddsToTheExistingFile) {
    const std::string path = fileWith("log", "abc");
    for (int mode : {int(FILESTREAM_APPEND), 7}) {
        FileStream *stream = FileStream_open(path.c_str(), mode);
        ASSERT_NE(stream, nullptr);
        // An append stream reports itself as a write stream.
        EXPECT_EQ(stream->mode, FILESTREAM_WRITE);
        EXPECT_EQ(FileStream_write(stream, "de", 2), 2);
        // Tell is the file's length after the write: 3 + 2 = 5 on the first pass, 5 + 2 = 7 on the
        // second, since the first pass already added "de".
        const int64_t expected = mode == FILESTREAM_APPEND ? 5 : 7;
        EXPECT_EQ(FileStream_tell(stream), expected);
        FileStream_close(stream);
    }
    EXPECT_EQ(ProgramRun_readText(path), "abcdede");
}

TEST_F(FileStreamTest, PrintfOfALongTextWritesItWhole) {
    const std::string path = pathOf("long");
    FileStream *stream = FileStream_open(path.c_str(), FILESTREAM_WRITE);
    ASSERT_NE(stream, nullptr);
    const std::string longText = pattern(10000);
    // 10000 letters plus two brackets give 10002, so output longer than any one buffer is counted
    // whole.
    EXPECT_EQ(FileStream_printf(stream, "[%s]", longText.c_str()), 10002);
    // Output of zero characters counts as failure.
    EXPECT_EQ(FileStream_printf(stream, "%s", ""), -1);
    EXPECT_EQ(FileStream_printf(nullptr, "x"), -1);
    FileStream_close(stream);
    EXPECT_EQ(ProgramRun_readText(path), "[" + longText + "]");
}

TEST_F(FileStreamTest, WrongDirectionAndBadArgumentsFail) {
    const std::string path = fileWith("data", "hello");
    EXPECT_EQ(FileStream_open(pathOf("missing").c_str(), FILESTREAM_READ), nullptr);
    EXPECT_EQ(FileStream_open(pathOf("no/such/folder").c_str(), FILESTREAM_WRITE), nullptr);
    EXPECT_EQ(FileStream_open(nullptr, FILESTREAM_READ), nullptr);

    FileStream *reader = FileStream_open(path.c_str(), FILESTREAM_READ);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(FileStream_write(reader, "x", 1), -1);
    EXPECT_EQ(FileStream_flush(reader), 0);
    char buffer[8];
    // A zero-length read fails rather than returning 0.
    EXPECT_EQ(FileStream_read(reader, buffer, 0), -1);
    EXPECT_EQ(FileStream_read(reader, nullptr, 1), -1);
    EXPECT_EQ(FileStream_read(reader, buffer, 5), 5);
    FileStream_close(reader);

    FileStream *writer = FileStream_open(pathOf("w").c_str(), FILESTREAM_WRITE);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(FileStream_read(writer, buffer, 1), -1);
    EXPECT_EQ(FileStream_readLine(writer, buffer, sizeof buffer), -1);
    EXPECT_EQ(FileStream_write(writer, "x", 0), -1);
    EXPECT_EQ(FileStream_write(writer, nullptr, 1), -1);
    FileStream_close(writer);
    // None of the writer's refused calls put any bytes in the file.
    EXPECT_EQ(ProgramRun_readText(pathOf("w")), "");

    uint8_t byte = 1;
    EXPECT_EQ(FileStream_readByte(nullptr, &byte), 0);
    EXPECT_EQ(FileStream_read(nullptr, buffer, 1), -1);
    EXPECT_EQ(FileStream_readLine(nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(FileStream_tell(nullptr), -1);
    EXPECT_EQ(FileStream_seek(0, 0, nullptr), -1);
    EXPECT_EQ(FileStream_flush(nullptr), 0);
    // Close accepts null without effect.
    FileStream_close(nullptr);
}

}  // namespace
