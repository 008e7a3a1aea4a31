/* The float inverse DCT of libjpeg-turbo's x86-64 SSE2 code, in portable C.
 * PLACEHOLDER until the routine's own change lands; the interface is final. */
#ifndef TALVIREX_SSE2_FLOAT_IDCT_H
#define TALVIREX_SSE2_FLOAT_IDCT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Dequantizes and inverse-transforms one 8x8 block: the arguments of
 * libjpeg-turbo's jsimd_idct_float_sse2 (the component's float multiplier
 * table, the coefficients, the output rows and the first output column). */
void talvirex_sse2_float_idct(const float *dct_table, const short *coef_block,
                              unsigned char **output_buf, unsigned int output_col);

#ifdef __cplusplus
}
#endif

#endif
