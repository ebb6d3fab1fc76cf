// Test fixture for the platform library: a fresh BRENNIC_PREFIX per test,
// with drive E as a plain directory, and small host-file helpers.
#pragma once

#include "tests/support/host_faults.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

class OsFixture : public ::testing::Test {
protected:
  void SetUp() override {
    std::string Base = std::filesystem::temp_directory_path() / "hv-os-XXXXXX";
    ASSERT_NE(mkdtemp(Base.data()), nullptr);
    PrefixDir = Base;
    setenv("BRENNIC_PREFIX", PrefixDir.c_str(), 1);
    std::filesystem::create_directories(DriveE());
  }
  void TearDown() override { std::filesystem::remove_all(PrefixDir); }

  std::string DriveE() const { return PrefixDir + "/drives/e"; }
  std::string OnE(std::string_view Rest) const { return DriveE() + "/" + std::string(Rest); }

  static std::string ReadHost(const std::string &Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }
  static void WriteHost(const std::string &Path, std::string_view Data) {
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary)
        .write(Data.data(), static_cast<std::streamsize>(Data.size()));
  }
  static bool HostExists(const std::string &Path) {
    struct stat St;
    return lstat(Path.c_str(), &St) == 0;
  }

  std::string PrefixDir;
};

// Runs a fixture's tests twice: with flock as this file system has it, and
// with flock carried as a byte-range lock that needs matching access, as
// NFS clients carry it.
template <class Fixture>
class LockForms : public Fixture, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    Fixture::SetUp();
    host_faults::LocksNeedMatchingAccess(this->GetParam());
  }
  void TearDown() override {
    host_faults::LocksNeedMatchingAccess(false);
    Fixture::TearDown();
  }
};

inline std::string LockFormName(const ::testing::TestParamInfo<bool> &Info) {
  return Info.param ? "ByteRange" : "Flock";
}
