#include "signing/pkg/signature/ed25519_group.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace varnel::signature::internal {
namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;
constexpr u64 kMask = (u64{1} << 51) - 1;

// The field operations are small and called thousands of times per
// verification; a call (with 128-bit arguments on the stack) costs more
// than the work.
#define VARNEL_FE_INLINE [[gnu::always_inline]] inline

// A field element mod p = 2^255 - 19 in five 51-bit limbs. Products and
// differences come out loosely reduced (limbs below 2^52); a sum of two
// such values (below 2^53) is used as it is.
struct Fe {
  u64 v[5];
};

constexpr Fe kZero = {{0, 0, 0, 0, 0}};
constexpr Fe kOne = {{1, 0, 0, 0, 0}};

u64 Load64(const unsigned char* p) {
  u64 r;
  std::memcpy(&r, p, 8);  // little-endian host
  return r;
}

Fe FromBytes(const unsigned char* s) {  // the top bit is ignored
  return {{Load64(s) & kMask, (Load64(s + 6) >> 3) & kMask, (Load64(s + 12) >> 6) & kMask,
           (Load64(s + 19) >> 1) & kMask, (Load64(s + 24) >> 12) & kMask}};
}

VARNEL_FE_INLINE void Carry(Fe& h) {
  u64 c;
  c = h.v[0] >> 51, h.v[0] &= kMask, h.v[1] += c;
  c = h.v[1] >> 51, h.v[1] &= kMask, h.v[2] += c;
  c = h.v[2] >> 51, h.v[2] &= kMask, h.v[3] += c;
  c = h.v[3] >> 51, h.v[3] &= kMask, h.v[4] += c;
  c = h.v[4] >> 51, h.v[4] &= kMask, h.v[0] += 19 * c;
}

