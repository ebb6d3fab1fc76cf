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
bool Fits(const std::string &Text, const std::string &Pattern) {
  if (Text.size() != Pattern.size())
    return false;
  for (size_t I = 0; I < Text.size(); ++I) {
    bool Digit = std::isdigit(static_cast<unsigned char>(Text[I])) != 0;
    if (Pattern[I] == '#' ? !Digit : Pattern[I] != Text[I])
      return false;
  }
  return true;
}

TEST_F(CFileTest, ClosedObjectRefusesEveryWriteWith106) {
  CFile F;
  EXPECT_FALSE(F.IsOpen());
  EXPECT_EQ(F.Write("x", 1), -1);
  EXPECT_EQ(F.status, 106);
  F.status = 0;
  EXPECT_EQ(F.WriteLine("x"), -1);
  EXPECT_EQ(F.status, 106);
  F.status = 0;
  EXPECT_EQ(F.WriteFmt("%d", 1), -1);
  EXPECT_EQ(F.status, 106);
  F.status = 0;
  EXPECT_EQ(F.Tell(), -1);
  EXPECT_EQ(F.status, 106);
  EXPECT_EQ(F.Close(), 0);
  EXPECT_EQ(F.status, 0);
}

TEST_F(CFileTest, LinesAndRecordsEndInCarriageReturnLineFeed) {
  CFile F;
  ASSERT_EQ(F.Open("E:\\Export.log", "+WA"), 0);
  EXPECT_EQ(F.WriteLine(""), 2);
  EXPECT_EQ(F.WriteLine("abc"), 5);
  EXPECT_EQ(F.WriteFmt("a\nb\n"), 6);
  EXPECT_EQ(F.WriteFmt("x\r\n"), 4) << "an existing CR is kept and another added";
  EXPECT_EQ(F.WriteFmt("%s=%d\n", "n", 42), 6);
  EXPECT_EQ(F.Tell(), 23);
  F.Close();
  EXPECT_EQ(ReadHost(OnE("Export.log")), "\r\nabc\r\na\r\nb\r\nx\r\r\nn=42\r\n");
  // "+WA" appends to what is there.
  ASSERT_EQ(F.Open("E:\\Export.log", "+WA"), 0);
  EXPECT_EQ(F.WriteLine("more"), 6);
  F.Close();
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
std::string AppendedLine(int W, int I) {
  std::string Text = "writer " + std::to_string(W) + " line " + std::to_string(I) + " ";
  return Text + std::string(static_cast<size_t>((I * 797 + W * 131) % 6000), char('a' + W));
}

TEST_P(CFileAppendTest, ManyProcessesAppendingLoseNoLineAndSplitNone) {
  host_faults::LikeNfsClients(GetParam());
  std::vector<pid_t> Children;
  for (int W = 0; W < kWriters; ++W) {
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      alarm(60); // a lock never granted fails the test rather than hanging it
      CFile Log;
      if (Log.Open("E:\\Export.log", "+WA") != 0)
        _exit(2);
      for (int I = 0; I < kLinesEach; ++I)
        if (Log.WriteLine(AppendedLine(W, I).c_str()) < 0)
          _exit(3);
      _exit(0);
    }
    Children.push_back(Child);
  }
  for (pid_t Child : Children) {
    int Wstatus = 0;
    ASSERT_EQ(waitpid(Child, &Wstatus, 0), Child);
    EXPECT_TRUE(WIFEXITED(Wstatus) && WEXITSTATUS(Wstatus) == 0)
        << "writer " << Child << " ended with wait status " << Wstatus;
  }
  std::string Text = ReadHost(OnE("Export.log"));
  std::set<std::string> Expected;
  for (int W = 0; W < kWriters; ++W)
    for (int I = 0; I < kLinesEach; ++I)
      Expected.insert(AppendedLine(W, I));
  size_t Lines = 0, Strangers = 0;
  for (size_t At = 0; At < Text.size();) {
    size_t End = Text.find("\r\n", At);
    ASSERT_NE(End, std::string::npos) << "the log ends inside a line";
    Strangers += Expected.erase(Text.substr(At, End - At)) == 1 ? 0 : 1;
    ++Lines;
    At = End + 2;
  }
  EXPECT_EQ(Lines, size_t{kWriters * kLinesEach});
  EXPECT_EQ(Strangers, 0u) << "lines broken or mixed with another";
  EXPECT_TRUE(Expected.empty()) << Expected.size() << " lines lost";
}

