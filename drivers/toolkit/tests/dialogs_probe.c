/* A stand-in for a driver's dialogs module: each edit leaves a trace in the
 * caller's buffers and returns a result the test can recognise. */
#include <string.h>

#include "core/driver_abi.h"

/* Appends "+d" to the caller's properties and writes a fixed summary, so a test can see that the
   call reached this export. The result 11 tells it which dialog answered. driver_properties must
   be null-terminated and have room for two more bytes. */
QXDRV_EXPORT int _QxDrv_EditDriverProperties(char* driver_properties, char* summary) {
  strcpy(summary, "driver edited");
  strcat(driver_properties, "+d");
  return 11;
}

#ifndef PROBE_ONLY_DRIVER_DIALOG
/* Built only when PROBE_ONLY_DRIVER_DIALOG is undefined. The driver properties are copied into the
   summary, showing that they were passed through; returns 12. */
QXDRV_EXPORT int _QxDrv_EditMonitorProperties(const char* driver_properties, char* monitor_properties,
                                              char* summary) {
  strcpy(summary, driver_properties);
  strcat(monitor_properties, "+m");
  return 12;
}

/* tag_type echoes level_depth, so a test sees the depth arrive. The tag name and category are
   fixed; returns 13. */
QXDRV_EXPORT int _QxDrv_EditMonitorTagProperties(const char* driver_properties, const char* monitor_properties,
                                                 int level_depth, char* tag_properties, char* tag_summary,
                                                 char* tag_name, int* tag_type, int* tag_category) {
  strcpy(tag_summary, monitor_properties);
  strcat(tag_properties, "+t");
  strcpy(tag_name, "Tag1");
  *tag_type = level_depth;
  *tag_category = 4;
  return 13;
}

/* Writes a fixed summary and appends "+r" to the recipient properties; returns 14. */
QXDRV_EXPORT int _QxDrv_EditRecipientProperties(const char* driver_properties, char* recipient_properties,
                                                char* summary) {
  strcpy(summary, "recipient edited");
  strcat(recipient_properties, "+r");
  return 14;
}
#endif
