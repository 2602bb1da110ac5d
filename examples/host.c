/*
 * host.c -- a C host that links against brisalun_dll and uses its header.
 *
 *   cc host.c $(pkg-config --cflags --libs brisalun_dll) -o host
 *   ./host station.cfg
 *
 * Reads the example station configuration and prints what the library
 * gives back for each family.
 */
#include <stdio.h>
#include <string.h>

#include "brisalun_dll.h"

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "station.cfg";
  FILE *config = fopen(path, "rb");
  if (config == NULL) {
    fprintf(stderr, "host: cannot open %s\n", path);
    return 2;
  }

  char value[256]; /* always large enough for a keyed value */
  GetStringItem(config, "STATION=", value);
  printf("station: %s\n", value);

  /* Step through every SENSOR= line before the calibration section. */
  int sensors = 0;
  long long calibration = -1;
  if (Move_File_Pointer_next_string(config, "[CALIBRATION]", 0) == 1) {
    calibration = (long long)ftell(config);
  }
  fseek(config, 0, SEEK_SET);
  for (int32_t mode = 0;; mode = 1) {
    const long before = ftell(config);
    GetStringItem_mode(config, "SENSOR=", value, mode);
    if (ftell(config) == before) break; /* not found: the stream was put back */
    if (calibration >= 0 && ftell(config) > calibration) break;
    VQL_Trim(value);
    printf("sensor %d: %s (%d items)\n", ++sensors, value, (int)Count_item_in_string(value));
  }

  GetStringItem(config, "LOG_PATH=", value);
  char name[260];
  char extension[79];
  Extract_Filename_only(value, name);
  ZT_Get_FileExtension(value, extension);
  ZT_change_extension(value, ".bak");
  printf("log file: %s, extension %s, backup %s\n", name, extension, value);

  int32_t size = 0;
  if (ZT_GetFileSize(path, &size) == 0) printf("size: %ld bytes\n", (long)size);

  int32_t hours, minutes, seconds;
  GetStringItem(config, "SAMPLE_HOURS=", value);
  double sample_hours = 0.0;
  sscanf(value, "%lf", &sample_hours);
  Extract_HMS_from_Htime(sample_hours, &hours, &minutes, &seconds);
  printf("sample interval: %ld h %ld min %ld s\n", (long)hours, (long)minutes, (long)seconds);

  const int8_t gusts[] = {12, 35, 7, 41, 28};
  double strongest = gusts[0], calmest = gusts[0];
  Find_Max_Min_value(gusts, 1, 5, &strongest, &calmest);
  printf("gusts: max %g, min %g\n", strongest, calmest);

  fclose(config);
  return 0;
}
