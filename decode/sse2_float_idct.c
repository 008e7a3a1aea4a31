/* Portable copy of libjpeg-turbo 2.1.5's x86-64 SSE2 float inverse DCT
 * (simd/x86_64/jidctflt-sse2.asm).
 *
 * Why it exists: the tool's bytes must be the same on every CPU. On x86-64
 * libjpeg-turbo runs the SSE2 routine; everywhere else (ARM64, SIMD switched
 * off) it runs its C routine, which truncates after adding 128.5 instead of
 * rounding to nearest, and which compilers contract into fused multiply-adds.
 * This routine performs the SSE2 routine's single-precision operations in the
 * same order, lane by lane, so it gives its bytes bit for bit:
 *  - the first pass skips the transform for a group of four columns whose AC
 *    coefficients are all zero (the SSE2 test is per four columns, not per
 *    column);
 *  - every product and sum is rounded to single precision on its own: no
 *    fused multiply-add, no excess precision, no reassociation;
 *  - a result becomes a sample by adding 1.5 * 2^26, whose unit in the last
 *    place is 8, so the sum holds round-half-even(x / 8) in its low mantissa
 *    bits; the low 16 bits are taken as a signed word (wrapping, as the SSE2
 *    code does), saturated to a signed byte and moved to 0..255 by +128.
 */
#include "decode/sse2_float_idct.h"

#include <float.h>
#include <stdint.h>
#include <string.h>

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "float operations must round to single precision at every step"
#endif
#if defined(__FAST_MATH__)
#error "fast-math reorders the float operations this routine must keep in order"
#endif

/* Keep a*b+c as two rounded operations whatever -ffp-contract the file is
 * compiled with. GCC ignores the standard FP_CONTRACT pragma but obeys its own
 * (which also lets -O2 put the four lanes in vector registers, as -O3 does);
 * clang obeys its pragma except under -ffp-contract=fast, so there every
 * product also passes through an empty asm statement, which no addition can
 * be fused with. */
#if defined(__clang__)
#pragma clang fp contract(off)
static inline float rounded(float value)
{
  __asm__("" : "+r"(value));
  return value;
}
#else
#if defined(__GNUC__)
#pragma GCC optimize("fp-contract=off", "vect-cost-model=dynamic")
#endif
#define rounded(value) (value)
#endif

/* The SSE2 routine's constants, rounded to single precision as NASM does. */
static const float k1_414 = 1.414213562373095048801689f;
static const float k1_847 = 1.847759065022573512256366f;
static const float k1_082 = 1.082392200292393968799446f;
static const float kM2_613 = -2.613125929752753055713286f;
static const float kRoundMagic = 100663296.0f; /* 1.5 * 2^26 */

/* Eight-point transforms on four lanes at once, in the SSE2 routine's order
 * of operations; both passes use it, as the SSE2 code runs the same sequence
 * in each. in[k][lane] is input k of a lane. Written lane by lane so that
 * compilers can keep the four lanes in one vector register, as SSE2 does. */
static void idct_4x8(float in[restrict 8][4], float out[restrict 8][4])
{
  for (int lane = 0; lane < 4; lane++) {
    /* Even part */
    float tmp10 = in[0][lane] + in[4][lane];
    float tmp11 = in[0][lane] - in[4][lane];
    float tmp13 = in[2][lane] + in[6][lane];
    float tmp12 = rounded((in[2][lane] - in[6][lane]) * k1_414);
    tmp12 = tmp12 - tmp13;

    const float tmp0 = tmp10 + tmp13;
    const float tmp3 = tmp10 - tmp13;
    const float tmp1 = tmp11 + tmp12;
    const float tmp2 = tmp11 - tmp12;

    /* Odd part */
    const float z11 = in[1][lane] + in[7][lane];
    const float z13 = in[5][lane] + in[3][lane];
    const float z12 = in[1][lane] - in[7][lane];
    const float z10 = in[5][lane] - in[3][lane];

    const float tmp7 = z11 + z13;
    tmp11 = rounded((z11 - z13) * k1_414);

    const float z5 = rounded((z10 + z12) * k1_847);
    tmp12 = rounded(z10 * kM2_613);
    tmp12 = tmp12 + z5;
    tmp10 = rounded(z12 * k1_082);
    tmp10 = tmp10 - z5;

    /* Final output stage */
    const float tmp6 = tmp12 - tmp7;
    const float tmp5 = tmp11 - tmp6;
    const float tmp4 = tmp10 + tmp5;

    out[0][lane] = tmp0 + tmp7;
    out[7][lane] = tmp0 - tmp7;
    out[1][lane] = tmp1 + tmp6;
    out[6][lane] = tmp1 - tmp6;
    out[2][lane] = tmp2 + tmp5;
    out[5][lane] = tmp2 - tmp5;
    out[4][lane] = tmp3 + tmp4;
    out[3][lane] = tmp3 - tmp4;
  }
}

static unsigned char to_sample(float value)
{
  const float biased = value + kRoundMagic;
  uint32_t bits;
  memcpy(&bits, &biased, sizeof bits);
  int word = (int)((bits & 0xFFFFu) ^ 0x8000u) - 0x8000; /* low word, signed */
  word = word < -128 ? -128 : word;
  word = word > 127 ? 127 : word;
  return (unsigned char)(word + 128);
}

static int ac_all_zero(const short *coef_block, int first_col)
{
  int any = 0;
  for (int row = 1; row < 8; row++)
    for (int col = first_col; col < first_col + 4; col++)
      any |= coef_block[row * 8 + col];
  return any == 0;
}

void talvirex_sse2_float_idct(const float *dct_table, const short *coef_block,
                              unsigned char **output_buf, unsigned int output_col)
{
  float workspace[8][8]; /* [col][row]: transposed, as the SSE2 code stores it */
  float in[8][4], out[8][4];

  /* Pass 1: columns, four at a time as the SSE2 code tests and transforms
   * them. */
  for (int first_col = 0; first_col < 8; first_col += 4) {
    if (ac_all_zero(coef_block, first_col)) {
      for (int lane = 0; lane < 4; lane++) {
        const float dc = rounded((float)coef_block[first_col + lane] * dct_table[first_col + lane]);
        for (int row = 0; row < 8; row++)
          workspace[first_col + lane][row] = dc;
      }
      continue;
    }
    for (int row = 0; row < 8; row++)
      for (int lane = 0; lane < 4; lane++)
        in[row][lane] = rounded((float)coef_block[row * 8 + first_col + lane] *
                                dct_table[row * 8 + first_col + lane]);
    idct_4x8(in, out);
    for (int row = 0; row < 8; row++)
      for (int lane = 0; lane < 4; lane++)
        workspace[first_col + lane][row] = out[row][lane];
  }

  /* Pass 2: rows, four at a time, then rounding and packing into samples. */
  for (int first_row = 0; first_row < 8; first_row += 4) {
    for (int col = 0; col < 8; col++)
      for (int lane = 0; lane < 4; lane++)
        in[col][lane] = workspace[col][first_row + lane];
    idct_4x8(in, out);
    unsigned char samples[8][4];
    for (int col = 0; col < 8; col++)
      for (int lane = 0; lane < 4; lane++)
        samples[col][lane] = to_sample(out[col][lane]);
    for (int lane = 0; lane < 4; lane++) {
      unsigned char *row = output_buf[first_row + lane] + output_col;
      for (int col = 0; col < 8; col++)
        row[col] = samples[col][lane];
    }
  }
}
