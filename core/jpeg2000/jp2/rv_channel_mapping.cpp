// Channel mapping and conversion of JP2 colour spaces to sRGB.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/jpeg2000/jp2/jp2_source.h"
#include "core/jpeg2000/decode/rv_colour.h"
#include "core/jpeg2000/jp2/rvu_channel_mapping.h"
#include "core/jpeg2000/common/rvu_messaging.h"

namespace rvu_supp {

using rvu_core::rvu_error;

namespace {

// Q(v): the integer part of v + 0.5, one less for negative sums.
inline int64_t qround(double v) {
  const double s = v + 0.5;
  if (s >= 0) return int64_t(s);
  // The cast truncates towards zero, so negative sums are moved down first: -1.2 gives -0.7, then
  // -1.7, then -1, where the bare cast would give 0.
  return int64_t(s - 1.0);
}

// Rounds and saturates to 16 bits; a bare cast would wrap large values round to the opposite sign.
inline int16_t qtable(double v) {
  int64_t q = qround(v);
  return int16_t(q < -32768 ? -32768 : (q > 32767 ? 32767 : q));
}

// Row-major: row r, column c is at m[3 * r + c].
struct mat3 {
  double m[9];
};

// Computes a times b. Applied to a column vector, b acts first, so chains of mul calls read from
// right to left.
mat3 mul(const mat3& a, const mat3& b) {
  mat3 r{};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double s = 0;
      for (int k = 0; k < 3; k++) s += a.m[3 * i + k] * b.m[3 * k + j];
      r.m[3 * i + j] = s;
    }
  return r;
}

// Gauss-Jordan elimination with partial pivoting; a singular matrix gives
// the identity.
mat3 inverse(const mat3& a) {
  // The left half starts as the input and the right half as the identity; the row steps that turn
  // the left half into the identity leave the inverse on the right.
  double w[3][6];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 6; j++)
      w[i][j] = j < 3 ? a.m[3 * i + j] : (j - 3 == i ? 1.0 : 0.0);
  for (int c = 0; c < 3; c++) {
    int piv = c;
    // Taking the largest remaining entry of the column keeps the divisor away from zero and limits
    // rounding error.
    for (int r = c + 1; r < 3; r++)
      if (std::fabs(w[r][c]) > std::fabs(w[piv][c])) piv = r;
    if (w[piv][c] == 0.0) return mat3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    if (piv != c)
      for (int j = 0; j < 6; j++) std::swap(w[c][j], w[piv][j]);
    const double d = w[c][c];
    for (int j = 0; j < 6; j++) w[c][j] /= d;
    // Clears the column above the pivot as well as below it, so no back substitution is needed.
    for (int r = 0; r < 3; r++)
      if (r != c) {
        const double f = w[r][c];
        for (int j = 0; j < 6; j++) w[r][j] -= f * w[c][j];
      }
  }
  mat3 r{};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r.m[3 * i + j] = w[i][j + 3];
  return r;
}

// RGB-to-XYZ matrix of primaries (xr, yr, xg, yg, xb, yb) for a white point.
mat3 rgb_to_xyz(const double p[6], double wx, double wy) {
  // Each column first holds the XYZ of one primary scaled to Y = 1, which is why every y must be
  // non-zero.
  mat3 c{};
  for (int k = 0; k < 3; k++) {
    const double x = p[2 * k], y = p[2 * k + 1];
    c.m[0 + k] = x / y;
    c.m[3 + k] = 1.0;
    c.m[6 + k] = (1.0 - x - y) / y;
  }
  const mat3 ci = inverse(c);
  // Solves for the three column scales that make R = G = B = 1 land on the white point, itself
  // taken with Y = 1.
  const double W[3] = {wx / wy, 1.0, (1.0 - wx - wy) / wy};
  double S[3];
  for (int i = 0; i < 3; i++)
    S[i] = ci.m[3 * i] * W[0] + ci.m[3 * i + 1] * W[1] + ci.m[3 * i + 2] * W[2];
  for (int r = 0; r < 3; r++)
    for (int k = 0; k < 3; k++) c.m[3 * r + k] *= S[k];
  return c;
}

const double kSrgbPrimaries[6] = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
const double kSmpte145Primaries[6] = {0.63, 0.34, 0.31, 0.595, 0.155, 0.07};
const double kD65x = 0.3127, kD65y = 0.329;

