// The façade as a host starts it, with nothing installed before it: each seam of the library holds its real
// implementation, so that nothing a running host needs happens only when a test has put a double in place.

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "calls/AudioRouteAndPermissions.h"
#include "calls/ConversationHost.h"
#include "calls/NorvelDeviceManager.h"
#include "monitor/MonitorDeviceFacts.h"
#include "monitor/MonitorServiceCore.h"
#include "monitor/NMOConfig.h"
#include "monitor/PLXGorRequest.h"
#include "platform/curl_http_client.h"
#include "platform/data_root.h"
#include "platform/dispatch.h"
#include "platform/network_interfaces.h"
#include "platform/network_status.h"
#include "platform/real_dispatcher.h"
#include "service/DoridoRAZ.h"
#include "service/DoridoRAZ_ConversationHost.h"
#include "service/device_seams.h"
#include "service/monitoring_seams.h"
#include "signaling/ServiceDeviceFacts.h"
#include "signaling/ServiceLogStore.h"
#include "signaling/ServiceMonitor.h"
#include "testing/scoped_data_root.h"

namespace doridoraz {
namespace {

TEST(DoridoRAZSeamsTest, AStartedFacadeLeavesEverySeamWithItsRealImplementation) {
  const ScopedDataRoot dir;
  DoridoRAZ& facade = DoridoRAZ::shareInstance();

  // What calls and rooms reach: the façade, and the device manager for the audio route and the permissions.
  std::shared_ptr<ConversationHost> host = conversationHost();
  ASSERT_NE(nullptr, host);
  EXPECT_NE(nullptr, dynamic_cast<FacadeConversationHost*>(host.get()));
  EXPECT_EQ(facade.conversationGeneration(), host->conversationGeneration());
  const std::shared_ptr<AudioRouteAndPermissions> devices = NorvelDeviceManager::shareInstance();
  EXPECT_EQ(devices, audioRouteAndPermissions());

  // What the service core reaches: monitoring, its log store and the device manager's facts.
  EXPECT_NE(nullptr, dynamic_cast<PLXMonitorEntry*>(serviceMonitor().get()));
  EXPECT_NE(nullptr, dynamic_cast<PLXLogStore*>(serviceLogStore().get()));
  EXPECT_NE(nullptr, dynamic_cast<DeviceFactsForService*>(serviceDeviceFacts().get()));

  // What monitoring reaches: the service core, the device manager's facts, the upload delegate, the gateway client.
  EXPECT_NE(nullptr, dynamic_cast<ServiceCoreForMonitoring*>(monitorServiceCore().get()));
  EXPECT_NE(nullptr, dynamic_cast<DeviceFactsForMonitoring*>(monitorDeviceFacts().get()));
  EXPECT_NE(nullptr, NMOConfig::sharedInstance().uploadDelegate());
  EXPECT_NE(nullptr, dynamic_cast<CurlHttpClient*>(PLXGorRequest::getURLSession().get()));

  // The platform: its own queues, the system's network interfaces and status.
  EXPECT_NE(nullptr, dynamic_cast<RealDispatcher*>(&dispatcher()));
  const std::shared_ptr<const NetworkInterfaces> interfaces = networkInterfaces();
  const std::unique_ptr<NetworkInterfaces> systemInterfaces = makeSystemNetworkInterfaces();
  ASSERT_NE(nullptr, interfaces);
  const NetworkInterfaces& installedInterfaces = *interfaces;
  const NetworkInterfaces& realInterfaces = *systemInterfaces;
  EXPECT_EQ(typeid(realInterfaces), typeid(installedInterfaces));
  const std::shared_ptr<const NetworkStatus> status = networkStatus();
  const std::unique_ptr<NetworkStatus> systemStatus = makeSystemNetworkStatus();
  ASSERT_NE(nullptr, status);
  const NetworkStatus& installedStatus = *status;
  const NetworkStatus& realStatus = *systemStatus;
  EXPECT_EQ(typeid(realStatus), typeid(installedStatus));
}

}  // namespace
}  // namespace doridoraz
