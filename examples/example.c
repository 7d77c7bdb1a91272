/* Writes an archive with a shrunk and an imploded entry and one of the
   program's own choice into memory, reads each entry's data back from it
   with the library's decoders, implodes the text once more into a buffer
   of its own, and saves the archive to the file named first.

       cc $(pkg-config --cflags tolva) example.c $(pkg-config --libs tolva) -o example
       ./example TEST.ZIP && unzip -t TEST.ZIP
*/
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tolva.h>

/* Ends the program when a call failed. */
static void check(tolva_context* ctx, tolva_status status, const char* what) {
    if (status == TOLVA_OK) return;
    fprintf(stderr, "example: %s: %s (%s)\n", what, tolva_status_text(status), tolva_message(ctx));
    exit(1);
}

/* A little-endian number of the archive. */
static uint32_t le(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    while (bytes-- > 0) v = (v << 8) | p[bytes];
    return v;
}

int main(int argc, char** argv) {
    static char text[20000];
    size_t length = 0;
    tolva_context* ctx = NULL;
    tolva_item items[3];
    static uint8_t imploded[60000];
    size_t imploded_size = 0;
    uint16_t flags = 0;
    uint8_t* archive = NULL;
    size_t archive_size = 0;
    size_t at = 0;
    FILE* out;

    if (argc != 2) {
        fprintf(stderr, "use: example ARCHIVE\n");
        return 2;
    }
    if (tolva_version() / 10000 != TOLVA_VERSION_MAJOR) {
        fprintf(stderr, "example: built for libtolva %s, found %u\n", TOLVA_VERSION_STRING, tolva_version());
        return 1;
    }
    while (length + 40 < sizeof text)
        length += (size_t)sprintf(text + length, "line %u of the example text\n", (unsigned)length % 97);

    check(ctx, tolva_context_new(&ctx), "context");

    memset(items, 0, sizeof items);
    items[0].name = "EXAMPLE/SHRUNK.TXT";
    items[0].method = TOLVA_METHOD_SHRUNK;
    items[1].name = "EXAMPLE/IMPLODED.TXT";
    items[1].method = TOLVA_METHOD_IMPLODED;
    items[1].window = TOLVA_WINDOW_8K;
    items[1].literal_tree = TOLVA_LITERAL_TREE_ON;
    items[1].level = TOLVA_LEVEL_DEFAULT;
    /* What tolva itself would write, with a comment and a calendar date. */
    items[2].name = "EXAMPLE/CHOSEN.TXT";
    items[2].method = TOLVA_METHOD_AUTO;
    items[2].level = TOLVA_LEVEL_DEFAULT;
    items[2].comment = "the program's method choice";
    items[2].attributes = 0x20;
    for (int i = 0; i < 3; ++i) {
        items[i].data = text;
        items[i].size = length;
        items[i].date.year = 2024;
        items[i].date.month = 2;
        items[i].date.day = 29;
        items[i].date.hour = 12;
    }
    check(ctx, tolva_write_archive(ctx, items, 3, "made by the libtolva example", &archive, &archive_size),
          "write archive");

    /* Each local header (signature PK\3\4) and the data behind it. */
    for (int i = 0; i < 3; ++i) {
        const uint8_t* header = archive + at;
        uint8_t* content = NULL;
        size_t content_size = 0;
        uint32_t crc;
        uint32_t packed, size, name_length, extra_length;
        if (at + 30 > archive_size || le(header, 4) != 0x04034b50u) {
            fprintf(stderr, "example: no local header at %zu\n", at);
            return 1;
        }
        packed = le(header + 18, 4);
        size = le(header + 22, 4);
        name_length = le(header + 26, 2);
        extra_length = le(header + 28, 2);
        at += 30 + name_length + extra_length;
        check(ctx, tolva_decompress(ctx, archive + at, packed, le(header + 8, 2), (uint16_t)le(header + 6, 2), size,
                                    &content, &content_size),
              "decompress");
        crc = tolva_crc32(0, content, content_size);
        if (size != length || memcmp(content, text, length) != 0 || crc != le(header + 14, 4)) {
            fprintf(stderr, "example: entry %d does not give the text back\n", i);
            return 1;
        }
        printf("%.*s: method %u, %u bytes in %u, CRC %08x\n", (int)name_length, (const char*)header + 30,
               le(header + 8, 2), size, packed, crc);
        tolva_free(content);
        at += packed;
    }

    /* Into a buffer of the caller's: the bound says how large it must be. */
    if (tolva_implode_bound(length) > sizeof imploded) {
        fprintf(stderr, "example: the buffer is too small for the bound\n");
        return 1;
    }
    check(ctx,
          tolva_implode_into(ctx, text, length, TOLVA_WINDOW_AUTO, TOLVA_LITERAL_TREE_AUTO, TOLVA_LEVEL_DEFAULT, &flags,
                             imploded, sizeof imploded, &imploded_size),
          "implode");
    printf("imploded again: %zu bytes, flags %u\n", imploded_size, flags);

    out = fopen(argv[1], "wb");
    if (out == NULL || fwrite(archive, 1, archive_size, out) != archive_size || fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    tolva_free(archive);
    tolva_context_free(ctx);
    return 0;
}
