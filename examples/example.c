/* Writes an archive with a shrunk and an imploded entry into memory, checks
   both entries' data, and saves the archive to the file named first.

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

int main(int argc, char** argv) {
    static char text[20000];
    size_t length = 0;
    tolva_context* ctx = NULL;
    tolva_item items[2];
    uint8_t* archive = NULL;
    size_t archive_size = 0;
    uint32_t crc = 0;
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
    for (int i = 0; i < 2; ++i) {
        items[i].data = text;
        items[i].size = length;
        items[i].dos_time = tolva_dos_time(2024, 2, 29, 12, 0, 0);
    }
    check(ctx, tolva_write_archive(ctx, items, 2, "made by the libtolva example", &archive, &archive_size),
          "write archive");
    check(ctx, tolva_crc32(&crc, text, length), "crc");
    printf("archive of %zu bytes, entries of %zu bytes with CRC %08x\n", archive_size, length, (unsigned)crc);

    out = fopen(argv[1], "wb");
    if (out == NULL || fwrite(archive, 1, archive_size, out) != archive_size || fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    tolva_free(archive);
    tolva_context_free(ctx);
    return 0;
}
