/* The older brisalun_dll, the DLL that sites replace, for the tests of
 * brisalun check --compare only: it is never installed, packed or shipped.
 *
 * Written from the classic interface as literally as it reads: each export
 * keeps its working storage where the classic interface puts it (module
 * storage for GetStringItem, GetStringItem_mode,
 * Move_File_Pointer_next_string, Count_item_in_string, ZT_GetFileSize,
 * ZT_Get_FileExtension, ZT_change_extension, Extract_HMS_from_Htime and
 * Find_Max_Min_value; the stack for the others), reads lines with fgets
 * into 256-byte buffers, re-examines a broken partial match from a
 * 256-character history, splits paths with strtok, and works in fixed
 * copies of 260, 80 and 100 bytes.  Where the classic code would write
 * past one of those copies, this one cuts the copy instead, so that no test
 * can crash; each such place says so.
 *
 * stdcall on 32-bit x86, exported under the plain names (a .def file on
 * Windows).  Each Windows flavour reads the streams of its runtime: the C
 * runtime's, or in the engine flavour (OLDER_ENGINE_STREAMS) the run-time
 * engine's stream functions.
 *
 * Variants, each with one fault, for the tests that the check names it:
 *   OLDER_NAIVE_SEEK    the pattern seek drops a broken partial match and
 *                       never looks at its characters again (misses aab in
 *                       aaab);
 *   OLDER_CDECL_COUNT   Count_item_in_string is cdecl on 32-bit x86: it
 *                       leaves its 4 argument bytes on the caller's stack.
 */
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(OLDER_ENGINE_STREAMS)
#include "platform/engine_streams.h"
#define older_fopen engine_fopen
#define older_fclose engine_fclose
#define older_fgets engine_fgets
#define older_fgetc engine_fgetc
#define older_fseek engine_fseek
#define older_ftell engine_ftell
#else
#define older_fopen fopen
#define older_fclose fclose
#define older_fgets fgets
#define older_fgetc fgetc
#define older_fseek fseek
#define older_ftell ftell
#endif

#if defined(__i386__)
#define OLDER_CALL __attribute__((stdcall))
#else
#define OLDER_CALL
#endif
#if defined(OLDER_CDECL_COUNT) && defined(__i386__)
#define OLDER_COUNT_CALL __attribute__((cdecl))
#else
#define OLDER_COUNT_CALL OLDER_CALL
#endif
#if defined(_WIN32)
#define OLDER_EXPORT
#else
#define OLDER_EXPORT __attribute__((visibility("default")))
#endif

/* ---- Run-time engine ---------------------------------------------------- */

#if defined(OLDER_ENGINE_STREAMS)
int OLDER_CALL InitCVIRTEEx(void *instance, char **argv, void *reserved);
int OLDER_CALL CloseCVIRTE(void);
int OLDER_CALL MessagePopup(const char *title, const char *message);
#else
/* No engine beneath: attaching leaves the x87 at double precision, as the
 * engine's attach does, and the popup is a message box (standard error
 * elsewhere). */
static int OLDER_CALL InitCVIRTEEx(void *instance, char **argv, void *reserved) {
  (void)instance;
  (void)argv;
  (void)reserved;
#if defined(__i386__)
  {
    unsigned short control = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(control));
    control = (unsigned short)((control & ~0x0300u) | 0x0200u);
    __asm__ __volatile__("fldcw %0" : : "m"(control));
  }
#endif
  return 1;
}
static int OLDER_CALL CloseCVIRTE(void) { return 0; }
static int OLDER_CALL MessagePopup(const char *title, const char *message) {
#if defined(_WIN32)
  return MessageBoxA(NULL, message, title, MB_OK);
#else
  fprintf(stderr, "[%s]\n%s\n", title, message);
  return 1;
#endif
}
#endif

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) return InitCVIRTEEx(instance, NULL, NULL) != 0;
  if (reason == DLL_PROCESS_DETACH) CloseCVIRTE();
  return TRUE;
}
#else
/* Elsewhere the shared object's constructor and destructor deliver the
 * attach and the detach. */
