/* tolva.h: the TOLVA coders as a C library, for writers of extractors and tests.

   The library writes the two classic compressed methods of the ZIP format,
   shrunk (method 1) and imploded (method 6), with the coders of the tolva
   program itself: the bytes it gives for an input are the bytes the program
   writes for a file of that content. It reads them back with the
   program's decoders, computes the CRC-32 of the format and writes whole
   archives in memory.

   Conventions, for every call below:

   - Each call returns a tolva_status; TOLVA_OK (0) is success. A call never
     ends the process, prints or lets an exception escape. A call that
     allocates a buffer sets *out to NULL and *out_size to 0 when it fails.
   - State lives in a tolva_context that the caller creates, passes and
     frees. A context serves one call at a time; threads each use their own
     context, and calls on different contexts may run at the same time. The
     context keeps its coders' buffers from call to call, so reuse it.
   - Every call codes its input from the same starting state, that of the
     program's first file: the same input and options always give the same
     bytes, whatever the context did before.
   - Output buffers are allocated by the library and belong to the caller,
     who frees each with tolva_free.
   - All integers of the format have their fixed widths here; sizes of
     buffers are size_t. Inputs are limited to 2^31 - 1 bytes (the program's
     limit), archives to the 4 GiB that the format's 32-bit offsets reach.
   - Nothing touches the file system. A coder holds its first pass in memory,
     up to about four bytes for every byte of input.

   Build with: cc $(pkg-config --cflags tolva) prog.c $(pkg-config --libs tolva)
*/
#ifndef TOLVA_H
#define TOLVA_H

#include <stddef.h>
#include <stdint.h>

#if defined(TOLVA_BUILDING_LIBRARY)
#define TOLVA_API __attribute__((visibility("default")))
#else
#define TOLVA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header. tolva_version() gives that of the library
   loaded, TOLVA_VERSION_NUMBER for a program that checks they agree. */
#define TOLVA_VERSION_MAJOR 1
#define TOLVA_VERSION_MINOR 0
#define TOLVA_VERSION_PATCH 0
#define TOLVA_VERSION_NUMBER (TOLVA_VERSION_MAJOR * 10000 + TOLVA_VERSION_MINOR * 100 + TOLVA_VERSION_PATCH)
#define TOLVA_VERSION_STRING "1.0.0"

/* Outcomes of the calls. */
typedef enum tolva_status {
    TOLVA_OK = 0,
    TOLVA_E_ARGUMENT = 1, /* a null pointer, an unknown option or method, a name too long */
    TOLVA_E_MEMORY = 2,   /* memory could not be had */
    TOLVA_E_TOO_BIG = 3,  /* an input of 2 GiB or more, an archive past 4 GiB or of more than 65535 entries */
    TOLVA_E_DATA = 4,     /* compressed data that is damaged, cut short, or does not give the size asked for */
    TOLVA_E_INTERNAL = 5  /* a consistency check of a coder failed; tolva_message tells more */
} tolva_status;

/* The version of the library: TOLVA_VERSION_NUMBER of the header it was built with. */
TOLVA_API uint32_t tolva_version(void);

/* A short English text for a status, never NULL ("unknown status" for
   numbers that are none). */
TOLVA_API const char* tolva_status_text(int status);

/* ---- Contexts ----------------------------------------------------------- */

typedef struct tolva_context tolva_context;

/* Makes a context in *ctx. TOLVA_E_ARGUMENT for a null ctx, TOLVA_E_MEMORY. */
TOLVA_API tolva_status tolva_context_new(tolva_context** ctx);

/* Frees a context and everything it holds; NULL is allowed. */
TOLVA_API void tolva_context_free(tolva_context* ctx);

/* What went wrong in the last call on ctx: the item that tolva_write_archive
   refused, a coder's explanation of TOLVA_E_INTERNAL, else the status text;
   "" after a success. The text belongs to the context and lasts until its
   next call. */
TOLVA_API const char* tolva_message(const tolva_context* ctx);

/* Frees a buffer that a call of this library allocated; NULL is allowed. */
TOLVA_API void tolva_free(void* data);

/* ---- Compressing -------------------------------------------------------- */

/* Shrinks in_size bytes at in (in may be NULL when in_size is 0) into a new
   buffer *out of *out_size bytes: the data of a method 1 entry, whose
   general purpose flags are 0. The result is never refused for being larger
   than the input; the program would store such a file instead. */
TOLVA_API tolva_status tolva_shrink(tolva_context* ctx, const void* in, size_t in_size, uint8_t** out,
                                    size_t* out_size);

/* The sliding window of implode. AUTO is the program's choice: 8192 bytes
   for inputs of 5632 bytes or more, else 4096. */
