/* libxlsxwriter peer for bench_write.py.
 *
 * Reads the columns that bench_write.py dumps and writes them as one sheet with libxlsxwriter in
 * constant_memory mode, the way the XlsxWriter peer writes its Python rows: numbers, strings and
 * booleans as they are, dates and timestamps through worksheet_write_datetime with a date and a
 * datetime format, nulls left out. Each further DATA file after OUT.xlsx becomes one more sheet.
 * Only workbook creation .. workbook_close is timed; prints
 * {"seconds": S, "cpu_seconds": C, "baseline_kb": B, "peak_kb": P}: wall and CPU (user + system)
 * time of the writing, and this process's peak RSS before and after writing.
 *
 *     cc -O2 bench/lxw_bench.c -lxlsxwriter -o lxw_bench
 *     lxw_bench DATA OUT.xlsx [DATA...]
 *
 * DATA, all little-endian: "LXWB", u32 rows, u32 columns, then per column
 *   u8 kind, u32 name length, name bytes, u8 valid[rows], payload:
 *   'n' f64[rows] | 'b' u8[rows] | 'd' i64 days since 1970-01-01 [rows]
 *   | 't' i64 microseconds since 1970-01-01 00:00 [rows]
 *   | 's' u64 byte count, then rows NUL-terminated UTF-8 strings (empty for nulls).
 */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <xlsxwriter.h>

typedef struct {
    char kind;
    char *name;
    uint8_t *valid;
    double *numbers;
    uint8_t *bools;
    lxw_datetime *times;
    char **strings;
    char *string_bytes;
} Column;

static void die(const char *what) {
    fprintf(stderr, "lxw_bench: %s\n", what);
    exit(1);
}

static void read_exact(FILE *f, void *dst, size_t n) {
    if (n && fread(dst, 1, n, f) != n) die("short read");
}

static void *alloc(size_t n) {
    void *p = malloc(n ? n : 1);
    if (!p) die("out of memory");
    return p;
}

/* Peak RSS of this process in kB. getrusage's ru_maxrss is no use here: exec keeps the peak of the
 * process image it replaces, so it would report the spawning Python process. */
static long peak_rss_kb(void) {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0) kb = strtol(line + 6, NULL, 10);
    fclose(f);
    return kb;
}

/* Proleptic Gregorian civil date of a day count since 1970-01-01 (Howard Hinnant's algorithm). */
static void civil_from_days(int64_t z, lxw_datetime *out) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    out->year = (int)(yoe + era * 400 + (m <= 2));
    out->month = (int)m;
    out->day = (int)d;
}

static int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

/* Dates and timestamps become lxw_datetime here, before the clock starts: the Python peers also
 * receive ready-made date and datetime objects. */
static void read_column(FILE *f, uint32_t rows, Column *col) {
    uint8_t kind;
    uint32_t name_len;
    read_exact(f, &kind, 1);
    read_exact(f, &name_len, 4);
    col->kind = (char)kind;
    col->name = alloc(name_len + 1);
    read_exact(f, col->name, name_len);
    col->name[name_len] = '\0';
    col->valid = alloc(rows);
    read_exact(f, col->valid, rows);
    switch (col->kind) {
    case 'n':
        col->numbers = alloc(sizeof(double) * rows);
        read_exact(f, col->numbers, sizeof(double) * rows);
        break;
    case 'b':
        col->bools = alloc(rows);
        read_exact(f, col->bools, rows);
        break;
    case 'd':
    case 't': {
        int64_t *raw = alloc(sizeof(int64_t) * rows);
        read_exact(f, raw, sizeof(int64_t) * rows);
        col->times = alloc(sizeof(lxw_datetime) * rows);
        for (uint32_t r = 0; r < rows; r++) {
            lxw_datetime *t = &col->times[r];
            memset(t, 0, sizeof *t);
            if (col->kind == 'd') {
                civil_from_days(raw[r], t);
            } else {
                const int64_t day_us = INT64_C(86400000000);
                int64_t days = floor_div(raw[r], day_us);
                int64_t us = raw[r] - days * day_us;
                civil_from_days(days, t);
                t->hour = (int)(us / INT64_C(3600000000));
                t->min = (int)(us / 60000000 % 60);
                t->sec = (double)(us % 60000000) / 1e6;
            }
        }
        free(raw);
        break;
    }
    case 's': {
        uint64_t nbytes;
        read_exact(f, &nbytes, 8);
        col->string_bytes = alloc(nbytes);
        read_exact(f, col->string_bytes, nbytes);
        col->strings = alloc(sizeof(char *) * rows);
        char *p = col->string_bytes, *end = col->string_bytes + nbytes;
        for (uint32_t r = 0; r < rows; r++) {
            if (p >= end) die("string data too short");
            col->strings[r] = p;
            p += strlen(p) + 1;
        }
        break;
    }
    default:
        die("unknown column kind");
    }
}

