// The one place the image libraries are compiled, configured so that every
// allocation of theirs goes through the block-table hooks (never the
// package's libstb.so, whose build has no hooks and the default limits).
//
// STBI_MAX_DIMENSIONS: the library's default lets a small crafted header
// claim a side of 16 million pixels; no picture this program shows needs a
// side beyond 16384 (the 1280-pixel bound applies after decoding).

#include "workspace/image/image_alloc.h"

#define STBI_MALLOC(size) ::tolvik::workspace::imageAlloc(size)
#define STBI_REALLOC(block, size) ::tolvik::workspace::imageRealloc(block, size)
#define STBI_FREE(block) ::tolvik::workspace::imageFree(block)
#define STBIR_MALLOC(size, context) ((void)(context), ::tolvik::workspace::imageAlloc(size))
#define STBIR_FREE(block, context) ((void)(context), ::tolvik::workspace::imageFree(block))
#define STBI_MAX_DIMENSIONS 16384
// Failure strings stay: stbi_failure_reason costs nothing and helps a debugger.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION

// Third-party C code written for C's conversion rules; the project's
// warning set (conversion, sign, shadowing, pedantic) is for our own code.
#pragma GCC diagnostic push
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#endif
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wcomma"
#else
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop
