// The exports of the serial driver module QX_Serial.so over TSerialDriver: every
// export checks its handle, forwards to the driver and turns an exception into
// a false result and a last-error text (see drivers/toolkit/driver_exports.h).
#include "drivers/serial/serial_driver.h"
#include "drivers/toolkit/driver_exports.h"

TELVAR_DRIVER_EXPORTS(telvar::serial::TSerialDriver,
                      "Serial Device Driver, for devices accepting/outputting ASCII data, Generic");
TELVAR_DRIVER_DOCUMENT_CHECK_EXPORT(telvar::serial::kDriverIdentity)
