//===- bench/common/floors.cpp - What the benchmarks share ---------------===//
#include "bench/common/floors.h"

#include "db/db.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

bool TBenchCatalogue::Connect(const std::string &Conn) {
  if (Db.connect(Conn.c_str()) == 0 && Db2.connect(Conn.c_str()) == 0) {
    Prefix = TablePrefixFor(Db);
    return true;
  }
  std::fprintf(stderr, "connect: %s\n", Db.getErrorText());
  return false;
}

bool QueryFloor(const std::string &Conn, int32_t Volume) {
  TBenchCatalogue C;
  if (!C.Connect(Conn))
    return false;
  const std::string &Prefix = C.Prefix;
  CStatement Objects(C.Db), Props(C.Db2);
  if (Objects.sql("SELECT otKey,otClass,otSize,otAddr,otOffset,otBlobTime FROM %shv_objects "
                  "WHERE otVolume=%d ORDER BY otAddr,otOffset,otKey",
                  Prefix.c_str(), Volume))
    return false;
  uint8_t Key[16], Param[16];
  int32_t Class, Size, Addr, Time, NameID;
  int16_t Offset;
  char Value[256];
  Objects.bindBinary(Key);
  Objects.bindLong(&Class);
  Objects.bindLong(&Size);
  Objects.bindLong(&Addr);
  Objects.bindShort(&Offset);
  Objects.bindLong(&Time);
  while (Objects.fetch() == 0) {
    std::memcpy(Param, Key, 16);
    Props.resetParams();
    Props.paramBindBinary(Param);
    if (Props.sql("SELECT otNameID,otValue FROM %shv_properties WHERE otKey=? ", Prefix.c_str()))
      return false;
    Props.bindReset();
    Props.bindLong(&NameID);
    Props.bindChar(Value, sizeof Value);
    while (Props.fetch() == 0) {
    }
    Props.closeCursor();
  }
  return true;
}

bool RemoveAndSettle(const std::filesystem::path &Path) {
  std::error_code Error;
  const std::uintmax_t Removed = std::filesystem::remove_all(Path, Error);
  if (Error)
    return false;
  const auto Done = std::chrono::steady_clock::now();
  ::sync();
  // A whole second more than the file system's 5, which it counts in whole
  // seconds from the removal.
  if (Removed >= 1000)
    std::this_thread::sleep_until(Done + std::chrono::seconds(6));
  return true;
}

long PeakKiB() {
  std::ifstream In("/proc/self/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.rfind("VmHWM:", 0) == 0)
      return std::strtol(Line.c_str() + 6, nullptr, 10);
  return -1;
}

double Median(std::vector<double> Values) {
  if (Values.empty())
    return 0;
  std::sort(Values.begin(), Values.end());
  size_t Half = Values.size() / 2;
  return Values.size() % 2 ? Values[Half] : (Values[Half - 1] + Values[Half]) / 2;
}

double MedianRatio(const std::vector<double> &A, const std::vector<double> &B) {
  std::vector<double> Ratios;
  for (size_t I = 0; I < std::min(A.size(), B.size()); ++I)
    if (B[I] > 0)
      Ratios.push_back(A[I] / B[I]);
  return Median(Ratios);
}

bool Wanted(const char *Env, const char *Name) {
  const char *Only = std::getenv(Env);
  if (!Only || !*Only)
    return true;
  std::string List = std::string(",") + Only + ",";
  return List.find(std::string(",") + Name + ",") != std::string::npos;
}