__attribute__((constructor)) static void older_attach(void) { InitCVIRTEEx(NULL, NULL, NULL); }
__attribute__((destructor)) static void older_detach(void) { CloseCVIRTE(); }
#endif

/* ---- Keyed line lookup -------------------------------------------------- */

static char gsi_line[256];
static long gsi_saved;
static int gsi_key_length;
static int gsi_found;
static int gsi_scan;

OLDER_EXPORT char *OLDER_CALL GetStringItem(FILE *stream, const char *key, char *value) {
  gsi_saved = older_ftell(stream);
  gsi_key_length = (int)strlen(key);
  value[0] = '\0';
  gsi_found = 0;
  older_fseek(stream, 0L, SEEK_SET);
  while (older_fgets(gsi_line, 256, stream) != NULL) {
    if (strncmp(gsi_line, key, (size_t)gsi_key_length) == 0) {
      strcpy(value, gsi_line + gsi_key_length);
      gsi_found = 1;
      break;
    }
  }
  if (gsi_found) {
    for (gsi_scan = 0; gsi_scan < 256; gsi_scan++) {
      if (value[gsi_scan] == '\0') break;
      if (value[gsi_scan] == '\n') {
        value[gsi_scan] = '\0';
        break;
      }
    }
  }
  older_fseek(stream, gsi_saved, SEEK_SET);
  return value;
}

static char gsm_line[256];
static long gsm_saved;
static int gsm_key_length;
static int gsm_found;
static int gsm_scan;

OLDER_EXPORT char *OLDER_CALL GetStringItem_mode(FILE *stream, const char *key, char *value,
                                                 int start_mode) {
  gsm_saved = older_ftell(stream);
  gsm_key_length = (int)strlen(key);
  value[0] = '\0';
  gsm_found = 0;
  if (start_mode == 0) older_fseek(stream, 0L, SEEK_SET);
  while (older_fgets(gsm_line, 256, stream) != NULL) {
    if (strncmp(gsm_line, key, (size_t)gsm_key_length) == 0) {
      strcpy(value, gsm_line + gsm_key_length);
      gsm_found = 1;
      break;
    }
  }
  if (gsm_found) {
    for (gsm_scan = 0; gsm_scan < 256; gsm_scan++) {
      if (value[gsm_scan] == '\0') break;
      if (value[gsm_scan] == '\n') {
        value[gsm_scan] = '\0';
        break;
      }
    }
  } else {
    older_fseek(stream, gsm_saved, SEEK_SET);
  }
  return value;
}

/* ---- Pattern seek ---------------------------------------------------------- */

static long mfp_saved;
static int mfp_length;
static int mfp_matched;
static char mfp_history[256];
static int mfp_fill;
static int mfp_current;
static int mfp_found;

/* One character through the matching step; 1 when it completes the
 * pattern. */
static int mfp_step(const char *pattern, char c) {
  if (mfp_matched < mfp_length && c == pattern[mfp_matched]) {
    /* A pattern of more than 256 characters would write past the history;
     * the history keeps its first 256. */
    if (mfp_fill < 256) mfp_history[mfp_fill++] = c;
    mfp_matched++;
    return mfp_matched == mfp_length;
  }
  if (mfp_matched == 0) return 0;
#if defined(OLDER_NAIVE_SEEK)
  /* The fault of this variant: the broken partial match is dropped, and
   * neither its characters nor the one that broke it are looked at again. */
  mfp_matched = 0;
  mfp_fill = 0;
  return 0;
#else
  {
    /* The broken partial match and the character that broke it, fed again
     * from the second one on. */
    char again[256];
    int count, i;
    if (mfp_fill < 256) mfp_history[mfp_fill++] = c;
    count = mfp_fill;
    memcpy(again, mfp_history, (size_t)count);
    mfp_matched = 0;
    mfp_fill = 0;
    for (i = 1; i < count; i++) mfp_step(pattern, again[i]);
    return 0;
  }
#endif
}

