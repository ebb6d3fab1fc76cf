//===- compress/explode/explode_bmi2.cpp - The fast path for BMI2 ---------===//
//
// decode.h's fast path built with BMI2 (this file alone is compiled so);
// explode.cpp calls it only on a processor that has BMI2.
//
//===----------------------------------------------------------------------===//
#include "decode.h"

dcl::TStep dcl::FastStepsBmi2(TCursor &C, bool Ascii, unsigned DictBits,
                              const unsigned char *InStop, const unsigned char *OutStop) {
  return Ascii ? FastSteps<true>(C, DictBits, InStop, OutStop)
               : FastSteps<false>(C, DictBits, InStop, OutStop);
}
