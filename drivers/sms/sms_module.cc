// The exports of the SMS driver module QX_SMS.so over TSmsDriver: every export
// checks its handle, forwards to the driver and turns an exception into a false
// result and a last-error text (see drivers/toolkit/driver_exports.h). Replies
// to monitors are not sent back over SMS.
#include "drivers/sms/sms_driver.h"
#include "drivers/toolkit/driver_exports.h"

TELVAR_DRIVER_EXPORTS(telvar::sms::TSmsDriver, "SMS Driver (GSM), Generic");
TELVAR_DRIVER_DOCUMENT_CHECK_EXPORT(telvar::sms::kSmsDriverIdentity)
