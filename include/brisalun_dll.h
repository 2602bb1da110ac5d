/*
 * brisalun_dll.h -- public interface of the brisalun_dll utility library.
 *
 * Sixteen plain C functions: keyed text-file lookups, a pattern seek in a
 * stream, space trimming and item counting, path and file-size helpers,
 * hours to hours/minutes/seconds, typed-array maximum and minimum, and two
 * value popups.  Hosts may link against the library or load it at run time
 * and bind every function by its plain name.
 *
 * Rules that hold for every function:
 *  - The caller owns everything passed in: streams, strings, buffers, arrays
 *    and result variables.  Nothing is freed, closed or kept after return.
 *  - No function checks its arguments.  Valid addresses, NUL-terminated
 *    strings, open positionable streams and destination buffers at least as
 *    large as the stated maximum are the caller's duty.
 *  - No function allocates memory and none keeps state between calls, so
 *    every function may run on several threads at once, provided that two
 *    overlapping calls never share a stream, string or buffer.
 *  - Stack: the stream functions use the most, measured (bench/stack_depth,
 *    x86-64 Linux, GCC 12 Release, the C library's frames below them
 *    included): Move_File_Pointer_next_string at most 14.2 KB (8 KB for a
 *    pattern of up to 64 characters), GetStringItem and GetStringItem_mode
 *    at most 4.1 KB.  The other functions use a few hundred bytes.
 *  - On 32-bit x86 every function uses the stdcall convention: the callee
 *    removes its arguments.  The argument byte count of each function is
 *    given as [N bytes] and is part of its interface.
 *  - A "start mode" is 0 to search from the beginning of the stream, any
 *    other value to search from the stream's current position.
 */
#ifndef BRISALUN_DLL_H
#define BRISALUN_DLL_H

#include <stdint.h>
#include <stdio.h>

/* Calling convention: stdcall on 32-bit x86 (Windows and Linux alike),
 * the platform default everywhere else. */
#if defined(_M_IX86) || defined(__i386__)
#  if defined(_MSC_VER) || defined(_WIN32)
#    define BRISALUN_CALL __stdcall
#  else
#    define BRISALUN_CALL __attribute__((__stdcall__))
#  endif
#else
#  define BRISALUN_CALL
#endif

/* Visibility: the export table itself comes from the library's .def file on
 * Windows and from its version script on ELF systems.  Define
 * BRISALUN_DLL_STATIC when the library's code is linked in directly. */
#if defined(_WIN32)
#  if defined(BRISALUN_DLL_BUILDING) || defined(BRISALUN_DLL_STATIC)
#    define BRISALUN_API
#  else
#    define BRISALUN_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define BRISALUN_API __attribute__((__visibility__("default")))
#else
#  define BRISALUN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Keyed text-file lookups -------------------------------------------
 * A keyed line begins, at its first character, with the key; its value is
 * the rest of the line without the line feed (a carriage return before the
 * line feed stays).  Lines are read in pieces of at most 255 characters, as
 * fgets() with a 256-byte buffer delivers them, and every piece is tested as
 * if it began a line.  A key of 256 or more characters never matches.  The
 * value is cut at a NUL byte; a NUL within the key's length never matches.
 * The destination receives at most 256 - strlen(key) bytes, so 256 bytes
 * always suffice; when nothing matches only its first byte is written (the
 * empty string).  Each seek back clears the stream's end-of-file indicator
 * and keeps its error indicator, as fseek() does.
 * A search that starts at offset 0 of a stream that begins with UTF-8's byte
 * order mark (EF BB BF) matches the key after the mark on the first line;
 * the mark still counts toward that line's first piece (the mark and up to
 * 252 bytes of the line).  Only UTF-8's mark: UTF-16 files are not keyed
 * text files here. */

/* Reads `stream` from its beginning and copies the value of the first line
 * that begins with `key` into `value`.  The stream's position is put back
 * where it was at entry, found or not.  Returns `value`.  [12 bytes] */
BRISALUN_API char *BRISALUN_CALL GetStringItem(FILE *stream, const char *key,
                                                char *value);

/* As GetStringItem, from the beginning when `start_mode` is 0 and from the
 * current position otherwise.  On a match the stream is left just after the
 * matching piece (after the line feed of a line that fits in one piece), so
 * calls with a nonzero start mode step through a repeated key; without a
 * match it is put back where it was at entry.  Returns `value`.  [16 bytes] */
BRISALUN_API char *BRISALUN_CALL GetStringItem_mode(FILE *stream,
                                                     const char *key,
                                                     char *value,
                                                     int32_t start_mode);

/* Moves `stream` to just after the first occurrence of `pattern` that begins
 * at or after the start position (the beginning when `start_mode` is 0, the
 * current position otherwise).  The stream is read forwards, each character
 * once; bytes compare by value, line ends included.  Returns 1 when found
 * (the stream stays after the occurrence), 0 otherwise (the stream is put
 * back where it was at entry).  An empty pattern is never found.  A pattern
 * of more than 256 characters returns 0 at once without touching the
 * stream.  [12 bytes] */
BRISALUN_API int32_t BRISALUN_CALL Move_File_Pointer_next_string(
    FILE *stream, const char *pattern, int32_t start_mode);

