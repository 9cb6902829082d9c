/*
 * Out-of-line forwards: the service IDFV comes from the static NorvelDeviceManager, and
 * monitoring's system version comes from the shared DeviceSimulation, not from facts_.
 */
#include "service/device_seams.h"

#include "calls/NorvelDeviceManager.h"
#include "platform/device_simulation.h"

namespace doridoraz {

std::string DeviceFactsForService::getIDFV() { return NorvelDeviceManager::getIDFV(); }

std::string DeviceFactsForMonitoring::systemVersion() const { return DeviceSimulation::shared().systemVersion(); }

}  // namespace doridoraz
