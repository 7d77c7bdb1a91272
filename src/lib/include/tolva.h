/* tolva.h: the TOLVA coders as a C library, for writers of extractors and tests.

   The library writes the two classic compressed methods of the ZIP format,
   shrunk (method 1) and imploded (method 6), with the coders of the tolva
   program itself: the bytes it gives for an input are the bytes the program
   writes for a file of that content. It reads them back with the
   program's decoders, computes the CRC-32 of the format and writes whole
   archives in memory, entry for entry as the program writes them, or with
   data the caller compressed (or damaged) itself.

   Conventions, for every call below:

   - Each call returns a tolva_status; TOLVA_OK (0) is success. A call never
     ends the process, prints or lets an exception escape.
   - Arguments run in one order: the context, the input and its size, the
     options, then the output. A call that writes a result comes in two
     forms that differ only in their last arguments:
       ..., uint8_t** out, size_t* out_size)
         the library allocates the buffer; it belongs to the caller, who
         frees it with tolva_free. On a failure *out is NULL, *out_size 0.
       ..._into(..., void* out, size_t capacity, size_t* out_size)
         the library writes into the caller's buffer of capacity bytes and
         sets *out_size to the bytes written. When they would not fit, the
         call writes nothing, returns TOLVA_E_BUFFER and sets *out_size to
         the capacity needed; on other failures *out_size is 0. The
         tolva_*_bound calls give a capacity that always suffices.
   - State lives in a tolva_context that the caller creates, passes and
     frees. A context serves one call at a time; threads each use their own
     context, and calls on different contexts may run at the same time. The
     context keeps its coders' buffers from call to call, so reuse it.
   - Every call codes its input from the same starting state, that of the
     program's first file: the same input and options always give the same
     bytes, whatever the context did before. (An archive item may ask for
     the state that the items before it leave, as files of one program run
     do; see tolva_item.history.)
   - All integers of the format have their fixed widths here; sizes of
     buffers are size_t. Inputs are limited to 2^31 - 1 bytes (the program's
     limit), archives to the 4 GiB that the format's 32-bit offsets reach.
   - Nothing touches the file system, and the library keeps no state outside
     the contexts. A coder holds its first pass in memory, up to about four
     bytes for every byte of input.

   Changes since 1.0.0 (same SONAME, libtolva.so.1; 1.0.0 was never
   released, so programs built against it must be rebuilt):
   - tolva_decompress takes its arguments in the common order (input,
     method, flags, size, output) and gives *out_size like the others;
     tolva_implode takes flags before the output.
   - tolva_crc32 returns the CRC instead of a status.
   - New: TOLVA_E_BUFFER, the *_into forms of every call, tolva_shrink_bound,
     tolva_implode_bound, tolva_archive_bound.
   - tolva_item has new fields (the program's method choice, an entry
     comment, DOS attributes, a calendar date, already-compressed data, the
     implode history of a run); an empty name is refused.

   Notes for authors of extractors:
   - Flag bits. Stored (0) and shrunk (1) data need no general purpose flag
     bits. Imploded (6) data needs bit 1 (value 2) when it uses the 8 KiB
     window and bit 2 (value 4) when literals are coded with a third tree;
     tolva_implode reports both, and an archive entry carries them. The four
     forms are 0 (4 KiB, two trees), 2 (8 KiB, two trees), 4 (4 KiB, three
     trees) and 6 (8 KiB, three trees). Read with a wrong bit, the data
     decodes to other bytes or fails part-way.
   - Small imploded entries in the 8 KiB window. For some imploded entries
     of 1 to 17 bytes that use the 8 KiB window (TOLVA_WINDOW_8K), the Java
     decoder of Commons Compress (Debian's libcommons-compress-java 1.22)
     gives back one or two bytes more than the entry holds. unzip -p, 7zz,
     this library's decoder and a decoder written from the format alone all
     agree on these entries; the extra bytes are that decoder's. The tolva
     program never writes such entries: it uses the 8 KiB window only from
     5632 bytes on (TOLVA_WINDOW_AUTO does the same).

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
#define TOLVA_VERSION_MINOR 1
#define TOLVA_VERSION_PATCH 0
#define TOLVA_VERSION_NUMBER (TOLVA_VERSION_MAJOR * 10000 + TOLVA_VERSION_MINOR * 100 + TOLVA_VERSION_PATCH)
#define TOLVA_VERSION_STRING "1.1.0"

/* Outcomes of the calls. */
typedef enum tolva_status {
    TOLVA_OK = 0,
    TOLVA_E_ARGUMENT = 1, /* a null pointer, an unknown option or method, an empty or too long name */
    TOLVA_E_MEMORY = 2,   /* memory could not be had */
    TOLVA_E_TOO_BIG = 3,  /* an input of 2 GiB or more, an archive past 4 GiB or of more than 65535 entries */
    TOLVA_E_DATA = 4,     /* compressed data that is damaged, cut short, or does not give the size asked for */
    TOLVA_E_INTERNAL = 5, /* a consistency check of a coder failed; tolva_message tells more */
    TOLVA_E_BUFFER = 6    /* the caller's buffer is too small; *out_size is the capacity needed */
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
   refused, the decoder's finding on damaged data, a coder's explanation of
   TOLVA_E_INTERNAL, else the status text; "" after a success. The text
   belongs to the context and lasts until its next call. */
TOLVA_API const char* tolva_message(const tolva_context* ctx);

/* Frees a buffer that a call of this library allocated; NULL is allowed. */
TOLVA_API void tolva_free(void* data);

/* ---- Sizes known ahead ---------------------------------------------------- */

/* The most bytes tolva_shrink gives for an input of size bytes, and
   tolva_implode in any form, level and history; 0 for sizes of 2 GiB or
   more, which the coders refuse. */
TOLVA_API size_t tolva_shrink_bound(size_t size);
TOLVA_API size_t tolva_implode_bound(size_t size);

/* ---- Compressing -------------------------------------------------------- */

/* Shrinks in_size bytes at in (in may be NULL when in_size is 0): the data
   of a method 1 entry, whose general purpose flags are 0. The result is
   never refused for being larger than the input; the program would store
   such a file instead. */
TOLVA_API tolva_status tolva_shrink(tolva_context* ctx, const void* in, size_t in_size, uint8_t** out,
                                    size_t* out_size);
TOLVA_API tolva_status tolva_shrink_into(tolva_context* ctx, const void* in, size_t in_size, void* out,
                                         size_t capacity, size_t* out_size);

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

/* Implodes in_size bytes at in: the data of a method 6 entry. window and
   literal_tree take the constants above, level 0 to 9. *flags (may be NULL)
   gets the general purpose flag bits that the entry must carry for its data
   to be read: 2 for the 8 KiB window, 4 for the literal tree. With AUTO,
   AUTO and TOLVA_LEVEL_DEFAULT the bytes are those of `tolva -i` for a file
   of that content as the first file of a run (the last matches of a later
   file may reach into bytes the files before it left in the coder's window;
   tolva_write_archive can reproduce that). */
TOLVA_API tolva_status tolva_implode(tolva_context* ctx, const void* in, size_t in_size, uint32_t window,
                                     uint32_t literal_tree, uint32_t level, uint16_t* flags, uint8_t** out,
                                     size_t* out_size);
TOLVA_API tolva_status tolva_implode_into(tolva_context* ctx, const void* in, size_t in_size, uint32_t window,
                                          uint32_t literal_tree, uint32_t level, uint16_t* flags, void* out,
                                          size_t capacity, size_t* out_size);

/* ---- Decompressing -------------------------------------------------------- */

/* Methods of an entry's data. */
#define TOLVA_METHOD_STORED 0u
#define TOLVA_METHOD_SHRUNK 1u
#define TOLVA_METHOD_IMPLODED 6u

/* Decompresses the data of an entry: in_size bytes at in (in may be NULL
   when in_size is 0) of method TOLVA_METHOD_STORED, _SHRUNK or _IMPLODED,
   with the general purpose flags of the entry (for imploded data 2 chooses
   the 8 KiB window, 4 the literal tree; other bits are ignored), into
   exactly size bytes, the entry's uncompressed size (*out_size is then
   size; the _into form needs a capacity of at least size). TOLVA_E_DATA
   when the data is damaged or ends before size bytes came out
   (tolva_message says which); bytes behind the end of the data are left
   unread. The decoders never read outside the input and stop after size
   bytes, whatever the input holds. */
TOLVA_API tolva_status tolva_decompress(tolva_context* ctx, const void* in, size_t in_size, uint32_t method,
                                        uint16_t flags, size_t size, uint8_t** out, size_t* out_size);
TOLVA_API tolva_status tolva_decompress_into(tolva_context* ctx, const void* in, size_t in_size, uint32_t method,
                                             uint16_t flags, size_t size, void* out, size_t capacity,
                                             size_t* out_size);

/* ---- Checking ------------------------------------------------------------ */

/* The CRC-32 of the ZIP format: crc is the CRC of the bytes before (0 to
   start), the result that of them followed by size bytes at data. data may
   be NULL when size is 0; a NULL data gives crc back unchanged. The CRC of
   "abc" is 0x352441C2. */
TOLVA_API uint32_t tolva_crc32(uint32_t crc, const void* data, size_t size);

/* ---- Archives ------------------------------------------------------------ */

/* The method of an archive item that is the program's own choice: files of
   1 to 512 bytes are shrunk and imploded and the smaller wins, larger ones
   are imploded; a result no smaller than the content, and an empty file,
   are stored (the entry then says method 0). This is what `tolva` does
   without -s, -i or -n. */
#define TOLVA_METHOD_AUTO 0x100u

/* Where implode starts for an item (tolva_item.history). FRESH: the state
   of the program's first file, as tolva_implode. RUN: the state the items
   before it in the same archive leave, as if the program had compressed
   them as the files before it in one run; with RUN on every item, an
   archive of files equals the program's archive of them, whatever its
   thread count. The items before count whatever their own history is. */
#define TOLVA_HISTORY_FRESH 0u
#define TOLVA_HISTORY_RUN 1u

/* A packed DOS date and time, as an entry records it: the date in the high
   16 bits (year - 1980 in bits 9-15, month, day), the time in the low 16
   (hours in bits 11-15, minutes, seconds / 2). Fields are not checked. */
TOLVA_API uint32_t tolva_dos_time(int year, int month, int day, int hour, int minute, int second);

/* A calendar date and time, local as DOS keeps it; seconds are recorded
   rounded down to even. */
typedef struct tolva_date {
    int year; /* 1980 to 2107; 0 means "no date given" */
    int month, day, hour, minute, second;
} tolva_date;

/* One entry of an archive to write. Zero every field you do not set (a
   zeroed item is a stored entry dated 0 with nothing else). */
typedef struct tolva_item {
    const char* name;     /* stored as given, NUL-terminated, not empty: code page 437, '/' between directories */
    const void* data;     /* the content; with precompressed, the entry's data as it is (may be NULL when size is 0) */
    size_t size;          /* bytes at data */
    uint32_t method;      /* TOLVA_METHOD_AUTO, _STORED, _SHRUNK or _IMPLODED; with precompressed any of 0 to 65535 */
    uint32_t window;      /* for imploding (IMPLODED or AUTO): as tolva_implode takes them */
    uint32_t literal_tree;
    uint32_t level;       /* 0 to 9; TOLVA_LEVEL_DEFAULT is the program's */
    uint32_t history;     /* TOLVA_HISTORY_FRESH or _RUN */
    uint32_t dos_time;    /* see tolva_dos_time; used when date.year is 0 */
    tolva_date date;      /* when date.year is not 0, the entry's time instead of dos_time */
    uint32_t attributes;  /* the DOS attribute byte (1 read-only, 2 hidden, 4 system, 0x20 archive), 0 to 255 */
    const char* comment;  /* the entry comment (NULL for none), at most 65535 bytes */
    /* Already-compressed data: when precompressed is not 0, data is copied
       into the entry as it is, with the method, flags, crc and
       uncompressed_size given here, none of them checked: for fixtures of
       foreign or damaged streams. */
    uint32_t precompressed;
    uint16_t flags;       /* the general purpose flags of such an entry */
    uint32_t crc;
    uint32_t uncompressed_size;
} tolva_item;

/* Writes an archive of count items, in their order. Each entry's headers
   are those the program writes (made by version 1.1, needed 1.0, no extra
   fields) with the item's time, attributes and comment, and its data that
   of the method: the program's choice for AUTO, tolva_shrink or
   tolva_implode with the item's options, the content itself when stored,
   the caller's bytes when precompressed. An entry is written with the
   method asked for even when its data comes out larger than its content.
   comment (may be NULL) is the archive comment, at most 65535 bytes. Items
   are checked before any is coded; tolva_message names the item refused
   ("item 3 (A/B.TXT): unknown method"). */
TOLVA_API tolva_status tolva_write_archive(tolva_context* ctx, const tolva_item* items, size_t count,
                                           const char* comment, uint8_t** out, size_t* out_size);
TOLVA_API tolva_status tolva_write_archive_into(tolva_context* ctx, const tolva_item* items, size_t count,
                                                const char* comment, void* out, size_t capacity,
                                                size_t* out_size);

/* A capacity that tolva_write_archive_into never needs more than for these
   items and comment, from the headers and the bounds above; 0 when the
   items would be refused for their sizes or the archive cannot be written
   within 4 GiB. Nothing is coded. */
TOLVA_API size_t tolva_archive_bound(const tolva_item* items, size_t count, const char* comment);

#ifdef __cplusplus
}
#endif

#endif /* TOLVA_H */
