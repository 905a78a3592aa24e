/*
 * Checks the byte streams on inputs whose contents, chunk size and position the tests control.
 * Many cases stack a BufferedInputReader or a LimitReader on a MemoryDataSource, then compare what
 * the wrapper returns with how far, or how often, the inner source was read. The file cases work
 * in a temporary folder. Read and ReadLine report the end as -1, whereas Skip answers with a
 * count.
 */
#include "BufferedInputReader.h"
#include "FileDataSink.h"
#include "FileDataSource.h"
#include "LimitReader.h"
#include "MemoryDataSource.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Joyvane;
using JoyvaneTest::MemoryDataSource;

namespace {

// GoogleTest builds a new fixture for each test and QTemporaryDir deletes its folder when
// destroyed, so one test does not see another's files.
class TempFolder : public ::testing::Test {
protected:
    // Only builds the path and creates nothing, so a test can also name a file in a folder that
    // does not exist.
    std::string Path(const std::string& name) const {
        return folder.filePath(QString::fromStdString(name)).toStdString();
    }

    // The stream is a temporary that closes at the end of its statement, so the contents are
    // written out before the path is returned.
    std::string WriteFile(const std::string& name, const std::string& contents) const {
        std::ofstream(Path(name), std::ios::binary) << contents;
        return Path(name);
    }

