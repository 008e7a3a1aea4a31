/* float_idct_bench BLOCKS [ROUNDS]: times the portable float IDCT (the x86-64
 * SSE2 bytes) against libjpeg-turbo's C jpeg_idct_float (jidctflt.c) on the
 * blocks float_idct_blocks wrote, and counts the blocks whose samples the two
 * give differently. Built and run by bench/float_idct.sh. */
#define _POSIX_C_SOURCE 199309L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "jpeglib.h"

#include "decode/sse2_float_idct.h"

/* jidctflt.c's entry point (jdct.h is the library's private header). */
void jpeg_idct_float(j_decompress_ptr cinfo, jpeg_component_info *compptr,
                     JCOEFPTR coef_block, JSAMPARRAY output_buf, JDIMENSION output_col);

/* One component as read from the file: its multipliers, then count blocks of 64 coefficients laid
   end to end, so block b starts at blocks + b * 64. */
struct component {
  float table[64] __attribute__((aligned(16)));
  uint32_t count;
  JCOEF *blocks;
};

/* Seconds as a double; only differences between two calls mean anything, and the monotonic clock
   keeps wall-clock changes out of them. */
static double now(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

/* The sample range table of jdmaster.c's prepare_range_limit_table. */
static JSAMPLE *range_limit_table(void)
{
  JSAMPLE *table = calloc(5 * 256 + 128, 1);
  if (!table)
    exit(1);
  /* Indices -256 to -1 stay valid and read 0 from calloc. The returned pointer is therefore not
     the one to pass to free; the table lives until exit. */
  table += 256;
  for (int i = 0; i < 256; i++)
    table[i] = (JSAMPLE)i;
  JSAMPLE *post = table + 128;
  for (int i = 128; i < 512; i++)
    post[i] = 255;
  /* Seen from post, indices 896 to 1023 hold 0 to 127, and 512 to 895 stay 0. A value wrapped to
     10 bits thus still maps right: -1 becomes 1023 and reads 127, while 200 reads 255. */
  memcpy(post + 1024 - 128, table, 128);
  return table;
}

int main(int argc, char **argv)
{
  if (argc < 2) {
    fprintf(stderr, "usage: float_idct_bench BLOCKS [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? atoi(argv[2]) : 20;
  FILE *in = fopen(argv[1], "rb");
  if (!in) {
    perror(argv[1]);
    return 1;
  }
  struct component components[4];
  int ncomp = 0;
  long total = 0;
  /* End of file where a table would start ends the loop normally; a failure after the table is an
     error. At most four components are read. */
  while (ncomp < 4 && fread(components[ncomp].table, sizeof components[ncomp].table, 1, in) == 1) {
    struct component *c = &components[ncomp++];
    if (fread(&c->count, sizeof c->count, 1, in) != 1 || !(c->blocks = malloc((size_t)c->count * 128)) ||
        fread(c->blocks, 128, c->count, in) != c->count) {
      fprintf(stderr, "%s: short file\n", argv[1]);
      return 1;
    }
    total += c->count;
  }
  fclose(in);

  struct jpeg_decompress_struct cinfo;
  /* No real decompressor is created: the C routine gets its range table through cinfo and its
     multipliers through info.dct_table. */
  memset(&cinfo, 0, sizeof cinfo);
  cinfo.sample_range_limit = range_limit_table();
  jpeg_component_info info;
  memset(&info, 0, sizeof info);

  /* Index 0 is the portable routine's output and 1 the C routine's, as in hash and best. */
  JSAMPLE rows[2][8][8];
  JSAMPROW pointers[2][8];
  for (int r = 0; r < 8; r++) {
    pointers[0][r] = rows[0][r];
    pointers[1][r] = rows[1][r];
  }

  /* FNV-1a over every sample, to compare builds on different CPUs. */
  uint64_t hash[2] = {14695981039346656037ull, 14695981039346656037ull};
  long differing_blocks = 0, differing_samples = 0;
  for (int ci = 0; ci < ncomp; ci++) {
    info.dct_table = components[ci].table;
    for (uint32_t b = 0; b < components[ci].count; b++) {
      JCOEF *block = components[ci].blocks + (size_t)b * 64;
      talvirex_sse2_float_idct(components[ci].table, block, pointers[0], 0);
      jpeg_idct_float(&cinfo, &info, block, pointers[1], 0);
      int differ = 0;
      /* A block with three unequal samples adds 1 to differing_blocks and 3 to differing_samples. */
      for (int i = 0; i < 64; i++) {
        differ += rows[0][i / 8][i % 8] != rows[1][i / 8][i % 8];
        for (int which = 0; which < 2; which++)
          hash[which] = (hash[which] ^ rows[which][i / 8][i % 8]) * 1099511628211ull;
      }
      differing_blocks += differ > 0;
      differing_samples += differ;
    }
  }

  /* Alternate the two routines round by round; keep each one's best round. */
  double best[2] = {1e30, 1e30};
  unsigned checksum = 0;
  for (int round = 0; round < rounds; round++)
    for (int which = 0; which < 2; which++) {
      /* The timed span covers every block of every component, so both routines do the same work
         per round. */
      const double start = now();
      for (int ci = 0; ci < ncomp; ci++) {
        info.dct_table = components[ci].table;
        for (uint32_t b = 0; b < components[ci].count; b++) {
          JCOEF *block = components[ci].blocks + (size_t)b * 64;
          if (which == 0)
            talvirex_sse2_float_idct(components[ci].table, block, pointers[0], 0);
          else
            jpeg_idct_float(&cinfo, &info, block, pointers[1], 0);
          /* Folding one output sample per block into a printed sum keeps the results in use. The
             position moves with b: block 10 reads row 2, column 1. */
          checksum += rows[which][b & 7][b >> 3 & 7];
        }
      }
      const double elapsed = now() - start;
      if (elapsed < best[which])
        best[which] = elapsed;
    }

  printf("blocks: %ld (%d components), best of %d rounds\n", total, ncomp, rounds);
  /* Seconds per round over blocks, in nanoseconds: 0.002 s for 100000 blocks prints 20.0. */
  printf("portable SSE2-exact IDCT : %7.1f ns/block\n", best[0] / total * 1e9);
  printf("libjpeg C jpeg_idct_float: %7.1f ns/block\n", best[1] / total * 1e9);
  printf("portable / C time        : %7.2f\n", best[0] / best[1]);
  printf("blocks where C differs   : %ld (%ld samples)\n", differing_blocks, differing_samples);
  printf("sample hashes            : portable %016llx, C %016llx  [%u]\n",
         (unsigned long long)hash[0], (unsigned long long)hash[1], checksum);
  return 0;
}
