/* libjpeg-turbo's float IDCT entry point, for the libjpeg-turbo that
 * scripts/build-libjpeg.sh builds: it takes the place of the library's
 * jidctflt.c, whose C routine rounds differently from the x86-64 SSE2 one,
 * and hands each block to the portable reproduction of the SSE2 routine.
 * The library calls it wherever it would have run its C float IDCT (no SIMD
 * float IDCT on the CPU, or SIMD left out of the build). */
#define JPEG_INTERNALS
#include "jinclude.h"
#include "jpeglib.h"
#include "jdct.h"

#include "decode/sse2_float_idct.h"

#if DCTSIZE != 8 || BITS_IN_JSAMPLE != 8
#error "the float IDCT routine handles 8x8 blocks of 8-bit samples"
#endif
/* The routine reads the multiplier table as floats. */
typedef char talvirex_float_table_is_float[sizeof(FLOAT_MULT_TYPE) == sizeof(float) ? 1 : -1];

#ifdef DCT_FLOAT_SUPPORTED

GLOBAL(void)
jpeg_idct_float(j_decompress_ptr cinfo, jpeg_component_info *compptr,
                JCOEFPTR coef_block, JSAMPARRAY output_buf,
                JDIMENSION output_col)
{
  (void)cinfo;
  talvirex_sse2_float_idct((const float *)compptr->dct_table, coef_block,
                           output_buf, output_col);
}

#endif
