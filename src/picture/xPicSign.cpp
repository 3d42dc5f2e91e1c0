#include "xPicSign.h"

#include "xAssert.h"

TPicTrace::TPicTrace(int length) { SetLength(length); }

void TPicTrace::SetLength(int n) {
  TS_ASSERT(n >= 0);
  if (n != Length()) Bytes_.resize(static_cast<std::size_t>(n), 0);
}

std::uint8_t TPicTrace::Bytes(int index) const {
  TS_ASSERT(index >= 0 && index < Length());
  return Bytes_[static_cast<std::size_t>(index)];
}

void TPicTrace::Bytes(int index, std::uint8_t value) {
  TS_ASSERT(index >= 0 && index < Length());
  Bytes_[static_cast<std::size_t>(index)] = value;
}

TPicSign::TPicSign(TPicVariants variants) {
  for (int i = 0; i < LTraceVariants; ++i)
    if (variants.Contains(i)) LTraces_[static_cast<std::size_t>(i)].emplace();
}

TPicTrace* TPicSign::LTrace(int variant) {
  if (variant < 0 || variant >= LTraceVariants) return nullptr;
  auto& trace = LTraces_[static_cast<std::size_t>(variant)];
  return trace ? &*trace : nullptr;
}

const TPicTrace* TPicSign::LTrace(int variant) const {
  return const_cast<TPicSign*>(this)->LTrace(variant);
}

int TPicSign::LLength(int variant) const {
  const TPicTrace* trace = LTrace(variant);
  return trace ? trace->Length() : 0;
}

void TPicSign::SetLLength(int variant, int n) {
  TPicTrace* trace = LTrace(variant);
  TS_ASSERT(trace != nullptr);
  trace->SetLength(n);
}

namespace {

// Each orientation as the matrix (a b; c d) it applies to a pixel's place (x, y) about the
// picture's centre, y downwards: a quarter turn left takes the right edge to the top.
struct TTurn {
  int A, B, C, D;
  bool operator==(const TTurn&) const = default;
};
constexpr TTurn Turns[Orientations] = {
    {1, 0, 0, 1},    // orOriginal
    {-1, 0, 0, -1},  // orRotate180
    {0, 1, -1, 0},   // orRotate90Left: (x, y) to (y, -x)
    {0, -1, 1, 0},   // orRotate90Right: (x, y) to (-y, x)
    {1, 0, 0, -1},   // orFlipVertical
    {-1, 0, 0, 1},   // orFlipHorizontal
    {0, 1, 1, 0},    // orTranspose: (x, y) to (y, x)
    {0, -1, -1, 0},  // orTransverse: (x, y) to (-y, -x)
};

TOrientation OrientationOf(const TTurn& turn) {
  for (int o = 0; o < Orientations; ++o)
    if (Turns[o] == turn) return static_cast<TOrientation>(o);
  TS_ASSERT(false);
  return orOriginal;
}

}  // namespace

TOrientation ComposeOrientations(TOrientation first, TOrientation second) {
  const TTurn& f = Turns[first];
  const TTurn& s = Turns[second];
  return OrientationOf({s.A * f.A + s.B * f.C, s.A * f.B + s.B * f.D, s.C * f.A + s.D * f.C, s.C * f.B + s.D * f.D});
}

TOrientation InverseOrientation(TOrientation o) {
  for (int inverse = 0; inverse < Orientations; ++inverse)
    if (ComposeOrientations(o, static_cast<TOrientation>(inverse)) == orOriginal) return static_cast<TOrientation>(inverse);
  TS_ASSERT(false);
  return orOriginal;
}

const char* OrientationName(TOrientation o) {
  static constexpr const char* names[Orientations] = {"original", "r180", "r90l",      "r90r",
                                                      "vflip",    "hflip", "transpose", "transverse"};
  return o >= 0 && o < Orientations ? names[o] : "original";
}
