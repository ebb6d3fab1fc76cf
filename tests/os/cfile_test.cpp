// The file object: closed-object errors, line ends, the formatted writer,
// size limit, CRC, wildcard paths, deletion on close and ownership, and
// lines appended by many processes at once.
#include "os/os.h"
#include "os_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

class CFileTest : public OsFixture {};

// text against a pattern in which "#" stands for any digit.
bool Fits(const std::string &text, const std::string &pattern) {
  if (text.size() != pattern.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (pattern[i] == '#' ? !digit : pattern[i] != text[i])
      return false;
  }
  return true;
}

TEST_F(CFileTest, ClosedObjectRefusesEveryWriteWith106) {
  CFile f;
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.Write("x", 1), -1);
  EXPECT_EQ(f.status, 106);
  f.status = 0;
  EXPECT_EQ(f.WriteLine("x"), -1);
  EXPECT_EQ(f.status, 106);
  f.status = 0;
  EXPECT_EQ(f.WriteFmt("%d", 1), -1);
  EXPECT_EQ(f.status, 106);
  f.status = 0;
  EXPECT_EQ(f.Tell(), -1);
  EXPECT_EQ(f.status, 106);
  EXPECT_EQ(f.Close(), 0);
  EXPECT_EQ(f.status, 0);
}

TEST_F(CFileTest, LinesAndRecordsEndInCarriageReturnLineFeed) {
  CFile f;
  ASSERT_EQ(f.Open("E:\\Export.log", "+WA"), 0);
  EXPECT_EQ(f.WriteLine(""), 2);
  EXPECT_EQ(f.WriteLine("abc"), 5);
  EXPECT_EQ(f.WriteFmt("a\nb\n"), 6);
  EXPECT_EQ(f.WriteFmt("x\r\n"), 4) << "an existing CR is kept and another added";
  EXPECT_EQ(f.WriteFmt("%s=%d\n", "n", 42), 6);
  EXPECT_EQ(f.Tell(), 23);
  f.Close();
  EXPECT_EQ(ReadHost(OnE("Export.log")), "\r\nabc\r\na\r\nb\r\nx\r\r\nn=42\r\n");
  // "+WA" appends to what is there.
  ASSERT_EQ(f.Open("E:\\Export.log", "+WA"), 0);
  EXPECT_EQ(f.WriteLine("more"), 6);
  f.Close();
  EXPECT_EQ(ReadHost(OnE("Export.log")).substr(23), "more\r\n");
}

// Processes appending lines to one log at once, on this file system and as
// NFS clients on different machines do (where O_APPEND alone would let
// them overwrite each other, and a share lock held by each appender would
// keep every other one's append lock out): every line arrives whole, once.
class CFileAppendTest : public CFileTest, public ::testing::WithParamInterface<bool> {
protected:
  void TearDown() override {
    host_faults::LikeNfsClients(false);
    CFileTest::TearDown();
  }
};
INSTANTIATE_TEST_SUITE_P(Clients, CFileAppendTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? std::string("NfsClients") : "OneMachine";
                         });

constexpr int kWriters = 8;
constexpr int kLinesEach = 150;

// Line i of writer w: its numbers, then a length that varies from a few
// bytes to more than a pipe's atomic 4 KiB, in letters of the writer.
std::string AppendedLine(int w, int i) {
  std::string text = "writer " + std::to_string(w) + " line " + std::to_string(i) + " ";
  return text + std::string(static_cast<size_t>((i * 797 + w * 131) % 6000), char('a' + w));
}

TEST_P(CFileAppendTest, ManyProcessesAppendingLoseNoLineAndSplitNone) {
  host_faults::LikeNfsClients(GetParam());
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60); // a lock never granted fails the test rather than hanging it
      CFile log;
      if (log.Open("E:\\Export.log", "+WA") != 0)
        _exit(2);
      for (int i = 0; i < kLinesEach; ++i)
        if (log.WriteLine(AppendedLine(w, i).c_str()) < 0)
          _exit(3);
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)
        << "writer " << child << " ended with wait status " << wstatus;
  }
  std::string text = ReadHost(OnE("Export.log"));
  std::set<std::string> expected;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kLinesEach; ++i)
      expected.insert(AppendedLine(w, i));
  size_t lines = 0, strangers = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "the log ends inside a line";
    strangers += expected.erase(text.substr(at, end - at)) == 1 ? 0 : 1;
    ++lines;
    at = end + 2;
  }
  EXPECT_EQ(lines, size_t{kWriters * kLinesEach});
  EXPECT_EQ(strangers, 0u) << "lines broken or mixed with another";
  EXPECT_TRUE(expected.empty()) << expected.size() << " lines lost";
}