// D50 to D65 adaptation.
const mat3 kD50toD65{{0.9845, -0.0547, 0.0678, -0.006, 1.0048, 0.0012, 0, 0, 1.32}};

// Matrix from D65 XYZ to linear sRGB.
mat3 srgb_inverse() { return inverse(rgb_to_xyz(kSrgbPrimaries, kD65x, kD65y)); }

double srgb_encode(double L) {
  // t is the linear value where the straight piece meets the power curve, about 0.00304. Both
  // pieces give 0.055 / 1.4, about 0.0393, there, so the curve has no jump.
  const double t = std::pow(0.055 * 2.4 / (1.4 * 1.055), 2.4);
  if (L <= t) return L * 0.055 / (1.4 * t);
  return 1.055 * std::pow(L, 1.0 / 2.4) - 0.055;
}

uint32_t be32(const rvu_byte* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// An ICC tone curve sampled at v in [0, 1].
double icc_curve(const j2_icc_profile& icc, int c, double v) {
  const int off = icc.trc_offsets[c];
  // Twelve bytes come before the curve points, with the point count in the last four of them. An
  // offset that leaves no room for them makes the curve the identity.
  if (off <= 0 || size_t(off) + 12 > icc.buffer.size()) return v;
  const rvu_byte* p = icc.buffer.data() + off;
  const uint32_t n = be32(p + 8);
  if (size_t(off) + 12 + 2 * size_t(n) > icc.buffer.size()) return v;
  auto pt = [&](uint32_t k) { return double((p[12 + 2 * k] << 8) | p[13 + 2 * k]); };
  if (n == 0) return v;
  // A lone entry is a gamma with eight fraction bits: 563 means 563 / 256, about 2.2.
  if (n == 1) return std::pow(v, pt(0) / 256.0);
  const double pos = v * double(n - 1);
  uint32_t k = uint32_t(pos);
  // At v = 1 the position is exactly n - 1; returning the last point here keeps pt(k + 1) below
  // from reading past the table. With n = 3, v = 0.75 gives position 1.5, the mean of points 1 and
  // 2.
  if (k >= n - 1) return pt(n - 1) / 65535.0;
  const double f = pos - k;
  return ((1 - f) * pt(k) + f * pt(k + 1)) / 65535.0;
}

}  // namespace

// ---------------------------------------------------------------- converter

jp2_colour_converter::~jp2_colour_converter() {
  // Some conversions fill just tables_in[0] or no table; delete[] on a null pointer does nothing.
  for (int c = 0; c < 3; c++) delete[] tables_in[c];
  delete[] table_out;
  delete[] table_grey;
}

// The 8192 entries cover inputs from 0 to 1 in steps of 1 / 8191. The converter owns the array and
// its destructor frees it.
int16_t* jp2_colour_converter::new_table() { return new int16_t[8192](); }