typedef struct {
    uint32_t rows, ncols;
    Column *cols;
} Sheet;

static void read_sheet(const char *path, Sheet *sheet) {
    FILE *f = fopen(path, "rb");
    if (!f) die("cannot open data file");
    char magic[4];
    read_exact(f, magic, 4);
    if (memcmp(magic, "LXWB", 4) != 0) die("not a data file");
    read_exact(f, &sheet->rows, 4);
    read_exact(f, &sheet->ncols, 4);
    sheet->cols = calloc(sheet->ncols ? sheet->ncols : 1, sizeof(Column));
    if (!sheet->cols) die("out of memory");
    for (uint32_t c = 0; c < sheet->ncols; c++) read_column(f, sheet->rows, &sheet->cols[c]);
    fclose(f);
}

static double cpu_seconds(void) {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int main(int argc, char **argv) {
    if (argc < 3) die("usage: lxw_bench DATA OUT.xlsx [DATA...]");
    int nsheets = argc - 2;
    Sheet *sheets = calloc((size_t)nsheets, sizeof(Sheet));
    if (!sheets) die("out of memory");
    read_sheet(argv[1], &sheets[0]);
    for (int k = 1; k < nsheets; k++) read_sheet(argv[k + 2], &sheets[k]);

    /* constant_memory spills rows to a temporary file; keep it next to the output. */
    char *tmpdir = strdup(argv[2]);
    char *slash = strrchr(tmpdir, '/');
    if (slash) *slash = '\0'; else strcpy(tmpdir, ".");

    long baseline_kb = peak_rss_kb();

    struct timespec start, stop;
    double cpu_start = cpu_seconds();
    clock_gettime(CLOCK_MONOTONIC, &start);
    lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = tmpdir};
    lxw_workbook *wb = workbook_new_opt(argv[2], &options);
    if (!wb) die("workbook_new_opt failed");
    lxw_format *date_fmt = workbook_add_format(wb);
    format_set_num_format(date_fmt, "yyyy-mm-dd");
    lxw_format *time_fmt = workbook_add_format(wb);
    format_set_num_format(time_fmt, "yyyy-mm-dd hh:mm:ss");
    for (int k = 0; k < nsheets; k++) {
        const Sheet *sheet = &sheets[k];
        lxw_worksheet *ws = workbook_add_worksheet(wb, NULL);
        for (uint32_t c = 0; c < sheet->ncols; c++)
            worksheet_write_string(ws, 0, (lxw_col_t)c, sheet->cols[c].name, NULL);
        for (uint32_t r = 0; r < sheet->rows; r++) {
            lxw_row_t row = r + 1;
            for (uint32_t c = 0; c < sheet->ncols; c++) {
                const Column *col = &sheet->cols[c];
                if (!col->valid[r]) continue;
                switch (col->kind) {
                case 'n': worksheet_write_number(ws, row, (lxw_col_t)c, col->numbers[r], NULL); break;
                case 'b': worksheet_write_boolean(ws, row, (lxw_col_t)c, col->bools[r], NULL); break;
                case 'd': worksheet_write_datetime(ws, row, (lxw_col_t)c, &col->times[r], date_fmt); break;
                case 't': worksheet_write_datetime(ws, row, (lxw_col_t)c, &col->times[r], time_fmt); break;
                case 's': worksheet_write_string(ws, row, (lxw_col_t)c, col->strings[r], NULL); break;
                }
            }
        }
    }
    lxw_error err = workbook_close(wb);
    clock_gettime(CLOCK_MONOTONIC, &stop);
    double cpu = cpu_seconds() - cpu_start;
    if (err != LXW_NO_ERROR) {
        fprintf(stderr, "lxw_bench: workbook_close: %s\n", lxw_strerror(err));
        return 1;
    }

    double seconds = (double)(stop.tv_sec - start.tv_sec) + (double)(stop.tv_nsec - start.tv_nsec) / 1e9;
    printf("{\"seconds\": %.6f, \"cpu_seconds\": %.6f, \"baseline_kb\": %ld, \"peak_kb\": %ld}\n", seconds, cpu,
           baseline_kb, peak_rss_kb());
    return 0;
}
