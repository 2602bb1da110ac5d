/* The one thing brisalun_dll.h needs from <stdio.h>, for a host built
 * without a C runtime's headers: FILE is only ever handled by address. */
#ifndef BRISALUN_MSVC_HOST_STDIO_H
#define BRISALUN_MSVC_HOST_STDIO_H
typedef struct _iobuf FILE;
#endif