    QTemporaryDir folder;
};

// The letters repeat every 26 bytes, so a read from a wrong offset shows as wrong text: index 23
// is 'X', index 26 is 'A' again.
std::string Numbers(int count) {
    std::string data;
    for (int i = 0; i < count; ++i) {
        data += static_cast<char>('A' + i % 26);
    }
    return data;
}

// A result counts the bytes consumed, including the line feed that the text leaves out: "ab" with
// its line feed gives 3, a last line "cd" without one gives 2.
struct LineCase {
    const char* title;
    std::string input;
    // Passed to ReadLine and includes the terminating zero: size 4 yields at most three bytes per
    // call.
    int size;
    // Each expected line with the result of its ReadLine call; -1 ends the case.
    std::vector<std::pair<std::string, int>> lines;
};

// A line that fills the buffer leaves its line feed for the next call: with size 5, "abcd" returns
// 4 and is followed by an empty text with 1. A zero byte is plain data, so the last case returns 4
// although the compared C string ends after "a".
const LineCase lineCases[] = {
    {"blank line between", std::string("ab\n\ncd"), 100, {{"ab", 3}, {"", 1}, {"cd", 2}}},
    {"carriage return kept", "ab\r\ncd\r\n", 100, {{"ab\r", 4}, {"cd\r", 4}}},
    {"exactly size - 1", "abcd\nx", 5, {{"abcd", 4}, {"", 1}, {"x", 1}}},
    {"long line in pieces", "abcdefgh\nij", 4, {{"abc", 3}, {"def", 3}, {"gh", 3}, {"ij", 2}}},
    {"size 2 takes one byte", "ab\n", 2, {{"a", 1}, {"b", 1}, {"", 1}}},
    {"only line feeds", "\n\n", 100, {{"", 1}, {"", 1}}},
    {"empty input", "", 100, {}},
    {"zero byte inside", std::string("a\0b\n", 4), 100, {{std::string("a"), 4}}},
};

class ReadLineTest : public ::testing::TestWithParam<LineCase> {};

// Small buffers and chunks make refills fall inside a line, down to one byte at a time; neither
// the texts nor the results may depend on that.
TEST_P(ReadLineTest, SameLinesWhateverTheBufferAndChunkSizes) {
    const LineCase& c = GetParam();
    for (int bufferSize : {1, 2, 3, 7, 4096}) {
        for (int chunk : {1, 3, std::numeric_limits<int>::max()}) {
            SCOPED_TRACE(testing::Message() << "buffer " << bufferSize << ", chunk " << chunk);
            MemoryDataSource inner("memory", c.input, chunk);
            BufferedInputReader reader(inner, bufferSize);
            std::vector<char> line(c.size + 8, '#');
            for (const auto& [text, result] : c.lines) {
                ASSERT_EQ(reader.ReadLine(line.data(), c.size), result);
                EXPECT_EQ(std::string(line.data()), text);
            }
            // At the end the buffer becomes an empty string, so the previous line does not linger
            // in it.
            EXPECT_EQ(reader.ReadLine(line.data(), c.size), -1);
            EXPECT_EQ(line[0], '\0');
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadLineTest, ::testing::ValuesIn(lineCases), [](const auto& info) {
    std::string name = info.param.title;
    // GoogleTest accepts only letters, digits and underscores in the names of parameterized tests,
    // and the titles contain spaces and signs.
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
    return name;
});

// A size of zero or less leaves the buffer untouched, and size 1 has room for the terminator
// alone. None of these calls consumes input, so the last one still gets the whole line.
TEST(ReadLine, SizeZeroAndOneTakeNothing) {
    MemoryDataSource inner("memory", "ab\n");
    BufferedInputReader reader(inner, 4096);
    char line[8] = "zzzzzzz";
    EXPECT_EQ(reader.ReadLine(line, 0), 0);
    EXPECT_EQ(line[0], 'z');
    EXPECT_EQ(reader.ReadLine(line, -5), 0);
    EXPECT_EQ(line[0], 'z');
    EXPECT_EQ(reader.ReadLine(line, 1), 0);
    EXPECT_EQ(line[0], '\0');
    EXPECT_EQ(reader.ReadLine(line, sizeof line), 3);
    EXPECT_STREQ(line, "ab");
}

// The first 4096 bytes hold 819 whole lines and one byte of the next, so one line is put together
// from two refills.
TEST(ReadLine, CallsTheInnerSourceOncePerBuffer) {
    std::string input;
    for (int i = 0; i < 1000; ++i) {
        input += "line\n";
    }
    MemoryDataSource inner("memory", input);
    BufferedInputReader reader(inner, 4096);
    char line[64];
    int lines = 0;
    while (reader.ReadLine(line, sizeof line) != -1) {
        ++lines;
    }
    EXPECT_EQ(lines, 1000);
    // 5000 bytes: two refills and the one that finds the end.
    EXPECT_EQ(inner.GetReads(), 3);
}

TEST(BufferedInputReader, ReadServesBufferedBytesThenGoesStraightToTheSource) {
    MemoryDataSource inner("memory", "ab\n" + Numbers(40));
    BufferedInputReader reader(inner, 16);
    char line[8];
    // The refill takes 16 bytes: the three of this line and the letters A to M, which leaves 13
    // buffered.
    ASSERT_EQ(reader.ReadLine(line, sizeof line), 3);
    ASSERT_EQ(inner.GetReads(), 1);

    // Smaller than what is buffered: no call to the source.
    char small[5] = {};
    ASSERT_EQ(reader.Read(small, 4), 4);
    EXPECT_STREQ(small, "ABCD");
    EXPECT_EQ(inner.GetReads(), 1);

    // Nine bytes remain buffered; the other eleven come from the source in one call.
    char large[21] = {};
    ASSERT_EQ(reader.Read(large, 20), 20);
    EXPECT_EQ(std::string(large), Numbers(40).substr(4, 20));
    EXPECT_EQ(inner.GetReads(), 2);
    EXPECT_EQ(inner.GetLastLength(), 11);

    char rest[64] = {};
    // Four and twenty letters are gone, so 16 of the 40 remain.
    EXPECT_EQ(reader.Read(rest, sizeof rest), 16);
    EXPECT_EQ(reader.Read(rest, sizeof rest), -1);
}

// One refill takes in the whole input. The three bytes left after the line are returned as a short
// count, and -1 comes only once there is nothing to deliver.
TEST(BufferedInputReader, ReadReturnsBufferedBytesWhenTheSourceIsDone) {
    MemoryDataSource inner("memory", "x\nabc");
    BufferedInputReader reader(inner, 4096);
    char buffer[16];
    ASSERT_EQ(reader.ReadLine(buffer, sizeof buffer), 2);
    EXPECT_EQ(reader.Read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(reader.Read(buffer, sizeof buffer), -1);
}

TEST(BufferedInputReader, SkipCrossesTheBuffer) {
    MemoryDataSource inner("memory", "ab\n" + Numbers(40));
    BufferedInputReader reader(inner, 16);
    char line[8];
    ASSERT_EQ(reader.ReadLine(line, sizeof line), 3);
    // Thirteen letters are buffered here, so this skip is served from the buffer and the source
    // stays at 16.
    EXPECT_EQ(reader.Skip(2), 2);
    EXPECT_EQ(inner.GetPosition(), 16u);
    // Eleven buffered bytes plus ten from the source.
    EXPECT_EQ(reader.Skip(21), 21);
    char next = 0;
    ASSERT_EQ(reader.Read(&next, 1), 1);
    // Two and then 21 letters were skipped, so the next one has index 23.
    EXPECT_EQ(next, Numbers(40)[23]);
    // Only sixteen bytes are left.
    EXPECT_EQ(reader.Skip(100), 16);
    EXPECT_EQ(reader.Read(&next, 1), -1);
}

TEST(LimitReader, WindowOfZero) {
    MemoryDataSource inner("memory", "abc");
    {
        // The inner scope destroys the window before the checks below, which therefore cover its
        // destructor too: an empty window must not touch the source.
        LimitReader window(inner, 0);
        char buffer[4];
        EXPECT_EQ(window.Read(buffer, sizeof buffer), -1);
        EXPECT_EQ(window.Skip(3), 0);
    }
    EXPECT_EQ(inner.GetReads(), 0);
    EXPECT_EQ(inner.GetPosition(), 0u);
}

TEST(LimitReader, NegativeWindowIsEmpty) {
    MemoryDataSource inner("memory", "abc");
    {
        // A negative length counts as zero, and the destructor must not move the source by it.
        LimitReader window(inner, -5);
        char buffer[4];
        EXPECT_EQ(window.Read(buffer, sizeof buffer), -1);
    }
    EXPECT_EQ(inner.GetPosition(), 0u);
}

TEST(LimitReader, StaysInsideItsWindowAndSkipsTheRestWhenDestroyed) {
    const std::string data = Numbers(300);
    MemoryDataSource inner("memory", data);
    ASSERT_EQ(inner.Skip(5), 5);
    {
        // The window covers offsets 5 to 104. Ten bytes read and twenty skipped leave 70, which is
        // what the oversized read returns.
        LimitReader window(inner, 100);
        EXPECT_EQ(window.GetName(), "memory");
        char buffer[200];
        ASSERT_EQ(window.Read(buffer, 10), 10);
        EXPECT_EQ(std::string(buffer, 10), data.substr(5, 10));
        EXPECT_EQ(window.Skip(20), 20);
        ASSERT_EQ(window.Read(buffer, sizeof buffer), 70);
        EXPECT_EQ(std::string(buffer, 70), data.substr(35, 70));
        EXPECT_EQ(window.Read(buffer, sizeof buffer), -1);
        EXPECT_EQ(window.Skip(10), 0);
    }
    EXPECT_EQ(inner.GetPosition(), 105u);

    {
        // Only ten of the 100 bytes are read; the destructor skips the other 90, which moves the
        // source from 105 to 205.
        LimitReader window(inner, 100);
        char buffer[10];
        ASSERT_EQ(window.Read(buffer, sizeof buffer), 10);
    }
    EXPECT_EQ(inner.GetPosition(), 205u);
}

TEST(LimitReader, DeviceReadAheadStaysInsideTheWindow) {
    const std::string data = Numbers(100000);
    MemoryDataSource inner("memory", data);
    {
        LimitReader window(inner, 50);
        char first[4];
        // The lower-case read is QIODevice's own and fetches more than the four bytes asked for.
        // The window caps that read-ahead at 50, and readAll then delivers the remaining 46.
        ASSERT_EQ(window.read(first, 4), 4);
        EXPECT_EQ(std::string(first, 4), data.substr(0, 4));
        EXPECT_EQ(inner.GetPosition(), 50u);
        EXPECT_EQ(window.readAll().toStdString(), data.substr(4, 46));
    }
    EXPECT_EQ(inner.GetPosition(), 50u);
}

TEST(DataSource, DeviceIsReadOnlyAndSequential) {
    MemoryDataSource source("memory", "abc");
    EXPECT_TRUE(source.isOpen());
    EXPECT_TRUE(source.isSequential());
    EXPECT_EQ(source.openMode(), QIODevice::ReadOnly);
    EXPECT_EQ(source.write("x", 1), -1);
}

TEST(DataSource, ReadDataPassesResultsOn) {
    MemoryDataSource source("memory", "abc");
    char buffer[8];
    EXPECT_EQ(source.readData(buffer, sizeof buffer), 3);
    EXPECT_EQ(source.readData(buffer, sizeof buffer), -1);
    // A length beyond 32 bits is narrowed without turning negative or tiny.
    source.Rewind();
    // The low 32 bits of this length are 2, so plain truncation would return two bytes instead of
    // three.
    EXPECT_EQ(source.readData(buffer, (qint64{1} << 32) + 2), 3);
    EXPECT_EQ(source.GetLastLength(), std::numeric_limits<int>::max());
}

using FileStreams = TempFolder;

TEST_F(FileStreams, SourceReadsAndSkipsPastTheEnd) {
    const std::string path = WriteFile("data", Numbers(10));
    FileDataSource source(path);
    EXPECT_EQ(source.GetName(), path);
    char buffer[16];
    ASSERT_EQ(source.Read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "ABC");
    EXPECT_EQ(source.Skip(2), 2);
    ASSERT_EQ(source.Read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], 'F');
    // Unlike the in-memory source, a file skips past its end and returns the full count; only the
    // next Read reports the end.
    EXPECT_EQ(source.Skip(1000), 1000);
    EXPECT_EQ(source.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(source.Read(buffer, 0), -1);
    EXPECT_EQ(source.Skip(-4), 0);
}

TEST_F(FileStreams, StackedSourcesTakeTheInnerName) {
    const std::string path = WriteFile("named", "x");
    FileDataSource source(path);
    BufferedInputReader reader(source, 4096);
    LimitReader window(reader, 1);
    EXPECT_EQ(reader.GetName(), path);
    EXPECT_EQ(window.GetName(), path);
}

TEST_F(FileStreams, MissingFileCannotBeOpened) {
    // The folder has to be missing as well, since a sink would create a missing file in an
    // existing folder.
    const std::string path = Path("missing/file");
    try {
        FileDataSource source(path);
        FAIL() << "opened a missing file";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), ("Could not open file " + path + ".\n").c_str());
    }
    try {
        FileDataSink sink(path);
        FAIL() << "created a file in a missing folder";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), ("Could not open file " + path + ".\n").c_str());
    }
}

TEST_F(FileStreams, SinkWritesAndEmptiesTheFile) {
    const std::string path = WriteFile("out", "old contents that must go");
    FileDataSink sink(path);
    EXPECT_EQ(sink.GetName(), path);
    EXPECT_EQ(sink.Write("hello ", 6), 6);
    EXPECT_EQ(sink.Write("world", 5), 5);
    EXPECT_EQ(sink.Write("", 0), -1);
    // Closing comes before the file is read back, so that buffered bytes have reached it.
    // Afterwards both Write and a second Close report failure.
    EXPECT_TRUE(sink.Close());
    EXPECT_EQ(sink.Write("late", 4), -1);
    EXPECT_FALSE(sink.Close());
    std::stringstream contents;
    contents << std::ifstream(path).rdbuf();
    EXPECT_EQ(contents.str(), "hello world");
}

// On Linux, writes to /dev/full fail for lack of space. A single byte may wait in a buffer until
// Close flushes it, so the result of Write is not checked.
TEST(FileDataSink, CloseReportsAFailedFlush) {
    FileDataSink sink("/dev/full");
    sink.Write("x", 1);
    EXPECT_FALSE(sink.Close());
}

} // namespace
