// The run-time engine's own stream functions, for a FILE that the engine's
// fopen made (the hosts of the engine open their files that way).  The
// engine's FILE is opaque and its positions are longs; it supplies no lock
// function.  These are the engine's fopen, fclose, fgets, fgetc, fseek and
// ftell, with the C calling convention, imported from cvirte.dll under
// their plain names; here they carry names of their own so that they never
// meet the C runtime's functions of the same names.  Only the engine
// flavour of the Windows DLL (BRISALUN_ENGINE_STREAMS) uses them.
#ifndef BRISALUN_PLATFORM_ENGINE_STREAMS_H
#define BRISALUN_PLATFORM_ENGINE_STREAMS_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

FILE *__cdecl engine_fopen(const char *path, const char *mode);
int __cdecl engine_fclose(FILE *stream);
char *__cdecl engine_fgets(char *buffer, int size, FILE *stream);
int __cdecl engine_fgetc(FILE *stream);
int __cdecl engine_fseek(FILE *stream, long offset, int origin);
long __cdecl engine_ftell(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
