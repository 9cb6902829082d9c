/*
 * Adapters that forward, in both directions, between the service core and monitoring. Monitor and
 * log-store calls go straight to PLXMonitor's and PLXLogger's static fronts, with shared pointers
 * passed on as raw pointers and the optional secret dictionary passed as an optional copy.
 * Monitoring's reads of the service core go to the readers given at construction, the signaling
 * tool's shared instance and NVLogger. A reader left empty yields a default rather than a call.
 */
#include "service/monitoring_seams.h"

#include <utility>

#include "monitor/PLXLogger.h"
#include "monitor/PLXMonitor.h"
#include "signaling/NVLogger.h"
#include "signaling/RTCTool.h"

namespace doridoraz {

namespace {

// A null secDic becomes no dictionary; otherwise PLXLogger receives a copy of it.
std::optional<Json::Value> secretPart(const Json::Value* secDic) {
  return secDic != nullptr ? std::optional<Json::Value>(*secDic) : std::nullopt;
}

}  // namespace

bool PLXMonitorEntry::monitorWithType_userInfo_securityInfo(int64_t type, std::shared_ptr<PLXMonitorUserInfo> userInfo,
                                                            std::shared_ptr<PLXMonitorSecurityInfo> securityInfo) {
  // The raw pointers stay alive for this call because userInfo and securityInfo hold their
  // objects; an empty shared_ptr passes as null.
  return PLXMonitor::monitorWithType_userInfo_securityInfo(type, userInfo.get(), securityInfo.get());
}

bool PLXMonitorEntry::monitorWithType_callType_userInfo_securityInfo_apiLevel(
    int64_t type, int64_t callType, std::shared_ptr<PLXMonitorUserInfo> userInfo,
    std::shared_ptr<PLXMonitorSecurityInfo> securityInfo, int64_t apiLevel) {
  // The API level travels as a PLXNumber.
  return PLXMonitor::monitorWithType_callType_userInfo_securityInfo_apiLevel(type, callType, userInfo.get(),
                                                                             securityInfo.get(), PLXNumber(apiLevel));
}

void PLXMonitorEntry::uploadByManual() { PLXMonitor::uploadByManual(); }

bool PLXLogStore::errorLogger_secDic(const std::string& text, const Json::Value* secDic) {
  return PLXLogger::errorLogger_secDic(text, secretPart(secDic));
}

bool PLXLogStore::warnLogger_secDic(const std::string& text, const Json::Value* secDic) {
  return PLXLogger::warnLogger_secDic(text, secretPart(secDic));
}

bool PLXLogStore::infoLogger_secDic(const std::string& text, const Json::Value* secDic) {
  return PLXLogger::infoLogger_secDic(text, secretPart(secDic));
}

bool PLXLogStore::debugLogger_secDic(const std::string& text, const Json::Value* secDic) {
  return PLXLogger::debugLogger_secDic(text, secretPart(secDic));
}

bool PLXLogStore::verboseLogger_secDic(const std::string& text, const Json::Value* secDic) {
  return PLXLogger::verboseLogger_secDic(text, secretPart(secDic));
}

std::optional<std::string> ServiceCoreForMonitoring::getRtcId() const {
  // An unset reader and an empty id both read as nobody signed in.
  std::string rtcId = readers_.rtcId ? readers_.rtcId() : std::string();
  return rtcId.empty() ? std::nullopt : std::optional<std::string>(std::move(rtcId));
}

// Gives -1 when no partner reader was given.
int64_t ServiceCoreForMonitoring::getPartnerId() const { return readers_.partnerId ? readers_.partnerId() : -1; }

std::optional<std::string> ServiceCoreForMonitoring::getChannelId() const {
  return readers_.channelId ? readers_.channelId() : std::nullopt;
}

bool ServiceCoreForMonitoring::isGetConfig() const { return RTCTool::shareInstance().isGetConfig(); }

void ServiceCoreForMonitoring::logLevel_withString(int64_t level, const std::string& text) {
  NVLogger::shareInstance().logLevel_withString(level, text);
}

std::optional<std::string> ServiceCoreForMonitoring::jsonStringWithDictionary(const Json::Value& dictionary) {
  return RTCTool::jsonStringWithDictionary(dictionary);
}

}  // namespace doridoraz
