/*
 * Checks that a gateway fed more signed log uploads than it keeps retains only the newest requests
 * and records. Each upload is built by hand and sent over a raw loopback connection. Every upload
 * carries ten monitor and ten log records, numbered consecutively across uploads, so the kept ones
 * can be checked by number.
 */
#include "testing/local_gateway.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/hex.h"
#include "testing/http_test_support.h"

namespace doridoraz {
namespace {

using namespace std::chrono_literals;

// A form value with every byte but letters and digits percent-encoded.
std::string formValue(const std::string& text) {
  // A space becomes "%20". Every escape has two hex digits, which is the form the gateway's
  // decoder accepts.
  std::string encoded;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += hexUpper(std::string_view(&c, 1));
    }
  }
  return encoded;
}

// The HTTP request of a log upload signed as the gateway expects it.
std::string signedUpload(const LocalGatewayOptions& options, const std::string& uploadLogInfo) {
  // std::map lists the names in byte order, the same order in which the gateway builds its
  // signature text, so the signatures match.
  const std::map<std::string, std::string> params = {
      {"app_key", options.appKey}, {"method", LocalGateway::kLogUploadMethod}, {"upload_log_info", uploadLogInfo}};
  std::string signedText = options.appSecret;
  std::string body;
  for (const auto& [name, value] : params) {
    signedText += name + value;
    // Every pair ends with '&', so "sign" follows as the last pair.
    body += name + "=" + formValue(value) + "&";
  }
  signedText += options.appSecret;
  body += "sign=" + hexUpper(md5(signedText).value());
  return "POST /router/rest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(LocalGatewayTest, KeepsTheNewestRequestsAndRecordsOfEachKind) {
  auto gateway = LocalGateway::start();
  ASSERT_TRUE(gateway.ok()) << gateway.result().message();
  const std::string baseUrl = (*gateway)->baseUrl();  // "http://127.0.0.1:<port>"
  // The port is the digits after the last ':'.
  const auto port = static_cast<uint16_t>(std::stoi(baseUrl.substr(baseUrl.rfind(':') + 1)));
  constexpr int kRecordsPerUpload = 10;
  // Ten more uploads than the gateway keeps requests, so the first ten requests are dropped.
  constexpr int kUploads = static_cast<int>(LocalGateway::kRequestsKept) + 10;
  static_assert(kUploads * kRecordsPerUpload > static_cast<int>(LocalGateway::kRecordsKept));
  for (int upload = 0; upload < kUploads; ++upload) {
    std::string monitors;
    std::string logs;
    for (int i = 0; i < kRecordsPerUpload; ++i) {
      const std::string record =
          std::string(i == 0 ? "" : ",") + R"({"n":)" + std::to_string(upload * kRecordsPerUpload + i) + "}";
      monitors += record;
      logs += record;
    }
    const std::string info = R"({"uploadMonitorDTOList":[)" + monitors + R"(],"uploadLogDTOList":[)" + logs + "]}";
    Expected<std::string> answer = exchangeOnLoopback(port, signedUpload((*gateway)->options(), info));
    ASSERT_TRUE(answer.ok()) << answer.result().message();
    ASSERT_NE(std::string::npos, answer->find(R"("code":"OK")")) << *answer;
  }

  const std::vector<LocalGatewayRequest> requests = (*gateway)->requests();
  ASSERT_EQ(LocalGateway::kRequestsKept, requests.size());
  EXPECT_TRUE(requests.front().signatureValid);
  // The oldest kept request is upload 10, whose first record is {"n":100}.
  EXPECT_NE(std::string::npos, requests.front().params.at("upload_log_info").find(R"({"n":100})"));
  EXPECT_NE(std::string::npos,
            requests.back().params.at("upload_log_info").find(std::to_string(kUploads * kRecordsPerUpload - 1)));
  // A zero timeout only checks that every upload was counted, dropped ones included.
  EXPECT_TRUE((*gateway)->waitForRequests(kUploads, 0s));

  for (const std::vector<Json::Value>& records : {(*gateway)->monitorRecords(), (*gateway)->logRecords()}) {
    ASSERT_EQ(LocalGateway::kRecordsKept, records.size());
    // With 1050 records sent, the kept ones would run from 50 to 1049.
    const int first = kUploads * kRecordsPerUpload - static_cast<int>(LocalGateway::kRecordsKept);
    for (size_t i = 0; i < records.size(); ++i) {
      ASSERT_EQ(first + static_cast<int>(i), records[i]["n"].asInt());
    }
  }
}

}  // namespace
}  // namespace doridoraz
