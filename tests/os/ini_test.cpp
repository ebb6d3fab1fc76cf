// The settings file: reading with defaults, writing, deleting, key lists,
// and the file's atomic rewrite with owner-only access.
#include "os/os.h"
#include "os_fixture.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

class IniTest : public OsFixture {
 protected:
  static constexpr const char* kPath = "C:\\Program Files\\Brennic\\Tollvex.cfg";
  void SetUp() override {
    OsFixture::SetUp();
    ASSERT_EQ(MakeDirectory("C:\\Program Files\\Brennic", 1), 0);
  }
  std::string HostFile() const { return prefix_ + "/drives/c/Program Files/Brennic/Tollvex.cfg"; }
  std::vector<std::string> Keys(COsIni& ini, const char* section) {
    std::vector<std::string> keys;
    std::string key;
    for (bool more = ini.FirstKey(section, key); more; more = ini.NextKey(key)) keys.push_back(key);
    EXPECT_EQ(key, "");
    return keys;
  }
};

TEST_F(IniTest, MissingFileReadsAsDefaultsAndFirstSetCreatesIt) {
  COsIni ini(kPath);
  EXPECT_FALSE(ini.Exists());
  EXPECT_EQ(ini.Get("Main", "ExportDir"), "");
  EXPECT_EQ(ini.Get("ExportedVolumes", "42", "0"), "0");
  std::string key = "stale";
  EXPECT_FALSE(ini.FirstKey("ExportedVolumes", key));
  EXPECT_EQ(key, "");
  ini.Delete("ExportedVolumes", "*");
  ini.Delete("ExportedVolumes", "42");
  EXPECT_FALSE(ini.Exists()) << "deleting from nothing writes nothing";

  EXPECT_TRUE(ini.Set("Main", "ExportDir", "E:\\Exp"));
  EXPECT_TRUE(ini.Exists());
  EXPECT_EQ(ReadHost(HostFile()), "[Main]\nExportDir=E:\\Exp\n");
  struct stat st;
  ASSERT_EQ(stat(HostFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IniTest, ReadsNamesWithoutCaseAndValuesTrimmedAndUnquoted) {
  WriteHost(HostFile(),
            "; settings\r\n"
            "[Main]\r\n"
            "  DSN = DSN=hvdb;UID=hv;PWD=xq; \r\n"
            "Quoted=\"  spaced  \"\r\n"
            "Single='x'\r\n"
            "Empty=\r\n"
            "no equals sign\r\n"
            "[ExportedVolumes]\r\n"
            "42=17\r\n"
            "43 = 5\r\n");
  COsIni ini(kPath);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } const cases[] = {
      {"Main", "DSN", "DSN=hvdb;UID=hv;PWD=xq;"},
      {"MAIN", "dsn", "DSN=hvdb;UID=hv;PWD=xq;"},
      {"main", "Quoted", "  spaced  "},
      {"Main", "Single", "x"},
      {"Main", "Empty", ""},
      {"exportedvolumes", "42", "17"},
      {"ExportedVolumes", "43", "5"},
      {"Main", "42", "default"},
      {"Other", "DSN", "default"},
  };
  for (const auto& c : cases) EXPECT_EQ(ini.Get(c.section, c.key, "default"), c.value) << c.key;
  EXPECT_EQ(ini.Get("ExportedVolumes", nullptr), std::string("42\0" "43\0", 6));
  EXPECT_EQ(ini.Get(nullptr, nullptr), std::string("Main\0" "ExportedVolumes\0", 21));
  EXPECT_EQ(Keys(ini, "EXPORTEDVOLUMES"), (std::vector<std::string>{"42", "43"}));
}

TEST_F(IniTest, SetReplacesInPlaceAndDeleteRemovesKeys) {
  WriteHost(HostFile(), "[Main]\nDSN=a\nExportDir=b\n; keep me\n\n[ExportedVolumes]\n42=1\n43=2\n");
  COsIni ini(kPath);
  EXPECT_TRUE(ini.Set("main", "dsn", "DSN=x;PWD=y;"));
  EXPECT_TRUE(ini.Set("Main", "New", "n"));
  EXPECT_TRUE(ini.Set("ExportedVolumes", "44", "3"));
  EXPECT_EQ(ReadHost(HostFile()),
            "[Main]\ndsn=DSN=x;PWD=y;\nExportDir=b\n; keep me\nNew=n\n\n"
            "[ExportedVolumes]\n42=1\n43=2\n44=3\n");
  ini.Delete("ExportedVolumes", "42");
  EXPECT_EQ(ini.Get("ExportedVolumes", "42", "0"), "0");
  EXPECT_EQ(ini.Get("ExportedVolumes", "43", "0"), "2");
  ini.Delete("ExportedVolumes", "*");
  EXPECT_EQ(Keys(ini, "ExportedVolumes"), std::vector<std::string>{});
  EXPECT_EQ(ReadHost(HostFile()),
            "[Main]\ndsn=DSN=x;PWD=y;\nExportDir=b\n; keep me\nNew=n\n\n[ExportedVolumes]\n");
  std::string before = ReadHost(HostFile());
  ini.Delete("ExportedVolumes", "*");
  EXPECT_EQ(ReadHost(HostFile()), before) << "a section without keys stays as it is";
  EXPECT_TRUE(ini.Set("Main", nullptr, nullptr));
  EXPECT_EQ(ReadHost(HostFile()), "[ExportedVolumes]\n");
}

TEST_F(IniTest, RefusesTextsThatWouldNotReadBackAndUnwritableFolders) {
  COsIni ini(kPath);
  ASSERT_TRUE(ini.Set("Main", "DSN", "ok"));
  std::string before = ReadHost(HostFile());
  EXPECT_FALSE(ini.Set("Main", "ExportDir", "E:\\a\n[Main]\nDSN=evil"));
  EXPECT_FALSE(ini.Set("Main", "A=B", "x"));
  EXPECT_FALSE(ini.Set("Ma]in", "A", "x"));
  EXPECT_FALSE(ini.Set("Main", "[A]", "x"));
  EXPECT_EQ(ReadHost(HostFile()), before);
  COsIni nowhere("E:\\missing\\x.cfg");
  EXPECT_FALSE(nowhere.Set("Main", "DSN", "x"));
}

TEST_F(IniTest, RewriteIsAtomicAndOwnerOnly) {
  WriteHost(HostFile(), "[Main]\nDSN=old\n");
  chmod(HostFile().c_str(), 0644);
  COsIni ini(kPath);
  ASSERT_TRUE(ini.Set("Main", "DSN", "DSN=hvdb;UID=hv;PWD=secret;"));
  struct stat st;
  ASSERT_EQ(stat(HostFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(HostFile()).parent_path()))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"Tollvex.cfg"}) << "no temporary file is left";
  // The same file reached by another spelling of its path.
  COsIni other("c:\\program files\\BRENNIC\\tollvex.CFG");
  EXPECT_EQ(other.Get("Main", "DSN"), "DSN=hvdb;UID=hv;PWD=secret;");
}

}  // namespace