OLDER_EXPORT int OLDER_CALL Move_File_Pointer_next_string(FILE *stream, const char *pattern,
                                                          int start_mode) {
  mfp_saved = older_ftell(stream);
  if (start_mode == 0) older_fseek(stream, 0L, SEEK_SET);
  mfp_length = (int)strlen(pattern);
  mfp_matched = 0;
  mfp_fill = 0;
  mfp_found = 0;
  while ((mfp_current = older_fgetc(stream)) != EOF) {
    if (mfp_step(pattern, (char)mfp_current)) {
      mfp_found = 1;
      break;
    }
  }
  if (!mfp_found) older_fseek(stream, mfp_saved, SEEK_SET);
  return mfp_found;
}

/* ---- Space trimming ---------------------------------------------------------- */

OLDER_EXPORT void OLDER_CALL VQL_All_Trim(char *text) {
  char copy[260];
  int n = (int)strlen(text), i, j = 0;
  copy[0] = '\0';
  for (i = 0; i < n; i++) {
    /* More than 259 characters would run past the copy: it keeps 259. */
    if (text[i] != ' ' && j < 259) copy[j++] = text[i];
  }
  copy[j] = '\0';
  strcpy(text, copy);
}

OLDER_EXPORT void OLDER_CALL VQL_LTrim(char *text) {
  char copy[260];
  int n = (int)strlen(text), p;
  copy[0] = '\0';
  for (p = 0; p < n; p++) {
    if (text[p] != ' ') {
      /* The copy of more than 259 characters is cut at 259. */
      strncpy(copy, text + p, 259);
      copy[259] = '\0';
      break;
    }
  }
  strcpy(text, copy);
}

OLDER_EXPORT void OLDER_CALL VQL_RTrim(char *text) {
  int p = (int)strlen(text) - 1;
  while (p >= 0 && text[p] == ' ') {
    text[p] = '\0';
    p--;
  }
}

OLDER_EXPORT void OLDER_CALL VQL_Trim(char *text) {
  VQL_LTrim(text);
  VQL_RTrim(text);
}

/* ---- Item counting ---------------------------------------------------------------- */

static int cis_length;
static int cis_index;
static int cis_in_item;
static int cis_count;

OLDER_EXPORT int OLDER_COUNT_CALL Count_item_in_string(const char *text) {
  cis_length = (int)strlen(text);
  cis_count = 0;
  cis_in_item = 0;
  for (cis_index = 0; cis_index < cis_length; cis_index++) {
    const unsigned char c = (unsigned char)text[cis_index];
    if (c >= 0x21 && c <= 0x7E) {
      cis_in_item = 1;
    } else if (cis_in_item) {
      cis_count++;
      cis_in_item = 0;
    }
  }
  if (cis_in_item) cis_count++;
  return cis_count;
}

/* ---- File name and extension ---------------------------------------------------- */

OLDER_EXPORT void OLDER_CALL Extract_Filename_only(const char *path, char *name) {
  char copy[260];
  int n = (int)strlen(path), p;
  for (p = n - 1; p >= 0; p--) {
    if (path[p] == '\\') break;
  }
  /* A file name of more than 259 characters would run past the copy: it
   * keeps 259. */
  strncpy(copy, p >= 0 ? path + p + 1 : path, 259);
  copy[259] = '\0';
  strcpy(name, copy);
}

/* The extension search of the two extension exports, on the storage of
 * either; the position of the extension dot in the caller's path, or -1. */
struct extension_search {
  char copy[80];
  char *token;
  char *last;
  int path_length;
  int last_length;
  int start;
  int k;
};

