// The QX_MODBUS driver module: the `_QxDrv_` exports over TModbusDriver, the
// actuator export included (see drivers/toolkit/driver_exports.h). The driver
// reads no replies and keeps its own last error.
#include "drivers/modbus/modbus_driver.h"
#include "drivers/toolkit/driver_exports.h"

TELVAR_DRIVER_EXPORTS(telvar::TModbusDriver, "MODBUS Driver, Generic");
TELVAR_DRIVER_ACTUATOR_EXPORT(telvar::TModbusDriver);
TELVAR_DRIVER_DOCUMENT_CHECK_EXPORT(telvar::kModbusDriverIdentity)