// The canonical value (below p) as 32 little-endian bytes.
std::array<unsigned char, 32> ToBytes(Fe h) {
  Carry(h);
  Carry(h);
  Carry(h);  // every limb below 2^51 now: h < 2^255
  if (h.v[4] == kMask && h.v[3] == kMask && h.v[2] == kMask && h.v[1] == kMask &&
      h.v[0] >= kMask - 18) {
    h.v[0] -= kMask - 18;  // subtract p
    h.v[1] = h.v[2] = h.v[3] = h.v[4] = 0;
  }
  std::array<unsigned char, 32> out{};
  u128 acc = 0;
  int bits = 0, pos = 0;
  for (u64 limb : h.v) {
    acc |= static_cast<u128>(limb) << bits;
    bits += 51;
    while (bits >= 8 && pos < 32) {
      out[pos++] = static_cast<unsigned char>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
  if (pos < 32) out[pos] = static_cast<unsigned char>(acc);
  return out;
}

// No carry: every sum here is of two values below 2^53, and products of
// limbs below 2^55 still fit the 128-bit accumulators of Mul and Sq.
VARNEL_FE_INLINE Fe Add(const Fe& f, const Fe& g) {
  Fe h;
  for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
  return h;
}

// f - g + 4p, so that no limb underflows for loosely reduced inputs.
VARNEL_FE_INLINE Fe Sub(const Fe& f, const Fe& g) {
  constexpr u64 k4p0 = 4 * (kMask - 18), k4pi = 4 * kMask;
  Fe h;
  h.v[0] = f.v[0] + k4p0 - g.v[0];
  for (int i = 1; i < 5; ++i) h.v[i] = f.v[i] + k4pi - g.v[i];
  Carry(h);
  return h;
}

Fe Neg(const Fe& f) { return Sub(kZero, f); }

VARNEL_FE_INLINE Fe Reduce(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  Fe h;
  r1 += static_cast<u64>(r0 >> 51);
  h.v[0] = static_cast<u64>(r0) & kMask;
  r2 += static_cast<u64>(r1 >> 51);
  h.v[1] = static_cast<u64>(r1) & kMask;
  r3 += static_cast<u64>(r2 >> 51);
  h.v[2] = static_cast<u64>(r2) & kMask;
  r4 += static_cast<u64>(r3 >> 51);
  h.v[3] = static_cast<u64>(r3) & kMask;
  u64 c = static_cast<u64>(r4 >> 51);
  h.v[4] = static_cast<u64>(r4) & kMask;
  h.v[0] += 19 * c;
  h.v[1] += h.v[0] >> 51;
  h.v[0] &= kMask;
  return h;
}

VARNEL_FE_INLINE Fe Mul(const Fe& f, const Fe& g) {
  const u64 f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const u64 g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  const u64 g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  auto m = [](u64 a, u64 b) { return static_cast<u128>(a) * b; };
  return Reduce(m(f0, g0) + m(f1, g4_19) + m(f2, g3_19) + m(f3, g2_19) + m(f4, g1_19),
                m(f0, g1) + m(f1, g0) + m(f2, g4_19) + m(f3, g3_19) + m(f4, g2_19),
                m(f0, g2) + m(f1, g1) + m(f2, g0) + m(f3, g4_19) + m(f4, g3_19),
                m(f0, g3) + m(f1, g2) + m(f2, g1) + m(f3, g0) + m(f4, g4_19),
                m(f0, g4) + m(f1, g3) + m(f2, g2) + m(f3, g1) + m(f4, g0));
}

VARNEL_FE_INLINE Fe Sq(const Fe& f) {
  const u64 f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const u64 f0_2 = 2 * f0, f1_2 = 2 * f1, f3_19 = 19 * f3, f4_19 = 19 * f4;
  auto m = [](u64 a, u64 b) { return static_cast<u128>(a) * b; };
  return Reduce(m(f0, f0) + m(f1_2, f4_19) + m(2 * f2, f3_19),
                m(f0_2, f1) + m(2 * f2, f4_19) + m(f3, f3_19),
                m(f0_2, f2) + m(f1, f1) + m(2 * f3, f4_19),
                m(f0_2, f3) + m(f1_2, f2) + m(f4, f4_19),
                m(f0_2, f4) + m(f1_2, f3) + m(f2, f2));
}

Fe SqN(Fe f, int n) {
  while (n-- > 0) f = Sq(f);
  return f;
}

// z^(2^250 - 1), and z^11 on the side: the common part of the inversion
// and square-root exponents.
Fe Pow2_250(const Fe& z, Fe* z11) {
  Fe z2 = Sq(z);
  Fe z9 = Mul(SqN(z2, 2), z);
  *z11 = Mul(z9, z2);
  Fe z5 = Mul(Sq(*z11), z9);  // 2^5 - 1
  Fe z10 = Mul(SqN(z5, 5), z5);
  Fe z20 = Mul(SqN(z10, 10), z10);
  Fe z40 = Mul(SqN(z20, 20), z20);
  Fe z50 = Mul(SqN(z40, 10), z10);
  Fe z100 = Mul(SqN(z50, 50), z50);
  Fe z200 = Mul(SqN(z100, 100), z100);
  return Mul(SqN(z200, 50), z50);
}

Fe Invert(const Fe& z) {  // z^(p-2)
  Fe z11;
  Fe t = Pow2_250(z, &z11);
  return Mul(SqN(t, 5), z11);
}

Fe Pow22523(const Fe& z) {  // z^((p-5)/8) = z^(2^252 - 3)
  Fe z11;
  Fe t = Pow2_250(z, &z11);
  return Mul(SqN(t, 2), z);
}

bool Equal(const Fe& f, const Fe& g) { return ToBytes(f) == ToBytes(g); }

bool IsNegative(const Fe& f) { return ToBytes(f)[0] & 1; }

// Startup-only exponentiation by a little-endian exponent.
Fe PowBytes(const Fe& base, const std::array<unsigned char, 32>& e) {
  Fe r = kOne;
  for (int i = 255; i >= 0; --i) {
    r = Sq(r);
    if ((e[i / 8] >> (i % 8)) & 1) r = Mul(r, base);
  }
  return r;
}

Fe Small(u64 x) { return {{x, 0, 0, 0, 0}}; }

// Extended coordinates: x = X/Z, y = Y/Z, xy = T/Z.
struct P3 {
  Fe X, Y, Z, T;
};
// Projective (no T).
struct P2 {
  Fe X, Y, Z;
};
// The four products a doubling or an addition ends with.
struct P1P1 {
  Fe E, F, G, H;
};
// An addend prepared for mixed addition: (Y+X, Y-X, Z, 2dT).
struct Cached {
  Fe YplusX, YminusX, Z, T2d;
};

struct FieldConstants {
  Fe d, d2, sqrtm1;
};

const FieldConstants& F() {
  static const FieldConstants k = [] {
    FieldConstants c;
    c.d = Mul(Neg(Small(121665)), Invert(Small(121666)));
    c.d2 = Add(c.d, c.d);
    // sqrt(-1) = 2^((p-1)/4), (p-1)/4 = 2^253 - 5.
    std::array<unsigned char, 32> e;
    e.fill(0xff);
    e[0] = 0xfb;
    e[31] = 0x1f;
    c.sqrtm1 = PowBytes(Small(2), e);
    return c;
  }();
  return k;
}

// A square root of `a`, if there is one.
bool Sqrt(const Fe& a, Fe& out) {
  Fe x = Mul(a, Pow22523(a));  // a^((p+3)/8)
  Fe x2 = Sq(x);
  if (!Equal(x2, a)) {
    if (!Equal(x2, Neg(a))) return false;
    x = Mul(x, F().sqrtm1);
  }
  out = x;
  return true;
}

P3 ToP3(const P1P1& p) {
  return {Mul(p.E, p.F), Mul(p.G, p.H), Mul(p.F, p.G), Mul(p.E, p.H)};
}
P2 ToP2(const P1P1& p) { return {Mul(p.E, p.F), Mul(p.G, p.H), Mul(p.F, p.G)}; }

Cached ToCached(const P3& p) {
  return {Add(p.Y, p.X), Sub(p.Y, p.X), p.Z, Mul(p.T, F().d2)};
}

P1P1 Dbl(const P2& p) {
  Fe a = Sq(p.X), b = Sq(p.Y), c = Sq(p.Z);
  c = Add(c, c);
  Fe h = Add(a, b);
  Fe e = Sub(h, Sq(Add(p.X, p.Y)));
  Fe g = Sub(a, b);
  Fe f = Add(c, g);
  return {e, f, g, h};
}

P1P1 AddCached(const P3& p, const Cached& q, bool subtract) {
  Fe a = Mul(Sub(p.Y, p.X), subtract ? q.YplusX : q.YminusX);
  Fe b = Mul(Add(p.Y, p.X), subtract ? q.YminusX : q.YplusX);
  Fe c = Mul(p.T, q.T2d);
  Fe zz = Mul(p.Z, q.Z);
  Fe d = Add(zz, zz);
  Fe e = Sub(b, a), h = Add(b, a);
  Fe f = subtract ? Add(d, c) : Sub(d, c);
  Fe g = subtract ? Sub(d, c) : Add(d, c);
  return {e, f, g, h};
}

P3 AddP3(const P3& p, const P3& q) { return ToP3(AddCached(p, ToCached(q), false)); }

P3 DblP3(const P3& p) { return ToP3(Dbl({p.X, p.Y, p.Z})); }

// Decodes an encoding (y mod p, sign of x). False when no x exists.
bool Decode(const unsigned char* s, P3& out) {
  Fe y = FromBytes(s);
  Fe y2 = Sq(y);
  Fe u = Sub(y2, kOne);
  Fe v = Add(Mul(y2, F().d), kOne);
  Fe v3 = Mul(Sq(v), v);
  Fe x = Mul(Mul(Pow22523(Mul(Sq(v3), Mul(v, u))), v3), u);  // u v^3 (u v^7)^((p-5)/8)
  Fe vx2 = Mul(v, Sq(x));
  if (!Equal(vx2, u)) {
    if (!Equal(vx2, Neg(u))) return false;
    x = Mul(x, F().sqrtm1);
  }
  if (IsNegative(x) != ((s[31] >> 7) != 0)) x = Neg(x);
  out = {x, y, kOne, Mul(x, y)};
  return true;
}

std::array<unsigned char, 32> Encode(const P2& p) {
  Fe zi = Invert(p.Z);
  auto out = ToBytes(Mul(p.Y, zi));
  out[31] |= static_cast<unsigned char>(IsNegative(Mul(p.X, zi)) << 7);
  return out;
}

// Signed odd digits in [-15, 15], at most one nonzero in any 5 positions.
void Slide(signed char r[256], const unsigned char* a) {
  for (int i = 0; i < 256; ++i) r[i] = static_cast<signed char>(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (r[i] == 0) continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b) {
      if (r[i + b] == 0) continue;
      if (r[i] + (r[i + b] << b) <= 15) {
        r[i] = static_cast<signed char>(r[i] + (r[i + b] << b));
        r[i + b] = 0;
      } else if (r[i] - (r[i + b] << b) >= -15) {
        r[i] = static_cast<signed char>(r[i] - (r[i + b] << b));
        for (int k = i + b; k < 256; ++k) {
          if (r[k] == 0) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

void OddMultiples(const P3& p, Cached out[8]) {
  P3 p2 = DblP3(p);
  P3 cur = p;
  out[0] = ToCached(cur);
  for (int i = 1; i < 8; ++i) {
    cur = AddP3(cur, p2);
    out[i] = ToCached(cur);
  }
}

// [a]A + [b]B, variable time.
P2 DoubleScalarMult(const unsigned char* a, const P3& A, const unsigned char* b,
                    const Cached bi[8]) {
  signed char aslide[256], bslide[256];
  Slide(aslide, a);
  Slide(bslide, b);
  Cached ai[8];
  OddMultiples(A, ai);
  P2 r = {kZero, kOne, kOne};
  int i = 255;
  while (i >= 0 && aslide[i] == 0 && bslide[i] == 0) --i;
  for (; i >= 0; --i) {
    P1P1 t = Dbl(r);
    if (aslide[i] != 0) {
      t = AddCached(ToP3(t), ai[(aslide[i] > 0 ? aslide[i] : -aslide[i]) / 2], aslide[i] < 0);
    }
    if (bslide[i] != 0) {
      t = AddCached(ToP3(t), bi[(bslide[i] > 0 ? bslide[i] : -bslide[i]) / 2], bslide[i] < 0);
    }
    r = ToP2(t);
  }
  return r;
}

struct GroupConstants {
  Cached base_odd[8];                                          // B, 3B, ..., 15B
  std::array<std::array<unsigned char, 32>, 5> small_order_y;  // canonical y
};

const GroupConstants& G() {
  static const GroupConstants k = [] {
    GroupConstants c{};
    // B: y = 4/5, x even.
    unsigned char b[32];
    std::memset(b, 0x66, sizeof b);
    b[0] = 0x58;
    P3 base;
    Decode(b, base);
    OddMultiples(base, c.base_odd);
    // The points of small order have y = 1 (order 1), -1 (2), 0 (4) or one
    // of the two y of order 8, where x^2 = -y^2, so y^2 = (-1 ± sqrt(1 + d)) / d.
    c.small_order_y[0] = ToBytes(kOne);
    c.small_order_y[1] = ToBytes(Neg(kOne));
    c.small_order_y[2] = ToBytes(kZero);
    Fe root, y8;
    Fe one_plus_d = Add(kOne, F().d);
    Sqrt(one_plus_d, root);
    Fe d_inv = Invert(F().d);
    if (!Sqrt(Mul(Sub(root, kOne), d_inv), y8)) Sqrt(Mul(Neg(Add(root, kOne)), d_inv), y8);
    c.small_order_y[3] = ToBytes(y8);
    c.small_order_y[4] = ToBytes(Neg(y8));
    return c;
  }();
  return k;
}

std::array<unsigned char, 32> CanonicalY(const unsigned char* enc) { return ToBytes(FromBytes(enc)); }

}  // namespace

bool Ed25519HasSmallOrder(const unsigned char* enc) {
  auto y = CanonicalY(enc);
  for (const auto& small : G().small_order_y) {
    if (y == small) return true;
  }
  return false;
}

namespace {

bool DecodeKey(const unsigned char* a_enc, P3& a) {
  auto a_y = CanonicalY(a_enc);
  unsigned char a_raw[32];
  std::memcpy(a_raw, a_enc, 32);
  a_raw[31] &= 0x7f;
  return std::memcmp(a_y.data(), a_raw, 32) == 0 &&  // y < p
         !Ed25519HasSmallOrder(a_enc) && Decode(a_enc, a);
}

}  // namespace

bool Ed25519PublicKeyUsable(const unsigned char* a_enc) {
  P3 a;
  return DecodeKey(a_enc, a);
}

Ed25519Check Ed25519VerifyEquation(const unsigned char* r_enc, const unsigned char* s,
                                   const unsigned char* a_enc, const unsigned char* k) {
  P3 a;
  if (!DecodeKey(a_enc, a)) return Ed25519Check::kBadKey;
  if (Ed25519HasSmallOrder(r_enc)) return Ed25519Check::kBadSignature;
  P3 minus_a = {Neg(a.X), a.Y, a.Z, Neg(a.T)};
  auto r_check = Encode(DoubleScalarMult(k, minus_a, s, G().base_odd));
  return std::memcmp(r_check.data(), r_enc, 32) == 0 ? Ed25519Check::kOk
                                                      : Ed25519Check::kBadSignature;
}

#undef VARNEL_FE_INLINE

}  // namespace varnel::signature::internal
