/*===- compress/explode/dclexplode.h - The explode library's contract -----===//
 *
 * libdclexplode.so expands data in the PKWARE Data Compression Library
 * "implode" format: binary and ASCII literal coding, dictionaries of 1024,
 * 2048 and 4096 bytes. It exports the C function explode, with the library's
 * published contract, and explode_buffer, the same decoder for data that is
 * in memory whole; the program loads it at run time with dlopen and looks up
 * both by name (explode_buffer may be missing from another build of the
 * library), so this header states the contract rather than linking it.
 *
 * explode pulls compressed bytes through read_buf and pushes expanded bytes
 * through write_buf, in pieces, from a bounded window inside work_buf; memory
 * use does not grow with the size of the data. It keeps all of its state in
 * work_buf (no heap, no global state), so separate calls may run at once on
 * separate work areas.
 *
 *   read_buf(buf, size, param): fill buf with up to *size bytes and return the
 *     count delivered; 0 means the end of the input. explode does not call it
 *     again after it returned 0. A count above *size is taken as *size.
 *   write_buf(buf, size, param): take *size bytes from buf (never 0 bytes).
 *     buf points into the work area; the callback must not keep the pointer.
 *   work_buf: DCL_EXPLODE_WORK_SIZE bytes, any alignment.
 *   param: passed to both callbacks unchanged.
 *
 * Returns DCL_OK when the stream's end code was reached, else one of the error
 * codes below. Bytes decoded before an error in the data have been written.
 *
 *===----------------------------------------------------------------------===*/
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Size of the work area the caller passes, in bytes. */
#define DCL_EXPLODE_WORK_SIZE 37336u

/** Return codes of explode. */
enum {
  DCL_OK = 0,             /**< the stream ended with its end code */
  DCL_BAD_DICTIONARY = 1, /**< header: dictionary size not 4, 5 or 6 */
  DCL_BAD_MODE = 2,       /**< header: literal mode not 0 (binary) or 1 (ASCII) */
  DCL_BAD_DATA = 3,       /**< truncated stream, short header or a copy
                               reaching before the start of the data */
  DCL_ABORT = 4,          /**< nothing done: a callback or the work area
                               is missing (null) */
  DCL_OUTPUT_FULL = 5     /**< explode_buffer only: the output buffer was
                               filled before the stream's end code */
};

typedef unsigned int (*dcl_read_fn)(char *buf, unsigned int *size, void *param);
typedef void (*dcl_write_fn)(char *buf, unsigned int *size, void *param);

/** The exported entry point; see above. The library is built with hidden
    visibility, so this is its only exported symbol. */
__attribute__((visibility("default"))) unsigned int
explode(dcl_read_fn read_buf, dcl_write_fn write_buf, char *work_buf, void *param);

/** Type of explode, for the pointer dlsym returns. */
typedef unsigned int (*dcl_explode_fn)(dcl_read_fn read_buf, dcl_write_fn write_buf, char *work_buf,
                                       void *param);

/** Expands the in_size bytes at in straight into out, which has room for
    *out_size bytes; no callbacks, no work area. On return *out_size holds the
    count of bytes decoded (those before an error included). Returns DCL_OK
    when the stream ended with its end code within the room, DCL_OUTPUT_FULL
    when it needs more room, else the codes of explode (DCL_ABORT: out_size
    null, or in or out null with a size). */
__attribute__((visibility("default"))) unsigned int explode_buffer(const char *in, size_t in_size,
                                                                   char *out, size_t *out_size);

/** Type of explode_buffer, for the pointer dlsym returns. */
typedef unsigned int (*dcl_explode_buffer_fn)(const char *in, size_t in_size, char *out,
                                              size_t *out_size);

#ifdef __cplusplus
}
#endif
