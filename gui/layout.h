//===- gui/layout.h - Where the window's controls sit --------*- C++ -*-===//
//
// The window's size and the place of every control, by its object name, in
// the window's client area. The window takes its geometry from here and the
// tests check the window against the same table.
//
//===----------------------------------------------------------------------===//
#pragma once

#include <string_view>

inline constexpr int kClientWidth = 753;
inline constexpr int kClientHeight = 657;

/// One control's place: W 0 means as wide as its caption, H 0 as high as
/// its font makes it.
struct TControlPlace {
  const char *Name;
  int X, Y, W, H;
};

inline constexpr TControlPlace kControlPlaces[] = {
    {"Label1", 32, 8, 0, 0},          {"Lv", 16, 24, 697, 337},
    {"LeVolume", 88, 371, 65, 21},    {"LePath", 195, 370, 250, 21},
    {"LeTOCnt", 552, 366, 89, 21},    {"LeExpCnt", 552, 393, 89, 21},
    {"LabPer", 643, 398, 100, 0},     {"LeExportDir", 99, 402, 209, 21},
    {"BtnDir", 312, 401, 23, 22},     {"BtnStart", 352, 403, 89, 25},
    {"Pb", 32, 449, 497, 17},         {"StaticText1", 32, 470, 0, 0},
    {"LabExpCnt", 115, 470, 200, 0},  {"StaticText2", 328, 470, 0, 0},
    {"LabTotal", 416, 470, 120, 0},   {"StaticText3", 31, 489, 0, 0},
    {"LabElapsed", 116, 489, 200, 0}, {"StaticText4", 331, 489, 0, 0},
    {"LabRemain", 417, 489, 120, 0},  {"LeSpace", 548, 483, 137, 21},
    {"Lb", 8, 520, 729, 115},         {"Sb", 0, 638, kClientWidth, 19},
};

/// The place of the control Name; a control missing from the table is a
/// fault of the table, caught by the layout test.
constexpr const TControlPlace &PlaceOf(std::string_view Name) {
  for (const TControlPlace &Place : kControlPlaces)
    if (Name == Place.Name)
      return Place;
  return kControlPlaces[0];
}
