// Webhooks against loopback receivers of the tests' own: what each format sends, how each
// failure is told and timed, TLS with the throw-away CA, and that no secret is ever written.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "alert/ChannelWorker.h"
#include "alert/MailStatus.h"
#include "alert/TestWebhookSender.h"
#include "alert/WebhookChannel.h"
#include "alert/WebhookFormat.h"
#include "platform/StopSource.h"
#include "platform/TcpSocket.h"
#include "support/HangingListener.h"
#include "support/HttpReceiver.h"
#include "support/StartTlsSmtpServer.h"
#include "support/WaitFor.h"

namespace varnley {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::HttpReceiver;
using testing::HttpResponse;
using testing::Script;

// 2026-12-09T03:45:25Z and ten minutes before.
const WallTime kWhen = WallTime(std::chrono::seconds(1796787925));

Alert DownAlert() {
  Alert alert;
  alert.event = AlertEvent::down;
  alert.text = "\"127.0.0.1:81,127.0.0.1:82\" is DOWN.";
  alert.entries = {{"127.0.0.1", 81, "Connection refused."}, {"127.0.0.1", 82, ""}};
  alert.time = kWhen;
  alert.incident = "7f3a-1";
  alert.since = kWhen - 10min;
  return alert;
}

WebhookSettings Hook(const std::string& url, const std::string& format = "json") {
  WebhookSettings hook;
  hook.url = url;
  hook.format = format;
  return hook;
}

DeliveryOutcome DeliverOnce(const WebhookSettings& hook, const Alert& alert,
                            WebhookLimits limits = {}) {
  StopSource stop;
  return MakeWebhookChannel(1, hook, "vm", limits)->Deliver(alert, stop);
}

TEST(Webhook, EachFormatSendsItsExactBodyAndHeaders) {
  struct Case {
    const char* format;
    AlertEvent event;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const Case cases[] = {
      {"json",
       AlertEvent::down,
       "{\"event\":\"down\",\"text\":\"\\\"127.0.0.1:81,127.0.0.1:82\\\" is DOWN.\","
       "\"entries\":[{\"host\":\"127.0.0.1\",\"port\":81,\"reason\":\"Connection refused.\"},"
       "{\"host\":\"127.0.0.1\",\"port\":82}],\"time\":\"2026-12-09T03:45:25Z\","
       "\"source\":\"vm\",\"incident\":\"7f3a-1\",\"since\":\"2026-12-09T03:35:25Z\"}",
       {{"content-type", "application/json"}}},
      {"slack",
       AlertEvent::down,
       "{\"text\":\"\\\"127.0.0.1:81,127.0.0.1:82\\\" is DOWN.\"}",
       {{"content-type", "application/json"}}},
      {"ntfy",
       AlertEvent::down,
       "\"127.0.0.1:81,127.0.0.1:82\" is DOWN.",
       {{"title", "Varnley"}, {"priority", "high"}, {"tags", "warning"}}},
      {"NTFY",
       AlertEvent::up,
       "\"127.0.0.1:81,127.0.0.1:82\" is DOWN.",
       {{"title", "Varnley"}, {"priority", "default"}, {"tags", "white_check_mark"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    HttpReceiver receiver;
    WebhookSettings hook = Hook(receiver.url("/hooks/abc?x=1"), c.format);
    hook.header = "X-Token: s3cr3t";
    Alert alert = DownAlert();
    alert.event = c.event;
    EXPECT_EQ(DeliverOnce(hook, alert).result, Delivery::sent);
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/hooks/abc?x=1");
    EXPECT_EQ(requests[0].body, c.body);
    auto headers = requests[0].headers;
    for (const auto& [name, value] : c.headers) EXPECT_EQ(headers[name], value) << name;
    EXPECT_EQ(headers["x-token"], "s3cr3t");
  }
}

TEST(Webhook, JsonEscapesWhatWouldBreakTheDocument) {
  EXPECT_EQ(JsonString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
}

TEST(Webhook, TheUrlIsShownWithSchemeHostAndPortOnly) {
  for (const auto& [url, shown] : std::vector<std::pair<std::string, std::string>>{
           {"https://hooks.example.org/services/T0/B0/XXXX", "https://hooks.example.org:443"},
           {"http://user:pw@127.0.0.1:8080/p?token=q", "http://127.0.0.1:8080"},
           {"HTTP://[::1]/x", "http://[::1]:80"},
           {"ftp://example.org/x", ""},
           {"example.org", ""}}) {
    EXPECT_EQ(WebhookDisplay(url), shown) << url;
  }
}

TEST(Webhook, EachAnswerIsTakenAsItsKindOfFailure) {
  struct Case {
    HttpResponse response;
    Delivery delivery;
    std::string reason;  // after "http://127.0.0.1:<port>: "
    std::optional<std::chrono::seconds> retryAfter;
  };
  const Case cases[] = {
      {Answer(204), Delivery::sent, "", std::nullopt},
      {Answer(200, {}, std::string(1 << 20, 'x')), Delivery::sent, "", std::nullopt},
      {Answer(400), Delivery::refused, "answered HTTP 400", std::nullopt},
      {Answer(404), Delivery::refused, "answered HTTP 404", std::nullopt},
      {Answer(408), Delivery::retry, "answered HTTP 408", std::nullopt},
      {Answer(500), Delivery::retry, "answered HTTP 500", std::nullopt},
      {Answer(503, {"Retry-After: 120"}), Delivery::retry, "answered HTTP 503", 120s},
      {Answer(429, {"Retry-After: 7"}), Delivery::retry, "answered HTTP 429", 7s},
      {Answer(502, {"Retry-After: 7"}), Delivery::retry, "answered HTTP 502", std::nullopt},
      {Answer(302, {"Location: http://127.0.0.2:9/elsewhere?token=zzz"}), Delivery::refused,
       "answered HTTP 302, a redirect to 127.0.0.2 (redirects are not followed)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response.status);
    HttpReceiver receiver(Script{c.response});
    const DeliveryOutcome outcome = DeliverOnce(Hook(receiver.url("/h")), DownAlert());
    EXPECT_EQ(outcome.result, c.delivery);
    if (!c.reason.empty()) {
      EXPECT_EQ(outcome.reason,
                "http://127.0.0.1:" + std::to_string(receiver.port()) + ": " + c.reason);
    }
    EXPECT_EQ(outcome.retryAfter, c.retryAfter);
    EXPECT_EQ(receiver.count(), 1u) << "a redirect was followed";
  }
}

TEST(Webhook, ReceiversThatFailToAnswerCostNoMoreThanTheLimits) {
  const WebhookLimits limits{300ms, 800ms, 64 * 1024};
  TcpListener gone;
  ASSERT_EQ(gone.listenLoopback(1), 0);
  const std::string closed = "http://127.0.0.1:" + std::to_string(gone.port()) + "/h";
  gone.close();
  test::HangingListener hanging;
  HttpReceiver silent(Script{testing::SilentAnswer()});
  HttpReceiver trickling(Script{testing::TrickledAnswer(50)});
  struct Case {
    const char* name;
    std::string url;
    std::string reason;
  };
  for (const Case& c : {
           Case{"refused", closed, "cannot connect: Connection refused"},
           Case{"hanging connect", "http://127.0.0.1:" + std::to_string(hanging.port()) + "/h",
                "no connection within 1 s"},
           Case{"silent", silent.url("/h"), "no whole answer within 1 s"},
           Case{"trickling", trickling.url("/h"), "no whole answer within 1 s"},
       }) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const DeliveryOutcome outcome = DeliverOnce(Hook(c.url), DownAlert(), limits);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(outcome.result, Delivery::retry);
    EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
  }
}

TEST(Webhook, StopDuringASilentReceiverReturnsWithinASecond) {
  HttpReceiver silent(Script{testing::SilentAnswer()});
  std::ostringstream errors;
  MailStatus status(errors, "webhook1");
  ChannelWorker worker(MakeWebhookChannel(1, Hook(silent.url("/h")), "vm"), &status);
  worker.Send(DownAlert());
  ASSERT_TRUE(silent.waitFor(1));
  const auto start = std::chrono::steady_clock::now();
  worker.requestStop();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(errors.str(), "");
}

ChannelOptions Quick() {
  ChannelOptions options;
  options.schedule = {{30ms, 30ms}, 30ms, 10s};
  return options;
}

TEST(Webhook, A503TwiceThen200DeliversOnTheThirdTryAndA400OnlyOnce) {
  {
    HttpReceiver receiver(Script{Answer(503), Answer(503), Answer(200)});
    MailStatus status(std::cerr, "webhook1");
    ChannelWorker worker(MakeWebhookChannel(1, Hook(receiver.url("/h")), "vm"), &status, Quick());
    worker.Send(DownAlert());
    ASSERT_TRUE(test::WaitFor([&] { return status.Count().sent == 1; }));
    EXPECT_EQ(receiver.count(), 3u);
    EXPECT_EQ(status.Count().failed, 2u);
  }
  {
    HttpReceiver receiver(Script{Answer(400)});
    std::ostringstream errors;
    MailStatus status(errors, "webhook1");
    ChannelWorker worker(MakeWebhookChannel(1, Hook(receiver.url("/h")), "vm"), &status, Quick());
    worker.Send(DownAlert());
    ASSERT_TRUE(test::WaitFor([&] { return status.Count().failed == 1; }));
    EXPECT_EQ(worker.Pending(), 0u);
    EXPECT_EQ(receiver.count(), 1u);
    EXPECT_EQ(errors.str(),
              "Varnley: webhook1 failed: http://127.0.0.1:" + std::to_string(receiver.port()) +
                  ": answered HTTP 400; not delivered: " + DownAlert().text + "\n");
  }
}

TEST(Webhook, TextsQueuedBehindAFailingReceiverArriveTogetherInOrder) {
  HttpReceiver receiver(Script{Answer(503), Answer(200)});
  MailStatus status(std::cerr, "webhook1");
  ChannelOptions options = Quick();
  options.schedule.steps = {300ms};
  ChannelWorker worker(MakeWebhookChannel(1, Hook(receiver.url("/h"), "slack"), "vm"), &status,
                       options);
  Alert first = DownAlert();
  first.text = "\"127.0.0.1:81\" is DOWN.";
  worker.Send(first);
  ASSERT_TRUE(receiver.waitFor(1));
  Alert second = first;
  second.text = "\"127.0.0.1:81\" is UP.";
  worker.Send(second);
  ASSERT_TRUE(test::WaitFor([&] { return status.Count().sent == 1; }));
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].body,
            "{\"text\":\"\\\"127.0.0.1:81\\\" is DOWN.\\n\\\"127.0.0.1:81\\\" is UP.\"}");
}

TEST(Webhook, HttpsIsVerifiedAgainstTheTrustedStoreUnlessTurnedOff) {
  HttpReceiver receiver(Script{Answer(200)}, /*tls=*/true);
  const std::string ca = testing::ThrowAwayPki().caFile;
  const std::string other = "/etc/ssl/certs/ca-certificates.crt";  // the system's, without it
  struct Case {
    const char* name;
    std::string caFile;
    bool verify;
    Delivery delivery;
  };
  for (const Case& c : {Case{"test CA trusted", ca, true, Delivery::sent},
                        Case{"CA not trusted", other, true, Delivery::refused},
                        Case{"verification off", other, false, Delivery::sent}}) {
    SCOPED_TRACE(c.name);
    ::setenv("SSL_CERT_FILE", c.caFile.c_str(), 1);
    WebhookSettings hook = Hook(receiver.url("/h"));
    hook.verify = c.verify;
    const DeliveryOutcome outcome = DeliverOnce(hook, DownAlert());
    EXPECT_EQ(outcome.result, c.delivery) << outcome.reason;
    if (c.delivery == Delivery::refused) {
      EXPECT_NE(outcome.reason.find("certificate"), std::string::npos) << outcome.reason;
    }
  }
  ::unsetenv("SSL_CERT_FILE");
}

TEST(Webhook, NoSecretOfTheUrlOrTheHeaderReachesAnyLineWritten) {
  HttpReceiver failing(Script{Answer(401)});
  TcpListener gone;
  ASSERT_EQ(gone.listenLoopback(1), 0);
  const std::string closed = "http://tok3n:pa55@127.0.0.1:" + std::to_string(gone.port());
  gone.close();
  for (const std::string& base : {failing.url(""), closed}) {
    std::ostringstream errors;
    MailStatus status(errors, "webhook2");
    WebhookSettings hook = Hook(base + "/services/T0SECRET/B0SECRET?token=QSECRET");
    hook.header = "Authorization: Bearer HSECRET";
    ChannelOptions options = Quick();
    options.schedule.limit = 0ms;  // give up after the first try
    ChannelWorker worker(MakeWebhookChannel(2, hook, "vm"), &status, options);
    worker.Send(DownAlert());
    ASSERT_TRUE(test::WaitFor([&] { return status.Count().failed >= 1 && worker.Pending() == 0; }));
    const std::string written = errors.str() + status.Last()->reason;
    for (const char* secret : {"SECRET", "tok3n", "pa55", "services"})
      EXPECT_EQ(written.find(secret), std::string::npos) << written;
    EXPECT_NE(written.find("127.0.0.1:"), std::string::npos) << written;
  }
}

TEST(Webhook, ABadHeaderLineOrFormatIsALastingRefusal) {
  HttpReceiver receiver;
  WebhookSettings hook = Hook(receiver.url("/h"));
  hook.header = "no colon here";
  EXPECT_EQ(DeliverOnce(hook, DownAlert()).result, Delivery::refused);
  hook.header = "X-A: b\r\nX-Injected: c";
  EXPECT_EQ(DeliverOnce(hook, DownAlert()).result, Delivery::refused);
  hook.header.clear();
  hook.format = "xml";
  EXPECT_EQ(DeliverOnce(hook, DownAlert()).result, Delivery::refused);
  EXPECT_EQ(receiver.count(), 0u);
}

TEST(Webhook, TheTestButtonSendsOneTestEventAndSaysWhyItFailed) {
  HttpReceiver good;
  HttpReceiver refusing(Script{Answer(403)});
  StopSource stop;
  EXPECT_EQ(SendTestWebhook(Hook(good.url("/t")), "vm", stop).result, Delivery::sent);
  ASSERT_EQ(good.count(), 1u);
  EXPECT_EQ(
      good.requests()[0].body.rfind("{\"event\":\"test\",\"text\":\"Varnley: Test Message\"", 0),
      0u)
      << good.requests()[0].body;
  const DeliveryOutcome refused = SendTestWebhook(Hook(refusing.url("/t?key=K")), "vm", stop);
  EXPECT_EQ(refused.result, Delivery::refused);
  EXPECT_EQ(refused.reason,
            "http://127.0.0.1:" + std::to_string(refusing.port()) + ": answered HTTP 403");
}

TEST(Webhook, TheTestSenderReportsFromItsThreadAndACancelEndsAHeldTryAtOnce) {
  HttpReceiver good;
  TestWebhookSender sender;
  std::atomic<int> calls{0};
  DeliveryOutcome got = DeliveryOutcome::Cancelled();
  ASSERT_TRUE(sender.Start(Hook(good.url("/t")), "vm", [&](const DeliveryOutcome& outcome) {
    got = outcome;
    ++calls;
  }));
  EXPECT_FALSE(sender.Start(Hook(good.url("/t")), "vm", {})) << "one test at a time";
  ASSERT_TRUE(test::WaitFor([&] { return calls.load() == 1; }));
  sender.Finish();
  EXPECT_FALSE(sender.Running());
  EXPECT_EQ(got.result, Delivery::sent);

  HttpReceiver silent(Script{testing::SilentAnswer()});
  ASSERT_TRUE(sender.Start(Hook(silent.url("/t")), "vm", [&](const DeliveryOutcome&) { ++calls; }));
  ASSERT_TRUE(silent.waitFor(1));
  const auto start = std::chrono::steady_clock::now();
  sender.Cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_FALSE(sender.Running());
  EXPECT_EQ(calls.load(), 1) << "no callback for a cancelled test";
}

}  // namespace
}  // namespace varnley