/* ---- Space trimming and item counting ----------------------------------
 * Only the space (0x20) is removed; tabs, line ends and every other byte
 * stay.  Strings of any length are trimmed in place.  The result and its NUL
 * are written from the start of `text`; bytes after that NUL keep their
 * former content. */

/* Removes every space.  [4 bytes] */
BRISALUN_API void BRISALUN_CALL VQL_All_Trim(char *text);
/* Removes the leading spaces.  [4 bytes] */
BRISALUN_API void BRISALUN_CALL VQL_LTrim(char *text);
/* Removes the trailing spaces, writing a NUL over each of them.  [4 bytes] */
BRISALUN_API void BRISALUN_CALL VQL_RTrim(char *text);
/* VQL_LTrim, then VQL_RTrim.  [4 bytes] */
BRISALUN_API void BRISALUN_CALL VQL_Trim(char *text);

/* Returns the number of items in `text`: maximal runs of the bytes 0x21 to
 * 0x7E.  Every other byte separates.  `text` is only read.  [4 bytes] */
BRISALUN_API int32_t BRISALUN_CALL Count_item_in_string(const char *text);

/* ---- Paths and file size ------------------------------------------------
 * Paths are text in which the backslash alone separates components; forward
 * slashes and drive colons are ordinary characters.  Nothing here consults
 * the file system except ZT_GetFileSize. */

/* Copies the text after the last backslash of `path` (the whole path when
 * it holds none) into `file_name`, which may be `path` itself.  A file name
 * of more than 259 characters gives the empty string, so at most 260 bytes
 * are written.  [8 bytes] */
BRISALUN_API void BRISALUN_CALL Extract_Filename_only(const char *path,
                                                       char *file_name);

/* Copies the extension of the last component of `path` (the last run of
 * characters other than the backslash) into `extension`: from the
 * component's last dot that is not its first character to the component's
 * end.  No such dot, no component, or an extension of more than 78
 * characters gives the empty string; at most 79 bytes are written.
 * [8 bytes] */
BRISALUN_API void BRISALUN_CALL ZT_Get_FileExtension(const char *path,
                                                      char *extension);

/* Replaces the extension of the last component of `path` in place with
 * `new_extension` (written exactly as given: include its dot), or inserts
 * it at the component's end when it has none.  Trailing backslashes stay
 * after the component; a path without components gets `new_extension`
 * appended.  The caller's array must hold the changed path and its NUL.
 * [8 bytes] */
BRISALUN_API void BRISALUN_CALL ZT_change_extension(char *path,
                                                     const char *new_extension);

/* Opens the regular file `file_name` for reading, measures it and closes it
 * again.  Returns 0 and writes the size in bytes to *size, or returns -1 and
 * leaves *size untouched when the file cannot be opened, is not a regular
 * file (directory, FIFO, device) or is 2 GiB or larger.  Never blocks and
 * leaves nothing open.  [8 bytes] */
BRISALUN_API int32_t BRISALUN_CALL ZT_GetFileSize(const char *file_name,
                                                  int32_t *size);

/* ---- Numbers -------------------------------------------------------------- */

/* Splits `time_in_hours` into whole hours, minutes and seconds, each
 * truncated toward zero in IEEE double arithmetic (so a whole number of
 * seconds often comes out one second short: 61/60 h gives 1 0 59).  Results
 * carry the sign of the input.  Hours outside the 32-bit range wrap to their
 * low 32 bits; NaN, infinities and magnitudes of 2^63 or more give 0 0 0.
 * Writes *hours, *minutes, *seconds in that order.  [20 bytes] */
BRISALUN_API void BRISALUN_CALL Extract_HMS_from_Htime(double time_in_hours,
                                                        int32_t *hours,
                                                        int32_t *minutes,
                                                        int32_t *seconds);

/* Folds `count` elements of `data` into the running *maximum and *minimum,
 * which the caller seeds.  `element_type`: 1 signed 8-bit, 2 or 3 32-bit
 * signed, 4 float, 5 double; each element is compared as an exact double.
 * The maximum takes an element greater than it; the minimum takes an
 * element unless the element is greater than or equal to it (so a NaN
 * element becomes the minimum, and any element replaces a NaN minimum).
 * A count of zero or less, or any other type code, changes nothing.
 * `data` need not be aligned.  [20 bytes] */
BRISALUN_API void BRISALUN_CALL Find_Max_Min_value(const void *data,
                                                    int32_t element_type,
                                                    int32_t count,
                                                    double *maximum,
                                                    double *minimum);

/* ---- Value popups ---------------------------------------------------------
 * Compose "label\nvalue" into a 100-byte area (a longer composition is cut
 * at 99 characters) and show it under `title`.  On Windows the popup is a
 * modal message box with an OK button and the call returns once it has been
 * dismissed; elsewhere it is the line "[title]" followed by the message and
 * a line feed on standard error, and the call never waits for input. */

/* The value is written as printf's "%g" writes it (3.3, 1.5e+07).
 * [12 bytes] */
BRISALUN_API void BRISALUN_CALL VQL_ValuePopup(const char *title,
                                                const char *label,
                                                float value);

/* The value string is copied unchanged.  [12 bytes] */
BRISALUN_API void BRISALUN_CALL VQL_StrValuePopup(const char *title,
                                                   const char *label,
                                                   const char *value);

#ifdef __cplusplus
}
#endif

#endif /* BRISALUN_DLL_H */
