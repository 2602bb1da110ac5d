// A stand-in for the run-time engine (cvirte.dll), for the tests of the
// engine flavour: written from what the library expects of the engine, not
// from the engine itself.  It supplies what the engine supplies to the
// library -- InitCVIRTEEx, CloseCVIRTE and MessagePopup (stdcall on 32-bit
// x86), fopen, fclose, fgets, fgetc, fseek and ftell (cdecl), all under
// their plain names -- and a few controls for the tests, declared here.
//
// Its FILE is its own, deliberately unlike any C runtime's: an opaque
// object over a Win32 file handle with a small buffer of its own (so the
// handle's position runs ahead of the stream's) and 32-bit positions.  It
// reads files byte for byte in any read mode, has a sticky end-of-file
// indicator that only a seek clears, and no lock.
//
// Attach, detach and popups are recorded with their arguments.  A
// successful attach also sets the attaching thread's x87 precision to 53
// bits, leaving its rounding and exception masks alone.  The popup records
// its title and message and returns at once.
#ifndef BRISALUN_TESTS_STANDIN_ENGINE_H
#define BRISALUN_TESTS_STANDIN_ENGINE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum standin_call_kind { standin_attach = 1, standin_detach = 2, standin_popup = 3 };

// One recorded call.  Title and message are cut at 255 characters.
struct standin_call {
  int kind;
  void *instance;   // attach: its arguments
  char **argv;
  void *reserved;
  int was_attached;  // detach: whether an attach held when it came
  char title[256];   // popup
  char message[256];
};

// What InitCVIRTEEx returns from now on (1 at first); 0 refuses the attach.
typedef void(__cdecl *standin_set_attach_result_function)(int result);
// How many calls were recorded since the last standin_forget (the first 64
// are kept), and the one at `index`; standin_get_call returns 0 when there
// is none.
typedef int(__cdecl *standin_call_count_function)(void);
typedef int(__cdecl *standin_get_call_function)(int index, struct standin_call *out);
typedef void(__cdecl *standin_forget_function)(void);
// The end-of-file indicator of one of its streams (the engine has no feof).
typedef int(__cdecl *standin_end_of_file_function)(FILE *stream);
// The error indicator of one of its streams (the engine has no ferror), and
// a way to set it, as a failed read or write sets it (the engine has no
// fputc): only a read error or this sets it, and no seek clears it.
typedef int(__cdecl *standin_error_function)(FILE *stream);
typedef void(__cdecl *standin_set_error_function)(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
