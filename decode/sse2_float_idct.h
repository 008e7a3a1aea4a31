/* The float inverse DCT whose bytes every build of the tool gives: those of
 * libjpeg-turbo 2.1.5's x86-64 SSE2 routine, computed in portable C. */
#ifndef TALVIREX_DECODE_SSE2_FLOAT_IDCT_H
#define TALVIREX_DECODE_SSE2_FLOAT_IDCT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Dequantizes one block and writes its 8x8 samples to
 * output_buf[row][output_col + col]. The arguments are those libjpeg-turbo
 * hands its SIMD float IDCT: dct_table is the component's float multiplier
 * table (quantval times the AA&N scale factors of its row and column, no 1/8),
 * coef_block 64 coefficients in natural order. */
void talvirex_sse2_float_idct(const float *dct_table, const short *coef_block,
                              unsigned char **output_buf, unsigned int output_col);

#ifdef __cplusplus
}
#endif

#endif
