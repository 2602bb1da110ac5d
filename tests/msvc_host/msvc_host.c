/*
 * msvc_host.c -- a host built for the Microsoft C ABI (clang
 * --target=*-pc-windows-msvc) and linked by lld-link with its defaults
 * (/SAFESEH on 32-bit x86) against the shipped brisalun_dll.lib.  It has no
 * C runtime of its own, only kernel32; it opens its streams with the C
 * runtime named on its command line (msvcrt.dll or ucrtbase.dll), loaded by
 * name, as a program built on that runtime would, and checks what the
 * library gives back, the stream positions by the same runtime's ftell.
 *
 *   msvc_host RUNTIME_DLL STATION_CFG
 *
 * One line per check; the exit status is the number of failed checks.
 */
#include "brisalun_dll.h"

typedef void *HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void *data, unsigned long size,
                                              unsigned long *written, void *overlapped);
__declspec(dllimport) const char *__stdcall GetCommandLineA(void);
__declspec(dllimport) void *__stdcall LoadLibraryA(const char *file);
__declspec(dllimport) void *__stdcall GetProcAddress(void *module, const char *name);
__declspec(dllimport) void __stdcall ExitProcess(unsigned status);

/* The compiler refers to this wherever floating point is used. */
int _fltused = 0;

typedef FILE *(__cdecl *fopen_function)(const char *, const char *);
typedef long(__cdecl *ftell_function)(FILE *);
typedef int(__cdecl *fclose_function)(FILE *);

static unsigned failures;

static unsigned long length_of(const char *s) {
  unsigned long n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

static void say(const char *text) {
  unsigned long written = 0;
  WriteFile(GetStdHandle((unsigned long)-11), text, length_of(text), &written, 0);
}

/* 32-bit arithmetic only: 64-bit division would need the C runtime's helpers
 * on 32-bit x86. Writes into `digits` and returns where the text starts. */
static const char *number_text(long value, char digits[16]) {
  char *p = digits + 16;
  unsigned long magnitude = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
  *--p = '\0';
  do *--p = (char)('0' + magnitude % 10);
  while ((magnitude /= 10) != 0);
  if (value < 0) *--p = '-';
  return p;
}

static int same(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

/* One line per check: "ok   what: got" or "FAIL what: got, expected x". */
static void report(const char *what, int ok, const char *got, const char *expected,
                   const char *quote) {
  say(ok ? "ok   " : "FAIL ");
  say(what);
  say(": ");
  say(quote);
  say(got);
  if (!ok) {
    say(quote);
    say(", expected ");
    say(quote);
    say(expected);
  }
  say(quote);
  say("\n");
  failures += ok ? 0 : 1;
}

static void check_text(const char *what, const char *got, const char *expected) {
  report(what, same(got, expected), got, expected, "\"");
}

static void check_number(const char *what, long got, long expected) {
  char got_digits[16], expected_digits[16];
  report(what, got == expected, number_text(got, got_digits),
         number_text(expected, expected_digits), "");
}

/* The command line's arguments after the program name, split at blanks
 * (double quotes group), into `buffer`. */
static int split_arguments(char *buffer, unsigned long size, char **arguments, int most) {
  const char *c = GetCommandLineA();
  unsigned long used = 0;
  int count = -1; /* the program name comes first */
  while (count < most) {
    while (*c == ' ' || *c == '\t') ++c;
    if (*c == '\0') break;
    if (count >= 0) arguments[count] = buffer + used;
    int quoted = 0;
    while (*c != '\0' && (quoted || (*c != ' ' && *c != '\t'))) {
      if (*c == '"') quoted = !quoted;
      else if (used + 1 < size) buffer[used++] = *c;
      ++c;
    }
    if (used < size) buffer[used++] = '\0';
    ++count;
  }
  return count;
}

void __cdecl host_main(void) {
  char line[1024];
  char *arguments[2];
  if (split_arguments(line, sizeof line, arguments, 2) != 2) {
    say("usage: msvc_host RUNTIME_DLL STATION_CFG\n");
    ExitProcess(100);
  }
  const char *runtime_name = arguments[0];
  const char *path = arguments[1];

  void *runtime = LoadLibraryA(runtime_name);
  fopen_function open_stream = runtime ? (fopen_function)GetProcAddress(runtime, "fopen") : 0;
  ftell_function tell = runtime ? (ftell_function)GetProcAddress(runtime, "ftell") : 0;
  fclose_function close_stream = runtime ? (fclose_function)GetProcAddress(runtime, "fclose") : 0;
  if (!open_stream || !tell || !close_stream) {
    say("cannot load fopen, ftell and fclose from ");
    say(runtime_name);
    say("\n");
    ExitProcess(101);
  }
  FILE *station = open_stream(path, "rb");
  if (station == 0) {
    say("cannot open ");
    say(path);
    say("\n");
    ExitProcess(102);
  }
  say("streams from ");
  say(runtime_name);
  say("\n");

  char value[256];
  check_text("GetStringItem STATION=", GetStringItem(station, "STATION=", value),
             "North Ridge Weather Station");
  check_number("position after GetStringItem", tell(station), 0);

  GetStringItem_mode(station, "SENSOR=", value, 0);
  check_text("GetStringItem_mode SENSOR= from the beginning", value, "temperature  degC  -40  60");
  const long first = tell(station);
  GetStringItem_mode(station, "SENSOR=", value, 1);
  check_text("GetStringItem_mode SENSOR= stepping", value, "humidity     %RH     0  100");
  check_number("stepping moved past the second sensor line", tell(station) > first, 1);
  GetStringItem_mode(station, "NO_SUCH_KEY=", value, 1);
  check_text("GetStringItem_mode missing key", value, "");

  check_number("Move_File_Pointer_next_string [CALIBRATION]",
               Move_File_Pointer_next_string(station, "[CALIBRATION]", 0), 1);
  check_number("position after [CALIBRATION]", tell(station), 447);
  GetStringItem_mode(station, "SENSOR=", value, 1);
  check_text("first sensor after [CALIBRATION]", value, "temperature offset +0.12");
  check_number("Move_File_Pointer_next_string, absent",
               Move_File_Pointer_next_string(station, "[NOWHERE]", 1), 0);
  close_stream(station);

  int32_t h = -1, m = -1, s = -1;
  Extract_HMS_from_Htime(12.345, &h, &m, &s);
  check_number("Extract_HMS_from_Htime 12.345", h * 10000 + m * 100 + s, 122042);
  int32_t size = -1;
  check_number("ZT_GetFileSize result", ZT_GetFileSize(path, &size), 0);
  check_number("ZT_GetFileSize size", size, 594);
  check_number("Count_item_in_string", Count_item_in_string("12  3.5 -7"), 3);
  char text[16] = "  a b  ";
  VQL_Trim(text);
  check_text("VQL_Trim", text, "a b");
  const double readings[] = {2.5, -4.0, 9.0};
  double maximum = 0.0, minimum = 0.0;
  Find_Max_Min_value(readings, 5, 3, &maximum, &minimum);
  check_number("Find_Max_Min_value", (long)(maximum * 10 + minimum), 86);

  say(failures == 0 ? "all checks passed\n" : "some checks failed\n");
  ExitProcess(failures);
}
