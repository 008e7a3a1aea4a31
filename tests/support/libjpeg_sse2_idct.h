// libjpeg-turbo's own x86-64 SSE2 float IDCT (simd/x86_64/jidctflt-sse2.asm,
// target libjpeg_sse2_float_idct), with the portable routine's arguments.
#pragma once

extern "C" void jsimd_idct_float_sse2(void* dct_table, short* coef_block,
                                      unsigned char** output_buf, unsigned int output_col);

namespace talvirex::test {

// The SSE2 code reads the table with aligned loads and writes neither the
// table nor the block.
inline void LibjpegSse2FloatIdct(const float* dct_table, const short* coef_block,
                                 unsigned char** output_buf, unsigned int output_col) {
  jsimd_idct_float_sse2(const_cast<float*>(dct_table), const_cast<short*>(coef_block), output_buf,
                        output_col);
}

}  // namespace talvirex::test