TEST_F(CFileTest, LongRecordsAreWrittenWhole) {
  CFile f;
  ASSERT_EQ(f.Open("E:\\index.csv", "-+W"), 0);
  std::string field(9000, 'q');
  std::string lines(3000, '\n');
  EXPECT_EQ(f.WriteFmt("%s|%s\n", field.c_str(), lines.c_str()), 9000 + 1 + 6000 + 2);
  f.Close();
  std::string expected = field + "|";
  for (int i = 0; i < 3001; ++i)
    expected += "\r\n";
  EXPECT_EQ(ReadHost(OnE("index.csv")), expected);
}

TEST_F(CFileTest, TimeStampsGoInFrontOfEachRecord) {
  CFile f;
  ASSERT_EQ(f.Open("E:\\t.log", "-+W"), 0);
  f.timeStamps = true;
  EXPECT_EQ(f.WriteFmt("hello\n"), 20 + 2 + 7);
  f.Close();
  EXPECT_TRUE(Fits(ReadHost(OnE("t.log")), "####/##/##::##:##:##: hello\r\n"))
      << ReadHost(OnE("t.log"));
}

TEST_F(CFileTest, SizeLimitRefusesWritesThatWouldPassIt) {
  CFile f;
  ASSERT_EQ(f.Open("E:\\lim.bin", "-+W"), 0);
  f.sizeLimit = 100;
  std::string block(95, 'b');
  EXPECT_EQ(f.Write(block.data(), 95), 95);
  EXPECT_EQ(f.Write("123456", 6), -1);
  EXPECT_EQ(f.status, 108);
  EXPECT_EQ(f.Tell(), 95) << "nothing written";
  EXPECT_EQ(f.Write("12345", 5), 5);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.WriteLine("line"), 6) << "lines pass the limit";
  f.Close();
}

// Records kept in memory reach the file in order, in one piece when the
// next would not fit, at Flush, before a line and at Close; a device that
// takes nothing fails the write that writes them out.
TEST_F(CFileTest, WriteBufferKeepsRecordsUntilTheyFillIt) {
  CFile f;
  ASSERT_EQ(f.Open("E:\\buf.txt", "-+W"), 0);
  f.SetWriteBuffer(16);
  f.crcEnabled = true;
  EXPECT_EQ(f.Write("abcdef", 6), 6);
  EXPECT_EQ(f.Write("ghij", 4), 4);
  EXPECT_EQ(ReadHost(OnE("buf.txt")), "");
  EXPECT_EQ(f.Tell(), 10);
  EXPECT_EQ(f.Write("klmnopq", 7), 7); // 17 > 16: the first ten go
  EXPECT_EQ(ReadHost(OnE("buf.txt")), "abcdefghij");
  EXPECT_EQ(f.Write("0123456789ABCDEFGH", 18), 18); // larger than the buffer
  EXPECT_EQ(ReadHost(OnE("buf.txt")), "abcdefghijklmnopq0123456789ABCDEFGH");
  EXPECT_EQ(f.Write("r", 1), 1);
  EXPECT_EQ(f.WriteLine("line"), 6);
  EXPECT_EQ(f.Write("s", 1), 1);
  EXPECT_EQ(f.Flush(), 0);
  const std::string all = "abcdefghijklmnopq0123456789ABCDEFGHrline\r\ns";
  EXPECT_EQ(ReadHost(OnE("buf.txt")), all);
  const std::string written = "abcdefghijklmnopq0123456789ABCDEFGHrs"; // by Write
  EXPECT_EQ(f.crc, Crc32Update(written.data(), static_cast<int64_t>(written.size()), 0xFFFFFFFF));
  EXPECT_EQ(f.Write("t", 1), 1);
  EXPECT_EQ(f.Sync(), 0);
  EXPECT_EQ(f.Write("u", 1), 1);
  f.Close();
  EXPECT_EQ(ReadHost(OnE("buf.txt")), all + "tu");

  CFile full;
  ASSERT_EQ(full.Open("/dev/full", "W"), 0);
  full.SetWriteBuffer(16);
  EXPECT_EQ(full.Write("abc", 3), 3);
  EXPECT_EQ(full.Flush(), kStatusDeviceFull);
  EXPECT_EQ(full.status, kStatusDeviceFull);
  EXPECT_EQ(full.Flush(), 0) << "the failed bytes are dropped";
  EXPECT_EQ(full.Write("abcdefghij", 10), 10);
  EXPECT_EQ(full.Write("abcdefghij", 10), -1);
  EXPECT_EQ(full.status, kStatusDeviceFull);
}

