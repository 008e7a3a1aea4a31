/* float_idct_blocks IN.jpg OUT.blocks: every coefficient block of a JPEG with
 * its component's float multipliers, for bench/float_idct.sh.
 * OUT holds, per component: 64 float multipliers (as libjpeg-turbo's
 * jddctmgr.c builds them for the float IDCT), a 32-bit block count, then
 * that many blocks of 64 16-bit coefficients; all in this machine's order. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

static void build_multipliers(const UINT16 *quantval, float *table)
{
  static const double scale[8] = {1.0, 1.387039845, 1.306562965, 1.175875602,
                                  1.0, 0.785694958, 0.541196100, 0.275899379};
  for (int row = 0; row < 8; row++)
    for (int col = 0; col < 8; col++)
      table[row * 8 + col] = (float)((double)quantval[row * 8 + col] * scale[row] * scale[col]);
}

int main(int argc, char **argv)
{
  if (argc != 3) {
    fprintf(stderr, "usage: float_idct_blocks IN.jpg OUT.blocks\n");
    return 2;
  }
  FILE *in = fopen(argv[1], "rb");
  FILE *out = fopen(argv[2], "wb");
  if (!in || !out) {
    perror("float_idct_blocks");
    return 1;
  }
  struct jpeg_decompress_struct cinfo;
  struct jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors); /* exits on a bad file: fine for a benchmark */
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, in);
  jpeg_read_header(&cinfo, TRUE);
  jvirt_barray_ptr *arrays = jpeg_read_coefficients(&cinfo);
  for (int ci = 0; ci < cinfo.num_components; ci++) {
    jpeg_component_info *component = &cinfo.comp_info[ci];
    if (!component->quant_table)
      continue;
    float table[64];
    build_multipliers(component->quant_table->quantval, table);
    const uint32_t count = component->height_in_blocks * component->width_in_blocks;
    fwrite(table, sizeof table, 1, out);
    fwrite(&count, sizeof count, 1, out);
    for (JDIMENSION row = 0; row < component->height_in_blocks; row++) {
      JBLOCKARRAY blocks = (*cinfo.mem->access_virt_barray)((j_common_ptr)&cinfo, arrays[ci], row, 1, FALSE);
      fwrite(blocks[0], sizeof(JBLOCK), component->width_in_blocks, out);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  fclose(in);
  return fclose(out) == 0 ? 0 : 1;
}
