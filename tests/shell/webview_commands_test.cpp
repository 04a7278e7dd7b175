// Script evaluation by web view label, through the headless host (which has no web views).
#include <gtest/gtest.h>

#include "support/host_client.hpp"

using namespace brivane::testing;

TEST(EvalWebview, UnknownLabelAndMissingArguments) {
  HostProcess host;
  EXPECT_EQ(host.call("eval_webview", {{"label", "browser-a-1"}, {"script", "history.back()"}}).error(),
            "webview 'browser-a-1' not found");
  EXPECT_EQ(host.call("eval_webview", {{"label", "main"}, {"script", "1"}}).error(), "webview 'main' not found");
  auto missing = host.call("eval_webview", {{"label", "main"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error().find("script"), std::string::npos) << missing.error();
}