TEST_F(CFileTest, CrcCoversWhatWriteWrote) {
  CFile f;
  ASSERT_EQ(f.Open("E:\\crc.bin", "-+W"), 0);
  EXPECT_EQ(f.crc, 0xFFFFFFFFu);
  EXPECT_EQ(f.Write("123", 3), 3);
  EXPECT_EQ(f.crc, 0xFFFFFFFFu) << "off by default";
  ASSERT_EQ(f.Open("E:\\crc.bin", "-+W"), 0);
  f.crcEnabled = true;
  EXPECT_EQ(f.Write("1234", 4), 4);
  EXPECT_EQ(f.WriteFmt("%s", "56789"), 5);
  EXPECT_EQ(f.crc, 0x340BC6D9u);
  f.WriteLine("x");
  EXPECT_EQ(f.crc, 0x340BC6D9u) << "lines are not summed";
}

TEST_F(CFileTest, WildcardPathsOpenTheFirstMatch) {
  WriteHost(OnE("w/x2.dat"), "two");
  WriteHost(OnE("w/x1.dat"), "one");
  CFile f;
  ASSERT_EQ(f.Open("E:\\w\\x*.dat", "R"), 0);
  EXPECT_EQ(f.Path(), "E:/w\\x1.dat");
  EXPECT_EQ(f.Mode(), "R");
  EXPECT_EQ(f.Open("E:\\w\\y*.dat", "R"), 101);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.status, 101);
  EXPECT_EQ(f.Open("E:\\none\\*.dat", "R"), 103);
}

TEST_F(CFileTest, DeleteOnCloseRemovesTheFile) {
  CFile f;
  ASSERT_EQ(f.Open("E:\\tmp.bin", "+W"), 0);
  f.deleteOnClose = true;
  EXPECT_EQ(f.Close(), 0);
  EXPECT_FALSE(f.deleteOnClose);
  EXPECT_FALSE(HostExists(OnE("tmp.bin")));
  EXPECT_EQ(f.Open("E:\\tmp.bin", "W"), 101);
  EXPECT_EQ(f.Open("E:\\tmp.bin", "+W"), 0);
}

TEST_F(CFileTest, OpenCloseAndMoveReleaseTheExclusiveHold) {
  WriteHost(OnE("a.rer"), "a");
  WriteHost(OnE("b.rer"), "b");
  CFile first;
  ASSERT_EQ(first.Open("E:\\a.rer", "ER"), 0);
  CFile probe;
  EXPECT_EQ(probe.Open("E:\\a.rer", "ER"), 107);
  ASSERT_EQ(first.Open("E:\\b.rer", "ER"), 0) << "a second Open closes the first file";
  EXPECT_EQ(probe.Open("E:\\a.rer", "ER"), 0);
  probe.Close();
  {
    CFile moved(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_EQ(moved.Path(), "E:\\b.rer");
    EXPECT_EQ(probe.Open("E:\\b.rer", "ER"), 107);
  }
  EXPECT_EQ(probe.Open("E:\\b.rer", "ER"), 0) << "the destructor closed it";
}

TEST_F(CFileTest, MappedReadOnlyViewShowsTheFile) {
  WriteHost(OnE("m.bin"), "mapped content");
  CFile f;
  ASSERT_EQ(f.Open("E:\\m.bin", "RM"), 0);
  ASSERT_NE(f.View(), nullptr);
  EXPECT_EQ(std::string(static_cast<const char *>(f.View()), f.ViewSize()), "mapped content");
  f.Close();
  EXPECT_EQ(f.View(), nullptr);
  WriteHost(OnE("empty.bin"), "");
  EXPECT_NE(f.Open("E:\\empty.bin", "RM"), 0);
  EXPECT_FALSE(f.IsOpen()) << "a failed mapping closes the file";
}

} // namespace
