/* Uses an installed brisalun_dll: prints "consumer: a b 3 .log 12:20:42". */
#include <stdio.h>

#include <brisalun_dll.h>

int main(void) {
  char text[] = "  a b  ";
  char extension[79];
  int32_t h, m, s;
  VQL_Trim(text);
  ZT_Get_FileExtension("C:\\data\\run.log", extension);
  Extract_HMS_from_Htime(12.345, &h, &m, &s);
  printf("consumer: %s %d %s %d:%d:%d\n", text, (int)Count_item_in_string(" x y z "), extension,
         (int)h, (int)m, (int)s);
  return 0;
}