#define TOLVA_WINDOW_AUTO 0u
#define TOLVA_WINDOW_4K 1u
#define TOLVA_WINDOW_8K 2u

/* Whether implode codes literals with a third tree. AUTO is the program's
   choice: the tree is used when it makes the data smaller and the literal
   255 gets a code of 10 bits or more. ON and OFF force the form, whatever
   it costs. */
#define TOLVA_LITERAL_TREE_AUTO 0u
#define TOLVA_LITERAL_TREE_ON 1u
#define TOLVA_LITERAL_TREE_OFF 2u

/* The program's default level (its options -0 to -9): how hard implode
   searches for matches, 0 fastest, 9 best. */
#define TOLVA_LEVEL_DEFAULT 5u

/* Implodes in_size bytes at in into a new buffer *out of *out_size bytes:
   the data of a method 6 entry. window and literal_tree take the constants
   above, level 0 to 9. *flags (may be NULL) gets the general purpose flag
   bits that the entry must carry for its data to be read: 2 for the 8 KiB
   window, 4 for the literal tree. With AUTO, AUTO and TOLVA_LEVEL_DEFAULT
   the bytes are those of `tolva -i` for a file of that content as the first
   file of a run (the last matches of a later file may reach into bytes the
   files before it left in the coder's window). */
TOLVA_API tolva_status tolva_implode(tolva_context* ctx, const void* in, size_t in_size, uint32_t window,
                                     uint32_t literal_tree, uint32_t level, uint8_t** out, size_t* out_size,
                                     uint16_t* flags);

/* ---- Decompressing -------------------------------------------------------- */

/* Decompresses the data of an entry: in_size bytes at in (in may be NULL
   when in_size is 0) of method TOLVA_METHOD_STORED, _SHRUNK or _IMPLODED,
   with the general purpose flags of the entry (for imploded data 2 chooses
   the 8 KiB window, 4 the literal tree; other bits are ignored), into a new
   buffer *out of exactly out_size bytes, the entry's uncompressed size.
   TOLVA_E_DATA when the data is damaged or ends before out_size bytes came
   out (tolva_message says which); bytes behind the end of the data are
   left unread. The decoders never read outside the input and stop after
   out_size bytes, whatever the input holds. */
TOLVA_API tolva_status tolva_decompress(tolva_context* ctx, uint32_t method, uint16_t flags, const void* in,
                                        size_t in_size, size_t out_size, uint8_t** out);

/* ---- Checking ------------------------------------------------------------ */

/* The CRC-32 of the ZIP format. *crc holds the CRC of the bytes before
   (0 to start) and gets that of them followed by size bytes at data (data
   may be NULL when size is 0). The CRC of "abc" is 0x352441C2. */
TOLVA_API tolva_status tolva_crc32(uint32_t* crc, const void* data, size_t size);

/* ---- Archives ------------------------------------------------------------ */

/* Methods of an archive item. */
#define TOLVA_METHOD_STORED 0u
#define TOLVA_METHOD_SHRUNK 1u
#define TOLVA_METHOD_IMPLODED 6u

/* A packed DOS date and time, as an entry records it: the date in the high
   16 bits (year - 1980 in bits 9-15, month, day), the time in the low 16
   (hours in bits 11-15, minutes, seconds / 2). Fields are not checked. */
TOLVA_API uint32_t tolva_dos_time(int year, int month, int day, int hour, int minute, int second);

/* One entry of an archive to write. */
typedef struct tolva_item {
    const char* name;      /* stored as given, NUL-terminated: code page 437, '/' between directories */
    const void* data;      /* the entry's content (may be NULL when size is 0) */
    size_t size;
    uint32_t dos_time;     /* see tolva_dos_time */
    uint32_t method;       /* TOLVA_METHOD_STORED, _SHRUNK or _IMPLODED */
    uint32_t window;       /* for imploded items: as tolva_implode takes them */
    uint32_t literal_tree;
    uint32_t level;
} tolva_item;

/* Writes an archive of count items, in their order, into a new buffer *out
   of *out_size bytes. Each entry's headers are those the program writes
   (made by version 1.1, needed 1.0, no extra fields or comments, attributes
   0) and its data that of tolva_shrink or tolva_implode with the item's
   options, or the content itself when stored; an entry is written with the
   method asked for even when its data comes out larger than its content.
   comment (may be NULL) is the archive comment, at most 65535 bytes. Items
   are checked before any is coded; tolva_message names the item refused. */
TOLVA_API tolva_status tolva_write_archive(tolva_context* ctx, const tolva_item* items, size_t count,
                                           const char* comment, uint8_t** out, size_t* out_size);

#ifdef __cplusplus
}
#endif

#endif /* TOLVA_H */
