/* PLACEHOLDER: a straight transcription of libjpeg-turbo 2.1.5's
 * simd/x86_64/jidctflt-sse2.asm, standing in until the routine's own change
 * (with its differential tests) replaces this file.
 *
 * Why it exists: libjpeg-turbo's C float IDCT rounds differently from its
 * SSE2 one, so wherever the SSE2 code cannot run (ARM64, SIMD off) the
 * library is built with this routine in its place and every CPU gives the
 * x86-64 bytes. It needs IEEE single precision with round to nearest and
 * no contraction of a*b+c into fused multiply-adds: build with
 * -ffp-contract=off. */
#include "sse2_float_idct.h"

#include <stdint.h>
#include <string.h>

/* The single-precision constants of the SSE2 code. */
#define F_1_414 1.414213562373095048801689f
#define F_1_847 1.847759065022573512256366f
#define F_1_082 1.082392200292393968799446f
#define F_M2_613 -2.613125929752753055713286f
/* 1.5 * 2^26: adding it leaves round(x / 8) in the low mantissa bits. */
#define F_RNDINT_MAGIC 100663296.0f

/* One 8-point pass, in the SSE2 code's order of operations. in[k] is the
 * k-th input, out[k] the k-th output. */
static void transform(const float in[8], float out[8])
{
  float tmp0, tmp1, tmp2, tmp3, tmp4, tmp5, tmp6, tmp7;
  float tmp10, tmp11, tmp12, tmp13, z5, z10, z11, z12, z13, t;

  tmp11 = in[0] - in[4];
  t = in[2] - in[6];
  tmp10 = in[0] + in[4];
  tmp13 = in[2] + in[6];
  t = t * F_1_414;
  tmp12 = t - tmp13;
  tmp3 = tmp10 - tmp13;
  tmp2 = tmp11 - tmp12;
  tmp0 = tmp10 + tmp13;
  tmp1 = tmp11 + tmp12;

  z11 = in[1] + in[7];
  z13 = in[5] + in[3];
  z12 = in[1] - in[7];
  z10 = in[5] - in[3];
  tmp7 = z11 + z13;
  tmp11 = (z11 - z13) * F_1_414;
  z5 = (z10 + z12) * F_1_847;
  tmp12 = z10 * F_M2_613;
  tmp10 = z12 * F_1_082;
  tmp12 = tmp12 + z5;
  tmp10 = tmp10 - z5;

  tmp6 = tmp12 - tmp7;
  out[0] = tmp0 + tmp7;
  out[1] = tmp1 + tmp6;
  out[7] = tmp0 - tmp7;
  out[6] = tmp1 - tmp6;
  tmp5 = tmp11 - tmp6;
  tmp4 = tmp10 + tmp5;
  out[2] = tmp2 + tmp5;
  out[4] = tmp3 + tmp4;
  out[5] = tmp2 - tmp5;
  out[3] = tmp3 - tmp4;
}

/* addps with the magic number, the low 16 bits of the result (pand/pslld),
 * packsswb's signed saturation, then paddb of the centre sample. */
static unsigned char to_sample(float value)
{
  float rounded = value + F_RNDINT_MAGIC;
  uint32_t bits;
  int16_t low;

  memcpy(&bits, &rounded, sizeof bits);
  low = (int16_t)(uint16_t)(bits & 0xFFFFu);
  if (low < -128) low = -128;
  if (low > 127) low = 127;
  return (unsigned char)(low + 128);
}

void talvirex_sse2_float_idct(const float *dct_table, const short *coef_block,
                              unsigned char **output_buf, unsigned int output_col)
{
  float workspace[8][8]; /* [row][column] after pass 1 */
  float in[8], out[8];
  int group, col, row, k;

  /* Pass 1: columns, four at a time; a group whose AC terms are all zero
   * just spreads each dequantized DC term down its column. */
  for (group = 0; group < 8; group += 4) {
    int ac_zero = 1;

    for (row = 1; row < 8 && ac_zero; row++)
      for (col = group; col < group + 4; col++)
        if (coef_block[row * 8 + col] != 0) ac_zero = 0;
    for (col = group; col < group + 4; col++) {
      if (ac_zero) {
        const float dc = (float)coef_block[col] * dct_table[col];

        for (row = 0; row < 8; row++) workspace[row][col] = dc;
        continue;
      }
      for (k = 0; k < 8; k++)
        in[k] = (float)coef_block[k * 8 + col] * dct_table[k * 8 + col];
      transform(in, out);
      for (row = 0; row < 8; row++) workspace[row][col] = out[row];
    }
  }

  /* Pass 2: rows, into samples. */
  for (row = 0; row < 8; row++) {
    unsigned char *samples = output_buf[row] + output_col;

    transform(workspace[row], out);
    for (k = 0; k < 8; k++) samples[k] = to_sample(out[k]);
  }
}
