# The headers a host includes, by their path in this tree. DORIDORAZ_PUBLIC_HEADERS are the library's public API
# (the umbrella include/doridoraz/doridoraz.h includes them all); DORIDORAZ_SUPPORT_HEADERS are the records,
# interfaces and platform types those headers are written in. Both are installed under include/doridoraz/ with the
# same folders, their includes of one another spelled "doridoraz/<path>". No other header of the tree is installed:
# a public header that includes one fails the public header test (scripts/check-install), which compiles every
# installed header alone against the installed tree.
set(DORIDORAZ_PUBLIC_HEADERS
  bridge/VEXOEngineKit.h
  calls/AudioRoom.h
  calls/Call.h
  calls/CallDelegate.h
  calls/Room.h
  calls/VideoCall.h
  calls/VideoRenderView.h
  calls/VideoRoom.h
  service/DoridoRAZ.h
  signaling/NVLogger.h
  signaling/NVToken.h
  storage/BLBAuthCredentialProvider.h
  storage/BLBClient.h
  storage/BLBClientConfiguration.h
  storage/BLBCredentialProvider.h
  storage/BLBError.h
  storage/BLBFederationCredentialProvider.h
  storage/BLBModel.h
)

set(DORIDORAZ_SUPPORT_HEADERS
  bridge/VEXOEngineKitOptions.h
  bridge/VEXOEngineKitStatsInfo.h
  bridge/VexoEngineDelegate.h
  bridge/VexoEngineKitBroadcastConfig.h
  bridge/VexoEngineKitCallDeviceInfo.h
  bridge/VexoEngineKitUserInfo.h
  bridge/VexoEngineKitVideoLayoutItem.h
  engine/vexo_call_devices_info.h
  monitor/PLXMonitorSettings.h
  platform/async_task.h
  platform/audio_session.h
  platform/cancellation_token.h
  platform/capture_device.h
  platform/clock.h
  platform/error.h
  platform/executor.h
  platform/export.h
  platform/geometry.h
  platform/http_client.h
  platform/layer.h
  platform/observer_list.h
  platform/operation_queue.h
  platform/result.h
  platform/rtc_eagl_video_view.h
  platform/task_queue.h
  platform/tree_node.h
  platform/video_view.h
  platform/view.h
  service/receive_stores.h
  signaling/BodyModel.h
  signaling/Participant.h
  signaling/RTCToolHost.h
  signaling/ServiceSettings.h
  signaling/StatisticModel.h
  signaling/installed_seam.h
  storage/BLBAllRequestNeededMessage.h
  storage/BLBFederationToken.h
  storage/BLBModel_Bucket.h
  storage/BLBModel_CallBack.h
  storage/BLBModel_Multipart.h
  storage/BLBModel_Object.h
  storage/BLBNetworkingRequestDelegate.h
  storage/BLBOperationType.h
  storage/BLBPartInfo.h
  storage/BLBRange.h
  storage/BLBRequest.h
  storage/BLBResult.h
  storage/BLBURLRequestRetryHandler.h
)
