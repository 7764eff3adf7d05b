#pragma once
// The fixed names of the service. Other programs (the properties editor) use
// them to find and restart the service, so they never change.

namespace telvar::service {

inline constexpr char kServiceName[] = "qarnTelvar";   // unit name, syslog identifier
inline constexpr char kDisplayName[] = "QARN-Telvar";  // console texts, unit description
inline constexpr char kUnitName[] = "qarnTelvar.service";
// The engine program, started from the wrapper's own folder with one switch.
inline constexpr char kEngineProgram[] = "telvarengine";
inline constexpr char kEngineSwitch[] = "/RUNASSERVICE";
// The system user and group the service runs as.
inline constexpr char kServiceUser[] = "qarntelvar";

}  // namespace telvar::service