// Reads a table whose outputs are centred on zero. The index u is the centred sample plus 4096, so
// nominal samples give 0 to 8191 and larger ones use the last entry.
int16_t jp2_colour_converter::lookup(const int16_t* table, int32_t u) {
  if (u >= 0) return table[u > 8191 ? 8191 : u];
  const int32_t m = -u > 8191 ? 8191 : -u;
  // Extends the curve as an odd function about black. Stored values sit 4096 too low, so negating
  // one needs that shift twice: table[100] = -3996 stands for 100, and u = -100 gives 3996 - 8192
  // = -4196, which stands for -100.
  const int32_t v = -int32_t(table[m]) - 8192;
  return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

namespace {
// Lookup in an uncentred table (input linearisation): mirrored without the
// centring term.
inline int32_t lookup_linear(const int16_t* table, int32_t u) {
  if (u >= 0) return table[u > 8191 ? 8191 : u];
  return -int32_t(table[-u > 8191 ? 8191 : -u]);
}
}  // namespace

// Builds the matrix from Y, Cb, Cr to RGB. y0 and yr are the zero point and range of luma as
// fractions of full scale; c0, cr and r0, rr are the same for the two chroma channels, their zero
// points being relative to mid-scale.
void jp2_colour_converter::set_ycc(double y0, double yr, double c0, double cr, double r0,
                                   double rr, double kR, double kB, double kG1,
                                   double kG2) {
  // Samples arrive as s - 0.5 and results must be centred too. With this offset s = y0 comes out
  // as -0.5 and s = y0 + yr as 0.5. For y0 = 1/16 and yr = 219/256 the offset is about 0.0098.
  offsets[0] = float(0.5 - y0 - yr / 2);
  offsets[1] = float(-c0);
  offsets[2] = float(-r0);
  const double a[9] = {1 / yr, 0, kR / rr, 1 / yr, -kG1 / cr, -kG2 / rr, 1 / yr, kB / cr, 0};
  for (int i = 0; i < 9; i++) A[i] = float(a[i]);
  identity_matrix = false;
}

// Sets up the step from RGB with the given primaries and a D65 white to sRGB. g is the decoding
// exponent and o the offset of the transfer curve.
void jp2_colour_converter::set_primaries(const double prim[6], double g, double o) {
  const mat3 M = mul(srgb_inverse(), rgb_to_xyz(prim, kD65x, kD65y));
  bool near_identity = true;
  for (int i = 0; i < 9; i++) {
    B[i] = float(M.m[i]);
    const double e = M.m[i] - ((i % 4) == 0 ? 1.0 : 0.0);
    // If no entry is further than 0.01 from the identity, the matrix step is dropped, and decoding
    // and sRGB encoding merge into one table. The sRGB primaries themselves take this path.
    if (std::fabs(e) > 0.01) near_identity = false;
  }
  single_table = near_identity;
  // b is the encoded value where the linear piece ends, and s its slope, chosen so that both
  // pieces meet. For g = 1 / 0.45 and o = 0.099, b is 0.081 and s about 0.2215. With o = 0, b is 0
  // and the curve is a pure power, so s must avoid the division by b.
  const double d = 1.0 / g;
  const double b = d * o / (1.0 - d);
  const double s = b <= 0 ? 0.0 : std::pow(b / (d * (o + 1.0)), 1.0 / d) / b;
  auto decode = [&](double v) {
    if (v < b) return v * s;
    return std::pow((o + v) / (o + 1.0), g);
  };
  if (single_table) {
    tables_in[0] = new_table();
    for (int i = 0; i < 8192; i++)
      tables_in[0][i] = qtable((srgb_encode(decode(i / 8191.0)) - 0.5) * 8191.0);
  } else {
    tables_in[0] = new_table();
    table_out = new_table();
    for (int i = 0; i < 8192; i++) {
      // The input table holds linear light from 0 to 8191 without centring, because the matrix
      // needs true zero at black; it must be read with lookup_linear. table_out is centred and
      // read with lookup.
      tables_in[0][i] = qtable(decode(i / 8191.0) * 8191.0);
      table_out[i] = qtable((srgb_encode(i / 8191.0) - 0.5) * 8191.0);
    }
  }
  no_curves = false;
}

// Derives the CIELab conversion from the colour's ranges, offsets and precisions. It returns false
// before allocating a table if there is no state, the illuminant is neither of the two handled, or
// a range or precision is out of bounds.
bool jp2_colour_converter::set_lab(const jp2_colour& colour) {
  const j2_colour* st = colour.get_state();
  if (st == nullptr) return false;
  const bool d50 = st->illuminant == 0x00443530 ||
                   (st->illuminant == 0x43540000 && st->temperature == 5000);
  const bool d65 = st->illuminant == 0x00443635 ||
                   (st->illuminant == 0x43540000 && st->temperature == 6500);
  if (!d50 && !d65) return false;
  for (int c = 0; c < 3; c++)
    if (st->range[c] <= 0 || st->precision[c] <= 0 || st->precision[c] > 31) return false;
  double off[3];
  // Turns a centred sample into a signed fraction of the range measured from the channel's zero
  // point. With offset 128 and precision 8 this is 0.5 - 128 / 255, about -0.002.
  for (int c = 0; c < 3; c++)
    off[c] = 0.5 - double(st->offset[c]) / (std::ldexp(1.0, st->precision[c]) - 1.0);
  const double RL = st->range[0], Ra = st->range[1], Rb = st->range[2];
  // Maps three lightness-like values v = 1.16 f - 0.16, one for each of X, Y and Z, to L, a and b
  // as fractions of their ranges. The usual factors 500 and 200 divided by 1.16 give 431 and
  // 172.4. Its inverse becomes A.
  const mat3 M{{0, 100 / RL, 0, 431 / Ra, -431 / Ra, 0, 0, 172.4 / Rb, -172.4 / Rb}};
  // Makes the results of A come out centred by taking off what M yields for 0.5 in each input. The
  // a and b rows sum to zero, so just the L offset moves.
  for (int c = 0; c < 3; c++)
    off[c] -= 0.5 * (M.m[3 * c] + M.m[3 * c + 1] + M.m[3 * c + 2]);
  const mat3 Ai = inverse(M);
  for (int i = 0; i < 9; i++) A[i] = float(Ai.m[i]);
  for (int c = 0; c < 3; c++) offsets[c] = float(off[c]);
  identity_matrix = false;
  single_table = false;
  tables_in[0] = new_table();
  table_out = new_table();
  // Slope of the linear piece near black, about 0.11, which meets the cube curve at v = 0.08.
  const double k3 = std::pow(0.20689655172413793, 3.0) / 0.08;
  for (int i = 0; i < 8192; i++) {
    const double v = i / 8191.0;
    const double lin = v < 0.08 ? v * k3 : std::pow((v + 0.16) / 1.16, 3.0);
    tables_in[0][i] = qtable(lin * 8191.0);
    table_out[i] = qtable((srgb_encode(v) - 0.5) * 8191.0);
  }
  mat3 Bm = d65 ? srgb_inverse() : mul(srgb_inverse(), kD50toD65);
  // The input table yields X and Z relative to the white point. Scaling columns 0 and 2 by the
  // white's X and Z restores absolute values; Y needs no scale because white has Y = 1.
  const double sx = d65 ? 0.9504559270516716 : 0.9642956764295677;
  const double sz = d65 ? 1.089057750759878 : 0.8251046025104602;
  for (int r = 0; r < 3; r++) {
    Bm.m[3 * r] *= sx;
    Bm.m[3 * r + 2] *= sz;
  }
  for (int i = 0; i < 9; i++) B[i] = float(Bm.m[i]);
  no_curves = false;
  return true;
}

// Builds tables from an ICC profile: one grey table for a single colour, or three input curves, a
// matrix and an output table for three. False means the profile cannot be used, and init then
// rejects the colour.
bool jp2_colour_converter::set_icc(const jp2_colour& colour) {
  const j2_colour* st = colour.get_state();
  if (st == nullptr) return false;
  const j2_icc_profile& icc = st->icc;
  const int n = icc.num_colours;
  if (n != 1 && n != 3) return true;  // accepted, converts nothing
  if (!(icc.is_input || icc.is_display) || !icc.pcs_is_xyz || icc.curves_unusable)
    return false;
  for (int c = 0; c < n; c++)
    if (icc.trc_offsets[c] <= 0) return false;
  if (n == 1) {
    table_grey = new_table();
    for (int i = 0; i < 8192; i++)
      table_grey[i] = qtable((srgb_encode(icc_curve(icc, 0, i / 8191.0)) - 0.5) * 8191.0);
    return true;
  }
  mat3 P{};
  for (int k = 0; k < 3; k++) {
    // Each colorant entry has 8 leading bytes and then X, Y and Z as signed 16.16 numbers, 20
    // bytes in total; 63190 reads as about 0.9642. Colorant k fills column k of P.
    const int off = icc.colorant_offsets[k];
    if (off <= 0 || size_t(off) + 20 > icc.buffer.size()) return false;
    const rvu_byte* p = icc.buffer.data() + off + 8;
    for (int r = 0; r < 3; r++) P.m[3 * r + k] = int32_t(be32(p + 4 * r)) / 65536.0;
  }
  // Profile XYZ values are relative to D50, so they are adapted to D65 before the sRGB matrix
  // applies.
  const mat3 Bm = mul(mul(srgb_inverse(), kD50toD65), P);
  for (int i = 0; i < 9; i++) B[i] = float(Bm.m[i]);
  table_out = new_table();
  for (int c = 0; c < 3; c++) tables_in[c] = new_table();
  for (int i = 0; i < 8192; i++) {
    const double v = i / 8191.0;
    for (int c = 0; c < 3; c++) tables_in[c][i] = qtable(icc_curve(icc, c, v) * 8191.0);
    table_out[i] = qtable((srgb_encode(v) - 0.5) * 8191.0);
  }
  no_curves = false;
  single_table = false;
  return true;
}

// Scales offsets by 8192, the sample units for 1.0, and matrix entries by 4096. An offset of
// -0.125 becomes -1024 and a factor of 2 becomes 8192. It must run after the last change to A, B
// or offsets, since convert_three reads just these integers.
void jp2_colour_converter::finish_fixed() {
  for (int c = 0; c < 3; c++) fix_offsets[c] = int32_t(qround(double(offsets[c]) * 8192.0));
  for (int i = 0; i < 9; i++) {
    fix_A[i] = int32_t(qround(double(A[i]) * 4096.0));
    fix_B[i] = int32_t(qround(double(B[i]) * 4096.0));
  }
}

// Chooses tables and matrices for the colour space and returns false if it cannot be converted.
// Run it once on a fresh converter: the setup methods store new tables without freeing earlier
// ones. Spaces with three or more colours are treated as three channels.
bool jp2_colour_converter::init(const jp2_colour& colour) {
  num_channels = colour.get_num_colours() < 3 ? 1 : 3;
  const double video_y0 = 1.0 / 16, video_yr = 219.0 / 256, video_cr = 224.0 / 256;
  switch (colour.get_space()) {
    case JP2_bilevel1_SPACE:
    case JP2_bilevel2_SPACE: {
      const bool white_first = colour.get_space() == JP2_bilevel1_SPACE;
      table_grey = new_table();
      // A hard threshold at mid-scale: the first bilevel space maps the lower half to 4095 and the
      // upper half to -4096, the second does the reverse.
      for (int i = 0; i < 8192; i++)
        table_grey[i] = int16_t((i < 4096) == white_first ? 4095 : -4096);
      break;
    }
    case JP2_YCbCr1_SPACE:
    case JP2_YCbCr3_SPACE:
      set_ycc(video_y0, video_yr, 0, video_cr, 0, video_cr);
      set_primaries(colour.get_space() == JP2_YCbCr1_SPACE ? kSrgbPrimaries
                                                           : kSmpte145Primaries,
                    1 / 0.45, 0.099);
      break;
    case JP2_YCbCr2_SPACE:
      set_ycc(0, 1, 0, 1, 0, 1);
      // convert_three then runs the core's own transform in place of fix_A. The set_ycc call still
      // matters because it clears identity_matrix, which is_effective tests.
      use_core_transform = true;
      set_primaries(kSmpte145Primaries, 1 / 0.45, 0.099);
      break;
    case JP2_PhotoYCC_SPACE:
      set_ycc(0, 0.7133, 0.1094, 0.7711, 0.0352, 0.7428);
      set_primaries(kSrgbPrimaries, 1 / 0.45, 0.099);
      break;
    case JP2_CMY_SPACE:
      // Samples are centred, so the complement 1 - s is a plain change of sign: 1000 becomes
      // -1000.
      A[0] = A[4] = A[8] = -1.0f;
      identity_matrix = false;
      break;
    case JP2_CMYK_SPACE:
    case JP2_sRGB_SPACE:
    case JP2_sLUM_SPACE:
      break;
    case JP2_YCCK_SPACE:
    case JP2_sYCC_SPACE:
      set_ycc(0, 1, 0, 1, 0, 1);
      use_core_transform = true;
      break;
    case JP2_CIELab_SPACE:
      if (!set_lab(colour)) num_channels = 0;
      break;
    case JP2_esRGB_SPACE:
      // Stretches the middle of the extended range to the full one: s = 0.375 becomes black and s
      // = 0.875 becomes full scale. In sample units, -1024 gives (-1024 - 1024) * 2 = -4096.
      for (int c = 0; c < 3; c++) offsets[c] = -0.125f;
      A[0] = A[4] = A[8] = 2.0f;
      identity_matrix = false;
      break;
    case JP2_ROMMRGB_SPACE: {
      const double romm[6] = {0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001};
      // Called for its 1.8 power tables; the matrix it leaves assumes a D65 white. The matrix
      // below, with the D50 white and adaptation, replaces B and so has to come second.
      set_primaries(romm, 1.8, 0.0);
      const mat3 M =
          mul(mul(srgb_inverse(), kD50toD65), rgb_to_xyz(romm, 0.3457, 0.3585));
      for (int i = 0; i < 9; i++) B[i] = float(M.m[i]);
      break;
    }
    case JP2_YPbPr60_SPACE:
    case JP2_YPbPr50_SPACE: {
      set_ycc(video_y0, video_yr, 0, video_cr, 0, video_cr, 1.5756, 1.827,
              0.2253464993583345, 0.4767464993583345);
      const double p[6] = {0.67, 0.33, 0.21, 0.71, 0.15, 0.06};
      set_primaries(p, 1 / 0.45, 0.099);
      break;
    }
    case JP2_esYCC_SPACE:
      set_ycc(0, 1, 0, 1, 0, 1);
      // Doubles the two chroma columns and leaves luma alone. The core transform is not selected
      // here, because it would bypass these changed factors.
      A[1] *= 2;
      A[2] *= 2;
      A[4] *= 2;
      A[5] *= 2;
      A[7] *= 2;
      A[8] *= 2;
      break;
    case JP2_iccLUM_SPACE:
    case JP2_iccRGB_SPACE:
    case JP2_iccANY_SPACE:
      if (!set_icc(colour)) num_channels = 0;
      break;
    default:
      num_channels = 0;
      break;
  }
  // Single-channel conversion uses table_grey alone and needs no fixed-point matrix.
  if (num_channels == 3) finish_fixed();
  return num_channels != 0;
}

// False means that converting would leave the samples as they are, or that init failed.
bool jp2_colour_converter::is_effective() const {
  if (num_channels == 0) return false;
  return !identity_matrix || !no_curves || table_grey != nullptr;
}

// Works in place on centred samples. Without a table the line is left as it is and the result is
// still true; false means that the converter is not a single-channel one.
bool jp2_colour_converter::convert_grey(int16_t* line, int n) const {
  if (num_channels != 1) return false;
  if (table_grey == nullptr) return true;
  for (int k = 0; k < n; k++) line[k] = lookup(table_grey, int32_t(line[k]) + 4096);
  return true;
}

// Converts three lines in place: first the matrix A or the core transform, then either one merged
// table or the sequence of input tables, matrix B and output table. Returns false, with the lines
// untouched, unless three channels are set up.
bool jp2_colour_converter::convert_three(int16_t* l0, int16_t* l1, int16_t* l2,
                                         int n) const {
  if (num_channels != 3) return false;
  if (use_core_transform) {
    rvu_core::rvu_colour_transform_table[2](l0, l1, l2, n);
  } else if (!identity_matrix) {
    for (int k = 0; k < n; k++) {
      // All three inputs are copied before the first output is written, because the output lines
      // are the input lines.
      const int64_t x[3] = {int64_t(l0[k]) + fix_offsets[0], int64_t(l1[k]) + fix_offsets[1],
                            int64_t(l2[k]) + fix_offsets[2]};
      int16_t* outs[3] = {l0, l1, l2};
      int64_t r[3];
      // Adding 2048, half of 4096, before the shift rounds to nearest. For a factor of -1 and a
      // sample of 1000, (-4096000 + 2048) >> 12 is -1000.
      for (int row = 0; row < 3; row++)
        r[row] = (fix_A[3 * row] * x[0] + fix_A[3 * row + 1] * x[1] +
                  fix_A[3 * row + 2] * x[2] + 2048) >> 12;
      for (int row = 0; row < 3; row++)
        outs[row][k] = int16_t(r[row] < -32768 ? -32768 : (r[row] > 32767 ? 32767 : r[row]));
    }
  }
  if (no_curves) return true;
  if (single_table) {
    const int16_t* t = tables_in[0];
    for (int k = 0; k < n; k++) {
      l0[k] = lookup(t, int32_t(l0[k]) + 4096);
      l1[k] = lookup(t, int32_t(l1[k]) + 4096);
      l2[k] = lookup(t, int32_t(l2[k]) + 4096);
    }
    return true;
  }
  const int16_t* t0 = tables_in[0];
  // Just the ICC setup fills three separate input tables; elsewhere the channels share the first.
  const int16_t* t1 = tables_in[1] ? tables_in[1] : t0;
  const int16_t* t2 = tables_in[2] ? tables_in[2] : t0;
  for (int k = 0; k < n; k++) {
    const int64_t x0 = lookup_linear(t0, int32_t(l0[k]) + 4096);
    const int64_t x1 = lookup_linear(t1, int32_t(l1[k]) + 4096);
    const int64_t x2 = lookup_linear(t2, int32_t(l2[k]) + 4096);
    int16_t* outs[3] = {l0, l1, l2};
    int64_t u[3];
    for (int row = 0; row < 3; row++)
      u[row] = (fix_B[3 * row] * x0 + fix_B[3 * row + 1] * x1 + fix_B[3 * row + 2] * x2 +
                2048) >> 12;
    for (int row = 0; row < 3; row++) {
      // Limits the sum so that it fits the 32-bit argument. The result is unaffected, since lookup
      // already treats indices beyond 8191 in either direction as 8191.
      const int64_t v = u[row] < -(1 << 20) ? -(1 << 20) : (u[row] > (1 << 20) ? (1 << 20) : u[row]);
      outs[row][k] = lookup(table_out, int32_t(v));
    }
  }
  return true;
}

// The fourth line is neither read nor changed; the first three get the three-channel conversion.
bool jp2_colour_converter::convert_four(int16_t* l0, int16_t* l1, int16_t* l2, int16_t*,
                                        int n) const {
  return convert_three(l0, l1, l2, n);
}

// ---------------------------------------------------------------- mapping

rvu_channel_mapping::rvu_channel_mapping() { clear(); }

// clear() has to come first, as it reaches the lookup tables through the palette array deleted
// below.
rvu_channel_mapping::~rvu_channel_mapping() {
  clear();
  delete[] source_components;
  delete[] default_rendering_precision;
  delete[] default_rendering_signed;
  delete[] palette;
  delete[] lut_source_precision;
}

// Frees the lookup tables and the converter but keeps the per-channel arrays and capacity for
// reuse. Pointers are reset to null, so repeated calls do no harm.
void rvu_channel_mapping::clear() {
  for (int c = 0; c < capacity; c++) {
    delete[] palette[c];
    palette[c] = nullptr;
  }
  num_channels = num_colour_channels = 0;
  palette_bits = 0;
  delete colour_converter;
  colour_converter = nullptr;
}

// Sets the channel count, keeping existing entries below n and giving new ones defaults: no source
// component, 8 bits, unsigned, no table. Negative counts are taken as 0.
void rvu_channel_mapping::resize_channels(int n) {
  if (n < 0) n = 0;
  if (n > capacity) {
    // All five arrays are had before any replaces the old one.
    std::unique_ptr<int[]> src_hold(new int[size_t(n)]), prec_hold(new int[size_t(n)]);
    std::unique_ptr<bool[]> sgn_hold(new bool[size_t(n)]);
    std::unique_ptr<int16_t*[]> lut_hold(new int16_t*[size_t(n)]);
    std::unique_ptr<int[]> lsp_hold(new int[size_t(n)]);
    int* src = src_hold.release();
    int* prec = prec_hold.release();
    bool* sgn = sgn_hold.release();
    int16_t** lut = lut_hold.release();
    int* lsp = lsp_hold.release();
    for (int c = 0; c < n; c++) {
      const bool old = c < capacity;
      src[c] = old ? source_components[c] : -1;
      prec[c] = old ? default_rendering_precision[c] : 8;
      sgn[c] = old ? default_rendering_signed[c] : false;
      // The tables themselves pass to the new array, so below just the old pointer array is
      // deleted, not what it points to.
      lut[c] = old ? palette[c] : nullptr;
      lsp[c] = old ? lut_source_precision[c] : 0;
    }
    delete[] source_components;
    delete[] default_rendering_precision;
    delete[] default_rendering_signed;
    delete[] palette;
    delete[] lut_source_precision;
    source_components = src;
    default_rendering_precision = prec;
    default_rendering_signed = sgn;
    palette = lut;
    lut_source_precision = lsp;
    capacity = n;
  }
  // When shrinking, capacity stays the same and the entries beyond n go back to defaults, their
  // tables freed.
  for (int c = n; c < capacity; c++) {
    delete[] palette[c];
    palette[c] = nullptr;
    source_components[c] = -1;
    default_rendering_precision[c] = 8;
    default_rendering_signed[c] = false;
    lut_source_precision[c] = 0;
  }
  num_channels = n;
}

// Maps components straight to channels with no palette and no colour converter. Three or more
// components give three channels, fewer give one.
bool rvu_channel_mapping::configure_for_codestream(rvu_core::rvu_codestream cs) {
  clear();
  const int comps = cs.get_component_count();
  resize_channels(comps >= 3 ? 3 : 1);
  for (int c = 0; c < num_channels; c++) {
    source_components[c] = c;
    default_rendering_precision[c] = cs.get_precision(c);
    default_rendering_signed[c] = cs.is_signed_component(c);
  }
  if (num_channels == 3) {
    rvu_core::rvu_coords s0, s1, s2;
    cs.get_sampling(0, s0);
    cs.get_sampling(1, s1);
    cs.get_sampling(2, s2);
    // Three lines can be combined sample by sample only if their sampling matches; otherwise
    // component 0 alone is used.
    if (s1 != s0 || s2 != s0) num_channels = 1;
  }
  num_colour_channels = num_channels;
  return true;
}

// Replaces the converter. After a failed init the pointer is null, so a half-built converter is
// not kept.
bool rvu_channel_mapping::prepare(const jp2_colour& colour) {
  delete colour_converter;
  colour_converter = new jp2_colour_converter;
  if (!colour_converter->init(colour)) {
    delete colour_converter;
    colour_converter = nullptr;
  }
  return colour_converter != nullptr;
}

// Sets up every colour channel from JP2 header data, either directly from a component or through a
// palette table. It returns false if the colour cannot be converted or a channel belongs to
// another codestream.
bool rvu_channel_mapping::configure(jp2_colour colour, jp2_channels channels,
                                    int codestream_idx, jp2_palette pal,
                                    jp2_dimensions dims) {
  clear();
  // Must follow clear(), which would delete the new converter.
  if (!prepare(colour)) return false;
  resize_channels(channels.get_colour_count());
  num_colour_channels = num_channels;
  if (num_channels < 1) {
    rvu_error e(rvu_core::RVU_RD_ERROR);
    e << "JP2 object supplied to `rvu_channel_mapping::configure' has no colour "
         "channels!";
  }
  for (int c = 0; c < num_channels; c++) {
    int comp = -1, lut = -1, cs = -1;
    channels.colour_source(c, comp, lut, cs);
    if (cs != codestream_idx) {
      clear();
      return false;
    }
    source_components[c] = comp;
    if (lut < 0) {
      lut_source_precision[c] = 0;
      default_rendering_precision[c] = dims.get_precision(comp);
      default_rendering_signed[c] = dims.is_signed(comp);
      continue;
    }
    const int entries = pal.get_entry_count();
    // Finds the smallest b of at least 1 with 2^b >= entries: 200 entries give 8 bits, 5 give 3,
    // and one still gives 1.
    int b = 1;
    while ((1 << b) < entries) b++;
    palette_bits = b;
    int16_t* table = new int16_t[size_t(1) << b]();
    // Stored before the table is filled, so that clear() can free it if reading the palette raises
    // an error.
    palette[c] = table;
    if (entries > 0) {
      pal.get_lut_values(lut, table);
      // Repeats the last entry up to the power of two, so every index of palette_bits bits has a
      // value; with 200 entries, 200 to 255 copy entry 199.
      for (int e = entries; e < (1 << b); e++) table[e] = table[entries - 1];
    }
    lut_source_precision[c] = pal.get_lut_precision(lut);
    default_rendering_precision[c] = pal.get_lut_precision(lut);
    default_rendering_signed[c] = pal.is_lut_signed(lut);
  }
  return true;
}

// Takes the header's descriptions for codestream 0. Call it once read_header has returned true,
// since the getters have no header data to offer before that.
bool rvu_channel_mapping::configure_for_jp2_source(const jp2_source& src) {
  if (!configure(src.get_colour(), src.get_channels(), 0, src.get_palette(),
                 src.get_dimensions())) {
    rvu_error e(rvu_core::RVU_RD_ERROR);
    e << "Cannot perform colour conversion from the colour description embedded in a "
         "JP2 (or JP2-compatible) data source, to the sRGB colour space.  This should "
         "not happen with truly JP2-compatible descriptions.";
  }
  return true;
}

}  // namespace rvu_supp
