/* The client library used from C, against a server the calling test runs.
 * Prints the sequence number it got and exits 0 when every check held. */
#include <stdio.h>

#include "api/qarntlvr.h"

static int failures = 0;

static void Check(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "check failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  TELVARAPIHANDLE* api = (TELVARAPIHANDLE*)1;
  TELVARHEARTBEATHANDLE* heartbeat = NULL;
  int32_t sequence = -7;

  Check(_IsTelvarInstalled() == true, "installed");
  Check(_InitializeTelvarApi(&api, "") == TELVAR_NO_APPLICATION_NAME && api == NULL, "empty name refused");
  Check(_InitializeTelvarApi(&api, "capp") == TELVAR_OK && api != NULL, "api opened");

  Check(_SendTelvarErrorMessage(api, 5, "sub", &sequence, "bad category") == TELVAR_FAILED && sequence == -1,
        "category 5 refused with -1");
  Check(_SendTelvarErrorMessage(api, TELVAR_CATEGORY_OPERATOR, "sub", &sequence, "from C") == TELVAR_OK,
        "error sent");
  Check(sequence >= 1 && sequence <= 9999, "sequence number came back");
  Check(_SendTelvarReply(api, sequence, TELVAR_KIND_ACTION_TAKEN) == TELVAR_OK, "reply sent");

  Check(_InitializeTelvarHeartbeat(api, "beat", 60, &heartbeat) == TELVAR_OK && heartbeat != NULL,
        "heartbeat opened");
  Check(_SendTelvarHeartbeat(heartbeat) == TELVAR_OK, "heartbeat sent");
  Check(_SendTelvarHeartbeat(NULL) == TELVAR_NO_HEARTBEAT_HANDLE, "heartbeat without handle");
  Check(_TerminateTelvarApi(api) == TELVAR_OK, "api closed");
  /* The heartbeat handle does not depend on the API handle. */
  Check(_TerminateTelvarHeartbeat(heartbeat) == TELVAR_OK, "heartbeat ended");

  printf("%d\n", (int)sequence);
  return failures == 0 ? 0 : 1;
}
