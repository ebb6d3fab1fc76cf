//===- core/front_end.cpp - What the window and the command line share ----===//

#include "core/front_end.h"

#include "core/program.h"
#include "os/cfile.h"
#include "os/path.h"
#include "os/service.h"
#include "os/status.h"
#include "os/text.h"

#include <cstdarg>

void TFrontEnd::StartLog(const char *Title) {
  if (!Os.IsDirectory(kProgramFolder))
    Os.MakeDir(kProgramFolder);
  if (Status Code = Log.Open(kLogPath, "+WA"); Code != kOk) {
    LogFailed(Code);
    return;
  }
  if (Log.WriteFmt("\n") < 0 || Log.WriteFmt("%s\n", Title) < 0)
    LogFailed(Log.status);
}

// The operator learns once that the log is not kept; the log is closed so
// that no later message tries it again.
void TFrontEnd::LogFailed(Status Code) {
  Log.Close();
  if (LogFailureShown)
    return;
  LogFailureShown = true;
  std::string Text;
  FormatInto(Text, "Cannot write log file: %s, E=%s", kLogPath, DescribeStatus(Code));
  Display(Text);
}

void TFrontEnd::Msg(const char *Format, ...) {
  std::string Text;
  va_list Args;
  va_start(Args, Format);
  SayV(*this, Text, Format, Args);
  va_end(Args);
}

void TFrontEnd::ShowMessage(const std::string &Text) {
  Display(Text);
  if (Log.IsOpen() && Log.WriteLine(Text.c_str()) < 0)
    LogFailed(Log.status);
}

void TFrontEnd::Connect(const std::string &Dsn, bool WriteBack) {
  ConnectByRules(Catalogue, Dsn, WriteBack, Settings, *this);
}

bool TFrontEnd::ReadList(std::string &Error) {
  return ReadVolumeList(Catalogue.Db, Catalogue.TablePrefix, Settings, List, Error);
}

bool TFrontEnd::CheckImage(const std::string &Path) {
  if (!Os.IsFile(Path.c_str())) {
    Msg("RER volume file not found: %s", Path.c_str());
    return false;
  }
  CFile Probe;
  if (Probe.Open(Path.c_str(), "ER") != 0) {
    Msg("RER volume file already opened by Halvestor: %s", Path.c_str());
    return false;
  }
  return true;
}

void TFrontEnd::ClearVolumeExported(int32_t Volume) {
  if (const TVolumeRow *Row = List.ClearExported(Volume))
    ExportedChanged(*Row);
}

void TFrontEnd::VolumeExported(int32_t Volume, int32_t Count) {
  if (const TVolumeRow *Row = List.AddExported(Volume, Count))
    ExportedChanged(*Row);
}
