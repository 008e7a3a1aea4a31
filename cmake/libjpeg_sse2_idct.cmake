# libjpeg-turbo's own x86-64 SSE2 float inverse DCT, assembled from the
# library's source tree, as the oracle the portable routine is checked
# against. Set TALVIREX_LIBJPEG_SOURCE to the tree that
# scripts/libjpeg-source.sh prints; without it the differential tests are
# not built.
set(TALVIREX_LIBJPEG_SOURCE "" CACHE PATH
    "libjpeg-turbo 2.1.5 source tree whose SSE2 float IDCT the tests compare with")

if(TALVIREX_LIBJPEG_SOURCE AND NOT WIN32
   AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(asm ${TALVIREX_LIBJPEG_SOURCE}/simd/x86_64/jidctflt-sse2.asm)
  if(NOT EXISTS ${asm})
    message(FATAL_ERROR "TALVIREX_LIBJPEG_SOURCE has no ${asm}")
  endif()
  find_program(TALVIREX_NASM nasm)
  if(NOT TALVIREX_NASM)
    message(FATAL_ERROR "TALVIREX_LIBJPEG_SOURCE needs nasm (scripts/install-deps.sh test)")
  endif()
  # The flags libjpeg-turbo's simd/CMakeLists.txt passes for 64-bit ELF.
  set(object ${CMAKE_BINARY_DIR}/libjpeg-simd/jidctflt-sse2.o)
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/libjpeg-simd
    COMMAND ${TALVIREX_NASM} -f elf64 -DELF -D__x86_64__ -DPIC
            -I${TALVIREX_LIBJPEG_SOURCE}/simd/nasm/ -I${TALVIREX_LIBJPEG_SOURCE}/simd/x86_64/
            -o ${object} ${asm}
    DEPENDS ${asm}
    COMMENT "Assembling libjpeg-turbo's SSE2 float IDCT")
  add_library(libjpeg_sse2_float_idct STATIC ${object})
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  set_target_properties(libjpeg_sse2_float_idct PROPERTIES LINKER_LANGUAGE C)
elseif(TALVIREX_LIBJPEG_SOURCE)
  message(STATUS "Not an x86-64 ELF build: no SSE2 float IDCT differential tests")
endif()
