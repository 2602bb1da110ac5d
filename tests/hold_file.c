/* A program that holds a file open without sharing it, as another program
 * that has it open for writing may, for the tests of brisalun check: it
 * prints "held" once the file is open and lets it go when its standard
 * input ends.  Windows only.
 *   hold_file FILE */
#include <stdio.h>
#include <windows.h>

int main(int argc, char **argv) {
  HANDLE file;
  if (argc != 2) {
    fprintf(stderr, "usage: hold_file FILE\n");
    return 2;
  }
  file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "hold_file: cannot open %s (error %lu)\n", argv[1], (unsigned long)GetLastError());
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  while (getchar() != EOF) {
  }
  CloseHandle(file);
  return 0;
}