TEST_F(CFileTest, LongRecordsAreWrittenWhole) {
  CFile F;
  ASSERT_EQ(F.Open("E:\\index.csv", "-+W"), 0);
  std::string Field(9000, 'q');
  std::string Lines(3000, '\n');
  EXPECT_EQ(F.WriteFmt("%s|%s\n", Field.c_str(), Lines.c_str()), 9000 + 1 + 6000 + 2);
  F.Close();
  std::string Expected = Field + "|";
  for (int I = 0; I < 3001; ++I)
    Expected += "\r\n";
  EXPECT_EQ(ReadHost(OnE("index.csv")), Expected);
}

TEST_F(CFileTest, TimeStampsGoInFrontOfEachRecord) {
  CFile F;
  ASSERT_EQ(F.Open("E:\\t.log", "-+W"), 0);
  F.timeStamps = true;
  EXPECT_EQ(F.WriteFmt("hello\n"), 20 + 2 + 7);
  F.Close();
  EXPECT_TRUE(Fits(ReadHost(OnE("t.log")), "####/##/##::##:##:##: hello\r\n"))
      << ReadHost(OnE("t.log"));
}

TEST_F(CFileTest, SizeLimitRefusesWritesThatWouldPassIt) {
  CFile F;
  ASSERT_EQ(F.Open("E:\\lim.bin", "-+W"), 0);
  F.sizeLimit = 100;
  std::string Block(95, 'b');
  EXPECT_EQ(F.Write(Block.data(), 95), 95);
  EXPECT_EQ(F.Write("123456", 6), -1);
  EXPECT_EQ(F.status, 108);
  EXPECT_EQ(F.Tell(), 95) << "nothing written";
  EXPECT_EQ(F.Write("12345", 5), 5);
  EXPECT_EQ(F.status, 0);
  EXPECT_EQ(F.WriteLine("line"), 6) << "lines pass the limit";
  F.Close();
}

// Records kept in memory reach the file in order, in one piece when the
// next would not fit, at Flush, before a line and at Close; a device that
// takes nothing fails the write that writes them out.
TEST_F(CFileTest, WriteBufferKeepsRecordsUntilTheyFillIt) {
  CFile F;
  ASSERT_EQ(F.Open("E:\\buf.txt", "-+W"), 0);
  F.SetWriteBuffer(16);
  F.crcEnabled = true;
  EXPECT_EQ(F.Write("abcdef", 6), 6);
  EXPECT_EQ(F.Write("ghij", 4), 4);
  EXPECT_EQ(ReadHost(OnE("buf.txt")), "");
  EXPECT_EQ(F.Tell(), 10);
  EXPECT_EQ(F.Write("klmnopq", 7), 7); // 17 > 16: the first ten go
  EXPECT_EQ(ReadHost(OnE("buf.txt")), "abcdefghij");
  EXPECT_EQ(F.Write("0123456789ABCDEFGH", 18), 18); // larger than the buffer
  EXPECT_EQ(ReadHost(OnE("buf.txt")), "abcdefghijklmnopq0123456789ABCDEFGH");
  EXPECT_EQ(F.Write("r", 1), 1);
  EXPECT_EQ(F.WriteLine("line"), 6);
  EXPECT_EQ(F.Write("s", 1), 1);
  EXPECT_EQ(F.Flush(), 0);
  const std::string All = "abcdefghijklmnopq0123456789ABCDEFGHrline\r\ns";
  EXPECT_EQ(ReadHost(OnE("buf.txt")), All);
  const std::string Written = "abcdefghijklmnopq0123456789ABCDEFGHrs"; // by Write
  EXPECT_EQ(F.crc, Crc32Update(Written.data(), static_cast<int64_t>(Written.size()), 0xFFFFFFFF));
  EXPECT_EQ(F.Write("t", 1), 1);
  EXPECT_EQ(F.Sync(), 0);
  EXPECT_EQ(F.Write("u", 1), 1);
  F.Close();
  EXPECT_EQ(ReadHost(OnE("buf.txt")), All + "tu");

  CFile Full;
  ASSERT_EQ(Full.Open("/dev/full", "W"), 0);
  Full.SetWriteBuffer(16);
  EXPECT_EQ(Full.Write("abc", 3), 3);
  EXPECT_EQ(Full.Flush(), kStatusDeviceFull);
  EXPECT_EQ(Full.status, kStatusDeviceFull);
  EXPECT_EQ(Full.Flush(), 0) << "the failed bytes are dropped";
  EXPECT_EQ(Full.Write("abcdefghij", 10), 10);
  EXPECT_EQ(Full.Write("abcdefghij", 10), -1);
  EXPECT_EQ(Full.status, kStatusDeviceFull);
}