static int find_extension_dot(struct extension_search *s, const char *path) {
  /* A path of more than 79 characters would run past the copy: it keeps
   * 79. */
  strncpy(s->copy, path, 79);
  s->copy[79] = '\0';
  s->last = NULL;
  s->token = strtok(s->copy, "\\");
  while (s->token != NULL) {
    s->last = s->token;
    s->token = strtok(NULL, "\\");
  }
  /* A path without a component would have its missing last component
   * measured (strlen of a null pointer): here it has none, of length 0. */
  s->last_length = s->last != NULL ? (int)strlen(s->last) : 0;
  s->path_length = (int)strlen(path);
  s->start = s->path_length - s->last_length;
  for (s->k = s->last_length - 1; s->k >= 1; s->k--) {
    if (path[s->start + s->k] == '.') return s->start + s->k;
  }
  return -1;
}

static struct extension_search zge;

OLDER_EXPORT void OLDER_CALL ZT_Get_FileExtension(const char *path, char *extension) {
  const int dot = find_extension_dot(&zge, path);
  if (dot >= 0) strcpy(extension, path + dot);
  else extension[0] = '\0';
}

static struct extension_search zce;

OLDER_EXPORT void OLDER_CALL ZT_change_extension(char *path, const char *new_extension) {
  const int dot = find_extension_dot(&zce, path);
  if (dot >= 0) strcpy(path + dot, new_extension);
  else strcat(path, new_extension);
}

/* ---- File size ---------------------------------------------------------------------- */

static FILE *zgs_stream;
static int zgs_result;

OLDER_EXPORT int OLDER_CALL ZT_GetFileSize(const char *file_name, int *size) {
  zgs_result = -1;
  zgs_stream = older_fopen(file_name, "rb");
  if (zgs_stream == NULL) return zgs_result;
  older_fseek(zgs_stream, 0L, SEEK_END);
  *size = (int)older_ftell(zgs_stream);
  older_fclose(zgs_stream);
  zgs_result = 0;
  return zgs_result;
}

/* ---- Hours to hours, minutes and seconds ------------------------------------------- */

/* The processor's truncating conversion of a double to a 32-bit integer:
 * a value outside the 32-bit range, or NaN, gives 0x80000000.  Written out,
 * since C leaves such a conversion undefined. */
static int truncated(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return (int)0x80000000u;
  return (int)d;
}

static double ehm_minutes;

OLDER_EXPORT void OLDER_CALL Extract_HMS_from_Htime(double hours, int *h, int *m, int *s) {
  *h = truncated(hours);
  ehm_minutes = (hours - (double)*h) * 60.0;
  *m = truncated(ehm_minutes);
  *s = truncated((ehm_minutes - (double)*m) * 60.0);
}

/* ---- Typed array maximum and minimum ------------------------------------------------ */

static int fmm_index;
static double fmm_current;

OLDER_EXPORT void OLDER_CALL Find_Max_Min_value(const void *data, int type, int count,
                                                double *maximum, double *minimum) {
  for (fmm_index = 0; fmm_index < count; fmm_index++) {
    switch (type) {
      case 1:
        fmm_current = ((const signed char *)data)[fmm_index];
        break;
      case 2:
      case 3:
        fmm_current = ((const int *)data)[fmm_index];
        break;
      case 4:
        fmm_current = ((const float *)data)[fmm_index];
        break;
      case 5:
        fmm_current = ((const double *)data)[fmm_index];
        break;
      default:
        break; /* nothing read: the element converted last stays */
    }
    if (fmm_current > *maximum) *maximum = fmm_current;
    if (!(fmm_current >= *minimum)) *minimum = fmm_current;
  }
}

/* ---- Popups ------------------------------------------------------------------------------ */

OLDER_EXPORT void OLDER_CALL VQL_ValuePopup(const char *title, const char *label, float value) {
  char text[100];
  /* A message of more than 99 characters would run past the text: it is
   * cut. */
  snprintf(text, sizeof text, "%s\n%g", label, (double)value);
  MessagePopup(title, text);
}

OLDER_EXPORT void OLDER_CALL VQL_StrValuePopup(const char *title, const char *label,
                                               const char *value) {
  char text[100];
  snprintf(text, sizeof text, "%s\n%s", label, value);
  MessagePopup(title, text);
}