TEST_F(CFileTest, CrcCoversWhatWriteWrote) {
  CFile F;
  ASSERT_EQ(F.Open("E:\\crc.bin", "-+W"), 0);
  EXPECT_EQ(F.crc, 0xFFFFFFFFu);
  EXPECT_EQ(F.Write("123", 3), 3);
  EXPECT_EQ(F.crc, 0xFFFFFFFFu) << "off by default";
  ASSERT_EQ(F.Open("E:\\crc.bin", "-+W"), 0);
  F.crcEnabled = true;
  EXPECT_EQ(F.Write("1234", 4), 4);
  EXPECT_EQ(F.WriteFmt("%s", "56789"), 5);
  EXPECT_EQ(F.crc, 0x340BC6D9u);
  F.WriteLine("x");
  EXPECT_EQ(F.crc, 0x340BC6D9u) << "lines are not summed";
}

TEST_F(CFileTest, WildcardPathsOpenTheFirstMatch) {
  WriteHost(OnE("w/x2.dat"), "two");
  WriteHost(OnE("w/x1.dat"), "one");
  CFile F;
  ASSERT_EQ(F.Open("E:\\w\\x*.dat", "R"), 0);
  EXPECT_EQ(F.Path(), "E:/w\\x1.dat");
  EXPECT_EQ(F.Mode(), "R");
  EXPECT_EQ(F.Open("E:\\w\\y*.dat", "R"), 101);
  EXPECT_FALSE(F.IsOpen());
  EXPECT_EQ(F.status, 101);
  EXPECT_EQ(F.Open("E:\\none\\*.dat", "R"), 103);
}

TEST_F(CFileTest, DeleteOnCloseRemovesTheFile) {
  CFile F;
  ASSERT_EQ(F.Open("E:\\tmp.bin", "+W"), 0);
  F.deleteOnClose = true;
  EXPECT_EQ(F.Close(), 0);
  EXPECT_FALSE(F.deleteOnClose);
  EXPECT_FALSE(HostExists(OnE("tmp.bin")));
  EXPECT_EQ(F.Open("E:\\tmp.bin", "W"), 101);
  EXPECT_EQ(F.Open("E:\\tmp.bin", "+W"), 0);
}

TEST_F(CFileTest, OpenCloseAndMoveReleaseTheExclusiveHold) {
  WriteHost(OnE("a.rer"), "a");
  WriteHost(OnE("b.rer"), "b");
  CFile First;
  ASSERT_EQ(First.Open("E:\\a.rer", "ER"), 0);
  CFile Probe;
  EXPECT_EQ(Probe.Open("E:\\a.rer", "ER"), 107);
  ASSERT_EQ(First.Open("E:\\b.rer", "ER"), 0) << "a second Open closes the first file";
  EXPECT_EQ(Probe.Open("E:\\a.rer", "ER"), 0);
  Probe.Close();
  {
    CFile Moved(std::move(First));
    EXPECT_FALSE(First.IsOpen());
    EXPECT_TRUE(Moved.IsOpen());
    EXPECT_EQ(Moved.Path(), "E:\\b.rer");
    EXPECT_EQ(Probe.Open("E:\\b.rer", "ER"), 107);
  }
  EXPECT_EQ(Probe.Open("E:\\b.rer", "ER"), 0) << "the destructor closed it";
}

TEST_F(CFileTest, MappedReadOnlyViewShowsTheFile) {
  WriteHost(OnE("m.bin"), "mapped content");
  CFile F;
  ASSERT_EQ(F.Open("E:\\m.bin", "RM"), 0);
  ASSERT_NE(F.View(), nullptr);
  EXPECT_EQ(std::string(static_cast<const char *>(F.View()), F.ViewSize()), "mapped content");
  F.Close();
  EXPECT_EQ(F.View(), nullptr);
  WriteHost(OnE("empty.bin"), "");
  EXPECT_NE(F.Open("E:\\empty.bin", "RM"), 0);
  EXPECT_FALSE(F.IsOpen()) << "a failed mapping closes the file";
}

} // namespace
